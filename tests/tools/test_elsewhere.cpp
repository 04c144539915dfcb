// Loops made from other sounds: the synthesised kits sound like what they
// are named, the genre figures sit on their grid (swung sixteenths, the
// triplet grid of a shuffle), the same spec and kit give the same samples,
// and a Hydrogen kit folder is read right or refused with a reason.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "demolib/elsewhere.h"
#include "demolib/wavwrite.h"

namespace {

namespace fs = std::filesystem;
using tbxdemo::LoopPart;
using tbxdemo::LoopPattern;
using tbxdemo::LoopSpec;
using tbxdemo::LoopTruth;

// Counts sign changes between neighbouring samples and divides by the length, as a rough measure
// of brightness. A tone of f Hz crosses zero twice a cycle, so at 44100 Hz the bound of 0.01 used
// for the kick is about 220 Hz and the 0.15 used for the closed hat about 3300 Hz. An exact zero
// counts as not negative, so silence has no crossings.
double zeroCrossingRate(const std::vector<float>& x) {
    int n = 0;
    for (size_t i = 1; i < x.size(); ++i) n += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
    return x.size() > 1 ? double(n) / double(x.size()) : 0.0;
}

// Seconds until the sound stays below -40 dB of its peak.
double ringSec(const std::vector<float>& x, int rate) {
    float peak = 0.0f;
    for (float v : x) peak = std::max(peak, std::fabs(v));
    // The last sample above a hundredth of the peak (20 * log10(0.01) = -40 dB) decides, so a dip
    // in the middle of a sound does not end it early. An empty or silent sound leaves this at 0.
    size_t last = 0;
    for (size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > peak * 0.01f) last = i;
    return double(last) / rate;
}

TEST(ElsewhereSynth, EveryKitHasEveryPartAndTheyAreTheDrumsTheyAreNamed) {
    for (int number : {1, 2, 7}) {
        SCOPED_TRACE(number);
        const tbxdemo::LoopSounds s = tbxdemo::kitSounds(tbxdemo::synthKit(number), 44100, true, 5);
        for (int p = 0; p < tbxdemo::kLoopParts; ++p) EXPECT_FALSE(s.part[p].left.empty()) << p;
        const auto& kick = s[LoopPart::kick].left;
        const auto& closed = s[LoopPart::closedHat].left;
        const auto& open = s[LoopPart::openHat].left;
        // An 808 kick: low and long; hats: bright, the open one rings longer.
        EXPECT_LT(zeroCrossingRate(kick), 0.01);
        EXPECT_GT(zeroCrossingRate(closed), 0.15);
        EXPECT_GT(ringSec(kick, 44100), 0.4);
        // The hats are compared with each other and not with a fixed time, so a kit may have short
        // or long hats as long as the open one rings more than twice as long.
        EXPECT_GT(ringSec(open, 44100), 2.0 * ringSec(closed, 44100));
    }
    // Rate, flag and seed are the same in both calls, so only the kit number can make the two
    // kicks differ.
    const auto a = tbxdemo::kitSounds(tbxdemo::synthKit(1), 44100, false, 5);
    const auto b = tbxdemo::kitSounds(tbxdemo::synthKit(2), 44100, false, 5);
    EXPECT_NE(a[LoopPart::kick].left, b[LoopPart::kick].left);
}

// A two-bar spec, beats 0 to 8, that leaves noise, crackle, reverb and humanizing at their
// defaults; a test that wants them sets them afterwards. The kit name is only a label here: the
// sounds are handed to renderLoop separately and may come from another kit.
LoopSpec cleanSpec(LoopPattern pattern, double bpm, double swing) {
    LoopSpec s;
    s.pattern = pattern;
    s.bpm = bpm;
    s.swing = swing;
    s.bars = 2;
    s.rate = 44100;
    s.seed = 11;
    s.kit = "synth-1";
    return s;
}

// Fractional place of every hit within its beat.
std::set<long> placesInBeat(const LoopTruth& t, double unit) {
    // Gives each place as a whole number of units: with a unit of 1/3, a hit at beat 2.667 is
    // place 2. Rounding takes up the floating-point error, and repeated places fall together in
    // the set.
    std::set<long> out;
    for (const auto& h : t.hits) out.insert(std::lround((h.beat - std::floor(h.beat)) / unit));
    return out;
}

TEST(ElsewherePatterns, HitsSitOnTheirGridWithSwingOrTriplets) {
    struct Case {
        LoopPattern pattern;
        // Where the second sixteenth falls within its eighth: 0.5 is straight, 0.62 puts it at
        // 0.31 of the beat.
        double swing;
        bool triplet;
        bool mustSwing;  // the figure carries off-beat sixteenths
    };
    // With a swing of 0.5 the swung places are simply 0.25 and 0.75, so for house and dembow
    // mustSwing asks only that some hit falls on an off-beat sixteenth.
    const Case cases[] = {
        {LoopPattern::boomBap, 0.62, false, true},  {LoopPattern::ukGarage, 0.66, false, true},
        {LoopPattern::house, 0.5, false, true},     {LoopPattern::drumAndBass, 0.5, false, false},
        {LoopPattern::dembow, 0.5, false, true},    {LoopPattern::shuffle, 0.5, true, false},
        {LoopPattern::jazzRide, 0.5, true, false},
    };
    const auto kit = tbxdemo::kitSounds(tbxdemo::synthKit(3), 44100, false, 11);
    for (const Case& c : cases) {
        SCOPED_TRACE(tbxdemo::patternName(c.pattern));
        LoopSpec spec = cleanSpec(c.pattern, 100.0, c.swing);
        std::vector<float> l, r;
        LoopTruth t;
        tbxdemo::renderLoop(spec, kit, l, r, t);
        // The checks below take the first hit, so an empty truth has to stop the test here.
        ASSERT_FALSE(t.hits.empty());
        EXPECT_EQ(tbxdemo::tripletPattern(c.pattern), c.triplet);
        // Kick on the one: the file starts with sound, as its truth says.
        EXPECT_EQ(t.hits.front().beat, 0.0);
        EXPECT_NE(l[0], 0.0f);
        std::set<std::string> categories;
        for (const auto& h : t.hits) categories.insert(h.category);
        EXPECT_TRUE(categories.count("KICK"));
        if (c.triplet) {
            // Thirds of the beat, the middle third and the last both played.
            for (const auto& h : t.hits) EXPECT_NEAR(h.beat * 3.0, std::round(h.beat * 3.0), 1e-9) << h.beat;
            const auto places = placesInBeat(t, 1.0 / 3.0);
            EXPECT_TRUE(places.count(1) && places.count(2));
        } else {
            // The beat, its swung second sixteenth, the eighth and the swung sixteenth after it:
            // for a swing of 0.62 these are 0, 0.31, 0.5 and 0.81.
            const double allowed[] = {0.0, c.swing / 2, 0.5, 0.5 + c.swing / 2};
            for (const auto& h : t.hits) {
                const double f = h.beat - std::floor(h.beat);
                // The tolerance covers rounding error and nothing more, so a spec with humanizing
                // turned on could not pass this check.
                const bool on = std::any_of(std::begin(allowed), std::end(allowed),
                                            [&](double a) { return std::fabs(f - a) < 1e-9; });
                EXPECT_TRUE(on) << h.category << " at " << h.beat;
            }
            if (c.mustSwing) {
                // A loop with hits on plain eighths alone would pass the grid check above whatever
                // its swing, so at least one hit has to be found on a swung place.
                bool swungHit = false;
                for (const auto& h : t.hits) {
                    const double f = h.beat - std::floor(h.beat);
                    swungHit = swungHit || std::fabs(f - c.swing / 2) < 1e-9 || std::fabs(f - 0.5 - c.swing / 2) < 1e-9;
                }
                EXPECT_TRUE(swungHit);
            }
        }
    }
}

TEST(ElsewherePatterns, TrapPlaysItsSnareOnThreeAndRollsItsHats) {
    const auto kit = tbxdemo::kitSounds(tbxdemo::synthKit(2), 48000, false, 3);
    std::vector<float> l, r;
    LoopTruth t;
    // A swing of 0.5 keeps plain sixteenths on multiples of a quarter beat. With any other value
    // the swung hats would be counted as rolls below.
    tbxdemo::renderLoop(cleanSpec(LoopPattern::trap, 140.0, 0.5), kit, l, r, t);
    // offGrid counts closed hats whose beat times four is not whole: a 32nd at beat 0.125 gives
    // 0.5 and is counted, a sixteenth at beat 0.75 gives 3 and is not.
    int backbeats = 0, offGrid = 0;
    for (const auto& h : t.hits) {
        if (h.category == "SNARE" || h.category == "CLAP") {
            // Beats count from 0 in bars of four, so beat three of the two bars is 2 and 6, and
            // both leave 2.
            EXPECT_EQ(std::fmod(h.beat, 4.0), 2.0) << h.beat;  // half time: beat three only
            ++backbeats;
        }
        // A roll's 32nds and triplets fall between the sixteenths.
        if (h.category == "CLOSED_HAT" && std::fabs(h.beat * 4.0 - std::round(h.beat * 4.0)) > 1e-6) ++offGrid;
    }
    EXPECT_GE(backbeats, 2);
    EXPECT_GT(offGrid, 0);
}

TEST(ElsewhereLoops, SameSpecAndKitSameSamplesAndTheKitMatters) {
    LoopSpec spec = cleanSpec(LoopPattern::lofi, 80.0, 0.64);
    // Noise, crackle, reverb and humanizing are all on, so a random draw that did not come from
    // the seed would show up as two renders that differ.
    spec.noise = 0.003;
    spec.crackle = 8.0;
    spec.reverb = 0.2;
    spec.humanizeMs = 6.0;
    spec.channels = 2;
    // Only the kit number varies between calls; the spec with its rate and seed is shared. The
    // result pairs the left channel with the truth as JSON text, so both can be compared exactly.
    const auto render = [&](int kitNumber) {
        std::vector<float> l, r;
        LoopTruth t;
        tbxdemo::renderLoop(spec, tbxdemo::kitSounds(tbxdemo::synthKit(kitNumber), spec.rate, true, spec.seed), l, r,
                            t);
        return std::make_pair(l, tbxdemo::truthJson(t));
    };
    const auto a = render(4), b = render(4), c = render(5);
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(a.second, b.second);
    EXPECT_NE(a.first, c.first);
    EXPECT_EQ(a.second, c.second);  // the truth is the figure's, whatever plays it

    // The truth names the kit and the style and reads back.
    LoopTruth back;
    std::string error;
    ASSERT_TRUE(tbxdemo::parseTruthJson(a.second, back, error)) << error;
    // This is the label cleanSpec put in the spec, not the number of the kit that played, which
    // was 4. That is also why the truths of kits 4 and 5 can be equal.
    EXPECT_EQ(back.spec.kit, "synth-1");
    EXPECT_EQ(back.spec.pattern, LoopPattern::lofi);
    EXPECT_EQ(back.spec.crackle, 8.0);
    EXPECT_NE(a.second.find("\"style\": \"hiphop_lofi\""), std::string::npos);
}

TEST(ElsewhereLoops, TheSetPlaysEveryGenreAtItsTempoWithEveryKit) {
    const std::vector<std::string> kits = {"k1", "k2", "k3"};
    // Thirteen patterns times three kits: 39 loops are just enough to give each pairing once.
    const auto set = tbxdemo::elsewhereSet(13 * 3, 9, kits);
    std::set<std::pair<std::string, std::string>> met;
    for (const LoopSpec& s : set) {
        met.insert({s.kit, tbxdemo::patternName(s.pattern)});
        if (s.pattern == LoopPattern::drumAndBass) {
            EXPECT_TRUE(s.bpm >= 160 && s.bpm <= 176) << s.bpm;
        }
        if (s.pattern == LoopPattern::lofi) {
            EXPECT_GT(s.crackle, 0.0);
        }
        EXPECT_TRUE(s.swing >= 0.5 && s.swing <= 0.7) << s.swing;
    }
    // The set has 39 specs and 39 different pairs are wanted, so a single repeated pair would
    // leave another one out and fail here.
    EXPECT_EQ(met.size(), 13u * 3u);
    EXPECT_EQ(tbxdemo::elsewhereSet(5, 9, kits)[4].seed, set[4].seed);  // a shorter set is the longer one's start
}

// ---------------------------------------------------------------- Hydrogen kits

void writeWav(const fs::path& file, float level, size_t frames) {
    tbxdemo::Sound s;
    // A square wave of 20 frames a cycle that fades in a straight line to almost nothing. Its
    // first sample is exactly `level`, so the peak of a loaded sound tells which file it came
    // from.
    for (size_t i = 0; i < frames; ++i) s.left.push_back(level * float(i % 20 < 10 ? 1 : -1) * float(frames - i) / float(frames));
    const auto bytes = tbxdemo::wavBytes(s, 44100, tbxdemo::WavFormat{});
    // The temporary stream is closed at the end of the statement, so the file is complete on disk
    // before a loader opens it. Binary mode keeps the bytes free of newline translation.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

void writeText(const fs::path& file, const std::string& text) { std::ofstream(file) << text; }

// The name is pasted in unescaped, so a caller writes XML entities itself, as in "Kick &amp;
// Punch". Every instrument gets the id 0, so a kit of several has repeated ids.
std::string instrument(const std::string& name, const std::string& layers) {
    return "<instrument><id>0</id><name>" + name + "</name>" + layers + "</instrument>";
}
// The lower bound is always 0, so the layers of one instrument overlap and only `max` says which
// is the loudest.
std::string layer(const std::string& file, double max) {
    return "<layer><filename>" + file + "</filename><min>0</min><max>" + std::to_string(max) + "</max></layer>";
}
std::string kitXml(const std::string& instruments) {
    return "<?xml version='1.0' encoding='UTF-8'?>\n<drumkit_info><name>Fake</name><instrumentList>" + instruments +
           "</instrumentList></drumkit_info>\n";
}

TEST(HydrogenKit, ReadsTheLoudestLayerOfEachInstrumentItCanPlace) {
    tbxtest::TempDir dir;
    const fs::path kit = dir.path / "Fake Kit";
    fs::create_directories(kit);
    writeWav(kit / "kick_soft.wav", 0.2f, 4000);
    writeWav(kit / "kick_hard.wav", 0.8f, 4000);
    writeWav(kit / "ohh.wav", 0.5f, 9000);
    // The hard kick is listed before the soft one, so a reader that kept the last layer would show
    // a peak of 0.2 and not 0.8.
    writeText(kit / "drumkit.xml",
              kitXml(instrument("Kick &amp; Punch", layer("kick_hard.wav", 1.0) + layer("kick_soft.wav", 0.5)) +
                     instrument("Hi-Hat Open", layer("ohh.wav", 1.0)) + instrument("Thunder FX", layer("ohh.wav", 1.0))));
    tbxdemo::ElsewhereKit k;
    std::vector<std::string> problems;
    std::string error;
    ASSERT_TRUE(tbxdemo::loadHydrogenKit(kit.string(), k, problems, error)) << error;
    // "Thunder FX" names no part a loop plays. It is left out without being counted as a problem,
    // although its file is good.
    EXPECT_TRUE(problems.empty());
    // The name is made from the folder, "Fake Kit", not from the <name> in the XML, which is
    // "Fake".
    EXPECT_EQ(k.name, "hydrogen:Fake Kit");
    ASSERT_EQ(k.parts[int(LoopPart::kick)].size(), 1u);
    ASSERT_EQ(k.parts[int(LoopPart::openHat)].size(), 1u);
    EXPECT_EQ(k.parts[int(LoopPart::kick)][0].name, "Kick & Punch");
    float peak = 0.0f;
    for (float v : k.parts[int(LoopPart::kick)][0].sound.left) peak = std::max(peak, std::fabs(v));
    EXPECT_NEAR(peak, 0.8f, 0.01f);
    // Loading keeps the file's own 9000 frames; the change of rate is made later, by kitSounds.
    EXPECT_EQ(k.parts[int(LoopPart::openHat)][0].sound.left.size(), 9000u);
    for (int p : {int(LoopPart::snare), int(LoopPart::ride), int(LoopPart::tom)}) EXPECT_TRUE(k.parts[p].empty());

    // Resampled to the loop's rate; parts the kit lacks play a stand-in.
    const auto sounds = tbxdemo::kitSounds(k, 48000, false, 1);
    // 9000 frames at 44100 Hz become about 9796 at 48000 Hz, and two frames are allowed for how
    // the resampler rounds its ends.
    EXPECT_NEAR(double(sounds[LoopPart::openHat].left.size()), 9000.0 * 48000 / 44100, 2.0);
    std::vector<float> l, r;
    LoopTruth t;
    tbxdemo::renderLoop(cleanSpec(LoopPattern::house, 124.0, 0.5), sounds, l, r, t);
    std::set<std::string> categories;
    for (const auto& h : t.hits) categories.insert(h.category);
    EXPECT_EQ(categories, (std::set<std::string>{"KICK", "OPEN_HAT"}));
    EXPECT_EQ(tbxdemo::hydrogenKitFolders(dir.str()), std::vector<std::string>{kit.string()});
}

TEST(HydrogenKit, BadFoldersAreReportedNotCrashedOn) {
    struct Case {
        const char* what;
        std::string xml;  // empty: no drumkit.xml at all
        // One usable instrument is enough for a kit to load, however many others are reported.
        bool ok;
        // Counts complaints about single files. It stays 0 when the XML is missing or of no use,
        // since no instrument is reached and only `error` tells why.
        size_t problems;
    };
    const Case cases[] = {
        {"no drumkit.xml", "", false, 0},
        {"not XML", "this is not <xml at all", false, 0},
        {"unclosed element", "<drumkit_info><instrumentList></drumkit_info>", false, 0},
        {"other XML", "<song><name>x</name></song>", false, 0},
        {"a missing file beside a good one",
         kitXml(instrument("Snare", layer("gone.wav", 1.0)) + instrument("Kick", layer("good.wav", 1.0))), true, 1},
        {"a name that climbs out of the folder",
         kitXml(instrument("Kick", layer("../outside.wav", 1.0)) + instrument("Ride", layer("good.wav", 1.0))), true, 1},
        {"a file that is not audio", kitXml(instrument("Kick", layer("drumkit.xml", 1.0))), false, 1},
        {"only missing files", kitXml(instrument("Kick", layer("gone.wav", 1.0))), false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tbxtest::TempDir dir;
        writeWav(dir.path / "good.wav", 0.5f, 1000);
        // This file really exists beside the kit's folder, so the case that climbs out must be
        // refused for its path and cannot pass merely because nothing is there.
        writeWav(dir.path.parent_path() / "outside.wav", 0.5f, 1000);
        if (!c.xml.empty()) writeText(dir.path / "drumkit.xml", c.xml);
        tbxdemo::ElsewhereKit k;
        std::vector<std::string> problems;
        std::string error;
        EXPECT_EQ(tbxdemo::loadHydrogenKit(dir.str(), k, problems, error), c.ok);
        EXPECT_EQ(problems.size(), c.problems);
        // `error` is set exactly when the load fails; a kit that loads with some files missing
        // reports them in `problems` alone.
        EXPECT_EQ(error.empty(), c.ok) << error;
        // It lies outside the TempDir, so it has to be removed by hand. The checks above are
        // EXPECTs, so this line is reached even when one of them fails.
        fs::remove(dir.path.parent_path() / "outside.wav");
    }
}

TEST(HydrogenKit, InstrumentNamesMapToParts) {
    struct Case {
        const char* name;
        bool known;
        LoopPart part;
    };
    // Several names hold words of two parts: "Snare Rimshot" has to become perc and not snare, and
    // "VariBreaks Hat 1 Op" is open by its shortened last word alone.
    const Case cases[] = {
        {"BassDrum", true, LoopPart::kick},           {"Kick Low 1", true, LoopPart::kick},
        {"Snare Rimshot", true, LoopPart::perc},      {"Snare 2 (Pearl)", true, LoopPart::snare},
        {"Hand Clap", true, LoopPart::clap},          {"Hi Hat Opened", true, LoopPart::openHat},
        {"Pedal HH", true, LoopPart::closedHat},      {"VariBreaks Hat 1 Op", true, LoopPart::openHat},
        {"Ride Bell", true, LoopPart::ride},          {"Crash Left", true, LoopPart::crash},
        {"Floor Tom", true, LoopPart::tom},           {"Cowbell", true, LoopPart::perc},
        {"Zap 1", false, LoopPart::kick},             {"23", false, LoopPart::kick},
    };
    for (const Case& c : cases) {
        // `count` is no playable part, so a call that returned true without setting the part would
        // fail the comparison. For unknown names the table's kick is a filler and is not compared.
        LoopPart part = LoopPart::count;
        EXPECT_EQ(tbxdemo::partOfInstrument(c.name, part), c.known) << c.name;
        if (c.known) {
            EXPECT_EQ(part, c.part) << c.name;
        }
    }
}

}  // namespace
