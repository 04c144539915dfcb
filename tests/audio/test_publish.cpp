// The play snapshot and its hand-over: what a loop turns into (hit times,
// note records, choke and mono groups, ducking), how the offline renderer
// agrees on when each voice starts, when replaced snapshots and retired
// sounds may go, and that an unreadable sound is reported once per catalog.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_sounds.h"
#include "audio/publish.h"
#include "audio/render.h"
#include "audio/snapshot.h"
#include "library/catalog.h"
#include "model/loop.h"
#include "packages/proc_gain.h"

namespace tbx {
namespace {

constexpr int kRate = 48000;

using tbxtest::sound;
using tbxtest::tone;

// A sound whose file has gone: its audio was released after analysis and
// cannot be reloaded.
Sample gone(const std::string& id) {
    Sample s = sound(id, {});
    s.path = "/nonexistent/tambrix/" + id + ".wav";
    s.pcmDropped = true;
    s.frames = 4800;
    s.audioHash = 0x1234abcdULL;
    return s;
}

std::shared_ptr<Catalog> kit() {
    auto c = std::make_shared<Catalog>();
    c->setSamples({sound("kick", tone(9000, 55)), sound("snare", tone(7000, 190, 0.7f), kRate, 4.0f),
                   sound("hat", tone(3000, 3100, 0.5f)), sound("open", tone(20000, 5000, 0.5f)),
                   sound("ride", tone(40000, 900, 0.4f)), sound("tom", tone(12000, 110), kRate, 10.0f),
                   sound("soft", tone(5000, 300), 44100, 2.0f, 0.5f), sound("empty", {}), gone("lib3:gone")});
    return c;
}

Track part(const std::string& id, Role role, const std::string& sample, std::vector<int> steps) {
    Track t;
    t.id = id;
    t.role = role;
    t.sample = sample;
    for (const int s : steps) t.notes.push_back(plainHit(s, 110));
    return t;
}

// One bar of 16 steps at 120 BPM.
Loop baseLoop() {
    Loop l;
    l.bpm = 120.0f;
    l.bars = 1;
    l.steps_per_bar = 16;
    l.hat_choke = false;
    l.tracks = {part("k", Role::Kick, "kick", {0, 8}), part("s", Role::Snare, "snare", {4, 12}),
                part("h", Role::ClosedHat, "hat", {2, 6, 10, 14})};
    return l;
}

// The snapshot of a loop played as it is (no arrangement in between).
SnapshotBuild build(const Loop& loop, const CatalogRef& catalog) {
    std::set<std::string> reported;
    return buildSnapshot(&loop, loop, catalog, {}, {}, reported);
}

std::vector<PlayEvent> eventsOf(const Snapshot& s, int track) {
    std::vector<PlayEvent> out;
    for (const PlayEvent& e : s.events)
        if (e.track == track) out.push_back(e);
    return out;
}

int filledRecords(const Snapshot& s) {
    return int(std::count_if(s.noteSounds.begin(), s.noteSounds.end(),
                             [](const PlayEvent& e) { return e.frames != 0; }));
}

TEST(Publish, WithoutLoopOrCatalogPublishesSilence) {
    const CatalogRef cat = kit();
    const Loop loop = baseLoop();
    struct Case {
        const char* name;
        bool withLoop;
        bool withCatalog;
    };
    const Case cases[] = {{"no loop", false, true}, {"no catalog", true, false}, {"neither", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotExchange ex;
        SnapshotPublisher pub(ex);
        PlayedLoops out;
        out.info.add(FillCell{"s", 3, true, false, 100, 1, kCellFill});
        Loop edited = loop;
        const CatalogRef catalog = c.withCatalog ? cat : nullptr;
        EXPECT_EQ(pub.publish(c.withLoop ? &edited : nullptr, catalog, kRate, 100.0, out), "");
        const Snapshot* s = ex.now.load();
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s, pub.current());
        EXPECT_EQ(s->catalog, catalog);
        EXPECT_EQ(s->loopBeats, 8.0);
        EXPECT_EQ(s->bpm, 124.0f);
        EXPECT_EQ(s->room, 35);
        EXPECT_EQ(s->pumpPct, 0);
        EXPECT_EQ(s->chokeFade, 0.01);
        EXPECT_TRUE(s->events.empty());
        EXPECT_TRUE(s->kickBeats.empty());
        EXPECT_EQ(filledRecords(*s), 0);
        EXPECT_FALSE(s->anyProc);
        if (!c.withLoop) {
            EXPECT_TRUE(out.info.cells().empty());
            EXPECT_TRUE(out.played.tracks.empty());
        }
    }
}

// The controller's hook sees the loop with its note slots already synced;
// the snapshot is built from the arranged loop, unfolded in song mode.
TEST(Publish, SyncsNoteSlotsFirstAndPlaysTheSongInSongMode) {
    const CatalogRef cat = kit();
    for (const bool song : {false, true}) {
        SCOPED_TRACE(song ? "song" : "loop");
        SnapshotExchange ex;
        SnapshotPublisher pub(ex);
        PlayedLoops out;
        Loop l = baseLoop();
        l.note_map = 1;
        l.song_mode = song;
        size_t slotsSeen = 0;
        int calls = 0;
        pub.afterNoteSync = [&](const Loop* seen) {
            ++calls;
            slotsSeen = seen != nullptr ? seen->note_slots.size() : 0;
        };
        pub.publish(&l, cat, kRate, 1.0, out);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(slotsSeen, l.tracks.size());
        EXPECT_EQ(l.note_slots.size(), l.tracks.size());
        EXPECT_EQ(out.arranged.bars, 1);
        EXPECT_EQ(out.played.bars, song ? 52 : 1);
        const Snapshot& s = *pub.current();
        EXPECT_EQ(s.loopBeats, song ? 208.0 : 4.0);
        EXPECT_EQ(s.noteSounds[61].track, 1);  // compact map: the snare is the second note
        pub.publish(nullptr, cat, kRate, 2.0, out);
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(slotsSeen, 0u);
    }
}

// Swing lands on odd steps only, and only for notes that ask for it; the kick
// keys carry the nudge too and wrap into the loop.
TEST(Publish, HitBeatsCarrySwingAndKickKeysWrap) {
    const CatalogRef cat = kit();
    struct Case {
        int step;
        bool swing;
        float ratio;
        float nudgeMs;
        double beat;     // the event's
        double kickKey;  // in kickBeats
    };
    const Case cases[] = {
        {3, true, 0.6f, 0, 0.75 + 0.05, 0.80},   {2, true, 0.6f, 0, 0.5, 0.5},
        {3, false, 0.6f, 0, 0.75, 0.75},         {5, true, 0.5f, 0, 1.25, 1.25},
        {0, false, 0.5f, -10.0f, 0.0, 4.0 - 0.02},  // 10 ms early at 120 BPM: 0.02 beat before the loop end
        {15, true, 0.7f, 20.0f, 3.75 + 0.1, 3.75 + 0.1 + 0.04},  // swung and late: the key has both
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "step " << c.step << " swing " << c.swing << " nudge " << c.nudgeMs);
        Loop l = baseLoop();
        l.swing_ratio = c.ratio;
        l.tracks = {part("k", Role::Kick, "kick", {})};
        Note n = plainHit(c.step, 100, c.swing);
        n.nudge_ms = c.nudgeMs;
        l.tracks[0].notes = {n};
        const SnapshotBuild b = build(l, cat);
        ASSERT_EQ(b.snapshot->events.size(), 1u);
        EXPECT_NEAR(b.snapshot->events[0].beat, c.beat, 1e-6);
        EXPECT_NEAR(b.snapshot->events[0].offsetSec, c.nudgeMs / 1000.0, 1e-6);  // the kick has no lead-in
        ASSERT_EQ(b.snapshot->kickBeats.size(), 1u);
        EXPECT_NEAR(b.snapshot->kickBeats[0], c.kickKey, 1e-6);
    }
}

TEST(Publish, SoloPlaysOnlyThatPartButEveryUnmutedKickKeysThePump) {
    const CatalogRef cat = kit();
    Loop l = baseLoop();
    l.tracks.push_back(part("k2", Role::Kick, "kick", {5}));
    l.tracks.back().mute = true;
    l.tracks[1].solo = true;  // the snare
    const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;

    ASSERT_EQ(s.events.size(), 2u);
    for (const PlayEvent& e : s.events) EXPECT_EQ(e.track, 1);
    EXPECT_EQ(filledRecords(s), 1);
    EXPECT_EQ(s.noteSounds[62].track, 1);  // the snare's note in the fixed map
    EXPECT_EQ(s.kickBeats, (std::vector<double>{0.0, 2.0}));
}

// Two parts of the played loop that answer to the same note (a part copied
// under its id): the first in played order owns the note's sound, both send
// that note.
TEST(Publish, EarlierPartOwnsASharedNote) {
    const CatalogRef cat = kit();
    const Loop edited = baseLoop();
    Loop played = edited;
    played.tracks.insert(played.tracks.begin() + 2, part("s", Role::Snare, "hat", {7}));
    std::set<std::string> reported;
    const SnapshotBuild b = buildSnapshot(&edited, played, cat, {}, {}, reported);
    const Snapshot& s = *b.snapshot;

    const PlayEvent& rec = s.noteSounds[62];
    EXPECT_EQ(rec.track, 1);
    EXPECT_EQ(rec.frames, 7000);
    EXPECT_EQ(rec.outNote, 62);
    const std::vector<PlayEvent> copy = eventsOf(s, 2);
    ASSERT_EQ(copy.size(), 1u);
    EXPECT_EQ(copy[0].outNote, 62);
    EXPECT_TRUE(s.noteSounds[60].isKick);
    EXPECT_FALSE(rec.isKick);
    for (const PlayEvent& e : s.events) EXPECT_FALSE(e.isKick);
}

TEST(Publish, TomFillsItsTierNotesAtLowerRates) {
    const CatalogRef cat = kit();
    Loop l = baseLoop();
    Track tom = part("t", Role::Tom, "tom", {});
    for (const int pitch : {0, -3, -6, -9}) {
        Note n = plainHit(4 + int(tom.notes.size()), 90);
        n.pitch = pitch;
        tom.notes.push_back(n);
    }
    l.tracks.push_back(tom);
    const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;

    const PlayEvent& own = s.noteSounds[73];
    ASSERT_EQ(own.frames, 12000);
    EXPECT_EQ(own.rate, double(kRate));
    EXPECT_FLOAT_EQ(own.preSec, 0.010f);
    struct Tier {
        int note;
        double ratio;
    };
    for (const Tier& t : {Tier{77, 0.8409}, Tier{78, 0.7071}, Tier{79, 0.5946}}) {
        SCOPED_TRACE(t.note);
        const PlayEvent& rec = s.noteSounds[size_t(t.note)];
        EXPECT_EQ(rec.frames, own.frames);
        EXPECT_EQ(rec.left, own.left);
        EXPECT_NEAR(rec.rate / own.rate, t.ratio, 1e-4);
        EXPECT_NEAR(rec.preSec, own.preSec / t.ratio, 1e-5);
        EXPECT_EQ(rec.outNote, t.note);
        EXPECT_EQ(rec.gainL, own.gainL);
    }
    // Each hit sends the note of its tier.
    const std::vector<PlayEvent> hits = eventsOf(s, 3);
    ASSERT_EQ(hits.size(), 4u);
    const int sent[] = {73, 77, 78, 79};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(hits[i].outNote, sent[i]);
        EXPECT_EQ(hits[i].outVel, 90);
    }
}

// A host note cannot be heard before it arrives, so the reverse clap's note
// sound starts on its first frame; its loop hits still lead in.
TEST(Publish, ReverseClapNoteSoundHasNoLeadIn) {
    const CatalogRef cat = kit();
    Loop l = baseLoop();
    l.tracks.push_back(part("rc", Role::ReverseClap, "snare", {12}));
    const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;
    const std::vector<PlayEvent> hits = eventsOf(s, 3);
    ASSERT_EQ(hits.size(), 1u);
    ASSERT_GT(hits[0].preSec, 0.0f);
    EXPECT_FLOAT_EQ(hits[0].offsetSec, -hits[0].preSec);
    const PlayEvent& rec = s.noteSounds[80];
    ASSERT_EQ(rec.track, 3);
    ASSERT_GT(rec.frames, 0);
    EXPECT_EQ(rec.preSec, 0.0f);
    EXPECT_FALSE(rec.ducked);
}

TEST(Publish, ChokeFadeChokeAndMonoGroupsFollowTheLoop) {
    const CatalogRef cat = kit();
    struct Case {
        int rules;
        bool hatChoke;
        double fade;
        uint8_t openChoke, closedChoke, rideMono;
    };
    const Case cases[] = {
        {4, true, 0.01, 1, 2, 0},
        {5, true, 0.005, 1, 2, 0},
        {6, true, 0.005, 1, 2, 3},
        {6, false, 0.005, 0, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "rules " << c.rules << " choke " << c.hatChoke);
        Loop l = baseLoop();
        l.rules_version = c.rules;
        l.hat_choke = c.hatChoke;
        l.tracks.push_back(part("o", Role::OpenHat, "open", {3}));
        l.tracks.push_back(part("r", Role::Ride, "ride", {1}));
        const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;
        EXPECT_EQ(s.chokeFade, c.fade);
        for (const PlayEvent& e : s.events) {
            const uint8_t choke = e.track == 3 ? c.openChoke : e.track == 2 ? c.closedChoke : 0;
            const uint8_t mono = e.track == 4 ? c.rideMono : 0;
            EXPECT_EQ(e.choke, choke) << "track " << e.track;
            EXPECT_EQ(e.mono, mono) << "track " << e.track;
        }
        EXPECT_EQ(s.noteSounds[66].choke, c.openChoke);
        EXPECT_EQ(s.noteSounds[68].mono, c.rideMono);
    }
}

// The global pump ducks every hit but the kick and the reverse roles; with
// per-part processing the parts duck themselves and no hit follows the pump.
TEST(Publish, GlobalPumpOrPerPartProcessing) {
    const CatalogRef cat = kit();
    struct Case {
        int processing;
        int sidechain;
        int pumpPct;
        bool snareDucked;
    };
    for (const Case& c : {Case{0, 60, 60, true}, Case{0, 0, 0, false}, Case{1, 60, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << "processing " << c.processing << " sidechain " << c.sidechain);
        Loop l = baseLoop();
        l.processing = c.processing;
        l.sidechain = c.sidechain;
        l.tracks.push_back(part("rc", Role::ReverseClap, "snare", {12}));
        const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;
        EXPECT_EQ(s.pumpPct, c.pumpPct);
        for (const PlayEvent& e : s.events) {
            const bool pumped = e.track == 1 || e.track == 2;
            EXPECT_EQ(e.ducked, pumped && c.snareDucked) << "track " << e.track;
        }
        for (const PlayEvent& r : s.noteSounds) EXPECT_FALSE(r.ducked);
    }
}

TEST(Publish, PerPartProcessingFillsOneSlotPerPartUpTo32) {
    const CatalogRef cat = kit();
    Loop l = baseLoop();
    l.processing = 1;
    l.processing_scale = 50;
    l.sidechain = 60;
    while (l.tracks.size() < 34)
        l.tracks.push_back(part("p" + std::to_string(l.tracks.size()), Role::PercMid, "hat", {1}));
    for (size_t i = 1; i < l.tracks.size(); ++i) {
        Proc& p = l.tracks[i].processing;
        p.on = i % 3 != 0 || i >= 32;  // every third off; the two past the slots on
        p.mode = i % 2 == 0 ? 1 : 0;
        p.amount = 80;
        p.curve = 2;
        p.phase = 0.1f;
        p.release = 0.3f;
        p.shape = i == 4 ? 1 : 0;
    }
    l.tracks[0].processing.on = true;  // a kick never ducks itself
    l.tracks[0].processing.amount = 80;

    const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;
    EXPECT_EQ(s.pumpPct, 0);
    EXPECT_TRUE(s.anyProc);
    EXPECT_EQ(s.kickBeats, (std::vector<double>{0.0, 2.0}));
    for (size_t i = 0; i < size_t(kProcSlots); ++i) {
        SCOPED_TRACE(i);
        const ProcSlot& slot = s.procSlots[i];
        const bool on = i > 0 && i % 3 != 0;
        EXPECT_EQ(slot.active, on);
        if (!on) {
            EXPECT_TRUE(slot.keys.empty());
            EXPECT_EQ(slot.depth, 0.0f);
            continue;
        }
        const Proc& p = l.tracks[i].processing;
        EXPECT_EQ(slot.keys, procKeys(p, s.kickBeats, 4.0));
        EXPECT_FLOAT_EQ(slot.depth, 0.4f);
        EXPECT_EQ(slot.release, 0.3f);
        EXPECT_EQ(slot.curve, 2);
        EXPECT_EQ(slot.keyMode, p.mode);
        EXPECT_EQ(slot.phase, 0.1f);
        EXPECT_EQ(slot.shape, p.shape);
    }
    // Parts past the last slot play, undocked.
    for (const int t : {32, 33}) {
        const std::vector<PlayEvent> hits = eventsOf(s, t);
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_FALSE(hits[0].ducked);
    }
}

// The note record is the part's level without a velocity curve; hits scale
// it by their velocity; both pan with equal power and carry the base
// sample's calibration gain, shaped or not.
TEST(Publish, LevelsPanAndCalibration) {
    const CatalogRef cat = kit();
    struct Case {
        const char* name;
        float pan;
        float decay;  // below 100 shapes the sound
        float left, right;  // of level x sqrt 2
    };
    const float h = float(std::sqrt(0.5));
    const Case cases[] = {
        {"centre", 0.0f, 100.0f, h, h},        {"hard left", -1.0f, 100.0f, 1.0f, 0.0f},
        {"hard right", 1.0f, 100.0f, 0.0f, 1.0f}, {"beyond left", -3.0f, 100.0f, 1.0f, 0.0f},
        {"beyond right", 7.0f, 100.0f, 0.0f, 1.0f}, {"shaped centre", 0.0f, 50.0f, h, h},
        {"not a number", std::numeric_limits<float>::quiet_NaN(), 100.0f, h, h},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = baseLoop();
        Track t = part("x", Role::Shaker, "soft", {});  // calibration gain 0.5
        t.gain_pct = 80.0f;
        t.pan = c.pan;
        t.decay_pct = c.decay;
        t.notes = {plainHit(1, 127), plainHit(3, 40)};
        l.tracks.push_back(t);
        const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;
        const float level = 80.0f * masterGain(l, *cat) / 100.0f * 0.5f;
        const float sq2 = float(std::sqrt(2.0));
        const PlayEvent& rec = s.noteSounds[67];
        ASSERT_EQ(rec.track, 3);
        EXPECT_NEAR(rec.gainL, level * c.left * sq2, 1e-6);
        EXPECT_NEAR(rec.gainR, level * c.right * sq2, 1e-6);
        const std::vector<PlayEvent> hits = eventsOf(s, 3);
        ASSERT_EQ(hits.size(), 2u);
        EXPECT_FLOAT_EQ(hits[0].gainL, rec.gainL);  // velocity 127 is full level
        EXPECT_FLOAT_EQ(hits[0].gainR, rec.gainR);
        EXPECT_NEAR(hits[1].gainL, rec.gainL * velCurve(40), 1e-6);
        EXPECT_NEAR(hits[1].gainR, rec.gainR * velCurve(40), 1e-6);
    }
}

// Each hit starts where the offline renderer starts its voice (within one
// frame) and lasts as long: the lead-in shrinks and the rate grows with the
// hit's pitch, and the sound's own rate counts against the engine's.
TEST(Publish, HitsStartAndLastAsTheRendererPlaysThem) {
    struct Case {
        const char* name;
        int step;
        bool swing;
        float nudgeMs;
        int pitch;
        int soundRate;
        float lowpass;  // below 19900 the part is shaped
    };
    const Case cases[] = {
        {"plain", 4, false, 0.0f, 0, 48000, 20000.0f},
        {"pitched down, swung, nudged late, 44.1 kHz", 5, true, 7.5f, -9, 44100, 20000.0f},
        {"pitched up, nudged early, 96 kHz", 9, false, -12.0f, 5, 96000, 20000.0f},
        {"tom tier", 6, false, 3.0f, -6, 48000, 20000.0f},
        {"shaped, pitched", 10, true, 0.0f, -3, 44100, 6000.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cat = std::make_shared<Catalog>();
        // A lead-in of exactly 480 frames at the engine rate.
        cat->setSamples({sound("one", std::vector<float>(2000, 1.0f), c.soundRate, 10.0f)});
        Loop l = baseLoop();
        l.swing_ratio = 0.62f;
        Track t = part("x", Role::Tom, "one", {});
        t.lowpass_hz = c.lowpass;
        Note n = plainHit(c.step, 100, c.swing);
        n.nudge_ms = c.nudgeMs;
        n.pitch = c.pitch;
        t.notes = {n};
        l.tracks = {t};

        const SnapshotBuild b = build(l, cat);
        const Snapshot& s = *b.snapshot;
        ASSERT_EQ(s.events.size(), 1u);
        const PlayEvent& e = s.events[0];
        const double start = (e.beat * 60.0 / double(s.bpm) + double(e.offsetSec)) * kRate;
        const double length = double(e.frames) * kRate / e.rate;

        const RenderResult r = render(l, *cat, kRate, RenderMode::Loop);
        ASSERT_FALSE(r.stems.empty());
        const std::vector<float>& stem = r.stems[0].second.left;
        const auto first = std::find_if(stem.begin(), stem.end(), [](float x) { return x != 0.0f; });
        const auto last = std::find_if(stem.rbegin(), stem.rend(), [](float x) { return x != 0.0f; });
        ASSERT_NE(first, stem.end());
        const double heardFrom = double(first - stem.begin());
        const double heardFor = double(stem.rend() - last) - heardFrom;
        EXPECT_NEAR(start, heardFrom, 1.0);
        EXPECT_NEAR(length, heardFor, 1.0);
    }
}

TEST(Publish, ReplacedSnapshotsWaitForTheAudioThreadToLeaveItsBlock) {
    const CatalogRef cat = kit();
    SnapshotExchange ex;
    SnapshotPublisher pub(ex);
    PlayedLoops out;
    Loop l = baseLoop();
    pub.publish(&l, cat, kRate, 0.0, out);
    const Snapshot* first = ex.now.load();
    EXPECT_EQ(pub.retiredSnapshots(), 0u);

    ex.insideBlock = 1;
    pub.publish(&l, cat, kRate, 1.0, out);
    pub.publish(&l, cat, kRate, 2.0, out);
    EXPECT_EQ(pub.retiredSnapshots(), 2u);
    EXPECT_NE(ex.now.load(), first);
    EXPECT_EQ(ex.now.load(), pub.current());
    EXPECT_FALSE(pub.freeRetired());
    EXPECT_EQ(pub.retiredSnapshots(), 2u);

    ex.insideBlock = 0;
    EXPECT_TRUE(pub.freeRetired());
    EXPECT_EQ(pub.retiredSnapshots(), 0u);

    // A publish that finds the thread outside frees what waited.
    ex.insideBlock = 1;
    pub.publish(&l, cat, kRate, 3.0, out);
    ex.insideBlock = 0;
    pub.publish(&l, cat, kRate, 4.0, out);
    EXPECT_EQ(pub.retiredSnapshots(), 0u);
}

// A stand-in audio thread that reads every snapshot it is handed while the
// main thread publishes as fast as it can: no snapshot may be freed under it
// (the sanitizer build turns a violation into a failure).
TEST(Publish, AudioThreadNeverReadsAFreedSnapshot) {
    const CatalogRef cat = kit();
    SnapshotExchange ex;
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            ex.insideBlock.exchange(1);
            if (const Snapshot* s = ex.now.load()) {
                if (s->bpm != 120.0f || s->loopBeats != 4.0 || s->events.empty()) bad.fetch_add(1);
                for (const PlayEvent& e : s->events)
                    if (e.frames <= 0 || e.left == nullptr || !(e.beat >= 0.0 && e.beat < s->loopBeats))
                        bad.fetch_add(1);
                blocks.fetch_add(1);
            }
            ex.insideBlock.exchange(0);
        }
    });
    {
        SnapshotPublisher pub(ex);
        PlayedLoops out;
        Loop a = baseLoop();
        Loop b = baseLoop();
        b.tracks[1].notes.push_back(plainHit(13, 90));
        b.tracks[0].notes.push_back(plainHit(10, 90));
        for (int i = 0; i < 600 || blocks.load() < 100; ++i) {
            pub.publish(i % 2 ? &a : &b, cat, kRate, double(i), out);
            pub.freeRetired();
        }
        stop = true;
        audio.join();
        pub.freeRetired();
        EXPECT_EQ(pub.retiredSnapshots(), 0u);
    }
    EXPECT_EQ(ex.now.load(), nullptr);  // the publisher took its snapshot back
    EXPECT_EQ(bad.load(), 0);
}

TEST(Publish, GraveMarkWaitsFourLengthsAndASecond) {
    struct Case {
        const char* name;
        size_t frames;
        double soundRate, engineRate;
        uint64_t wait;
    };
    const Case cases[] = {
        {"one second at 48 kHz", 48000, 48000, 48000, 5 * 48000},
        {"half a second at 44.1 kHz into 96 kHz", 22050, 44100, 96000, 3 * 96000},
        {"no rate: 8 kHz assumed", 8000, 0, 48000, 5 * 48000},
        {"engine rate unknown: the longest wait", 48000, 48000, 0, 5 * 192000},
        {"engine rate beyond 768 kHz", 0, 48000, 1e6, 192000},
        {"a huge sound is capped", std::numeric_limits<size_t>::max(), 1, 48000, 1000000000000000ULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraveMark m = graveMark(12.5, 777, 3, c.frames, c.soundRate, c.engineRate);
        EXPECT_EQ(m.waitFrames, c.wait);
        EXPECT_EQ(m.at, 12.5);
        EXPECT_EQ(m.framesAt, 777u);
        EXPECT_EQ(m.epoch, 3u);
    }
}

TEST(Publish, GraveDoneNeedsThirtySecondsAndEitherTheWaitOrAReset) {
    const uint64_t big = std::numeric_limits<uint64_t>::max() - 100;
    struct Case {
        const char* name;
        uint64_t framesAt;
        double age;
        uint64_t advanced;
        uint32_t epoch;
        bool done;
    };
    const Case cases[] = {
        {"10 s, far more than the wait", 0, 10.0, 1000000000, 0, false},
        {"10 s, after a reset", 0, 10.0, 0, 1, false},
        {"exactly 30 s", 0, 30.0, 1000000000, 1, false},
        {"31 s, nothing played", 0, 31.0, 0, 0, false},
        {"31 s, one frame short", 0, 31.0, 239999, 0, false},
        {"31 s, the wait played", 0, 31.0, 240000, 0, true},
        {"31 s, after a reset", 0, 31.0, 0, 1, true},
        {"31 s, the counter wrapped past the wait", big, 31.0, 240000, 0, true},
        {"31 s, the counter wrapped short of the wait", big, 31.0, 200, 0, false},
        {"31 s, near the top, short of the wait", big, 31.0, 50, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GraveMark m = graveMark(100.0, c.framesAt, 0, 48000, 48000, 48000);  // a 240,000-frame wait
        EXPECT_EQ(graveDone(m, 100.0 + c.age, c.framesAt + c.advanced, c.epoch), c.done);
    }
}

// Sounds stay cached while the snapshot uses them; a sound no longer used is
// retired with a mark of that moment and dropped by housekeeping once its
// grave allows.
TEST(Publish, RetiredSoundsLeaveWhenTheirGraveAllows) {
    const CatalogRef cat = kit();
    struct Case {
        const char* name;
        double age;
        uint64_t advanced;
        bool reset;
        bool dropped;
    };
    const Case cases[] = {
        {"10 s and much audio", 10.0, 100000000, false, false},
        {"31 s, not enough audio", 31.0, 10, false, false},
        {"31 s and the wait played", 31.0, 100000000, false, true},
        {"31 s and a reset", 31.0, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnapshotExchange ex;
        ex.framesDone = 5000;
        ex.resetEpoch = 2;
        SnapshotPublisher pub(ex);
        PlayedLoops out;
        Loop l = baseLoop();
        l.tracks[1].decay_pct = 60.0f;  // the snare is shaped
        pub.publish(&l, cat, kRate, 50.0, out);
        ASSERT_EQ(pub.shapedCache().size(), 1u);
        ASSERT_EQ(pub.pcmCache().size(), 2u);
        const ShapedRef oldSnare = pub.shapedCache().begin()->second;

        // Publishing again reuses both kinds of sound.
        pub.publish(&l, cat, kRate, 51.0, out);
        EXPECT_EQ(pub.shapedCache().begin()->second, oldSnare);
        EXPECT_TRUE(pub.shapedRetired().empty());

        ex.framesDone = 9000;
        l.tracks[1].decay_pct = 40.0f;
        l.tracks.pop_back();  // the hat leaves
        pub.publish(&l, cat, kRate, 60.0, out);
        ASSERT_EQ(pub.shapedRetired().size(), 1u);
        ASSERT_EQ(pub.pcmRetired().size(), 1u);
        EXPECT_EQ(pub.shapedRetired()[0].second, oldSnare);
        EXPECT_NE(pub.shapedCache().begin()->second, oldSnare);
        const GraveMark& m = pub.shapedRetired()[0].first;
        EXPECT_EQ(m.at, 60.0);
        EXPECT_EQ(m.framesAt, 9000u);
        EXPECT_EQ(m.epoch, 2u);
        EXPECT_EQ(m.waitFrames, graveMark(0, 0, 0, oldSnare->left.size(), oldSnare->rate, kRate).waitFrames);
        EXPECT_EQ(pub.pcmRetired()[0].second->id, "hat");

        ex.framesDone = 9000 + c.advanced;
        if (c.reset) ex.resetEpoch = 3;
        pub.housekeep(60.0 + c.age);
        EXPECT_EQ(pub.shapedRetired().empty(), c.dropped);
        EXPECT_EQ(pub.pcmRetired().empty(), c.dropped);
        EXPECT_EQ(pub.shapedCache().size(), 1u);  // what plays stays
        EXPECT_EQ(pub.pcmCache().size(), 1u);
    }
}

TEST(Publish, NewCatalogRetiresEveryCachedSound) {
    SnapshotExchange ex;
    SnapshotPublisher pub(ex);
    PlayedLoops out;
    Loop l = baseLoop();
    l.tracks[1].decay_pct = 60.0f;
    std::shared_ptr<Catalog> first = kit();
    pub.publish(&l, first, kRate, 1.0, out);
    ASSERT_EQ(pub.shapedCache().size() + pub.pcmCache().size(), 3u);

    pub.publish(&l, kit(), kRate, 2.0, out);
    EXPECT_EQ(pub.shapedRetired().size(), 1u);
    EXPECT_EQ(pub.pcmRetired().size(), 2u);
    EXPECT_EQ(pub.shapedCache().size() + pub.pcmCache().size(), 3u);
    std::set<std::string> ids;
    for (const auto& [index, sample] : pub.pcmCache()) ids.insert(sample->id);
    EXPECT_EQ(ids, (std::set<std::string>{"hat", "kick"}));

    // Dropping the catalog retires the rest and publishes silence.
    pub.publish(&l, nullptr, kRate, 3.0, out);
    EXPECT_EQ(pub.shapedRetired().size(), 2u);
    EXPECT_EQ(pub.pcmRetired().size(), 4u);
    EXPECT_TRUE(pub.current()->events.empty());
}

TEST(Publish, UnreadableSoundIsReportedOncePerCatalog) {
    SnapshotExchange ex;
    SnapshotPublisher pub(ex);
    PlayedLoops out;
    Loop l = baseLoop();
    Track lost = part("g", Role::Clap, "lib3:gone", {4});
    lost.decay_pct = 50.0f;  // shaped: rendering it needs the file
    l.tracks.push_back(lost);
    const std::string expected =
        "gone could not be read from its file (moved, deleted or changed since TAMBRIX started). Choose the library "
        "folder again or replace the sound.";

    std::shared_ptr<Catalog> cat = kit();
    EXPECT_EQ(pub.publish(&l, cat, kRate, 1.0, out), expected);
    EXPECT_TRUE(eventsOf(*pub.current(), 3).empty());
    EXPECT_EQ(eventsOf(*pub.current(), 1).size(), 2u);  // the rest plays
    EXPECT_EQ(pub.publish(&l, cat, kRate, 2.0, out), "");
    l.tracks.back().decay_pct = 40.0f;  // another shape of the same sound
    EXPECT_EQ(pub.publish(&l, cat, kRate, 3.0, out), "");

    // A sound without audio and without a hash was never there to lose.
    l.tracks.push_back(part("e", Role::Rim, "empty", {2}));
    EXPECT_EQ(pub.publish(&l, cat, kRate, 4.0, out), "");

    EXPECT_EQ(pub.publish(&l, kit(), kRate, 5.0, out), expected);
}

// A reverse part whose sound reads fine but holds nothing audible to reverse
// stays silent with a sentence that says so; the file is only blamed when it
// could not be read.
TEST(Publish, ASilentReversalIsNotBlamedOnTheFile) {
    struct Case {
        const char* name;
        Sample sample;
        const char* status;
    };
    std::vector<float> whisper(4800, 1e-7f);  // far below any audible region
    const Case cases[] = {
        {"quiet sound", sound("quiet", whisper),
         "quiet has no audible part to play reversed, so its reverse part stays silent. Choose another sound for "
         "that part."},
        {"sound whose file has gone", gone("lib3:lost"),
         "lost could not be read from its file (moved, deleted or changed since TAMBRIX started). Choose the "
         "library folder again or replace the sound."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto cat = std::make_shared<Catalog>();
        cat->setSamples({sound("kick", tone(9000, 55)), c.sample});
        Loop l = baseLoop();
        l.tracks = {part("k", Role::Kick, "kick", {0, 8}), part("r", Role::ReverseHat, c.sample.id, {6})};
        SnapshotExchange ex;
        SnapshotPublisher pub(ex);
        PlayedLoops out;
        EXPECT_EQ(pub.publish(&l, cat, kRate, 1.0, out), c.status);
        EXPECT_TRUE(eventsOf(*pub.current(), 1).empty());
        EXPECT_EQ(eventsOf(*pub.current(), 0).size(), 2u);
    }
}

}  // namespace
}  // namespace tbx
