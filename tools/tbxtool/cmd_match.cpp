// tbxtool match LOOP.wav: the tempo, bars, swing, density and groove the
// program hears in an audio loop, read as the "Match a loop" job reads it.
// tbxtool match-report DIR: the same match over a folder of made loops
// (tbxtool loops), each compared with its truth, and the shares it got right.

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>


#include "analysis/loop_match.h"
#include "cli.h"
#include "made_loops.h"
#include "library/audio_file.h"
#include "library/sample.h"
#include "rules/rules.h"

namespace {

namespace fs = std::filesystem;

const char* const kUsage = "match LOOP.wav [--bpm-range LO HI]   the tempo, bars, swing and groove heard in a loop";
const char* const kReportUsage =
    "match-report DIR [--bpm-range LO HI | --around W | --style-range]   the match over made loops (tbxtool loops) "
    "against their truth";

// The job's own ceiling: a two-minute loop of 24-bit stereo at 192 kHz fits.
constexpr std::uintmax_t kMaxLoopFileBytes = 209715200;

// A tempo bound: a finite number of beats per minute, 1..1000.
bool tempoWord(const std::string& word, float& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(word.c_str(), &end);
    if (errno != 0 || end == nullptr || *end != '\0' || !std::isfinite(v) || v < 1.0 || v > 1000.0) return false;
    out = static_cast<float>(v);
    return true;
}

// "--bpm-range LO HI" taken out of args. False on a malformed range; `given`
// tells whether it was there at all.
bool takeRange(tbxtool::Args& args, float& lo, float& hi, bool& given) {
    given = false;
    const auto it = std::find(args.begin(), args.end(), "--bpm-range");
    if (it == args.end()) return true;
    if (args.end() - it < 3 || !tempoWord(*(it + 1), lo) || !tempoWord(*(it + 2), hi)) return false;
    args.erase(it, it + 3);
    given = true;
    return true;
}

// Reads and measures one file as the job does; false with the job's sentence.
bool listen(const std::string& path, float lo, float hi, tbx::LoopMatch& out, std::string& why) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxLoopFileBytes) {
        why = "That file is too large to read as a loop.";
        return false;
    }
    tbx::Sample sample;
    std::string reason;
    if (!tbx::decodeAudio(path, sample, reason, kMaxLoopFileBytes)) {
        why = "Could not read that file: " + reason;
        return false;
    }
    out = tbx::matchLoop(sample, lo, hi, fs::path(path).filename().string());
    return true;
}

int runMatch(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    float lo = 60.0f, hi = 200.0f;
    bool ranged = false;
    if (!takeRange(args, lo, hi, ranged) || args.size() != 1) return tbxtool::usageError(kUsage);
    tbx::LoopMatch m;
    std::string why;
    if (!listen(args[0], lo, hi, m, why)) return tbxtool::refuse(why);

    std::printf("ok: %s\n", m.ok ? "yes" : "no");
    std::printf("bpm: %.1f\n", double(m.bpm));
    std::printf("bars: %d\n", int(m.bars));
    std::printf("swing: %.2f\n", double(m.swing));
    std::printf("density: %d\n", int(m.density));
    std::printf("groove_ms:");
    if (m.grooveMs.empty()) std::printf(" -");
    for (float v : m.grooveMs) std::printf(" %.0f", double(v));
    std::printf("\ngroove_vel:");
    if (m.grooveVel.empty()) std::printf(" -");
    for (float v : m.grooveVel) std::printf(" %.3f", double(v));
    std::printf("\ntext: %s\n", tbxtool::shown(m.text).c_str());
    return m.ok ? tbxtool::kOk : tbxtool::kRefused;
}

struct Tally {
    int count = 0, tempo = 0, bars = 0, swing = 0;
    void add(bool t, bool b, bool s) {
        ++count;
        tempo += t;
        bars += b;
        swing += s;
    }
};

double share(int part, int whole) { return whole > 0 ? 100.0 * part / whole : 0.0; }

void printTally(const char* label, const Tally& t) {
    std::printf("%-22s %4d loops  tempo %5.1f%%  bars %5.1f%%  swing %5.1f%%\n", label, t.count,
                share(t.tempo, t.count), share(t.bars, t.count), share(t.swing, t.count));
}

int runReport(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    float lo = 60.0f, hi = 200.0f;
    bool ranged = false;
    if (!takeRange(args, lo, hi, ranged)) return tbxtool::usageError(kReportUsage);
    std::string aroundText;
    float around = 0.0f;
    const bool arounded = tbxtool::takeOption(args, "--around", aroundText);
    const auto styleFlag = std::find(args.begin(), args.end(), "--style-range");
    const bool styled = styleFlag != args.end();
    if (styled) args.erase(styleFlag);
    if ((arounded && (!tempoWord(aroundText, around) || ranged)) || (styled && (ranged || arounded)) ||
        args.size() != 1)
        return tbxtool::usageError(kReportUsage);
    const tbx::Rules& rules = tbx::Rules::embedded();
    int unstyled = 0;
    const fs::path dir = args[0];

    std::vector<std::string> names;
    std::string listError;
    if (!tbxtool::madeLoopNames(dir, names, listError)) return tbxtool::refuse(listError);

    Tally all;
    std::map<std::string, Tally> byPattern;
    Tally cyclic, tailed, straight, swung, inside;
    tbxtool::Progress progress("match", names.size());
    for (const std::string& name : names) {
        const fs::path wav = dir / name;
        tbxdemo::LoopTruth truth;
        std::string err;
        if (!tbxtool::readMadeTruth(dir, name, truth, err)) return tbxtool::refuse(err);
        const tbxdemo::LoopSpec& t = truth.spec;
        const std::string pattern = tbxdemo::patternName(t.pattern);
        float rlo = lo, rhi = hi;
        if (arounded) {
            // A style's range holds whole tempi around the loop's own.
            rlo = static_cast<float>(std::floor(t.bpm - around));
            rhi = static_cast<float>(std::ceil(t.bpm + around));
        } else if (styled) {
            // The range the program passes when the style is chosen: the
            // style's own tempo range from the rulebook. A loop of no style
            // (the demo figures) keeps the range without one.
            const std::string styleId = tbxdemo::patternStyle(t.pattern);
            const tbx::Style* style = styleId.empty() ? nullptr : rules.style(styleId);
            if (style != nullptr) {
                rlo = static_cast<float>(style->tempo_min);
                rhi = static_cast<float>(style->tempo_max);
            } else {
                ++unstyled;
            }
        }
        tbx::LoopMatch m;
        if (!listen(wav.string(), rlo, rhi, m, err)) m.text = err;

        // Octave errors are errors: only the loop's own tempo counts.
        const bool tempoOk = m.ok && std::fabs(double(m.bpm) - t.bpm) <= 0.02 * t.bpm;
        const bool barsOk = m.ok && m.bars == t.bars;
        // The truth is written to two decimals; a float a hair past 0.02 off is not a miss.
        const bool swingOk = m.ok && std::fabs(double(m.swing) - t.swing) <= 0.02 + 1e-6;
        char found[96];
        if (m.ok)
            std::snprintf(found, sizeof found, "%6.1f BPM %d bar%s swing %.2f", double(m.bpm), int(m.bars),
                          m.bars == 1 ? " " : "s", double(m.swing));
        std::printf("%s %-10s %-6s truth %6.2f BPM %d bar%s swing %.2f | found %s | tempo %s, bars %s, swing %s\n",
                    name.c_str(), pattern.c_str(), t.cyclic ? "cyclic" : "tail", t.bpm, t.bars,
                    t.bars == 1 ? " " : "s", t.swing, m.ok ? found : tbxtool::shown(m.text).c_str(),
                    tempoOk ? "OK" : "miss", barsOk ? "OK" : "miss", swingOk ? "OK" : "miss");
        all.add(tempoOk, barsOk, swingOk);
        byPattern[pattern].add(tempoOk, barsOk, swingOk);
        (t.cyclic ? cyclic : tailed).add(tempoOk, barsOk, swingOk);
        (t.swing > 0.5 ? swung : straight).add(tempoOk, barsOk, swingOk);
        // The loop maker plays some figures past their style's range (trap up
        // to 160, a 12/8 shuffle from 60): those the range itself rules out.
        if (t.bpm >= double(rlo) && t.bpm <= double(rhi)) inside.add(tempoOk, barsOk, swingOk);
        progress.advance();
    }
    progress.done();

    if (arounded)
        std::printf("\nrange: the truth +- %g BPM, to whole tempi\n", double(around));
    else if (styled)
        std::printf("\nrange: the truth's style's tempo range (%d loops of no style: %g..%g BPM)\n", unstyled,
                    double(lo), double(hi));
    else
        std::printf("\nrange: %g..%g BPM\n", double(lo), double(hi));
    std::printf("tempo within 2%% (octave errors are errors), bars exact, swing within 0.02:\n");
    printTally("all", all);
    for (const auto& [pattern, tally] : byPattern) printTally(("pattern " + pattern).c_str(), tally);
    printTally("cyclic", cyclic);
    printTally("with a tail", tailed);
    printTally("straight", straight);
    printTally("swung", swung);
    if (styled) printTally("truth in the range", inside);
    return tbxtool::kOk;
}

const bool registeredMatch = tbxtool::registerCommand({"match", kUsage, &runMatch});
const bool registeredReport = tbxtool::registerCommand({"match-report", kReportUsage, &runReport});

}  // namespace
