// tbxtool ctl [--library DIR] [--user DIR] [--config DIR] [--seed N] --script FILE
// A controller made as the program makes it (preferences, library load, the
// first loop), then one command per script line.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <thread>

#include "catalog_args.h"
#include "cli.h"
#include "ctl.h"
#include "generator/rng.h"
#include "library/sha2.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

// Drives one controller from a script. ctlCmd builds it, pumps its housekeeping through settle
// until a first loop or a loaded catalog is there, then looks up each line's first word in the
// shared command table and runs the handler found. Handlers enter that table through registerCtl
// before the script runs. Lines are not checked ahead: a failing one ends the run after the
// earlier ones have taken effect and been printed.
const char* const kCtlUsage =
    "ctl [--library DIR] [--user DIR] [--config DIR] [--seed N] --script FILE\n"
    "      a controller on the library (default: the one the preferences in DIR name, else the user's), its\n"
    "      first loop, then one command per line of FILE (\"tbxtool ctl --help\" lists them); per line the status, the\n"
    "      undo/redo counts and the loop's SHA-256. Seeds come from N (default 1), so runs repeat";

constexpr double kFirstLoopSec = 120.0;

// The map is made on the first call, so registerCtl can run from a static initialiser in another
// source file whatever the initialisation order.
std::map<std::string, CtlCommand>& table() {
    static std::map<std::string, CtlCommand> t;
    return t;
}

// Hashes toJson(0) with no newline, whereas `edit` hashes toJson(2) plus a newline, so the two
// commands' hashes of one loop are not comparable.
std::string loopHash(const tbx::Tambrix& plug) {
    if (!plug.hasLoop) return "-";
    const std::string text = plug.loop.toJson(0);
    return tbx::Sha256::hex(text.data(), text.size());
}

// Quotes toggle and may sit inside a word: a"b c"d gives the one word ab cd. `any` records that a
// word has begun, so "" yields an empty word where blanks yield none. There is no escape, and an
// open quote runs to the end of the line.
Words splitWords(const std::string& line) {
    Words w;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (any) w.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) w.push_back(cur);
    return w;
}

int ctlCmd(const Args& argsIn) {
    Args args = argsIn;
    if (takeFlag(args, "--help")) {
        std::printf("usage: tbxtool %s\n\nscript commands:\n", kCtlUsage);
        for (const auto& [name, c] : table()) std::printf("  %s\n", c.usage);
        return kOk;
    }
    std::string config, script, seedText = "1";
    Folders folders;
    const bool foldersOk = takeFolders(args, folders);
    takeOption(args, "--config", config);
    takeOption(args, "--seed", seedText);
    // The options taken above are gone from args, so anything left is unknown and counts as a
    // usage error.
    if (!takeOption(args, "--script", script) || !args.empty() || !foldersOk) return usageError(kCtlUsage);
    uint64_t seed = 0;
    if (!parseU64(seedText, seed)) return usageError(kCtlUsage);
    // The preferences folder is made when they are saved.
    if (const std::string why = foldersRefusal(folders, false); !why.empty()) return refuse(why);
    std::string text, err;
    if (!readFile(script, text, err, kMaxTextFileBytes, true)) return refuse(err);

    tbx::ControllerSetup setup;
    // Without --library the controller chooses as the program does, from
    // the preferences and the known folders.
    setup.libraryPath = folders.libraryNamed ? folders.library : "";
    setup.userSoundsPath = folders.user;
    if (!config.empty()) {
        setup.prefsPath = (std::filesystem::path(config) / "prefs.json").string();
        setup.indexCachePath = (std::filesystem::path(config) / "library-index.json").string();
    }
    // Nothing draws a seed before the first housekeeping pass adopts the
    // catalog, so the seed source set right after construction serves all.
    auto plug = std::make_unique<tbx::Tambrix>(setup);
    // One generator serves the whole run: each draw depends on N and on how many came before it,
    // so a script line that draws shifts the seeds of all later draws.
    tbx::Rng seeds(seed);
    plug->seedSource = [&seeds] { return seeds.next(); };
    // A catalog that has finished loading is enough even without a loop, so the script can still
    // run; loopHash then prints "-".
    if (!settle(*plug, [](const tbx::Tambrix& p) { return p.hasLoop || (p.catalog && !p.loading.load()); },
                kFirstLoopSec))
        return refuse("the library did not load in time");
    std::printf("start: status \"%s\", undo %zu redo %zu, sha256 %s\n", shown(plug->status).c_str(),
                plug->undoList.size(), plug->redoList.size(), loopHash(*plug).c_str());

    std::istringstream lines(text);
    std::string line;
    // Blank and comment lines are counted too, so the printed number matches the script's own
    // line.
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        Words words = splitWords(line);
        if (words.empty() || words[0][0] == '#') continue;
        const auto it = table().find(words[0]);
        if (it == table().end()) return refuse("line " + std::to_string(number) + ": unknown command \"" +
                                               shown(words[0]) + "\"");
        // The status is emptied so that the printed one can only come from this command; the old
        // text is put back below if the command set none.
        const std::string before = plug->status;
        plug->status.clear();
        const std::string why = it->second.run(*plug, Words(words.begin() + 1, words.end()));
        if (!why.empty())
            return refuse("line " + std::to_string(number) + ": " + why + " (usage: " + it->second.usage + ")");
        std::printf("line %d: %s | status \"%s\" | undo %zu redo %zu | sha256 %s\n", number, shown(words[0]).c_str(),
                    shown(plug->status).c_str(), plug->undoList.size(), plug->redoList.size(),
                    loopHash(*plug).c_str());
        if (plug->status.empty()) plug->status = before;
    }
    return kOk;
}

const bool registeredCtl = registerCommand({"ctl", kCtlUsage, &ctlCmd});

}  // namespace

// emplace keeps the first command of a name and drops a later duplicate; the result is true either
// way, which lets a static variable be initialised with it.
bool registerCtl(const CtlCommand& command) {
    table().emplace(command.name, command);
    return true;
}

bool loadsIdle(const tbx::Tambrix& p) { return !p.loading.load() && !p.loadReady.load() && !p.loadWanted(); }

// Housekeeping runs at least once, even with zero seconds, and the deadline is looked at only
// after `done` has failed. `done` is a plain function pointer, so a lambda that captures cannot be
// passed.
bool settle(tbx::Tambrix& plug, bool (*done)(const tbx::Tambrix&), double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        plug.Housekeeping();
        if (done(plug)) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool wordInt(const std::string& word, long lo, long hi, int& out) { return parseInt(word, lo, hi, out); }

// Rejects infinities and NaN; out may already be overwritten when the result is false.
bool wordFloat(const std::string& word, double& out) { return parseDouble(word, out) && std::isfinite(out); }

// Matches exact lower-case words and leaves out untouched when none fits.
bool wordBool(const std::string& word, bool& out) {
    if (word == "on" || word == "true" || word == "1") return out = true, true;
    if (word == "off" || word == "false" || word == "0") return out = false, true;
    return false;
}

}  // namespace tbxtool::ctl
