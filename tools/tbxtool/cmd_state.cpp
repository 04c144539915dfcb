// tbxtool state: build a plug-in state blob from a loop file, and show what
// the controller would read back from one, to look into projects that a host
// saved.

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/play_mode.h"
#include "cli.h"
#include "model/loop.h"
#include "model/plugin_state.h"

namespace {

// Packs a loop file and a few options into a state blob, or reads a blob back and prints its
// fields. The first word picks the direction, and both go through a PluginState: pack fills one
// and serialises it, unpack has one filled from the file's bytes. Usage errors and unreadable
// input return before anything is written or printed to stdout.
const char* const kUsage =
    "state pack LOOP.json OUT.bin [--mode N] [--volume V] [--output 0|1] [--library PATH]\n"
    "  tbxtool state unpack IN.bin   print every field of a state blob and its loop's JSON";

// strtod skips leading blanks and stops at the first character it can't use, so both ends are
// checked here: " 0.5" and "0.5x" are refused, "0.5" is taken. Words strtod knows, such as "inf"
// and "nan", pass.
bool parseDouble(const std::string& word, double& out) {
    if (word.empty() || word[0] == ' ' || word[0] == '\t') return false;
    char* end = nullptr;
    out = std::strtod(word.c_str(), &end);
    return end != nullptr && *end == '\0';
}

// Takes its own copy of the arguments because each takeOption removes what it finds; only then
// must exactly two words, the input and output paths, be left.
int pack(tbxtool::Args args) {
    tbx::PluginState state;
    std::string value;
    // The whole int range is let through, so a blob can be built from a play mode outside 0..3.
    if (tbxtool::takeOption(args, "--mode", value) && !tbxtool::parseInt(value, INT_MIN, INT_MAX, state.playMode))
        return tbxtool::usageError(kUsage);
    if (tbxtool::takeOption(args, "--volume", value) && !parseDouble(value, state.volume))
        return tbxtool::usageError(kUsage);
    if (tbxtool::takeOption(args, "--output", value)) {
        // Compared as text, so "1.0" or "on" is refused.
        if (value != "0" && value != "1") return tbxtool::usageError(kUsage);
        state.output = value == "1" ? 1.0 : 0.0;
    }
    if (tbxtool::takeOption(args, "--library", value)) state.libraryPath = value;
    if (args.size() != 2) return tbxtool::usageError(kUsage);

    std::string text, err;
    if (!tbxtool::readFile(args[0], text, err)) return tbxtool::refuse(err);
    tbx::Loop loop;
    // Parsed before the output is opened, so a file that isn't a loop leaves no blob behind.
    if (!tbx::Loop::fromJson(text, loop, &err)) return tbxtool::refuse(args[0] + ": " + err);
    // The loop goes in as the controller saves it: the loop's own JSON with
    // line breaks and no indentation, not the file's text.
    state.loopJson = loop.toJson(0);

    const std::vector<uint8_t> blob = tbx::writePluginState(state);
    if (!tbxtool::writeBytes(args[1], blob, err)) return tbxtool::refuse(err);
    // A play mode outside 0..3 is reported as 0: --mode 7 prints "play mode 0", though the state
    // handed to writePluginState holds 7.
    std::printf("%s: %zu bytes (library path %zu, loop text %zu, play mode %d)\n", args[1].c_str(), blob.size(),
                state.libraryPath.size(), state.loopJson.size(),
                (state.playMode >= 0 && state.playMode <= 3) ? state.playMode : 0);
    return tbxtool::kOk;
}

int unpack(const tbxtool::Args& args) {
    if (args.size() != 1) return tbxtool::usageError(kUsage);
    std::vector<uint8_t> bytes;
    std::string err;
    if (!tbxtool::readBytes(args[0], bytes, err)) return tbxtool::refuse(err);
    // The reader takes its length as an int, so the size must fit before the cast below.
    if (bytes.size() > static_cast<size_t>(INT_MAX)) return tbxtool::refuse(args[0] + ": too large for a state blob");

    tbx::PluginState s;
    bool loopRead = false;
    // A negative result means the blob ended too early; otherwise it is the position where reading
    // stopped, printed against the file size so that leftover bytes show.
    const int end = tbx::readPluginState(bytes.data(), static_cast<int>(bytes.size()), 0, s, loopRead);
    if (end < 0) return tbxtool::refuse(args[0] + ": state blob cut short");

    std::printf("read: %d of %zu bytes\n", end, bytes.size());
    std::printf("version: %d\n", s.version);
    std::printf("volume: %.17g\n", s.volume);
    std::printf("output: %.17g\n", s.output);
    std::printf("loop_read: %d\n", loopRead ? 1 : 0);
    if (!loopRead) {
        // An unknown version: the controller takes the parameters and nothing else.
        std::printf("(unknown version: only volume and output are taken)\n");
        // Still a success: the blob was read as far as its version allows.
        return tbxtool::kOk;
    }
    std::printf("library: %s\n", tbxtool::shown(s.libraryPath).c_str());
    std::printf("play_mode: %d (%s)\n", s.playMode, tbx::playModeName(s.playMode));
    std::printf("older_project: %d\n", s.olderProject ? 1 : 0);
    std::printf("extension: %d\n", s.hasExtension ? 1 : 0);
    std::printf("legacy_defaults: %d\n", s.legacyDefaults ? 1 : 0);
    std::printf("loop_bytes: %zu\n", s.loopJson.size());
    tbx::Loop loop;
    std::string why;
    // The check only reports. A loop that is refused still has its text printed below, and the
    // exit status stays kOk.
    if (s.loopJson.empty())
        std::printf("loop_check: empty\n");
    else if (tbx::Loop::fromJson(s.loopJson, loop, &why))
        std::printf("loop_check: ok\n");
    else
        std::printf("loop_check: refused: %s\n", tbxtool::shown(why).c_str());
    std::printf("loop:\n%s", tbxtool::shown(s.loopJson, true).c_str());
    // Ends the output with a line break without doubling one the text already has.
    if (!s.loopJson.empty() && s.loopJson.back() != '\n') std::printf("\n");
    return tbxtool::kOk;
}

int run(const tbxtool::Args& args) {
    if (args.empty()) return tbxtool::usageError(kUsage);
    // Relies on the empty check above, since begin() + 1 on an empty list would be out of range.
    const tbxtool::Args rest(args.begin() + 1, args.end());
    if (args[0] == "pack") return pack(rest);
    if (args[0] == "unpack") return unpack(rest);
    return tbxtool::usageError(kUsage);
}

const bool registered = tbxtool::registerCommand({"state", kUsage, &run});

}  // namespace
