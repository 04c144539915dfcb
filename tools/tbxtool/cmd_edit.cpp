// tbxtool edit LOOP.json SCRIPT: runs a script of edit operations on a loop,
// as the program's edit commands run them one after another on the loop it
// holds, and prints per line the result and the SHA-256 of the loop after it,
// so two builds or two runs can be compared line by line.
//
// The whole script is read and checked before the first operation runs: a
// line that is not an operation (or names a step outside the loop, a tool,
// role, fill kind or bar that does not exist) stops the command with exit 1
// and a message naming the line. An operation the loop refuses is a result
// like any other.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "arrange/step_edit.h"
#include "arrange/track_ops.h"
#include "catalog_args.h"
#include "cli.h"
#include "generator/ctx.h"
#include "library/catalog.h"
#include "library/sha2.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "model/roles.h"
#include "rules/rules.h"

namespace {

// Applies a script to a loop in two passes. parseLine first turns each line into a Line record,
// checked against the loop as read; then Session::run executes the records in order on that one
// loop, each seeing the changes of those before it. The catalog and drawing context are set up
// between the passes, and only if some record needs them. Each operation yields a code and a
// sentence, printed with the hash of the loop's text; --out writes that same text at the end.
const char* const kUsage =
    "edit LOOP.json SCRIPT [--library DIR] [--user DIR] [--out FILE]\n"
    "      runs SCRIPT's edit operations on the loop, one per line (# starts a comment; - reads stdin):\n"
    "        regen ID [--bars12|--bars34]  replace ID  set-sample ID SOUND  add ROLE  remove ID\n"
    "        step ID STEP TOOL [--song]  link  unlink  copy34  fill BAR KIND|none|auto [SEED]  hatchoke on|off\n"
    "      STEP: a step of the arranged loop from 0; TOOL: hit x2 x3 x4 chance cycle-chance cycle-ratchet\n"
    "      (or Hit Ratchet2 Ratchet3 Ratchet4 Chance CycleChance CycleRatchet, or 0-6); --song: as in song mode\n"
    "      prints per line: line N: result R, sha256 H, what happened (R: a step's code 0-5, else 1 done,\n"
    "      0 refused); H hashes the loop's JSON as `loop check` prints it; --out writes the final loop";

// A new operation needs a branch in parseLine, a case in Session::run and, if it draws through the
// context, a place in needsContext.
enum class Op { Regen, Replace, SetSample, Add, Remove, Step, Link, Unlink, Copy34, Fill, HatChoke };

// One record serves all operations, so which fields mean something depends on op; the others keep
// their defaults.
struct Line {
    int number = 0;
    Op op = Op::Link;
    std::string id;    // the part
    std::string text;  // set-sample's sound; fill's kind ("" hands the bar back)
    int step = 0;      // step, fill's bar
    uint32_t seed = 0;
    tbx::ops::StepTool tool = tbx::ops::StepTool::Hit;
    tbx::Role role = tbx::Role::Kick;
    int bars = 0;      // regen: 0 whole part, 1 bars 1-2, 2 bars 3-4
    bool flag = false; // step: song mode; hatchoke: on
};

// Decides both whether editCmd loads a catalog and whether run insists on a style. An operation
// that uses ctx but is missing here could run with the context's pointers never set.
bool needsContext(Op op) { return op == Op::Regen || op == Op::Replace || op == Op::SetSample || op == Op::Add; }

struct ToolName {
    const char* word;  // the grid's tool row, lower case
    const char* name;  // the tool's name in the code
    tbx::ops::StepTool tool;
};
// Both spellings are matched exactly, case included. A tool given as a digit bypasses this table
// and is cast to the enum, so the order of the rows does not matter.
constexpr ToolName kTools[] = {
    {"hit", "Hit", tbx::ops::StepTool::Hit},
    {"x2", "Ratchet2", tbx::ops::StepTool::Ratchet2},
    {"x3", "Ratchet3", tbx::ops::StepTool::Ratchet3},
    {"x4", "Ratchet4", tbx::ops::StepTool::Ratchet4},
    {"chance", "Chance", tbx::ops::StepTool::Chance},
    {"cycle-chance", "CycleChance", tbx::ops::StepTool::CycleChance},
    {"cycle-ratchet", "CycleRatchet", tbx::ops::StepTool::CycleRatchet},
};

// A word of digits with an optional sign, however large (clamped).
bool wholeNumber(const std::string& word, long long& out) {
    // A sign is skipped only if something follows it. A lone "-" keeps i at 0 and fails the digit
    // test, and an empty word is refused by the next line.
    size_t i = word.size() > 1 && (word[0] == '-' || word[0] == '+') ? 1 : 0;
    if (i == word.size()) return false;
    for (size_t k = i; k < word.size(); ++k)
        if (word[k] < '0' || word[k] > '9') return false;
    out = std::strtoll(word.c_str(), nullptr, 10);  // out of range: LLONG_MIN or LLONG_MAX
    return true;
}

// Checks one script line against the loop; an empty result is a good line.
std::string parseLine(const std::vector<std::string>& w, const tbx::Loop& loop, Line& out) {
    // w must hold at least one word; editCmd drops empty lines before calling.
    const std::string& op = w[0];
    const size_t n = w.size();
    // The limits include the operation word itself: "regen ID" is 2 words, and with --bars34 it is
    // 3.
    const auto count = [&](size_t lo, size_t hi, const char* form) -> std::string {
        if (n < lo || n > hi) return std::string("expected: ") + form;
        return "";
    };
    std::string why;
    if (op == "regen") {
        out.op = Op::Regen;
        if (!(why = count(2, 3, "regen ID [--bars12|--bars34]")).empty()) return why;
        out.id = w[1];
        if (n == 3) {
            if (w[2] == "--bars12") out.bars = 1;
            else if (w[2] == "--bars34") out.bars = 2;
            else return "unknown option " + w[2] + " (--bars12 or --bars34)";
        }
    } else if (op == "replace" || op == "remove") {
        out.op = op == "replace" ? Op::Replace : Op::Remove;
        if (!(why = count(2, 2, op == "replace" ? "replace ID" : "remove ID")).empty()) return why;
        out.id = w[1];
    } else if (op == "set-sample") {
        out.op = Op::SetSample;
        if (!(why = count(3, 3, "set-sample ID SOUND")).empty()) return why;
        out.id = w[1];
        out.text = w[2];
    } else if (op == "add") {
        out.op = Op::Add;
        if (!(why = count(2, 2, "add ROLE")).empty()) return why;
        // Only the role key is checked here. Whether a sound fits the role shows when the
        // operation runs, as a result rather than a script error.
        if (!tbx::roleFromKey(w[1], out.role)) return "unknown role " + w[1] + " (a role key such as kick or perc_low)";
    } else if (op == "step") {
        out.op = Op::Step;
        // A copy without the operation word, from which --song is removed wherever it stands, so
        // exactly three words must remain.
        std::vector<std::string> words(w.begin() + 1, w.end());
        out.flag = tbxtool::takeFlag(words, "--song");
        if (words.size() != 3) return "expected: step ID STEP TOOL [--song]";
        out.id = words[0];
        // Measured on the loop as read, since every line is parsed before the first one runs.
        const int length = tbx::arrangedLength(loop);
        long long step = 0;
        if (!wholeNumber(words[1], step)) return "the step " + words[1] + " is not a whole number";
        // Compared as long long before the cast to int, so a huge number, clamped by wholeNumber,
        // is refused and not wrapped into range. With 64 steps, 63 passes and 64 does not.
        if (step < 0 || step >= length)
            return "step " + words[1] + " lies outside the loop (its " + std::to_string(length) +
                   " steps are 0 to " + std::to_string(length - 1) + ")";
        out.step = static_cast<int>(step);
        bool known = false;
        long long index = -1;
        for (const ToolName& t : kTools)
            if (words[2] == t.word || words[2] == t.name) {
                out.tool = t.tool;
                known = true;
            }
        // A number is tried only when no name matched. Something like -1 does parse, and so gets
        // the range message, while a misspelt name falls through to the unknown-tool message.
        if (!known && wholeNumber(words[2], index)) {
            if (index < 0 || index >= tbx::ops::kStepToolCount)
                return "tool " + words[2] + " is out of range (0 to " + std::to_string(tbx::ops::kStepToolCount - 1) +
                       ")";
            out.tool = static_cast<tbx::ops::StepTool>(index);
            known = true;
        }
        if (!known) return "unknown tool " + words[2] + " (hit x2 x3 x4 chance cycle-chance cycle-ratchet)";
    } else if (op == "link" || op == "unlink" || op == "copy34") {
        out.op = op == "link" ? Op::Link : op == "unlink" ? Op::Unlink : Op::Copy34;
        if (n != 1) return op + " takes no words";
    } else if (op == "fill") {
        out.op = Op::Fill;
        if (!(why = count(3, 4, "fill BAR KIND|none|auto [SEED]")).empty()) return why;
        // The bar is kept in Line::step, which the step operation uses for its own step.
        if (!tbxtool::parseInt(w[1], 0, 3, out.step)) return "bar " + w[1] + " is not a bar 0 to 3";
        tbx::Fill kind;
        // "auto" becomes the empty text that hands the bar back, while "none" stays a word of its
        // own. `kind` only receives the parsed value; the key itself is what gets passed on.
        if (w[2] == "auto") out.text = "";
        else if (w[2] == "none" || tbx::fillFromKey(w[2], kind)) out.text = w[2];
        else return "unknown fill kind " + w[2];
        uint64_t seed = 0;
        // The seed stays 0 when the fourth word is absent. It is compared in 64 bits first, so the
        // cast below cannot drop high bits.
        if (n == 4 && (!tbxtool::parseU64(w[3], seed) || seed > 0xFFFFFFFFull))
            return "seed " + w[3] + " is not a number 0 to 4294967295";
        out.seed = static_cast<uint32_t>(seed);
    } else if (op == "hatchoke") {
        out.op = Op::HatChoke;
        if (n != 2 || (w[1] != "on" && w[1] != "off")) return "expected: hatchoke on|off";
        out.flag = w[1] == "on";
    } else {
        return "unknown operation " + op;
    }
    return "";
}

// The hashes and --out share this text, so the last printed hash belongs to exactly the text given
// to the writer. A change to its layout changes every hash.
std::string loopText(const tbx::Loop& loop) { return loop.toJson(2) + "\n"; }

std::string sha256Of(const std::string& text) {
    tbx::Sha256 h;
    h.update(text.data(), text.size());
    uint8_t digest[32];
    h.final(digest);
    return tbx::toHex(digest, sizeof digest);
}

// Falls back to the id when the loop has no such part, so a refusal can still be worded; a removed
// part must be labelled before it goes.
std::string labelOf(const tbx::Loop& loop, const std::string& id) {
    const tbx::Track* t = loop.track(id);
    return t != nullptr ? tbx::roleLabel(t->role) : id;
}

// Only the three codes that changed a hit reach the suffixes; the others return at once. With both
// flags set a line reads "LABEL: hit added (through a fill edit) (bars 3-4 unlinked)".
std::string stepSentence(int result, const std::string& label, bool unlinked, bool fillEdited) {
    std::string s;
    switch (result) {
        case tbx::ops::kStepAdded: s = label + ": hit added"; break;
        case tbx::ops::kStepRemoved: s = label + ": hit removed"; break;
        case tbx::ops::kStepChanged: s = label + ": hit changed"; break;
        case tbx::ops::kStepKickStays: return "The main kick stays on every beat.";
        case tbx::ops::kStepEmpty: return label + ": nothing to change, the step has no hit";
        default: return label + ": nothing done (the cell plays no step of the part's pattern)";
    }
    if (fillEdited) s += " (through a fill edit)";
    if (unlinked) s += " (bars 3-4 unlinked)";
    return s;
}

// The loop and what the operations that draw need: the catalog and a context
// for the loop's style, as the program holds them.
struct Session {
    // ctx keeps a raw pointer to the catalog, so the shared pointer beside it must stay set while
    // operations run. Both remain unset when the script draws nothing.
    tbx::Loop loop;
    std::shared_ptr<const tbx::Catalog> catalog;
    tbx::Ctx ctx;

    // One operation; the result code and the sentence.
    std::pair<int, std::string> run(const Line& l) {
        using namespace tbx::ops;
        // Operations write their reason here, and `done` reads it by reference. The operation,
        // even when written as an argument of `done`, has finished before the body of `done` looks
        // at it.
        std::string error;
        const auto done = [&](bool ok, const std::string& sentence) -> std::pair<int, std::string> {
            if (ok) return {1, sentence};
            return {0, error.empty() ? "refused" : error};
        };
        if (needsContext(l.op)) {
            // A genre the rulebook lacks refuses just this operation; the script goes on, and
            // operations that draw nothing still work on such a loop.
            if (ctx.style == nullptr) return {0, "no style '" + loop.genre + "' in the rulebook to draw from"};
            // Copied anew before each drawing operation, so the context follows the loop's current
            // value.
            ctx.own_share = loop.own_share;
        }
        switch (l.op) {
            case Op::Regen: {
                // Where bars 3-4 follow bars 1-2 (or the part has a length
                // of its own) the whole part gets the new rhythm.
                const tbx::Track* t = loop.track(l.id);
                // `alone` only chooses the wording: it is true when the new rhythm stays within
                // the two bars asked for. With half = 32, a part of length 24 has its own length
                // (2 to 63) and is renewed whole, while a length of 0 or 64 does not count as one.
                // It is worked out before the edit, on the loop the operation receives.
                const int half = tbx::bars34Half(loop);
                const bool alone = l.bars != 0 && t != nullptr && half > 0 && !tbx::bars34Linked(loop) &&
                                   !(t->length_steps >= 2 && t->length_steps < 2 * half);
                // 0 regenerates the whole part; otherwise the flag picks the half, false for bars
                // 1-2 and true for bars 3-4.
                const bool ok = l.bars == 0 ? regenerateMidi(ctx, loop, l.id, &error)
                                            : regenerateMidiOn(ctx, loop, l.id, l.bars == 2, &error);
                const char* where = !alone ? "" : l.bars == 1 ? " in bars 1-2" : " in bars 3-4";
                return done(ok, labelOf(loop, l.id) + ": new rhythm" + where);
            }
            case Op::Replace: {
                const bool ok = replaceSample(ctx, loop, l.id, &error);
                // Looked up after the replacement, so the sentence names the newly drawn sound; an
                // unknown id gives an empty name, which a refusal does not print.
                const tbx::Track* t = loop.track(l.id);
                return done(ok, labelOf(loop, l.id) + ": sound " + (t != nullptr ? t->sample : ""));
            }
            case Op::SetSample:
                return done(setSample(ctx, loop, l.id, l.text, &error), labelOf(loop, l.id) + ": sound " + l.text);
            case Op::Add: {
                std::string id;
                const bool ok = addTrack(ctx, loop, l.role, &id, &error);
                // addTrack may fail without a reason; without this text `done` would say only
                // "refused".
                if (!ok && error.empty()) error = std::string(tbx::roleLabel(l.role)) + ": no sound fits this part";
                const tbx::Track* t = loop.track(id);
                return done(ok, "added " + id + " (" + (t != nullptr ? t->sample : "") + ")");
            }
            case Op::Remove: {
                // Taken first because the part is gone afterwards, and C++ does not fix the order
                // in which the arguments of `done` are evaluated.
                const std::string label = labelOf(loop, l.id);
                return done(removeTrack(loop, l.id, &error), label + ": removed");
            }
            case Op::Step: {
                // An unknown part is answered here to give it a sentence of its own. The number is
                // a step code, like the other results of this case, and not the 0 or 1 of `done`.
                if (loop.track(l.id) == nullptr) return {kStepNothing, "no track '" + l.id + "'"};
                bool unlinked = false, fillEdited = false;
                // Either source turns song view on: --song can add it to a loop saved without song
                // mode, but leaving the flag out does not switch a saved song mode off.
                const bool loopView = !(loop.song_mode || l.flag);
                const int r = editArrangedStep(loop, l.id, l.step, l.tool, loopView, &unlinked, &fillEdited);
                return {r, stepSentence(r, labelOf(loop, l.id), unlinked, fillEdited)};
            }
            case Op::Link: {
                const bool ok = tbx::linkBars34(loop);
                return {ok ? 1 : 0, ok ? "bars 3-4 follow bars 1-2" : "bars 3-4 follow bars 1-2 already"};
            }
            case Op::Unlink: {
                const bool ok = tbx::unlinkBars34(loop);
                if (ok) return {1, "bars 3-4 unlinked"};
                // Both refusals arrive as false; a half of 0 tells a loop that cannot hold
                // separate bars 3-4 from one already unlinked.
                return {0, tbx::bars34Half(loop) == 0 ? "this loop cannot hold bars 3-4 of their own"
                                                      : "bars 3-4 are unlinked already"};
            }
            case Op::Copy34: {
                const bool ok = tbx::copyBars12To34(loop);
                if (ok) return {1, "bars 1-2 copied to bars 3-4"};
                return {0, tbx::bars34Half(loop) == 0 ? "this loop cannot hold bars 3-4 of their own"
                                                      : "bars 3-4 hold bars 1-2 already"};
            }
            case Op::Fill: {
                const std::string what = l.text.empty() ? "automatic fill" : l.text;
                const std::string bar = "bar " + std::to_string(l.step);
                // l.step is the bar here, and an empty l.text asks for the automatic fill. False
                // is reported as no change.
                if (tbx::setBarFill(loop, l.step, l.text, l.seed)) return {1, bar + ": " + what};
                return {0, bar + " has that fill already"};
            }
            case Op::HatChoke:
                // Reports 1 even when the setting already had that value, unlike link or fill; the
                // hash shows whether the loop changed.
                setHatChoke(loop, l.flag);
                return {1, l.flag ? "hat choke on" : "hat choke off"};
        }
        // Each enumerator returns inside the switch, so only a value outside the enum would get
        // here.
        return {0, "refused"};
    }
};

int editCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string outPath;
    tbxtool::Folders folders;
    const bool foldersOk = tbxtool::takeFolders(args, folders);
    const bool hasOut = tbxtool::takeOption(args, "--out", outPath);
    if (args.size() != 2 || !foldersOk || (hasOut && outPath.empty())) return tbxtool::usageError(kUsage);
    // Named folders are checked even when no line draws from the library.
    if (const std::string why = tbxtool::foldersRefusal(folders, false); !why.empty()) return tbxtool::refuse(why);
    const std::string& loopPath = args[0];
    const std::string& scriptPath = args[1];

    Session s;
    std::string script, err;
    // The loop must be read before the script is parsed, because parseLine checks step numbers
    // against it.
    if (!tbxtool::readLoop(loopPath, s.loop, err)) return tbxtool::refuse(err);
    if (!tbxtool::readFile(scriptPath, script, err, tbxtool::kMaxTextFileBytes, true)) return tbxtool::refuse(err);

    std::vector<Line> lines;
    std::istringstream in(script);
    int number = 0;
    for (std::string raw; std::getline(in, raw);) {
        ++number;
        // Strips the carriage return of a script with Windows line ends, which would otherwise
        // show up in the quoted line of an error message.
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::vector<std::string> words;
        // A '#' ends the line wherever it stands, even inside a word, and there is no quoting as
        // in ctl, so a word can hold neither '#' nor a blank. Without a '#', find gives npos and
        // substr keeps the whole line.
        std::istringstream ws(raw.substr(0, raw.find('#')));
        for (std::string w; ws >> w;) words.push_back(w);
        if (words.empty()) continue;
        Line l;
        l.number = number;
        const std::string why = parseLine(words, s.loop, l);
        // Stops at the first bad line, before anything has run, been printed or been written.
        if (!why.empty())
            return tbxtool::refuse(tbxtool::shown(scriptPath) + ":" + std::to_string(number) + ": " + tbxtool::shown(why) + ": " +
                                   tbxtool::shown(raw));
        lines.push_back(std::move(l));
    }

    bool drawing = false;
    // A script of step, link or fill lines alone therefore needs no library at all.
    for (const Line& l : lines) drawing = drawing || needsContext(l.op);
    if (drawing) {
        s.catalog = tbxtool::loadCatalog(folders, err);
        if (!s.catalog) return tbxtool::refuse(err);
        // The rules depend on the loaded catalog and the style on those rules, so this order is
        // fixed. The style may come back null, which run turns into a refusal per operation.
        const tbx::Rules& rules = tbx::rulesFor(*s.catalog);
        s.ctx.rules = &rules;
        s.ctx.style = rules.style(s.loop.genre);
        s.ctx.catalog = s.catalog.get();
    }

    // The hash before any operation shows whether two runs began from the same loop.
    std::printf("loop: sha256 %s\n", sha256Of(loopText(s.loop)).c_str());
    for (const Line& l : lines) {
        // A refused operation is printed like the rest and does not stop the loop or alter the
        // exit code.
        const auto [result, sentence] = s.run(l);
        std::printf("line %d: result %d, sha256 %s, %s\n", l.number, result, sha256Of(loopText(s.loop)).c_str(),
                    tbxtool::shown(sentence).c_str());
    }
    // Pushes the results out before the write, so they are not held back in the buffer if writing
    // fails.
    std::fflush(stdout);
    if (hasOut) {
        const std::string why = tbx::writeFileAtomic(outPath, loopText(s.loop));
        if (!why.empty()) return tbxtool::refuse(outPath + ": " + why);
    }
    return tbxtool::kOk;
}

const bool registered = tbxtool::registerCommand({"edit", kUsage, &editCmd});

}  // namespace
