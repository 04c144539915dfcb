// tbxtool midi read FILE.mid: what the MIDI file reader takes from a file.
// tbxtool midi import FILE.mid LOOP.json: MIDI import into that loop, the way
// the application imports a dropped file when it has no generation context
// (no parts are added); prints the summary and the resulting loop.

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli.h"
#include "model/loop.h"
#include "model/midi_file.h"
#include "model/midi_import.h"

namespace {

const char* const kUsage =
    "midi read FILE.mid              hits (quarters, note, velocity), length, first tempo and time signature\n"
    "  tbxtool midi import FILE.mid LOOP.json   import into the loop (no parts added); summary and loop JSON";

// The file's bytes, but never more than one byte past the reader's limit:
// that byte is enough for the reader to refuse the file as too big, and a
// huge file is not pulled into memory first.
bool readMidiBytes(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    out.clear();
    const size_t cap = tbx::kMidiMaxBytes + 1;
    uint8_t buf[1 << 16];
    while (out.size() < cap) {
        const size_t want = std::min(sizeof buf, cap - out.size());
        const size_t got = std::fread(buf, 1, want, f);
        out.insert(out.end(), buf, buf + got);
        if (got < want) break;
    }
    const bool failed = std::ferror(f) != 0;
    const int code = errno;
    std::fclose(f);
    if (failed) {
        err = path + ": " + std::strerror(code);
        return false;
    }
    return true;
}

// Shortest text that reads back as the same double; stable across runs.
std::string num(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

int readCommand(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string err;
    if (!readMidiBytes(path, bytes, err)) return tbxtool::refuse(err);
    tbx::MidiFile file;
    if (!tbx::readMidi(bytes, file, &err)) return tbxtool::refuse(err);
    std::printf("length %s quarters\n", num(file.lengthQuarters).c_str());
    if (file.bpm > 0.0)
        std::printf("tempo %s bpm\n", num(file.bpm).c_str());
    else
        std::printf("tempo none\n");
    if (file.timeSigNum != 0 || file.timeSigDen != 0)
        std::printf("time signature %d/%d\n", file.timeSigNum, file.timeSigDen);
    else
        std::printf("time signature none\n");
    std::printf("hits %zu\n", file.hits.size());
    for (const tbx::MidiHit& h : file.hits) std::printf("%s %d %d\n", num(h.quarters).c_str(), h.note, h.velocity);
    return tbxtool::kOk;
}

int importCommand(const std::string& midiPath, const std::string& loopPath) {
    std::string err;
    std::string text;
    if (!tbxtool::readFile(loopPath, text, err)) return tbxtool::refuse(err);
    tbx::Loop loop;
    if (!tbx::Loop::fromJson(text, loop, &err)) return tbxtool::refuse(loopPath + ": " + err);
    std::vector<uint8_t> bytes;
    if (!readMidiBytes(midiPath, bytes, err)) return tbxtool::refuse(err);
    tbx::MidiFile file;
    if (!tbx::readMidi(bytes, file, &err)) return tbxtool::refuse(err);
    tbx::MidiImportResult result;
    if (!tbx::importMidi(nullptr, loop, file, result, &err)) return tbxtool::refuse(err);
    std::printf("%s\n%s\n", result.message().c_str(), loop.toJson(2).c_str());
    return tbxtool::kOk;
}

int run(const tbxtool::Args& args) {
    if (args.size() == 2 && args[0] == "read") return readCommand(args[1]);
    if (args.size() == 3 && args[0] == "import") return importCommand(args[1], args[2]);
    return tbxtool::usageError(kUsage);
}

const bool registered = tbxtool::registerCommand({"midi", kUsage, &run});

}  // namespace
