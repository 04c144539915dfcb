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

#include "arrange/midi_import.h"
#include "cli.h"
#include "model/loop.h"
#include "model/midi_file.h"
#include "model/file_io.h"

namespace {

const char* const kUsage =
    "midi read FILE.mid              hits (quarters, note, velocity), length, first tempo and time signature\n"
    "  tbxtool midi import FILE.mid LOOP.json   import into the loop (no parts added); summary and loop JSON";

// The file's bytes; a file over the reader's limit is refused with the
// reader's own sentence without being read.
bool readMidiBytes(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
    tbx::FileRead r = tbx::readFileCapped(path, tbx::kMidiMaxBytes);
    if (r.status.error == tbx::FileError::tooLarge) {
        err = "The MIDI file is too big.";
        return false;
    }
    if (!r.ok()) {
        err = path + ": " + r.status.message();
        return false;
    }
    out.assign(r.bytes.begin(), r.bytes.end());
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
