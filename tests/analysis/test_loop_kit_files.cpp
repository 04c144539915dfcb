// The outer layer of loop to kit: which dropped files reach the slicer, when
// a first pass is taken for half the loop's tempo, how a kit's groove lands in
// the loop's parts, and how its sounds reach the user's folder (through a
// private working folder that is gone afterwards, every unwritten sound said).

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/env_var.h"
#include "../common/files.h"
#include "../common/gen_fixture.h"
#include "../common/temp_dir.h"
#include "analysis/loop_kit.h"
#include "analysis/loop_kit_files.h"
#include "analysis/loop_kit_ref.h"
#include "demolib/wavwrite.h"
#include "generator/ctx.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- files

std::vector<uint8_t> wavOfSeconds(double seconds) {
    // One channel only, a sine of peak 0.3; the frame count is truncated, so 0.5 seconds gives
    // 22050 frames.
    tbxdemo::Sound s;
    for (size_t i = 0; i < size_t(seconds * 44100); ++i) s.left.push_back(float(0.3 * std::sin(double(i) * 0.05)));
    return tbxdemo::wavBytes(s, 44100, tbxdemo::WavFormat{});
}

// The stream is a temporary that closes at the end of the statement, so the bytes are on disk
// before the caller's next line measures or opens the file.
void put(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Every case runs through loopToKitFile with a fresh Sample, so a refusal must leave both the
// returned kit and the output sound as they were by default, besides giving the right sentence.
TEST(LoopKitFile, RefusesWhatItCannotReadWithTheReasonAndNeverDecodesIt) {
    tbxtest::TempDir dir;
    const std::vector<uint8_t> wav = wavOfSeconds(0.5);
    // The .mp3 holds the very same WAV bytes as loop.wav, so only its extension can be the reason
    // it is refused.
    put(dir.path / "loop.mp3", wav);
    put(dir.path / "loop.wav", wav);
    // Seven bytes: the RIFF tag and three of the four bytes of the size field that follows it. The
    // extension passes, so the refusal has to come from the decoder.
    put(dir.path / "broken.wav", {'R', 'I', 'F', 'F', 1, 2, 3});
    // A folder and a pipe with a .wav name get past the extension check and show that the kind of
    // file is looked at as well.
    fs::create_directory(dir.path / "folder.wav");
    // An assertion rather than an expectation: without the pipe the case below would quietly test
    // a missing file instead.
    ASSERT_EQ(::mkfifo((dir.path / "pipe.wav").c_str(), 0600), 0);

    LoopKitLimits small;
    // One byte under the size of the file, the tightest limit that still refuses it. It holds for
    // loop.mp3 too, as both files have the same length.
    small.maxFileBytes = wav.size() - 1;
    const LoopKitRef ref;
    struct Case {
        const char* file;
        LoopKitLimits limits;
        const char* message;  // the whole message, or its start when `prefix`
        bool prefix;
    };
    // The second loop.mp3 case breaks two rules at once, size and extension, and so pins which of
    // them is reported.
    const Case cases[] = {
        {"loop.mp3", kJobKitLimits, "Loop to kit reads WAV and AIFF files", false},
        // The size is checked first, and the sentence names 64 MB whatever the limit.
        {"loop.wav", small, "That file is too large for a loop (over 64 MB)", false},
        {"loop.mp3", small, "That file is too large for a loop (over 64 MB)", false},
        {"missing.wav", kJobKitLimits, "Could not read that file", false},
        {"folder.wav", kJobKitLimits, "Could not read that file", false},
        // A pipe would block the reader for good; it is never opened.
        {"pipe.wav", kJobKitLimits, "Could not read that file", false},
        {"broken.wav", kJobKitLimits, "Could not read that file: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Sample out;
        const LoopKit kit = loopToKitFile((dir.path / c.file).string(), ref, c.limits, &out);
        EXPECT_FALSE(kit.ok);
        // The decoder's own wording is not fixed here. The message has to begin with the given
        // text (rfind at position 0 is a starts-with test) and be longer than it.
        if (c.prefix) {
            EXPECT_EQ(kit.message.rfind(c.message, 0), 0u) << kit.message;
            EXPECT_GT(kit.message.size(), std::string(c.message).size()) << "the decoder's reason follows";
        } else {
            EXPECT_EQ(kit.message, c.message);
        }
        EXPECT_TRUE(out.left.empty());
        // A refused kit still carries usable defaults: straight swing, which is a ratio of 0.5,
        // and whole bars.
        EXPECT_EQ(kit.swing, 0.5f);
        EXPECT_TRUE(kit.wholeBars);
    }
}

// A file that passes the file checks reaches the slicer. The kit is refused in every case here, so
// acceptance is read from the kind of message and from the decoded sound in `out`.
TEST(LoopKitFile, TakesWavAndAiffExtensionsInAnyCaseAndHandsBackTheDecodedSound) {
    tbxtest::TempDir dir;
    const std::vector<uint8_t> wav = wavOfSeconds(0.5);
    // Three frames with an empty right channel. The AIFF files made from it are tiny, so the exact
    // limit below only matters for the two WAV names.
    const tbxdemo::Sound tone{{0.1f, 0.2f, -0.1f}, {}};
    put(dir.path / "LOOP.WAV", wav);
    put(dir.path / "loop.Wave", wav);
    put(dir.path / "loop.aiff", tbxdemo::aiffBytes(tone, 44100, 16, tbxdemo::AiffKind::aiff));
    put(dir.path / "loop.AIF", tbxdemo::aiffBytes(tone, 44100, 16, tbxdemo::AiffKind::aiff));
    // The sowt kind of AIFC stores its samples in little-endian order, unlike plain AIFF, so this
    // file takes a byte order the other two do not.
    put(dir.path / "loop.aifc", tbxdemo::aiffBytes(tone, 44100, 16, tbxdemo::AiffKind::aifcSowt));
    const LoopKitRef ref;
    LoopKitLimits exact;  // a file of exactly the largest size is taken
    exact.maxFileBytes = wav.size();
    for (const char* name : {"LOOP.WAV", "loop.Wave", "loop.aiff", "loop.AIF", "loop.aifc"}) {
        SCOPED_TRACE(name);
        Sample out;
        const LoopKit kit = loopToKitFile((dir.path / name).string(), ref, exact, &out);
        // Past the file checks the slicer decides; it refuses this short
        // sound against an empty library, but never for the file's sake.
        EXPECT_FALSE(kit.ok);
        EXPECT_NE(kit.message, "Loop to kit reads WAV and AIFF files");
        // Both the unreadable-file message and the decoder-error message start with "Could not",
        // so this one check rules out the two of them.
        EXPECT_NE(kit.message.rfind("Could not", 0), 0u) << kit.message;
        EXPECT_FALSE(out.left.empty()) << "the decoded sound is handed back for auditioning";
    }
}

// ---------------------------------------------------------------- half tempo

KitPart partOf(HitClass c, const std::string& leftOut = "") {
    // A non-empty `leftOut` marks the part as one left out of the kit and names the reason, as in
    // "Vocal".
    KitPart p;
    p.hitClass = c;
    p.leftOut = leftOut;
    return p;
}

// A kit of `bars` bars at `bpm` whose part 0 (of class `c`) plays `steps`
// in every bar.
LoopKit kitPlaying(float bpm, int bars, HitClass c, const std::vector<int>& steps, const std::string& leftOut = "") {
    // Part 1 is a hat part without hits, there for tests that move hits onto it. Steps count on
    // through the bars: {2, 6} over two bars becomes 2, 6, 18 and 22.
    LoopKit kit;
    kit.ok = true;
    kit.bpm = bpm;
    kit.bars = bars;
    kit.parts = {partOf(c, leftOut), partOf(HitClass::Hats)};
    for (int b = 0; b < bars; ++b)
        for (int s : steps) {
            KitHit h;
            h.step = b * 16 + s;
            h.part = 0;
            kit.hits.push_back(h);
        }
    return kit;
}

// The end is not included, so range(0, 16, 2) gives the eight steps 0 to 14. `by` has to be
// positive or the loop does not end.
std::vector<int> range(int from, int to, int by) {
    std::vector<int> v;
    for (int s = from; s < to; s += by) v.push_back(s);
    return v;
}

// A rerun needs two things: hits that look like music counted at half speed, and a doubled tempo
// still inside the limits. 90 doubles to 180 and passes, 91 doubles to 182 and does not.
TEST(LoopKitTempo, ASecondPassAtDoubleTempoWhenTheHitsSayHalf) {
    const HitClass K = HitClass::Kick, B = HitClass::Backbeat;
    // Kicks on the even steps, and a few odd ones: `odd` of them per bar.
    const auto kicksWithOdd = [&](int odd) {
        // The base is 16 kicks, eight even steps in each of two bars. The odd hits all go into the
        // first bar: `odd` = 3 adds steps 1, 3 and 5, and that total is what tips the answer.
        LoopKit kit = kitPlaying(90, 2, K, range(0, 16, 2));
        for (int k = 0; k < odd; ++k) {
            KitHit h;
            h.step = 1 + 2 * k;
            h.part = 0;
            kit.hits.push_back(h);
        }
        return kit;
    };
    // Kicks on all even steps of two bars but `missing` of them.
    const auto evenBut = [&](int missing) {
        LoopKit kit = kitPlaying(90, 2, K, range(0, 16, 2));
        // Hits are cut from the end of the list, so one missing drops step 30 and two drop steps
        // 28 and 30. Against 16 even steps that leaves 15/16 (about 94%) or 14/16 (about 88%),
        // either side of the threshold.
        kit.hits.resize(kit.hits.size() - size_t(missing));
        return kit;
    };
    // Hat hits with a kick heard under them: the kick is found in the layers.
    LoopKit layered = kitPlaying(90, 1, HitClass::Hats, range(0, 16, 2));
    // Each hit moves to the hat part and lists part 0 as a layer beneath it. Part 0 becomes the
    // kick only after this loop, so no hit has the kick as its main part.
    for (KitHit& h : layered.hits) {
        h.part = 1;
        h.layers = {0};
    }
    layered.parts[0].hitClass = K;
    // The same hits and tempo as the first case, which does ask for a rerun, so `ok` alone makes
    // the difference.
    LoopKit notOk = kitPlaying(90, 2, B, {2, 6, 10, 14});
    notOk.ok = false;

    struct Case {
        const char* what;
        LoopKit kit;
        bool rerun;
    };
    const Case cases[] = {
        {"backbeats on the off-beat eighths at 90", kitPlaying(90, 2, B, {2, 6, 10, 14}), true},
        {"the same at 91 would pass 180 BPM", kitPlaying(91, 2, B, {2, 6, 10, 14}), false},
        {"backbeats on two and four", kitPlaying(90, 2, B, {4, 12}), false},
        {"off-beat claps, but half of them on beat two", kitPlaying(90, 2, B, {2, 4, 10}), false},
        {"a single backbeat decides nothing", kitPlaying(90, 1, B, {2}), false},
        {"a left-out vocal on the off-beats is no backbeat", kitPlaying(90, 2, B, {2, 6, 10, 14}, "Vocal"), false},
        {"a kick on every even step", kicksWithOdd(0), true},
        {"and on two odd steps", kicksWithOdd(2), true},
        {"and on three odd steps", kicksWithOdd(3), false},
        {"on 15 of the 16 even steps", evenBut(1), true},
        {"on 14 of them", evenBut(2), false},
        {"a kick on every fourth step is four-on-the-floor already", kitPlaying(90, 2, K, range(0, 16, 4)), false},
        {"kicks heard under hats", layered, true},
        {"a refused first pass", notOk, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(loopkit::measuredAtHalfTempo(c.kit, kJobKitLimits), c.rerun);
    }
}

// ---------------------------------------------------------------- groove

const Rules& rules() { return tbxtest::rules3(); }

// The first group the rulebook lists for a category.
std::string groupOf(const std::string& category) {
    // The name comes from the rulebook rather than from a literal, so the tests hold when its
    // groups are renamed. A category it does not list makes at() throw.
    const auto& groups = rules().inventory.at(category);
    EXPECT_FALSE(groups.empty());
    return groups.begin()->first;
}

Track trackOf(const std::string& id, Role role, std::vector<Note> notes = {}) {
    Track t;
    t.id = id;
    t.role = role;
    // "drawn" serves as a marker: a part that received a groove reads "loop" afterwards, and one
    // that was left alone still reads "drawn".
    t.rhythm = "drawn";
    t.notes = std::move(notes);
    return t;
}

// `steps` and `velocities` are matched by position but may differ in length, which one test uses
// on purpose. `hits` is set apart from the number of steps, because it decides which part chooses
// its track first.
KitPart grooved(const std::string& category, std::vector<int> steps, std::vector<int> velocities, int hits) {
    KitPart p;
    p.category = category;
    p.group = groupOf(category);
    p.hitClass = hitClassOf(category);
    p.steps = std::move(steps);
    p.velocities = std::move(velocities);
    p.hitCount = hits;
    return p;
}

LoopKit kitOf(int bars, std::vector<KitPart> parts, float bpm = 122.0f, float swing = 0.5f) {
    LoopKit kit;
    kit.ok = true;
    kit.bars = bars;
    kit.bpm = bpm;
    kit.swing = swing;
    kit.parts = std::move(parts);
    return kit;
}

// The loop and context the groove tests write into. `catalog` must stay declared before `ctx`, as
// members are initialised in that order and `ctx` is built from it.
struct LoopKitGroove : ::testing::Test {
    std::shared_ptr<Catalog> catalog = tbxtest::fullCatalog(rules());
    Ctx ctx = tbxtest::ctxFor(rules(), "deep_house", *catalog);
    Loop loop;
    // Tests also call this by hand to start a case afresh. It resets only the genre, bars and
    // tracks; tempo, swing and steps per bar keep their last values, so a test that changes those
    // has to set them for each case.
    void SetUp() override {
        loop.genre = "deep_house";
        loop.bars = 2;
        // The kick starts with a note so that overwriting it can be seen. The order matters as
        // well: one test removes the snare by its index, 2.
        loop.tracks = {trackOf("kick", Role::Kick, {plainHit(0, 100)}), trackOf("clap", Role::Clap),
                       trackOf("snare", Role::Snare), trackOf("hat", Role::ClosedHat)};
    }
    // `id` has to exist in the loop, since the pointer is used unchecked. The steps come in stored
    // order, so comparisons with this list also check the order of the notes.
    std::vector<int> stepsOf(const std::string& id) {
        std::vector<int> s;
        for (const Note& n : loop.track(id)->notes) s.push_back(n.step);
        return s;
    }
};

TEST_F(LoopKitGroove, AShortKitRepeatsAndALongOneIsCut) {
    struct Case {
        int loopBars, kitBars;
        std::vector<int> kitSteps, loopSteps;
    };
    // One bar is 16 steps. A one-bar kit in four bars puts step 7 at 7, 23, 39 and 55; a four-bar
    // kit in two bars keeps only steps below 32, so 40 and 60 drop out.
    const Case cases[] = {
        {4, 1, {0, 7}, {0, 7, 16, 23, 32, 39, 48, 55}},
        {2, 4, {1, 20, 40, 60}, {1, 20}},
        {1, 1, {0, 7}, {0, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loopBars);
        SetUp();
        loop.bars = c.loopBars;
        // Four velocities are given for every case; with the two steps {0, 7} only 120 and 30 come
        // into use.
        const LoopKit kit = kitOf(c.kitBars, {grooved("KICK", c.kitSteps, {120, 30, 64, 1}, 4)});
        const KitGrooveResult r = applyKitGroove(ctx, loop, kit);
        EXPECT_EQ(r.written, 1);
        EXPECT_EQ(stepsOf("kick"), c.loopSteps);
        // Each repeat carries the velocity of its kit step.
        for (const Note& n : loop.track("kick")->notes) {
            // Takes a note back to its place in the kit: in a one-bar kit step 39 gives 39 % 16 =
            // 7, the second kit step, so velocity 30 is expected.
            const int j = int(std::find(c.kitSteps.begin(), c.kitSteps.end(), n.step % (c.kitBars * 16)) -
                              c.kitSteps.begin());
            EXPECT_EQ(n.vel, std::vector<int>({120, 30, 64, 1})[size_t(j)]);
        }
    }
}

TEST_F(LoopKitGroove, WritesTempoSwingAndThePartsPlainRhythm) {
    // The clap is loaded with settings that would distort the new groove: a nudge, a B pattern,
    // its own length and its own swing. All have to be gone afterwards.
    Track& clap = *loop.track("clap");
    clap.notes = {plainHit(4, 90)};
    clap.notes[0].nudge_ms = 12;
    clap.owns_b = true;
    clap.notes_b = {plainHit(36, 90)};
    clap.length_steps = 12;
    clap.swing_pct = 30;
    // A part the kit does not touch, its swing flags the wrong way round.
    loop.tracks.push_back(trackOf("perc", Role::PercMid, {plainHit(2, 90, true), plainHit(3, 90, false)}));
    // Step 3 is odd and flagged to swing, yet the flag has to be cleared, because the kick is kept
    // straight even when the loop swings.
    loop.track("kick")->notes = {plainHit(0, 100), plainHit(3, 100, true)};

    // Three steps but two velocities, one of them above the MIDI maximum of 127, and a tempo and
    // swing beyond the range of the loop: 300 is held to 240 and 0.9 to 0.75.
    const LoopKit kit = kitOf(1,
                              {grooved("CLAP", {4, 11, 12}, {127, 200}, 6),
                               // Left alone: no steps, or not to be used.
                               grooved("CLOSED_HAT", {}, {}, 9), grooved("SNARE", {2}, {90}, 9)},
                              300.0f, 0.9f);
    KitGrooveResult r;
    {
        LoopKit k = kit;
        // The snare has a step and more hits than the clap, so this flag is the only thing that
        // keeps it out.
        k.parts[2].useGroove = false;
        r = applyKitGroove(ctx, loop, k);
    }
    EXPECT_EQ(loop.bpm, 240.0f);
    EXPECT_EQ(loop.swing_ratio, 0.75f);
    EXPECT_EQ(r.written, 1);
    EXPECT_EQ(r.message, "Groove written into 1 part");
    ASSERT_EQ(r.targets.size(), 1u);
    // A target pairs the index of the kit part with the id of the track it was written to.
    EXPECT_EQ(r.targets[0], std::make_pair(0, std::string("clap")));

    // Looked up afresh instead of through the earlier `clap`, since adding perc to loop.tracks may
    // have moved the tracks.
    const Track& c = *loop.track("clap");
    EXPECT_EQ(c.rhythm, "loop");
    EXPECT_EQ(c.length_steps, 0);
    EXPECT_EQ(c.swing_pct, 0.0f);
    EXPECT_FALSE(c.owns_b);
    EXPECT_TRUE(c.notes_b.empty());
    // Three kit steps repeated over two bars: 4, 11, 12, 20, 27 and 28. That is why k % 3 below
    // leads back to the velocity list, and why only 11 and 27 swing.
    ASSERT_EQ(c.notes.size(), 6u);
    const int vel[] = {127, 127, 100};  // past the velocity list: 100; above 127 clamped
    for (size_t k = 0; k < c.notes.size(); ++k) {
        const Note& n = c.notes[k];
        EXPECT_EQ(n.vel, vel[k % 3]);
        EXPECT_EQ(n.swing, n.step % 2 == 1);
        EXPECT_EQ(n.prob, 100);
        EXPECT_EQ(n.ratchet, 1);
        EXPECT_EQ(n.nudge_ms, 0.0f);
        EXPECT_EQ(n.pitch, 0);
    }
    // Every other part follows the loop's swing: odd steps swing, even ones
    // and the kick's never.
    const Track& perc = *loop.track("perc");
    EXPECT_FALSE(perc.notes[0].swing);
    EXPECT_TRUE(perc.notes[1].swing);
    EXPECT_FALSE(loop.track("kick")->notes[1].swing);
    EXPECT_EQ(stepsOf("snare"), std::vector<int>{});
}

// A kit without parts still sets the tempo and swing. At a ratio of 0.5 there is no swing to
// follow, so the flags on odd steps stay as drawn, unlike in the test above, where they are
// rewritten.
TEST_F(LoopKitGroove, StraightKitKeepsOddStepSwingFlagsAndClampsTheTempoUp) {
    loop.tracks.push_back(trackOf("perc", Role::PercMid, {plainHit(3, 90, true), plainHit(5, 90, false)}));
    const KitGrooveResult r = applyKitGroove(ctx, loop, kitOf(1, {}, 20.0f, 0.2f));
    EXPECT_EQ(r.written, 0);
    EXPECT_EQ(r.message, "Groove written into 0 parts");
    EXPECT_EQ(loop.bpm, 40.0f);
    EXPECT_EQ(loop.swing_ratio, 0.5f);
    EXPECT_TRUE(loop.track("perc")->notes[0].swing);
    EXPECT_FALSE(loop.track("perc")->notes[1].swing);
}

TEST_F(LoopKitGroove, TwoClapsTakeTheClapThenItsFamilyThenANewPart) {
    // The busier clap chooses first, whatever the kit's order.
    const LoopKit kit = kitOf(1, {grooved("CLAP", {12}, {90}, 2), grooved("CLAP", {4}, {100}, 8)});
    {
        const KitGrooveResult r = applyKitGroove(ctx, loop, kit);
        ASSERT_EQ(r.targets.size(), 2u);
        // Targets stand in the order of choosing, not of the kit: part 1 with 8 hits comes before
        // part 0 with 2.
        EXPECT_EQ(r.targets[0], std::make_pair(1, std::string("clap")));
        EXPECT_EQ(r.targets[1], std::make_pair(0, std::string("snare")));
        EXPECT_TRUE(r.added.empty());
        EXPECT_EQ(stepsOf("clap"), (std::vector<int>{4, 20}));
        EXPECT_EQ(stepsOf("snare"), (std::vector<int>{12, 28}));
        EXPECT_EQ(r.message, "Groove written into 2 parts");
    }
    // The first half filled both the clap and the snare, so the loop is rebuilt before the snare
    // is taken out.
    SetUp();
    loop.tracks.erase(loop.tracks.begin() + 2);  // no snare: the second clap gets a part of its own
    const size_t before = loop.tracks.size();
    const KitGrooveResult r = applyKitGroove(ctx, loop, kit);
    ASSERT_EQ(r.added.size(), 1u);
    ASSERT_EQ(loop.tracks.size(), before + 1);
    // The id of the new part is made during the call, so the test can learn it only from `added`.
    const Track* added = loop.track(r.added[0]);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->role, Role::Clap);
    EXPECT_EQ(stepsOf(r.added[0]), (std::vector<int>{12, 28}));
    EXPECT_EQ(r.targets[1], std::make_pair(0, r.added[0]));
    EXPECT_EQ(r.written, 2);
}

TEST_F(LoopKitGroove, ALockedPartKeepsItsNotesAndIsNamedInTheMessage) {
    Track& clap = *loop.track("clap");
    clap.lock_midi = true;
    clap.notes = {plainHit(4, 90), plainHit(12, 90)};
    // A copy, because `clap` refers to the track inside the loop and would show any change the
    // call made.
    const std::vector<Note> kept = clap.notes;
    // The hit counts 8, 4 and 2 fix the order of choosing: the kick, then the clap that meets the
    // lock, then the second clap.
    const LoopKit kit =
        kitOf(1, {grooved("KICK", {0, 8}, {100, 100}, 8), grooved("CLAP", {6}, {100}, 4), grooved("CLAP", {14}, {100}, 2)});
    const KitGrooveResult r = applyKitGroove(ctx, loop, kit);
    EXPECT_EQ(r.locked, std::vector<std::string>{"clap"});
    EXPECT_EQ(loop.track("clap")->notes.size(), kept.size());
    EXPECT_EQ(stepsOf("clap"), (std::vector<int>{4, 12}));
    EXPECT_EQ(loop.track("clap")->rhythm, "drawn");
    // The locked clap was chosen, so the second clap goes on to the snare.
    EXPECT_EQ(stepsOf("snare"), (std::vector<int>{14, 30}));
    // The kick and the snare count as written; the locked clap is reported apart and not included.
    EXPECT_EQ(r.written, 2);
    EXPECT_EQ(r.message, "Groove written into 2 parts, 1 locked left as they were");
}

TEST_F(LoopKitGroove, RefusalsChangeNothing) {
    // Tempo and swing are set to values of their own, so a refusal that came after writing them
    // would show in the comparison of the loops.
    const LoopKit good = kitOf(1, {grooved("KICK", {0}, {100}, 4)}, 130.0f, 0.6f);
    LoopKit notOk = good;
    notOk.ok = false;
    LoopKit noBars = good;
    noBars.bars = 0;
    struct Case {
        const char* what;
        LoopKit kit;
        int stepsPerBar, bars;
        const char* message;
    };
    // Nine bars of 16 steps make 144, over the 128 a loop may hold. The 12-step genre gets a
    // message of its own, as the user can act on it by changing genre.
    const Case cases[] = {
        {"a genre of 12 steps a bar", good, 12, 2,
         "This genre is not counted in 16ths - pick a 4/4 genre to use the groove"},
        {"no kit", notOk, 16, 2, "Nothing to apply"},
        {"a kit without bars", noBars, 16, 2, "Nothing to apply"},
        {"a loop longer than 128 steps", good, 16, 9, "Nothing to apply"},
        {"a loop without bars", good, 16, 0, "Nothing to apply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        loop.steps_per_bar = c.stepsPerBar;
        loop.bars = c.bars;
        // Comparing the whole loop as text covers each field that is saved, not just the notes.
        const std::string before = loop.toJson(-1);
        const KitGrooveResult r = applyKitGroove(ctx, loop, c.kit);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.written, 0);
        EXPECT_EQ(loop.toJson(-1), before);
    }
}

// ---------------------------------------------------------------- sounds

Sample hitSound(int seed) {
    // 2205 samples are 50 ms at 44100 Hz, fading by a factor of e every 400 samples. The seed
    // shifts the pitch, so each part gets a different sound.
    Sample s;
    s.rate = 44100;
    for (int i = 0; i < 2205; ++i)
        s.left.push_back(float(0.6 * std::sin(double(i) * (0.03 + 0.001 * seed)) * std::exp(-double(i) / 400.0)));
    s.right = s.left;
    return s;
}

KitPart withSound(const std::string& category, int seed) {
    KitPart p;
    p.category = category;
    p.group = groupOf(category);
    p.hitClass = hitClassOf(category);
    p.confidence = 80;
    p.sound = hitSound(seed);
    return p;
}

// The error-code forms do not throw, so a folder that is missing or unreadable gives an empty
// list, just as an empty one does.
std::vector<fs::path> entriesOf(const fs::path& dir) {
    std::vector<fs::path> v;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) v.push_back(it->path());
    return v;
}

// Six parts, of which only 0 and 5 may be stored; the four between them each fail for a different
// reason: already in the library, wrong group, not wanted, no audio.
TEST(LoopKitSounds, AddsOnlyTheKitsNewUsableSoundsAndLeavesNoWorkingFolder) {
    tbxtest::TempDir user, tmp;
    // addKitSounds takes no working place as an argument, so TMPDIR points the system's temporary
    // folder at one the test can inspect.
    const tbxtest::EnvVar tmpdir("TMPDIR", tmp.str());

    LoopKit kit = kitOf(1, {});
    kit.bpm = 124.0f;
    kit.parts.push_back(withSound("KICK", 1));
    KitPart same = withSound("CLAP", 2);
    same.sameAs = "Clap_Existing_1";
    same.useSound = false;
    kit.parts.push_back(same);
    KitPart foreign = withSound("KICK", 3);
    foreign.group = groupOf("CLAP");  // a group of another category
    kit.parts.push_back(foreign);
    KitPart unwanted = withSound("SNARE", 4);
    unwanted.useSound = false;
    kit.parts.push_back(unwanted);
    KitPart silent = withSound("SNARE", 5);
    silent.sound = Sample();
    kit.parts.push_back(silent);
    kit.parts.push_back(withSound("CLOSED_HAT", 6));

    // Starts with old text to show that the message is replaced and not added to.
    std::string message = "old";
    std::vector<std::pair<int, std::string>> stored;
    const int added = addKitSounds(kit, user.str(), rules(), "My Loop.wav", message, &stored);
    EXPECT_EQ(added, 2);
    EXPECT_EQ(message, "2 sounds added");
    ASSERT_EQ(stored.size(), 2u);
    // The numbers are positions in kit.parts, skipped parts included, so the hat is 5 and not 1.
    EXPECT_EQ(stored[0].first, 0);
    EXPECT_EQ(stored[1].first, 5);
    // Numbering runs separately in each group: both files get 1001 although they are stored in the
    // same call.
    EXPECT_EQ(stored[0].second, groupOf("KICK") + "_1001.wav");
    EXPECT_EQ(stored[1].second, groupOf("CLOSED_HAT") + "_1001.wav");

    const nlohmann::json list = nlohmann::json::parse(tbxtest::fileText(user.path / "imported.json"));
    ASSERT_EQ(list.size(), 2u);
    // The extension of the loop's file name is dropped and the part's label added, so the user can
    // tell where each sound came from.
    EXPECT_EQ(list[0]["original"], "My Loop - " + kit.parts[0].label());
    EXPECT_EQ(list[0]["bpm"], 124.0);
    EXPECT_FALSE(list[0].contains("genres")) << "suggested genres are not the user's choice";
    EXPECT_TRUE(entriesOf(tmp.path).empty()) << "the working folder is removed";
}

// The target folder "mine" does not exist beforehand, which lets the test see that a call with
// nothing to store does not even create it.
TEST(LoopKitSounds, NothingToAddIsSaidAndTouchesNoFolder) {
    tbxtest::TempDir user, tmp;
    KitPart foreign = withSound("KICK", 1);
    foreign.group = groupOf("CLAP");
    KitPart same = withSound("KICK", 2);
    // `useSound` is not switched off here, so a match in the library is enough by itself to keep a
    // sound out.
    same.sameAs = "Kick 1";
    for (const LoopKit& kit : {kitOf(1, {}), kitOf(1, {foreign}), kitOf(1, {same})}) {
        std::string message;
        std::vector<std::pair<int, std::string>> stored;
        EXPECT_EQ(loopkit::addKitSoundsVia(kit, (user.path / "mine").string(), rules(), "", message, &stored,
                                           {tmp.path, {}}),
                  0);
        EXPECT_EQ(message, "No new sounds to add");
        EXPECT_TRUE(stored.empty());
        EXPECT_FALSE(fs::exists(user.path / "mine"));
        EXPECT_TRUE(entriesOf(tmp.path).empty());
    }
}

// Failures are provoked through the scratch writer, which returns an empty string for success and
// a reason otherwise. The reason does not reach the message; only the count does.
TEST(LoopKitSounds, SoundsThatCannotBeWrittenAreCountedAndSaid) {
    tbxtest::TempDir user, tmp;
    const LoopKit kit = kitOf(1, {withSound("KICK", 1), withSound("CLAP", 2), withSound("CLOSED_HAT", 3)});

    struct Case {
        std::vector<int> failing;  // parts whose file cannot be written
        int added;
        const char* message;
    };
    const Case cases[] = {
        {{1}, 2, "2 sounds added, 1 could not be written"},
        {{0, 2}, 1, "1 sound added, 2 could not be written"},
        {{0, 1, 2}, 0, "None of the 3 new sounds could be written"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        tbxtest::TempDir folder;
        std::vector<fs::path> working;
        loopkit::KitSoundScratch scratch;
        scratch.root = tmp.path;
        scratch.write = [&](const std::string& path, const Sample& sound) -> std::string {
            const fs::path p(path);
            working.push_back(p.parent_path());
            // Working files are named after the index of their part, which is how a case picks the
            // ones to fail.
            for (int i : c.failing)
                if (p.filename() == "part" + std::to_string(i) + ".wav") return "No space left on device";
            std::string why;
            return writeWav24(path, sound, why) ? "" : why;
        };
        std::string message;
        std::vector<std::pair<int, std::string>> stored;
        EXPECT_EQ(loopkit::addKitSoundsVia(kit, folder.str(), rules(), "x.wav", message, &stored, scratch), c.added);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(stored.size(), size_t(c.added));
        // With nothing written the catalogue file must not appear either, not even as an empty
        // list.
        if (c.added == 0) {
            EXPECT_FALSE(fs::exists(folder.path / "imported.json"));
        }

        // One private folder of an unguessable name in the given place, gone now.
        ASSERT_EQ(working.size(), 3u);
        for (const fs::path& w : working) EXPECT_EQ(w, working[0]);
        EXPECT_EQ(working[0].parent_path(), tmp.path);
        const std::string name = working[0].filename().string();
        EXPECT_EQ(name.rfind("tbx-loopkit-", 0), 0u) << name;
        // The X's are a template of six characters that is filled in when the folder is made, so
        // the length stays the same while the name has to differ.
        EXPECT_EQ(name.size(), std::string("tbx-loopkit-XXXXXX").size());
        EXPECT_NE(name, "tbx-loopkit-XXXXXX");
        EXPECT_FALSE(fs::exists(working[0]));
    }
}

TEST(LoopKitSounds, TheWorkingFolderIsPrivateAndNewEveryCall) {
    tbxtest::TempDir user, tmp;
    const LoopKit kit = kitOf(1, {withSound("KICK", 1)});
    std::vector<std::string> seen;
    loopkit::KitSoundScratch scratch;
    scratch.root = tmp.path;
    scratch.write = [&](const std::string& path, const Sample&) -> std::string {
        // `struct` is required, because stat names both a function and a type. The folder is
        // examined from inside the writer, as it no longer exists once the call returns.
        struct stat st {};
        EXPECT_EQ(::stat(fs::path(path).parent_path().c_str(), &st), 0);
        // The mask drops the file type bits and leaves the permissions: 0700 gives the owner full
        // access and everyone else none.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        seen.push_back(fs::path(path).parent_path().string());
        return "refused";
    };
    std::string message;
    // The list of stored sounds is optional, so nullptr is passed here.
    for (int k = 0; k < 2; ++k) loopkit::addKitSoundsVia(kit, user.str(), rules(), "x", message, nullptr, scratch);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[0], seen[1]);
    // One sound has a sentence of its own, instead of "None of the 1".
    EXPECT_EQ(message, "The new sound could not be written");

    // A place where no folder can be made.
    scratch.root = tmp.path / "missing" / "deeper";
    EXPECT_EQ(loopkit::addKitSoundsVia(kit, user.str(), rules(), "x", message, nullptr, scratch), 0);
    EXPECT_EQ(message, "Cannot write temporary files");
}

}  // namespace
}  // namespace tbx
