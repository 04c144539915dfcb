// The test-loop maker: the truth it writes must describe the audio it
// renders (hits where the truth says, swing on the documented steps, exact
// lengths), the same spec must give the same samples, the set must cover
// what the tempo match is measured on, and the files must read back as
// written.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "demolib/loopmaker.h"
#include "library/audio_file.h"
#include "library/sample.h"

namespace {

namespace fs = std::filesystem;
using tbxdemo::LoopPattern;
using tbxdemo::LoopSpec;
using tbxdemo::LoopTruth;
using tbxdemo::SampleFormat;
using tbxtest::TempDir;

// One render's output. Both channels are filled for a mono spec too, with the same samples, so
// tests can check left and right without asking for the channel count.
struct Rendered {
    std::vector<float> left, right;
    LoopTruth truth;
};

Rendered render(const LoopSpec& spec) {
    Rendered r;
    tbxdemo::renderLoop(spec, r.left, r.right, r.truth);
    return r;
}

// Turns a beat into seconds (60 / bpm each) and then into the nearest frame, halves going up. At
// 70 BPM and 44100 Hz, beat 1 is frame 37800.
int64_t frameOfBeat(double beat, const LoopSpec& spec) {
    return static_cast<int64_t>(std::floor(beat * 60.0 * spec.rate / spec.bpm + 0.5));
}

// Frames where a sound starts out of silence: the first non-zero sample
// after at least `quiet` exact zeros. A cyclic loop's silence runs on from
// its end to its start.
std::vector<int64_t> onsetsOutOfSilence(const std::vector<float>& x, bool cyclic, int quiet) {
    // Signed, because looking back from the first frames gives negative positions.
    const int64_t n = static_cast<int64_t>(x.size());
    std::vector<int64_t> onsets;
    for (int64_t i = 0; i < n; ++i) {
        // Silence means exact zeros, so this works only on loops without noise or reverb; either
        // would fill the gaps and hide the onsets.
        if (x[size_t(i)] == 0.0f) continue;
        bool silentBefore = true;
        for (int64_t k = 1; k <= quiet && silentBefore; ++k) {
            const int64_t j = i - k;
            // Leaving the loop here keeps silentBefore true, so a sound on frame 0 of a file with
            // a tail counts as an onset though fewer than `quiet` zeros come before it.
            if (j < 0 && !cyclic) break;  // the start of a file with a tail
            // Adding n before the modulo wraps a negative position to the end: with 1000 frames,
            // position -5 reads frame 995. This needs `quiet` to be no longer than the loop.
            silentBefore = x[size_t((j + n) % n)] == 0.0f;
        }
        if (silentBefore) onsets.push_back(i);
    }
    return onsets;
}

TEST(LoopMaker, EveryHitStartsOutOfSilenceOnItsTruthFrame) {
    // Slow sparse loops: every sound has died away before the next starts,
    // so each onset can be found to the frame. Swing, humanizing, both
    // rates, stereo and a tail move the frames; the truth must move with them.
    struct Case {
        double bpm;
        int bars;
        double swing;
        int rate;
        int channels;
        bool cyclic;
        double tailSec;
        double humanizeMs;
        uint64_t seed;
    };
    const Case cases[] = {
        {70.0, 2, 0.62, 44100, 1, true, 0.0, 0.0, 11},
        {74.5, 1, 0.70, 48000, 2, true, 0.0, 4.0, 12},
        {72.3, 4, 0.50, 44100, 2, false, 0.8, 5.0, 13},
        {71.0, 2, 0.55, 48000, 1, false, 0.35, 2.5, 14},
    };
    for (const Case& c : cases) {
        LoopSpec spec;
        spec.pattern = LoopPattern::sparse;
        spec.bpm = c.bpm;
        spec.bars = c.bars;
        spec.swing = c.swing;
        spec.rate = c.rate;
        spec.channels = c.channels;
        spec.cyclic = c.cyclic;
        spec.tailSec = c.tailSec;
        spec.humanizeMs = c.humanizeMs;
        spec.seed = c.seed;
        const Rendered r = render(spec);
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM, seed " << c.seed);

        std::vector<int64_t> expected;
        for (const tbxdemo::LoopHit& h : r.truth.hits) expected.push_back(frameOfBeat(h.beat, spec));
        // Onsets are found in frame order, so the expected frames are sorted to be compared one by
        // one.
        std::sort(expected.begin(), expected.end());
        // Asks for at least three hits a bar, so that a truth with next to nothing in it cannot
        // match a render that is just as empty.
        ASSERT_GE(expected.size(), size_t(3 * c.bars));
        for (const std::vector<float>* side : {&r.left, &r.right}) {
            // 400 zeros are about 9 ms at 44100 Hz: long enough that a few zero samples inside a
            // sound do not count as a new start, short enough to fit into the gaps of a sparse
            // loop.
            const std::vector<int64_t> found = onsetsOutOfSilence(*side, c.cyclic, 400);
            ASSERT_EQ(found.size(), expected.size());
            // One frame of difference is allowed for rounding; the hits themselves are not allowed
            // to drift.
            for (size_t i = 0; i < found.size(); ++i) EXPECT_NEAR(double(found[i]), double(expected[i]), 1.0) << i;
        }
    }
}

TEST(LoopMaker, SwingMovesExactlyTheSecondSixteenthOfEveryEighth) {
    // The same seed straight and swung: the same hits, those on the second
    // sixteenth of an eighth (position in eighths .5) moved to `swing` of the
    // eighth, every other hit left where it was. Every pattern must carry
    // such hits, or a "swung" loop of it would sound straight.
    for (LoopPattern p : {LoopPattern::fourFloor, LoopPattern::halfTime, LoopPattern::busy, LoopPattern::sparse,
                          LoopPattern::breakbeat}) {
        SCOPED_TRACE(tbxdemo::patternName(p));
        LoopSpec spec;
        spec.pattern = p;
        spec.bars = 2;
        spec.bpm = 103.0;
        spec.seed = 77;
        // Rendered with the default swing, which is straight. Only the swing is changed before the
        // second render, so hit i of one is hit i of the other.
        const Rendered straight = render(spec);
        spec.swing = 0.64;
        const Rendered swung = render(spec);
        ASSERT_EQ(straight.truth.hits.size(), swung.truth.hits.size());
        int moved = 0;
        for (size_t i = 0; i < swung.truth.hits.size(); ++i) {
            const tbxdemo::LoopHit& a = straight.truth.hits[i];
            const tbxdemo::LoopHit& b = swung.truth.hits[i];
            EXPECT_EQ(a.category, b.category) << i;
            // Compared exactly: changing the swing must not disturb what the seed draws for each
            // hit.
            EXPECT_EQ(a.velocity, b.velocity) << i;
            // Counted in eighths, a second sixteenth ends in .5: beat 1.25 is 2.5 eighths, and at
            // a swing of 0.64 it has to move to 2.64 eighths, which is beat 1.32.
            const double eighths = a.beat * 2.0;
            const double frac = eighths - std::floor(eighths);
            if (std::fabs(frac - 0.5) < 1e-9) {
                EXPECT_NEAR(b.beat * 2.0 - std::floor(b.beat * 2.0), 0.64, 1e-9) << i;
                ++moved;
            } else {
                // A hit that is not on a second sixteenth must lie on a whole eighth, so these
                // patterns may hold nothing finer than sixteenths.
                EXPECT_NEAR(frac, 0.0, 1e-9) << i;
                EXPECT_EQ(a.beat, b.beat) << i;
            }
        }
        // Wants on average one moved hit a bar, since the loop above would also pass for a pattern
        // that swing never touches.
        EXPECT_GE(moved, spec.bars);
    }
}

TEST(LoopMaker, FileLengthIsTheLoopRoundedToAFrameAndItsTail) {
    // Expected frames worked out by hand: bars * 240 * rate / bpm rounded to
    // the nearest frame (cases with fractions above and below a half), plus
    // tailSec * rate rounded likewise.
    struct Case {
        double bpm;
        int bars;
        int rate;
        bool cyclic;
        double tailSec;
        int64_t frames;
    };
    // The loop and its tail are rounded separately. In the fourth case 161457.60 and 59258.88
    // become 161458 and 59259, together 220717, while rounding their sum of 220716.48 would give
    // one frame less.
    const Case cases[] = {
        {93.7, 1, 44100, true, 0.0, 112956},           // 112956.24
        {97.3, 1, 48000, true, 0.0, 118397},           // 118396.71
        {155.55, 4, 44100, true, 0.0, 272170},         // 272169.72
        {142.7, 2, 48000, false, 1.23456, 220717},     // 161457.60 + 59258.88
        {71.25, 1, 44100, false, 0.3, 161777},         // 148547.37 + 13230
        {111.1, 2, 48000, false, 0.0, 207381},         // 207380.74
    };
    for (const Case& c : cases) {
        LoopSpec spec;
        spec.bpm = c.bpm;
        spec.bars = c.bars;
        spec.rate = c.rate;
        spec.cyclic = c.cyclic;
        spec.tailSec = c.tailSec;
        // A busy figure with reverb has plenty that rings on at the end, and none of it may
        // lengthen the file.
        spec.pattern = LoopPattern::busy;
        spec.reverb = 0.2;
        const Rendered r = render(spec);
        SCOPED_TRACE(testing::Message() << c.bpm << " BPM x" << c.bars);
        EXPECT_EQ(int64_t(r.left.size()), c.frames);
        EXPECT_EQ(int64_t(r.right.size()), c.frames);
        // The truth's seconds follow from the whole number of frames, not from the exact musical
        // length, so they agree with the file to the last digit.
        EXPECT_DOUBLE_EQ(r.truth.seconds, double(c.frames) / c.rate);
        const nlohmann::json j = nlohmann::json::parse(tbxdemo::truthJson(r.truth));
        EXPECT_EQ(j["frames"].get<int64_t>(), c.frames);
    }
}

TEST(LoopMaker, CyclicLoopIsOnePassOfTheLoopPlayingOnAndOn) {
    // What rings past the end (a kick, a hat, the room) comes back at the
    // start: the cyclic file equals the same loop with a long tail folded
    // onto its own length, up to the level the two were scaled to. (No open
    // hat here: the next pass's first hat closes a cyclic loop's last one.)
    LoopSpec spec;
    spec.pattern = LoopPattern::halfTime;
    spec.bpm = 174.0;
    spec.bars = 1;
    spec.channels = 2;
    spec.reverb = 0.3;
    spec.seed = 5;
    const Rendered cyclic = render(spec);
    // From here only the ending differs: the same seed and figure, written once with its end left
    // to ring out for four seconds.
    spec.cyclic = false;
    spec.tailSec = 4.0;
    const Rendered tail = render(spec);

    const size_t L = cyclic.left.size();
    // One bar at 174 BPM lasts about 1.38 s, so the file with its tail is nearly four passes long.
    // Being longer than two passes, it also holds sound that wraps round more than once.
    ASSERT_GT(tail.left.size(), 2 * L);
    // Pointers to members let the same check run on both channels.
    for (const auto side : {&Rendered::left, &Rendered::right}) {
        const std::vector<float>& c = cyclic.*side;
        const std::vector<float>& t = tail.*side;
        std::vector<double> folded(L, 0.0);
        double carried = 0.0;
        for (size_t i = 0; i < t.size(); ++i) {
            // Frame i of the long file lands on frame i % L, which is where a loop that keeps
            // playing would sound it.
            folded[i % L] += t[i];
            // Keeps the loudest sample after the loop's end, used below to show that something did
            // ring over.
            if (i >= L) carried = std::max(carried, std::fabs(double(t[i])));
        }
        double cf = 0.0, ff = 0.0, peak = 0.0;
        for (size_t i = 0; i < L; ++i) {
            cf += c[i] * folded[i];
            ff += folded[i] * folded[i];
            peak = std::max(peak, std::fabs(double(c[i])));
        }
        // The least-squares factor that brings the folded loop closest to the cyclic one. It is
        // needed because each file was scaled to its own level, so the raw samples differ by a
        // constant factor.
        const double scale = cf / ff;
        double worst = 0.0;
        for (size_t i = 0; i < L; ++i) worst = std::max(worst, std::fabs(c[i] - scale * folded[i]));
        // What rings past the end must reach a twentieth of the peak; without that, the two files
        // would agree even if nothing were wrapped.
        EXPECT_GT(carried * scale, 0.05 * peak) << "nothing rings past the end: the case shows nothing";
        // The largest difference allowed is a ten-thousandth of the peak, which is -80 dB.
        EXPECT_LT(worst, 1e-4 * peak);
    }
}

TEST(LoopMaker, SameSpecSameSamplesAndTheSeedMatters) {
    LoopSpec spec;
    spec.pattern = LoopPattern::busy;
    spec.bpm = 127.3;
    spec.bars = 2;
    spec.swing = 0.58;
    spec.channels = 2;
    // Noise, reverb and humanizing are on along with stereo, so each of them has to repeat exactly
    // from the seed.
    spec.noise = 0.003;
    spec.reverb = 0.25;
    spec.humanizeMs = 3.0;
    spec.seed = 99;
    const Rendered a = render(spec), b = render(spec);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(tbxdemo::truthJson(a.truth), tbxdemo::truthJson(b.truth));
    // In stereo the channels must really differ; the mono render at the end of the test must give
    // two equal ones.
    EXPECT_NE(a.left, a.right);

    // The seed is the only change, and it must reach both the samples and the truth.
    spec.seed = 100;
    const Rendered c = render(spec);
    EXPECT_NE(a.left, c.left);
    EXPECT_NE(tbxdemo::truthJson(a.truth), tbxdemo::truthJson(c.truth));

    spec.channels = 1;
    const Rendered mono = render(spec);
    EXPECT_EQ(mono.left, mono.right);
}

TEST(LoopMaker, TheTruthReadsBackAsItWasWritten) {
    for (const LoopSpec& spec : tbxdemo::loopSet(12, 7)) {
        const Rendered r = render(spec);
        LoopTruth back;
        std::string error;
        ASSERT_TRUE(tbxdemo::parseTruthJson(tbxdemo::truthJson(r.truth), back, error)) << error;
        // Written in full, read in full: writing it again gives the same text.
        EXPECT_EQ(tbxdemo::truthJson(back), tbxdemo::truthJson(r.truth));
        // These go back to the original spec and render, because a field the writer left out
        // altogether would pass the comparison of the two texts unseen.
        EXPECT_EQ(back.hits.size(), r.truth.hits.size());
        EXPECT_EQ(back.spec.seed, spec.seed);
        EXPECT_EQ(back.spec.pattern, spec.pattern);
    }
}

TEST(LoopMaker, ATruthThatIsNotWhatTheMakerWritesIsRefused) {
    // The keys a truth's spec needs, without braces, so that a case can append a further key. The
    // cases below that spell the spec out each change or drop one of them.
    const std::string spec =
        R"("bpm": 120, "bars": 2, "swing": 0.5, "pattern": "busy", "cyclic": true, "noise": 0, "reverb": 0,)"
        R"( "humanizeMs": 0)";
    const auto truth = [&](const std::string& specText, const std::string& hits) {
        return "{\"spec\": {" + specText + "}, \"hits\": [" + hits + "]}";
    };
    const std::string hit = R"({"beat": 1.0, "category": "KICK"})";
    LoopTruth t;
    std::string error;
    // The unchanged truth has to be accepted first; otherwise the refusals below could come from a
    // fault in the base text and not from the one thing each case alters.
    ASSERT_TRUE(tbxdemo::parseTruthJson(truth(spec, hit), t, error)) << error;
    EXPECT_EQ(t.spec.bars, 2);
    EXPECT_EQ(t.spec.format, SampleFormat::pcm24);  // not written: the default
    ASSERT_EQ(t.hits.size(), 1u);
    // The hit gives no velocity, so it is read as full.
    EXPECT_EQ(t.hits[0].velocity, 1.0f);

    // Covers text that is no JSON, the wrong kind of value, missing keys, and values out of range
    // or unknown. Types are strict: 2.5 bars and a `cyclic` of 1 in place of true are refused, not
    // converted.
    const std::string bad[] = {
        "",
        "[]",
        "{\"spec\": {}, \"hits\": []}",
        "{\"spec\": {" + spec + "}}",
        truth(spec, "1"),
        truth(spec, R"({"beat": "one", "category": "KICK"})"),
        truth(spec, R"({"beat": 1.0})"),
        truth(spec + R"(, "format": "mp3")", hit),
        truth(spec + R"(, "seed": -1)", hit),
        truth(spec + R"(, "channels": 6)", hit),
        truth(R"("bpm": 120, "bars": 2.5, "swing": 0.5, "pattern": "busy", "cyclic": true, "noise": 0, "reverb": 0,)"
              R"( "humanizeMs": 0)", hit),
        truth(R"("bpm": 0, "bars": 2, "swing": 0.5, "pattern": "busy", "cyclic": true, "noise": 0, "reverb": 0,)"
              R"( "humanizeMs": 0)", hit),
        truth(R"("bpm": 120, "bars": 2, "swing": 0.5, "pattern": "polka", "cyclic": true, "noise": 0,)"
              R"( "reverb": 0, "humanizeMs": 0)", hit),
        truth(R"("bpm": 120, "bars": 2, "swing": 0.5, "pattern": "busy", "cyclic": 1, "noise": 0, "reverb": 0,)"
              R"( "humanizeMs": 0)", hit),
        truth(R"("bpm": 120, "bars": 2, "swing": 0.5, "pattern": "busy", "cyclic": true, "reverb": 0,)"
              R"( "humanizeMs": 0)", hit),
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(tbxdemo::parseTruthJson(text, t, error)) << text;
        // The message is the same for every fault, so a parser's own error text must not come
        // through.
        EXPECT_EQ(error, "not a loop's truth") << text;
    }
}

TEST(LoopMaker, TheSetCoversWhatTheTempoMatchIsMeasuredOn) {
    // Two unrelated seeds, so that the coverage does not hang on one lucky draw.
    for (uint64_t seed : {1u, 2024u}) {
        SCOPED_TRACE(seed);
        const std::vector<LoopSpec> set = tbxdemo::loopSet(200, seed);
        ASSERT_EQ(set.size(), 200u);
        std::set<int> patterns, bars, rates, channels, formats, tempoBands;
        int straight = 0, tails = 0, noisy = 0, reverbs = 0, humanized = 0, fractional = 0;
        for (const LoopSpec& s : set) {
            patterns.insert(int(s.pattern));
            bars.insert(s.bars);
            rates.insert(s.rate);
            channels.insert(s.channels);
            formats.insert(int(s.format));
            EXPECT_GE(s.bpm, 70.0);
            EXPECT_LE(s.bpm, 180.0);
            // Bands of ten BPM: 70 falls in band 0, 97.3 in band 2 and 179.9 in band 10.
            tempoBands.insert(int((s.bpm - 70.0) / 10.0));
            fractional += s.bpm != std::floor(s.bpm);
            EXPECT_GE(s.swing, 0.5);
            EXPECT_LE(s.swing, 0.70);
            straight += s.swing == 0.5;
            if (!s.cyclic) {
                ++tails;
                EXPECT_GE(s.tailSec, 0.3);
                EXPECT_LE(s.tailSec, 2.0);
            }
            // A loop without noise is skipped, as the logarithm of 0 is minus infinity. The others
            // are checked in decibels: -50 dB is an amplitude of about 0.0032 and -35 dB about
            // 0.0178, with a thousandth of a decibel for rounding.
            if (s.noise > 0) {
                ++noisy;
                EXPECT_GE(20.0 * std::log10(s.noise), -50.001);
                EXPECT_LE(20.0 * std::log10(s.noise), -34.999);
            }
            reverbs += s.reverb > 0;
            if (s.humanizeMs > 0) {
                ++humanized;
                EXPECT_LE(s.humanizeMs, 5.0);
            }
        }
        EXPECT_EQ(patterns.size(), 5u);
        EXPECT_EQ(bars, (std::set<int>{1, 2, 4}));
        EXPECT_EQ(rates, (std::set<int>{44100, 48000}));
        EXPECT_EQ(channels, (std::set<int>{1, 2}));
        EXPECT_EQ(formats.size(), 3u);
        EXPECT_GE(tempoBands.size(), 11u);  // 70-80 .. 170-180, none empty
        // At least three quarters of the tempos have to be fractional, so a match that is right
        // only for whole numbers would show.
        EXPECT_GT(fractional, 150);
        // Half of the 200 loops should be straight and a quarter should have tails; the margins
        // leave room for what a seed happens to draw.
        EXPECT_NEAR(straight, 100, 20);
        EXPECT_NEAR(tails, 50, 15);
        EXPECT_GT(noisy, 30);
        EXPECT_GT(reverbs, 30);
        EXPECT_GT(humanized, 30);

        // A shorter set is the start of the longer one, so a quick run
        // measures the same loops as the full one.
        const std::vector<LoopSpec> start = tbxdemo::loopSet(20, seed);
        for (size_t i = 0; i < start.size(); ++i) {
            EXPECT_EQ(start[i].seed, set[i].seed);
            EXPECT_EQ(start[i].bpm, set[i].bpm);
        }
    }
}

// PCM headers and peaks as python's own wave module reads them.
std::string pythonWaveSummary(const std::vector<fs::path>& files) {
    // Reads the files with a second, independent reader, so that a mistake shared by the project's
    // writer and decoder cannot cancel out. It prints one line a file: channels, bytes a sample,
    // rate, frames and the largest absolute sample as an integer.
    std::string script =
        "import sys, wave\n"
        "for p in sys.argv[1:]:\n"
        "    w = wave.open(p, 'rb')\n"
        "    ch, width, rate, n = w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes()\n"
        "    data = w.readframes(n)\n"
        "    peak = max(abs(int.from_bytes(data[i:i + width], 'little', signed=True))\n"
        "               for i in range(0, len(data), width))\n"
        "    print(ch, width, rate, n, peak)\n";
    // The system's interpreter first: a version manager's shim is slow to start.
    const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::string cmd = python + " -c " + tbxtest::quoted(script);
    for (const fs::path& f : files) cmd += " " + tbxtest::quoted(f.string());
    // Error output is joined to the result, so when Python fails its message appears in the
    // caller's comparison in place of the expected lines.
    return tbxtest::shell(cmd + " 2>&1").out;
}

TEST(LoopMaker, WrittenFilesReadBackAsRendered) {
    TempDir dir;
    const fs::path out = dir.path / "loops";
    std::string error;
    std::vector<int> heard;
    // The folder does not exist yet, so writeLoopSet has to make it. The callback records its
    // index to show that it runs once for each loop, in order.
    ASSERT_TRUE(tbxdemo::writeLoopSet(out.string(), 6, 3, error,
                                      [&](int i, const LoopSpec&) { heard.push_back(i); }))
        << error;
    EXPECT_EQ(heard, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    std::vector<std::string> names;
    for (const fs::path& f : tbxtest::filesIn(out)) names.push_back(f.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"loop_000.json", "loop_000.wav", "loop_001.json", "loop_001.wav",
                                               "loop_002.json", "loop_002.wav", "loop_003.json", "loop_003.wav",
                                               "loop_004.json", "loop_004.wav", "loop_005.json", "loop_005.wav"}));

    // The same count and seed that writeLoopSet was given, so rendering these specs again gives
    // the samples the files should hold.
    const std::vector<LoopSpec> specs = tbxdemo::loopSet(6, 3);
    std::vector<fs::path> pcm;
    std::vector<std::string> pcmExpected;
    std::set<std::pair<int, int>> formatsAndChannels;
    for (size_t i = 0; i < specs.size(); ++i) {
        const LoopSpec& s = specs[i];
        SCOPED_TRACE(i);
        formatsAndChannels.insert({int(s.format), s.channels});
        const Rendered r = render(s);
        const std::string stem = "loop_00" + std::to_string(i);

        const nlohmann::json j = nlohmann::json::parse(tbxtest::fileText(out / (stem + ".json")));
        EXPECT_EQ(j["spec"]["bpm"].get<double>(), s.bpm);
        EXPECT_EQ(j["spec"]["seed"].get<uint64_t>(), s.seed);
        EXPECT_EQ(j["spec"]["pattern"].get<std::string>(), tbxdemo::patternName(s.pattern));
        EXPECT_EQ(j["frames"].get<size_t>(), r.left.size());
        ASSERT_EQ(j["hits"].size(), r.truth.hits.size());
        // Compared with ==, so the JSON has to carry enough digits to give back the very same
        // double.
        EXPECT_EQ(j["hits"][1]["beat"].get<double>(), r.truth.hits[1].beat);

        tbx::Sample back;
        const fs::path wav = out / (stem + ".wav");
        ASSERT_TRUE(tbx::decodeAudio(wav.string(), back, error)) << error;
        EXPECT_EQ(back.rate, s.rate);
        EXPECT_EQ(back.channels, s.channels);
        // Stops before the sample loop, which indexes both sounds by the rendered length.
        ASSERT_EQ(back.left.size(), r.left.size());
        // PCM: half a step of rounding, plus the writer's full scale
        // (2^(bits-1) - 1) against the reader's (2^(bits-1)); float: exact.
        const double step = s.format == SampleFormat::pcm16   ? 1.0 / 32767
                            : s.format == SampleFormat::pcm24 ? 1.0 / 8388607
                                                              : 0.0;
        double worst = 0.0, peak = 0.0;
        for (size_t k = 0; k < r.left.size(); ++k) {
            worst = std::max(worst, double(std::fabs(back.left[k] - r.left[k])));
            worst = std::max(worst, double(std::fabs(back.right[k] - r.right[k])));
            peak = std::max({peak, double(std::fabs(r.left[k])), double(std::fabs(r.right[k]))});
        }
        // In 16 bits a sample of 1.0 is stored as 32767 and read as 32767 / 32768, off by about
        // one step; with half a step of rounding that makes 1.5. For float files the step is 0, so
        // nothing but an exact match passes.
        EXPECT_LE(worst, step * 1.5);
        if (s.format != SampleFormat::float32) {
            pcm.push_back(wav);
            const int bits = s.format == SampleFormat::pcm16 ? 16 : 24;
            // The writer's full scale, 32767 for 16 bits and 8388607 for 24. The peak times this,
            // rounded, is the largest integer stored in the file.
            const double full = double((int64_t(1) << (bits - 1)) - 1);
            std::ostringstream line;
            // The fields and the spacing follow the print line of the Python script, since the two
            // texts are compared whole.
            line << s.channels << " " << bits / 8 << " " << s.rate << " " << r.left.size() << " "
                 << std::lround(peak * full) << "\n";
            pcmExpected.push_back(line.str());
        }
    }
    // Six loops and six different pairs: three formats in mono and stereo, each exactly once.
    EXPECT_EQ(formatsAndChannels.size(), 6u) << "every format in mono and stereo";
    std::string expected;
    for (const std::string& l : pcmExpected) expected += l;
    EXPECT_EQ(pythonWaveSummary(pcm), expected);
}

TEST(LoopMaker, TbxtoolWritesTheSameSetEveryRunAndListsIt) {
    TempDir dir;
    const std::string a = (dir.path / "a").string(), b = (dir.path / "b").string();
    const tbxtest::Shell first = tbxtest::tbxtool("loops --out " + tbxtest::quoted(a) + " --count 3 --seed 9", false);
    const tbxtest::Shell second = tbxtest::tbxtool("loops --out " + tbxtest::quoted(b) + " --count 3 --seed 9", false);
    ASSERT_EQ(first.status, 0) << first.out;
    // The two runs write to different folders, so the listing can be equal only if it leaves the
    // folder out.
    EXPECT_EQ(first.out, second.out);
    const std::vector<LoopSpec> specs = tbxdemo::loopSet(3, 9);
    std::istringstream lines(first.out);
    std::string line;
    for (size_t i = 0; i < specs.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line));
        char bpm[32];
        std::snprintf(bpm, sizeof bpm, "%.2f BPM", specs[i].bpm);
        // Searching backwards from position 0 can match only at the start of the line, so this
        // checks its beginning: the file name and the tempo with two decimals.
        EXPECT_EQ(line.rfind("loop_00" + std::to_string(i) + ".wav " + bpm, 0), 0u) << line;
        EXPECT_NE(line.find(tbxdemo::patternName(specs[i].pattern)), std::string::npos) << line;
        EXPECT_NE(line.find(tbxdemo::formatName(specs[i].format)), std::string::npos) << line;
    }
    // No line may follow the last loop's.
    EXPECT_FALSE(std::getline(lines, line));
    for (const fs::path& f : tbxtest::filesIn(a))
        EXPECT_EQ(tbxtest::fileText(f), tbxtest::fileText(fs::path(b) / f.filename())) << f;
    // Three loops, each with a WAV and its JSON.
    EXPECT_EQ(tbxtest::filesIn(a).size(), 6u);

    // A folder that cannot be made, and options out of range.
    const std::string blocked = (dir.path / "a" / "loop_000.wav" / "x").string();
    const tbxtest::Shell refused = tbxtest::tbxtool("loops --out " + tbxtest::quoted(blocked) + " --count 1");
    EXPECT_EQ(refused.status, 1) << refused.out;
    // A count of 0 and a missing --out are usage errors and give status 2, unlike the folder
    // above, which is found out only when the work starts and gives 1.
    EXPECT_EQ(tbxtest::tbxtool("loops --out " + tbxtest::quoted(b) + " --count 0").status, 2);
    EXPECT_EQ(tbxtest::tbxtool("loops --count 3").status, 2);
}

}  // namespace

// A figure given note by note: each note lands where its step, swing flag,
// strokes and nudge put it, as what it is; notes off the loop are dropped.
TEST(LoopMaker, NotesGivenOneByOneLandWhereTheirStepsSay) {
    using tbxdemo::LoopNote;
    using tbxdemo::LoopPart;
    LoopSpec spec;
    spec.bpm = 120.0;
    spec.bars = 1;
    spec.swing = 0.6;
    spec.channels = 1;
    // The position comes in sixteenths, the nudge in milliseconds; a positive nudge plays the note
    // later.
    const auto note = [](int step, LoopPart part, bool swung, int strokes, double nudgeMs) {
        LoopNote n;
        n.step = step;
        n.part = part;
        n.swung = swung;
        n.strokes = strokes;
        n.nudgeMs = nudgeMs;
        return n;
    };
    struct Case {
        LoopNote note;
        std::vector<double> beats;  // empty: not played
        const char* category;
    };
    // A step is a quarter of a beat. Step 1 swung lands at 0.6 of half a beat, which is 0.3; two
    // strokes on step 8 share its sixteenth, at 2.0 and 2.125; and 50 ms at 120 BPM is a tenth of
    // a beat, so step 12 moves from 3.0 to 3.1. The swing flag changes nothing on even steps.
    const Case cases[] = {
        {note(0, LoopPart::kick, true, 1, 0.0), {0.0}, "KICK"},
        {note(1, LoopPart::closedHat, true, 1, 0.0), {0.3}, "CLOSED_HAT"},   // swung: 0.6 of its eighth
        {note(5, LoopPart::perc, false, 1, 0.0), {1.25}, "PERC"},           // straight
        {note(8, LoopPart::snare, true, 2, 0.0), {2.0, 2.125}, "SNARE"},    // a ratchet of two
        {note(12, LoopPart::clap, true, 1, 50.0), {3.1}, "CLAP"},           // 50 ms late at 120 BPM
        {note(16, LoopPart::kick, true, 1, 0.0), {}, ""},                   // past the bar
        {note(-1, LoopPart::kick, true, 1, 0.0), {}, ""},
    };
    for (const Case& c : cases) {
        // One note at a time, so the hits in the truth can come only from it. A note off the loop
        // has to leave the truth empty and not bring back the spec's pattern.
        spec.notes = {c.note};
        const Rendered r = render(spec);
        // Has to stop on a wrong count, because the loop below indexes the hits by the expected
        // beats. For a dropped note that loop does not run, so its empty category is never
        // compared.
        ASSERT_EQ(r.truth.hits.size(), c.beats.size()) << c.note.step;
        for (size_t i = 0; i < c.beats.size(); ++i) {
            EXPECT_NEAR(r.truth.hits[i].beat, c.beats[i], 1e-9) << c.note.step;
            EXPECT_EQ(r.truth.hits[i].category, c.category);
        }
    }
}
