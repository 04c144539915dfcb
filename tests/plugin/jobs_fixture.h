#pragma once
// A controller on a small demo library with a "My Sounds" folder of its own,
// and audio files to drop on it: what the sound-import and loop-to-kit tests
// share.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "demolib/demolib.h"
#include "demolib/loopmaker.h"
#include "library/audio_file.h"
#include "library/sample.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "settle.h"

namespace tbxtest {

// Made once per test program: scanning it is what each rig pays.
struct JobLibrary {
    TempDir dir;
    tbxdemo::DemoSummary sum;
    JobLibrary() {
        tbxdemo::DemoOptions o;
        o.perGroup = 1;
        o.out = (dir.path / "demo").string();
        std::string error;
        EXPECT_TRUE(tbxdemo::makeDemoLibrary(tbx::Rules::embedded(), o, sum, error)) << error;
    }
};

inline const JobLibrary& jobLibrary() {
    static JobLibrary lib;
    return lib;
}

// A 24-bit WAV file; its path.
inline std::string writeSound(const std::filesystem::path& path, tbx::Sample s) {
    std::filesystem::create_directories(path.parent_path());
    if (s.right.size() != s.left.size()) s.right = s.left;
    std::string err;
    EXPECT_TRUE(tbx::writeWav24(path.string(), s, err)) << err;
    return path.string();
}

// The program after its start on the demo library: the catalog adopted and
// the first loop built, with an empty "My Sounds" and a folder to drop from.
struct JobRig {
    TempDir user;
    TempDir drop;
    std::unique_ptr<tbx::Tambrix> t;  // goes first: its workers end before the folders do

    JobRig() {
        tbx::ControllerSetup s;
        s.libraryPath = jobLibrary().sum.libraryDir;
        s.userSoundsPath = user.str();
        s.start = false;
        t = std::make_unique<tbx::Tambrix>(s);
        t->seedSource = [n = uint64_t{0x5eed}]() mutable {
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
        t->LoadLibraryAsync(s.libraryPath);
        EXPECT_TRUE(settle(*t));
        EXPECT_TRUE(t->hasLoop);
    }
    std::string put(const std::string& name, const tbx::Sample& s) const { return writeSound(drop.path / name, s); }

    // The sounds in "My Sounds", at any depth.
    std::vector<std::filesystem::path> userSounds() const {
        std::vector<std::filesystem::path> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(user.path))
            if (e.is_regular_file() && tbx::ext(e.path().string()) == ".wav")
                out.push_back(e.path());
        return out;
    }
};

inline constexpr int kJobRate = 44100;

inline tbx::Sample silence(double seconds) {
    tbx::Sample s;
    s.rate = kJobRate;
    s.left.assign(static_cast<size_t>(seconds * kJobRate), 0.0f);
    return s;
}

// A short decaying tone: a single hit that the import types by its name.
inline tbx::Sample hit(double hz, int ms = 150) {
    tbx::Sample s = silence(ms / 1000.0);
    for (size_t i = 0; i < std::min(s.left.size(), static_cast<size_t>(0.06 * kJobRate)); ++i)
        s.left[i] = static_cast<float>(0.7 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kJobRate) *
                                       std::exp(-static_cast<double>(i) / (0.01 * kJobRate)));
    return s;
}

// A held chord with a slow swell: music, no drums.
inline tbx::Sample pad(double seconds) {
    tbx::Sample s = silence(seconds);
    for (size_t i = 0; i < s.left.size(); ++i) {
        const double t = static_cast<double>(i) / kJobRate;
        const double v = std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.18 * t) + std::sin(2 * M_PI * 329.63 * t);
        s.left[i] = static_cast<float>(0.15 * v * std::min(1.0, t / 0.8));
    }
    return s;
}

// A drum loop of the demo library's sounds at a known tempo.
inline tbx::Sample drumLoop(double bpm = 124.0, int bars = 2,
                            tbxdemo::LoopPattern pattern = tbxdemo::LoopPattern::fourFloor) {
    tbxdemo::LoopSpec spec;
    spec.bpm = bpm;
    spec.bars = bars;
    spec.pattern = pattern;
    spec.rate = kJobRate;
    tbxdemo::LoopTruth truth;
    tbx::Sample s;
    s.rate = spec.rate;
    tbxdemo::renderLoop(spec, s.left, s.right, truth);
    return s;
}

}  // namespace tbxtest
