// tbxtool play LOOP.json OUT.wav [...]: the loop played through the real-time
// path (the controller, its snapshot and the player, driven block by block by
// the headless host) and what came out written as a 32-bit float WAV file, so
// that a listener hears exactly what a host would; MIDI in and out as CSV.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "audio/writers.h"
#include "catalog_args.h"
#include "cli.h"
#include "model/dm.h"
#include "model/loop.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"

namespace {

// Parses the options, builds a controller and a headless host around the loop, and pumps frames
// through the host block by block until the wanted length is reached. Bad options, an unreadable
// loop, a bad MIDI file or a missing catalog end the command before any block runs. Either the
// host's transport or the player's own drives playback. The host gathers audio and outgoing MIDI
// during the run, and both are written after the last block.
const char* const kPlayUsage =
    "play LOOP.json OUT.wav [--seconds S] [--block N] [--rate R] [--host-tempo B] [--mode loop|notes|off|gate]\n"
    "      [--midi-in FILE.csv] [--midi-out FILE.csv] [--library DIR] [--user DIR]\n"
    "      the loop through the real-time player in blocks of N frames (default 512) for S seconds (default two\n"
    "      cycles): a host's transport running at B BPM, else the own transport (none in mode notes);\n"
    "      MIDI as lines of frame,status,data1,data2";

// Bounds a given --seconds as well as the computed default. At 192000 frames a second it allows
// 691,200,000 frames, which must still pass the WAV size check.
constexpr double kMaxSeconds = 3600.0;

// The position in the table is cast straight to PlayMode, so the names must keep the enum's order:
// "gate" is found at 3 and becomes value 3. An unknown word leaves mode untouched.
bool parseMode(const std::string& word, tbx::PlayMode& mode) {
    static const char* const names[] = {"loop", "notes", "off", "gate"};
    for (int i = 0; i < 4; ++i)
        if (word == names[i]) {
            mode = static_cast<tbx::PlayMode>(i);
            return true;
        }
    return false;
}

// One message a line, "frame,status,data1,data2" in decimal; empty lines and
// lines starting with '#' are skipped. A bad line refuses the whole file.
bool readMidiCsv(const std::string& path, std::vector<tbx::TimedMidi>& out, std::string& err) {
    std::string text;
    if (!tbxtool::readFile(path, text, err)) return false;
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::istringstream cells(line);
        // No empty field is produced after a last comma, so "0,144,36," yields three fields and is
        // refused.
        for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
        uint64_t frame = 0;
        int status = 0, d1 = 0, d2 = 0;
        // The field count is tested first, which keeps the indexing in bounds. The cap of 2^40
        // keeps the later cast of the frame to int64_t lossless.
        if (fields.size() != 4 || !tbxtool::parseU64(fields[0], frame) || frame > (uint64_t(1) << 40) ||
            !tbxtool::parseInt(fields[1], 0, 255, status) || !tbxtool::parseInt(fields[2], 0, 255, d1) ||
            !tbxtool::parseInt(fields[3], 0, 255, d2)) {
            err = path + ":" + std::to_string(number) + ": expected frame,status,data1,data2, got " +
                  tbxtool::shown(line);
            return false;
        }
        out.push_back({static_cast<int64_t>(frame), static_cast<uint8_t>(status), static_cast<uint8_t>(d1),
                       static_cast<uint8_t>(d2)});
    }
    return true;
}

// std::to_string widens the byte values to int, so a status of 144 is written as the digits 144,
// not as one character.
std::vector<uint8_t> midiCsv(const std::vector<tbx::TimedMidi>& msgs) {
    std::string text;
    for (const tbx::TimedMidi& m : msgs)
        text += std::to_string(m.frame) + "," + std::to_string(m.status) + "," + std::to_string(m.data1) + "," +
                std::to_string(m.data2) + "\n";
    return {text.begin(), text.end()};
}

int playCmd(const tbxtool::Args& given) {
    tbxtool::Args args = given;
    std::string secondsText, blockText, rateText, tempoText, modeText, midiIn, midiOut;
    tbxtool::Folders folders;
    if (!tbxtool::takeFolders(args, folders)) return tbxtool::usageError(kPlayUsage);
    int rate = 48000, blockSize = 512;
    // Zero stands for "not given" in both; the range checks below refuse a zero from the command
    // line.
    double seconds = 0.0, hostTempo = 0.0;
    tbx::PlayMode mode = tbx::PlayMode::Loop;
    if (tbxtool::takeOption(args, "--rate", rateText) && !tbxtool::parseInt(rateText, 8000, 192000, rate))
        return tbxtool::usageError(kPlayUsage);
    if (tbxtool::takeOption(args, "--block", blockText) && !tbxtool::parseInt(blockText, 1, 65536, blockSize))
        return tbxtool::usageError(kPlayUsage);
    // Written as a negated "inside" test so that NaN, which fails both comparisons, is refused
    // too.
    if (tbxtool::takeOption(args, "--seconds", secondsText) &&
        (!tbxtool::parseDouble(secondsText, seconds) || !(seconds > 0.0 && seconds <= kMaxSeconds)))
        return tbxtool::usageError(kPlayUsage);
    if (tbxtool::takeOption(args, "--host-tempo", tempoText) &&
        (!tbxtool::parseDouble(tempoText, hostTempo) || !(hostTempo >= 20.0 && hostTempo <= 999.0)))
        return tbxtool::usageError(kPlayUsage);
    if (tbxtool::takeOption(args, "--mode", modeText) && !parseMode(modeText, mode))
        return tbxtool::usageError(kPlayUsage);
    const bool wantMidiIn = tbxtool::takeOption(args, "--midi-in", midiIn);
    const bool wantMidiOut = tbxtool::takeOption(args, "--midi-out", midiOut);
    if (args.size() != 2) return tbxtool::usageError(kPlayUsage);

    std::string err;
    tbx::Loop loop;
    if (!tbxtool::readLoop(args[0], loop, err)) return tbxtool::refuse(err);
    std::vector<tbx::TimedMidi> incoming;
    if (wantMidiIn && !readMidiCsv(midiIn, incoming, err)) return tbxtool::refuse(err);
    const tbx::CatalogRef catalog = tbxtool::loadCatalog(folders, err);
    if (!catalog) return tbxtool::refuse(err);

    auto plug = std::make_unique<tbx::Tambrix>();
    plug->SetCatalog(catalog);
    plug->SetLoop(loop);
    plug->OnReset(rate, blockSize);
    plug->PublishSnapshot();
    plug->player.playMode = mode;

    tbx::HeadlessHost host(*plug, rate);
    // A host tempo wins in every mode, notes included; the player's own transport is started only
    // without one.
    if (hostTempo > 0.0) {
        host.setTempo(hostTempo);
        host.start();
    } else if (mode != tbx::PlayMode::DawNotes) {
        // The program's own play button; in "notes" only the host's notes play.
        plug->player.playing = true;
    }
    for (const tbx::TimedMidi& m : incoming) host.queueMidi(m.frame, m.status, m.data1, m.data2);

    // Two cycles of what plays, at the tempo that drives it.
    const tbx::Snapshot* snap = plug->publisher.current();
    // With 16 beats at 120 BPM this gives 2 * 16 * 60 / 120 = 16 seconds. A tempo that is not
    // positive cannot be divided by and falls back to 4 seconds.
    if (seconds <= 0.0) {
        const double bpm = hostTempo > 0.0 ? hostTempo : static_cast<double>(snap->bpm);
        seconds = bpm > 0.0 ? std::min(2.0 * snap->loopBeats * 60.0 / bpm, kMaxSeconds) : 4.0;
    }
    const int64_t total = std::max<int64_t>(1, std::llround(seconds * rate));
    if (static_cast<uint64_t>(total) > tbx::wavMaxFrames(32)) return tbxtool::refuse("too long for a WAV file");

    // Rounds the block count up so that a short last block is counted: 96000 frames in blocks of
    // 512 make 188 steps, the last one of 256 frames.
    tbxtool::Progress progress("play", static_cast<size_t>((total + blockSize - 1) / blockSize));
    for (int64_t left = total; left > 0; left -= blockSize) {
        host.block(static_cast<int>(std::min<int64_t>(left, blockSize)));
        // Housekeeping between blocks, as the host's main thread would run it.
        if (host.blocks() % 64 == 0) plug->Housekeeping();
        progress.advance();
    }
    progress.done();

    tbx::Stereo audio;
    audio.left = host.left();
    audio.right = host.right();
    // The WAV goes first, so when the MIDI file cannot be written the command is refused with the
    // WAV already on disk.
    if (!tbx::writeWav(args[1], rate, audio, 32, &err)) return tbxtool::refuse(err);
    if (wantMidiOut && !tbxtool::writeBytes(midiOut, midiCsv(host.midiOut()), err)) return tbxtool::refuse(err);

    // The floor of 1e-9 keeps the logarithm finite: complete silence prints as -180 dBFS, a peak
    // of 0.5 as -6.02.
    const double peakDb = 20.0 * tbx::dm::log10(std::max<double>(host.peak(), 1e-9));
    std::printf("frames %lld blocks %lld notes out %lld peak %.2f dBFS\n", static_cast<long long>(host.frames()),
                static_cast<long long>(host.blocks()), static_cast<long long>(host.notesOut()), peakDb);
    if (!plug->status.empty()) std::printf("%s\n", tbxtool::shown(plug->status).c_str());
    return tbxtool::kOk;
}

const bool registeredPlay = tbxtool::registerCommand({"play", kPlayUsage, &playCmd});

}  // namespace
