#pragma once
// Small helpers for the catalog and scan tests: a temporary folder that
// removes itself, one-shot WAV files written in code, demo libraries, file
// hashes and tbxtool runs.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "demolib/demolib.h"
#include "library/audio_file.h"
#include "library/sample.h"
#include "library/sha2.h"
#include "library/wav.h"
#include "model/file_io.h"

namespace tbx::scantest {

using tbxtest::TempDir;

// A decaying tone of `ms` milliseconds; `hz` makes sounds distinct.
inline Sample tone(double hz, int ms = 120, int rate = 44100, float level = 0.5f) {
    Sample s;
    s.rate = rate;
    const size_t n = static_cast<size_t>(rate) * static_cast<size_t>(ms) / 1000;
    s.left.resize(n);
    for (size_t i = 0; i < n; ++i)
        s.left[i] = level * static_cast<float>(std::sin(6.283185307179586 * hz * double(i) / rate) *
                                               std::exp(-double(i) / (0.03 * rate)));
    s.right = s.left;
    return s;
}

inline void writeTone(const std::filesystem::path& file, double hz, int ms = 120) {
    std::filesystem::create_directories(file.parent_path());
    std::string err;
    if (!writeWav24(file.string(), tone(hz, ms), err)) throw std::runtime_error(file.string() + ": " + err);
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// A demo library with the default options in the new folder `out`.
inline tbxdemo::DemoSummary demoLibrary(const Rules& rules, const std::filesystem::path& out, int version = 3) {
    tbxdemo::DemoOptions o;
    o.version = version;
    o.out = out.string();
    tbxdemo::DemoSummary sum;
    std::string error;
    if (!tbxdemo::makeDemoLibrary(rules, o, sum, error)) throw std::runtime_error(error);
    return sum;
}

// The SHA-256 of a whole file, lower-case hex.
inline std::string fileSha(const std::filesystem::path& p) {
    std::string data;
    EXPECT_TRUE(readFile(p, data, SIZE_MAX)) << p;
    return Sha256::hex(data.data(), data.size());
}

// tbxtool's standard output for `args`; its exit status in `status`.
inline std::string runTool(const std::string& args, int& status) {
    const tbxtest::Shell r = tbxtest::tbxtool(args);
    status = r.status;
    return r.out;
}

}  // namespace tbx::scantest

#include <cstring>
#include <sstream>

#include "library/catalog.h"

namespace tbx::scantest {

inline std::string bitsOf(double v) {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    return std::to_string(u);
}
inline std::string bitsOf(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    return std::to_string(u);
}

// Every field of every sound and of the report, bit for bit, except the
// scan's duration.
inline std::string describe(const Catalog& c) {
    std::ostringstream o;
    o << c.root << '|' << c.version << '\n';
    for (const Sample& s : c.samples()) {
        o << s.id << '|' << s.category << '|' << s.group << '|' << s.path << '|' << s.rate << '|' << s.channels << '|'
          << s.bits << '|' << s.isFloat << '|' << bitsOf(s.lengthMs) << '|' << bitsOf(s.onsetMs) << '|'
          << bitsOf(s.tailMs) << '|' << bitsOf(s.peak) << '|' << bitsOf(s.rms) << '|' << bitsOf(s.lowShare) << '|'
          << bitsOf(s.zcr) << '|' << bitsOf(s.gain) << '|' << s.left.size() << '|' << s.right.size() << '|' << s.user
          << '|' << s.genresSet << '|' << s.indexed << '|' << s.confirmed << '|' << bitsOf(s.preMs) << '|' << s.note
          << '|' << s.noteClass << '|' << s.shaker << '|' << s.legacyHidden << '|' << s.home << '|' << s.pcmDropped
          << '|' << s.frames << '|' << s.audioHash << '|' << bitsOf(s.activeLengthMs) << '|' << s.linkPath;
        for (const std::string& g : s.genres) o << "|g:" << g;
        for (float f : s.features) o << '|' << bitsOf(f);
        o << '\n';
    }
    const ScanReport& r = c.report;
    o << r.total << '|' << r.userSounds << '|' << r.legacyShown << '|' << r.legacyHidden << '\n';
    for (const auto& [g, n] : r.groups) o << "group " << g << ' ' << n << '\n';
    for (const auto* list : {&r.counts, &r.unnamed, &r.unreadable, &r.notes}) {
        for (const std::string& l : *list) o << l << '\n';
        o << "--\n";
    }
    return o.str();
}

}  // namespace tbx::scantest
