// tbxtool taps LOOP.json TAPS.csv --apply | --build GENRE: a tapped rhythm
// written into a loop's parts, or a loop of a style built around it, as the
// tap panel does. TAPS.csv holds one tap per line: its time in beats on the
// host's time line and the MIDI note that tapped it (the note picks the lane
// as host notes do). The loop's JSON goes to stdout; which parts took the
// taps, and which lanes found no part, go to stderr.
//
// A file with a bad line is refused whole, each bad line named with its
// number: a tap file is a rhythm, and a rhythm with a hit silently left out
// is a different rhythm.

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "arrange/taps.h"
#include "catalog_args.h"
#include "cli.h"
#include "generator/ctx.h"
#include "model/loop.h"

namespace {

const char* const kTapsUsage =
    "taps LOOP.json TAPS.csv --apply | --build GENRE [--library DIR] [--user DIR] [--seed N]\n"
    "      TAPS.csv: a tap per line, \"time in beats, MIDI note\" (blank lines and # comments are skipped);\n"
    "      --apply writes the taps into the loop's kick, backbeat and hat parts and locks them; --build makes\n"
    "      a loop of GENRE around them (a variation of LOOP.json when it is of GENRE, seed N, default 1);\n"
    "      prints the loop's JSON, and on stderr the parts that took taps";

// A tap file is a take: the engine looks at no more taps than this, so a
// file with more is refused rather than cut.
constexpr int kMaxTapLines = tbx::kMaxTapInput;
// kMaxTapLines lines with room for comments and spaces.
constexpr std::size_t kMaxTapFileBytes = 1u << 20;
// Bad lines named one by one; the rest are counted.
constexpr int kMaxBadLinesShown = 20;
// The range of host positions the engine places (beyond it a tap is dropped).
constexpr double kMaxTapBeats = 1e7;

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// The reason a line is no tap, or "" when it is one (written to `tap`).
std::string parseTapLine(const std::string& line, int order, tbx::Tap& tap) {
    const auto comma = line.find(',');
    if (comma == std::string::npos || line.find(',', comma + 1) != std::string::npos)
        return "expected two fields, \"time in beats, MIDI note\"";
    const std::string timeText = trimmed(line.substr(0, comma));
    const std::string noteText = trimmed(line.substr(comma + 1));
    double beats = 0;
    if (!tbxtool::parseDouble(timeText, beats)) return "the time is not a number";
    if (!std::isfinite(beats)) return "the time is not a finite number";
    if (!(std::fabs(beats) < kMaxTapBeats)) return "the time is 10000000 beats or more from 0";
    int note = 0;
    if (!tbxtool::parseInt(noteText, 0, 127, note)) return "the note is not a MIDI note 0..127";
    tap.lane = tbx::tapLaneForNote(note);
    tap.beats = beats;
    // The file's order is the order the taps came in.
    tap.seconds = static_cast<double>(order);
    return "";
}

// The taps of the file; false (with every message already on stderr, the
// refusal in `err`) when the file is refused.
bool readTaps(const std::string& path, std::vector<tbx::Tap>& taps, std::string& err) {
    std::string text;
    if (!tbxtool::readFile(path, text, err, kMaxTapFileBytes)) return false;
    int lineNo = 0, bad = 0;
    // A byte-order mark, as spreadsheets write one.
    std::size_t at = text.rfind("\xEF\xBB\xBF", 0) == 0 ? 3 : 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string body = trimmed(line);
        if (body.empty() || body[0] == '#') continue;
        tbx::Tap tap;
        const std::string why = parseTapLine(body, static_cast<int>(taps.size()), tap);
        if (why.empty()) {
            if (static_cast<int>(taps.size()) >= kMaxTapLines) {
                err = path + ": more than " + std::to_string(kMaxTapLines) + " taps";
                return false;
            }
            taps.push_back(tap);
            continue;
        }
        if (++bad <= kMaxBadLinesShown) {
            const std::string shownLine = tbxtool::shown(body.size() > 60 ? body.substr(0, 60) + "..." : body);
            std::fprintf(stderr, "%s:%d: %s: %s\n", tbxtool::shown(path).c_str(), lineNo, why.c_str(),
                         shownLine.c_str());
        }
    }
    if (bad > kMaxBadLinesShown)
        std::fprintf(stderr, "%s: %d more bad lines\n", tbxtool::shown(path).c_str(), bad - kMaxBadLinesShown);
    if (bad > 0) {
        err = path + ": " + std::to_string(bad) + (bad == 1 ? " bad line" : " bad lines") + ", nothing was changed";
        return false;
    }
    return true;
}

void reportParts(const std::vector<std::string>& ids, const std::string& missing) {
    std::fflush(stdout);  // after the loop, also where both streams go to one place
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + tbxtool::shown(id);
    std::fprintf(stderr, "tapped: %s\n", list.c_str());
    if (!missing.empty()) std::fprintf(stderr, "no part for: %s\n", missing.c_str());
}

int tapsCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string genre, seedText;
    const bool apply = tbxtool::takeFlag(args, "--apply");
    const bool build = tbxtool::takeOption(args, "--build", genre);
    tbxtool::Folders folders;
    const bool foldersOk = tbxtool::takeFolders(args, folders);
    const bool hasSeed = tbxtool::takeOption(args, "--seed", seedText);
    uint64_t seed = 1;
    if (args.size() != 2 || apply == build || !foldersOk ||
        (apply && (folders.libraryNamed || folders.userNamed || hasSeed)) ||
        (hasSeed && !tbxtool::parseU64(seedText, seed)))
        return tbxtool::usageError(kTapsUsage);
    if (const std::string why = tbxtool::foldersRefusal(folders, false); !why.empty()) return tbxtool::refuse(why);

    tbx::Loop loop;
    std::string err;
    if (!tbxtool::readLoop(args[0], loop, err)) return tbxtool::refuse(err);
    std::vector<tbx::Tap> taps;
    if (!readTaps(args[1], taps, err)) return tbxtool::refuse(err);
    // The take is measured on the loop's grid and tempo, as the tap panel measures it.
    const tbx::TapPattern pattern =
        tbx::tapPattern(tbx::resolveTaps(taps, loop.bpm, loop.steps_per_bar), loop.steps_per_bar);
    if (pattern.taps < 1) return tbxtool::refuse("Tap a few hits first.");

    if (apply) {
        std::string missing, error;
        const std::vector<std::string> ids = tbx::applyTaps(loop, pattern, &missing, &error);
        if (ids.empty()) return tbxtool::refuse(error.empty() ? "Tap each hit in at least half of the bars." : error);
        std::printf("%s\n", loop.toJson(2).c_str());
        reportParts(ids, missing);
        return tbxtool::kOk;
    }

    const auto catalog = tbxtool::loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);
    const tbx::Rules& rules = tbx::rulesFor(*catalog);
    tbx::Ctx ctx;
    ctx.rules = &rules;
    ctx.style = rules.style(genre);
    if (ctx.style == nullptr) return tbxtool::refuse("unknown genre: " + tbxtool::shown(genre));
    ctx.catalog = catalog.get();
    ctx.own_share = loop.own_share;
    // The loop's tempo, to the whole BPM, as a tap build takes it.
    const float bpm = std::fmin(400.0f, std::fmax(20.0f, std::round(loop.bpm)));
    const tbx::TapBuild b = tbx::buildFromTaps(ctx, &loop, pattern, seed, bpm);
    if (!b.ok) return tbxtool::refuse(b.error);
    std::printf("%s\n", b.loop.toJson(2).c_str());
    reportParts(b.tracks, b.missing);
    return tbxtool::kOk;
}

const bool registeredTaps = tbxtool::registerCommand({"taps", kTapsUsage, &tapsCmd});

}  // namespace
