// The real-time player driven block by block with hand-made snapshots at
// 48 kHz: where sounds and MIDI notes land, what a jump or a stall does,
// voice limits, chokes, what bad host input must not do, and the gain
// stages, host MIDI, the note gate, meters and diagnostics as the block
// loop wires them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/ducking.h"
#include "audio/player.h"
#include "audio/render.h"
#include "packages/proc_gain.h"

namespace {

using namespace tbx;

constexpr double kRate = 48000.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// At 120 BPM one beat is 24000 frames.
constexpr double kFramesPerBeat = 24000.0;

struct Sound {
    std::vector<float> l, r;
    int frames() const { return static_cast<int>(l.size()); }
};

Sound dc(int frames, float level) { return {std::vector<float>(frames, level), std::vector<float>(frames, level)}; }

// Sample i holds i / 8192 (exact in float), so a read position shows in the
// output as a value.
Sound ramp(int frames = 8192) {
    Sound s{std::vector<float>(frames), std::vector<float>(frames)};
    for (int i = 0; i < frames; ++i) s.l[i] = s.r[i] = static_cast<float>(i) / 8192.0f;
    return s;
}

PlayEvent hit(const Sound& s, double beat, float preSec = 0.0f, int track = 0) {
    PlayEvent e;
    e.beat = beat;
    e.preSec = preSec;
    e.offsetSec = -preSec;
    e.left = s.l.data();
    e.right = s.r.data();
    e.frames = s.frames();
    e.rate = kRate;
    e.gainL = e.gainR = 1.0f;
    e.track = track;
    return e;
}

PlayEvent withNote(PlayEvent e, int note) {
    e.outNote = static_cast<uint8_t>(note);
    e.outVel = 100;
    return e;
}

struct Midi {
    int64_t frame;
    uint8_t status, d1, d2;
};

// One player with its hand-over, a snapshot to fill, and a host that moves on
// by each block: the steady clock by the block's duration and, while the host
// transport runs, its position by the block's beats.
struct Rig {
    SnapshotExchange ex;
    Player player;
    Snapshot snap;
    HostBlock host;
    double now = 1000.0;
    std::vector<float> L, R;
    std::vector<Midi> midi;
    int64_t done = 0;

    explicit Rig(int maxBlock = 512, DiagRing* diag = nullptr) : player(ex, diag) {
        player.reset(kRate, maxBlock);
        snap.bpm = 120.0f;
        snap.loopBeats = 2.0;
        ex.now.store(&snap);
    }
    void add(const PlayEvent& e) {
        snap.events.push_back(e);
        std::stable_sort(snap.events.begin(), snap.events.end(),
                         [](const PlayEvent& a, const PlayEvent& b) { return a.beat < b.beat; });
        markEventSpan(snap);  // the player then looks only at the events that can start
    }
    void hostAt(double ppq, double tempo = 120.0) {
        host.running = true;
        host.ppq = ppq;
        host.tempo = tempo;
    }
    // A host MIDI message at frame `offset` of the coming block.
    void midiIn(uint8_t status, uint8_t d1, uint8_t d2, int offset) {
        MidiMsg m;
        m.offset = offset;
        m.status = status;
        m.data1 = d1;
        m.data2 = d2;
        player.processMidiMsg(m);
    }
    void block(int n) {
        std::vector<float> l(static_cast<size_t>(std::max(n, 0)), 7.0f), r(l);
        host.now = now;
        player.processBlock(l.data(), r.data(), n, host);
        L.insert(L.end(), l.begin(), l.end());
        R.insert(R.end(), r.begin(), r.end());
        for (int i = 0; i < player.midiOutCount(); ++i) {
            const MidiOutMsg& m = player.midiOut()[i];
            // A host takes only offsets inside the block, in time order.
            EXPECT_TRUE(m.offset >= 0 && m.offset < std::max(n, 1)) << "offset " << m.offset << " of " << n;
            if (i > 0) {
                EXPECT_LE(player.midiOut()[i - 1].offset, m.offset);
            }
            midi.push_back({done + m.offset, m.status, m.data1, m.data2});
        }
        if (n > 0) {
            done += n;
            now += n / kRate;
            if (host.running) host.ppq += n * host.tempo / 60.0 / kRate;
        }
    }
    void run(int64_t frames, int blockSize) {
        while (frames > 0) {
            const int n = static_cast<int>(std::min<int64_t>(frames, blockSize));
            block(n);
            frames -= n;
        }
    }
    std::vector<Midi> with(uint8_t status) const {
        std::vector<Midi> out;
        for (const Midi& m : midi)
            if (m.status == status) out.push_back(m);
        return out;
    }
    int64_t firstSound() const {
        for (size_t i = 0; i < L.size(); ++i)
            if (L[i] != 0.0f) return static_cast<int64_t>(i);
        return -1;
    }
};

// ---------------------------------------------------------------------------

// A kick with a 4 ms lead-in on the loop's beat 0 at 120 BPM: its sound begins
// 192 frames before the loop start, its note on the start's very frame, and
// the note-off 60 ms after.
TEST(Player, LeadInBeginsBeforeTheBeatAndTheNoteFallsOnIt) {
    struct Case {
        const char* name;
        bool host;           // the host's transport, else the own one
        int64_t loopStart;   // frame of a later loop start the test looks at
    };
    for (const Case& c : {Case{"host transport from beat 1.5", true, 12000}, Case{"own transport", false, 48000}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const Sound s = dc(4800, 0.5f);
        rig.add(withNote(hit(s, 0.0, 0.004f), 36));
        if (c.host)
            rig.hostAt(1.5);
        else
            rig.player.playing = true;
        rig.run(c.loopStart + 4096, 512);

        EXPECT_EQ(rig.L[c.loopStart - 193], 0.0f);
        EXPECT_EQ(rig.L[c.loopStart - 192], 0.5f);
        std::vector<int64_t> ons, offs;
        for (const Midi& m : rig.with(0x90)) ons.push_back(m.frame);
        for (const Midi& m : rig.with(0x80)) offs.push_back(m.frame);
        ASSERT_FALSE(ons.empty());
        EXPECT_EQ(ons.back(), c.loopStart);
        ASSERT_FALSE(offs.empty());
        EXPECT_EQ(offs.back(), c.loopStart + 2880);
        EXPECT_EQ(rig.with(0x90).back().d1, 36);
    }
}

// A block that jumps into a hit's lead-in (a start of the own transport, a
// host locate) starts that hit partway, with its note on the transient; the
// blocks after it continue the same voice and never start it again.
TEST(Player, JumpIntoLeadInStartsPartwayOnce) {
    struct Case {
        const char* name;
        bool host;
        double ppq;     // host position of the first block
        int startPos;   // read position of the sound at the block's first frame
        int noteFrame;
    };
    const Case cases[] = {
        {"own transport starts at beat 0", false, 0.0, 192, 0},
        {"host locates 4 ms before beat 2", true, 1.996, 96, 96},
        {"host locates 1 ms before beat 2", true, 1.999, 168, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        const Sound s = ramp();
        rig.add(withNote(hit(s, 0.0, 0.004f), 40));
        if (c.host)
            rig.hostAt(c.ppq);
        else
            rig.player.playing = true;
        rig.run(2048, 512);

        for (int j = 0; j < 2048; ++j) ASSERT_NEAR(rig.L[j], s.l[c.startPos + j], 1e-6) << "frame " << j;
        const std::vector<Midi> ons = rig.with(0x90);
        ASSERT_EQ(ons.size(), 1u);
        EXPECT_EQ(ons[0].frame, c.noteFrame);
    }
}

// The same loop played in blocks of 1, 63, 64, 512 and 4096 frames gives the
// same audio, bit for bit, and the same notes on the same frames: continuous
// play starts every hit exactly once, and a lead-in that crosses a block edge
// moves neither the hat choke nor the note. Chokes, mono groups, reverb,
// ZORVA, the pump, a part's ducking and Volume included. At 120 BPM every key
// lies exactly on a frame, where a clock that rounds differently per block
// size would move it; at 126.3 BPM none does.
TEST(Player, BlockSizeDoesNotChangeTheOutput) {
    const Sound kick = ramp(6000);
    const Sound open = dc(30000, 0.2f);
    const Sound closed = dc(3000, 0.3f);
    const Sound ride = ramp(20000);
    auto render = [&](float bpm, int blockSize, std::vector<int64_t>& notes) {
        auto rig = std::make_unique<Rig>();
        rig->snap.bpm = bpm;
        rig->snap.zorvaOn = true;
        rig->player.zorvaAmount = 60.0;
        rig->snap.chokeFade = 0.005;
        const float pre = 0.00390625f;  // 187.5 frames
        for (double b : {0.0, 1.0}) rig->add(withNote(hit(kick, b, pre, 0), 36));
        PlayEvent o = withNote(hit(open, 0.5, 0.0f, 1), 46);
        o.choke = 1;
        o.reverb = 0.4f;
        rig->add(o);
        PlayEvent cl = withNote(hit(closed, 0.75, pre, 2), 42);
        cl.choke = 2;
        rig->add(cl);
        for (int k = 0; k < 8; ++k) {
            PlayEvent r = withNote(hit(ride, 0.25 * k + 0.1, 0.0f, 3), 51);
            r.mono = 3;
            r.rate = kRate * 0.9;  // pitched down: read positions between frames
            r.reverb = 0.3f;
            rig->add(r);
        }
        // The gain stages as well: the pump on the kicks, the open hat's part
        // ducked to its own keys, Volume below unity.
        rig->snap.pumpPct = 60;
        rig->snap.kickBeats = {0.0, 1.0};
        rig->snap.anyProc = true;
        ProcSlot& slot = rig->snap.procSlots[1];
        slot.active = true;
        slot.keys = {0.625, 1.625};
        slot.depth = 0.6f;
        rig->player.volumeDb = -3.0;
        rig->player.playing = true;
        rig->run(3 * 48000 - 1000, blockSize);
        notes.clear();
        for (const Midi& m : rig->midi) notes.push_back(m.status == 0x90 ? m.frame : -m.frame);
        return std::move(rig->L);
    };
    for (const float bpm : {120.0f, 126.3f}) {
        SCOPED_TRACE(bpm);
        std::vector<int64_t> refNotes;  // note-on frames, note-off frames negated
        const std::vector<float> ref = render(bpm, 512, refNotes);
        if (bpm == 120.0f) {
            EXPECT_EQ(std::count_if(refNotes.begin(), refNotes.end(), [](int64_t f) { return f >= 0; }), 3 * 12);
        }
        for (int blockSize : {1, 63, 64, 4096}) {
            SCOPED_TRACE(blockSize);
            std::vector<int64_t> notes;
            const std::vector<float> out = render(bpm, blockSize, notes);
            ASSERT_EQ(out.size(), ref.size());
            float worst = 0.0f;
            size_t at = 0;
            for (size_t i = 0; i < out.size(); ++i)
                if (std::fabs(out[i] - ref[i]) > worst) worst = std::fabs(out[i] - ref[i]), at = i;
            EXPECT_EQ(worst, 0.0f) << "at frame " << at;
            EXPECT_EQ(notes, refNotes);
        }
    }
}

// The own transport's beat at a frame is the same whatever blocks led there:
// after 17 s at 111 BPM (a tempo whose beats per frame no binary fraction
// holds), blocks of 1 and of 4096 frames read the same clock to the bit. A
// clock that adds each block's beats to a running sum rounds once per block
// and drifts apart, and a pump key on the edge of two frames then ducks one
// frame early or late.
TEST(Player, OwnClockDoesNotDependOnTheBlocks) {
    const Sound s = dc(100, 0.5f);
    auto clockAfter = [&](int blockSize) {
        Rig rig;
        rig.snap.bpm = 111.0f;
        rig.add(hit(s, 0.0, 0.0f));
        rig.player.playing = true;
        rig.run(200 * 4096, blockSize);
        rig.block(1);
        AudioClock clk;
        EXPECT_TRUE(rig.player.readClock(clk));
        return clk.ppq;
    };
    const double want = clockAfter(4096);
    EXPECT_NEAR(want, 200.0 * 4096 * 111.0 / 60.0 / kRate, 1e-9);
    EXPECT_EQ(clockAfter(1), want);
    EXPECT_EQ(clockAfter(63), want);
}

// With all 96 voices busy, a new hit takes over the voice that has played the
// largest share of its sound, whichever slot it sits in.
TEST(Player, NinetySeventhVoiceStealsTheFurthestThrough) {
    struct Case {
        const char* name;
        int victim;
        bool byLength;  // all start together, the victim is the shortest; else all equal, the victim started first
    };
    for (const Case& c : {Case{"shortest sound", 40, true}, Case{"earliest start", 70, false}}) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.snap.loopBeats = 8.0;
        std::vector<Sound> sounds;
        sounds.reserve(97);
        for (int k = 0; k < 97; ++k) sounds.push_back(dc(c.byLength ? 30000 + (k == c.victim ? 0 : 100 + k) : 30000, 0.001f));
        for (int k = 0; k < 96; ++k) {
            const double beat = c.byLength || k == c.victim ? 0.0 : 0.001 * (k + 1);
            rig.add(hit(sounds[k], beat, 0.0f, k));
        }
        rig.add(hit(sounds[96], 0.25, 0.0f, 96));  // frame 6000
        rig.player.playing = true;
        rig.run(6144, 512);

        std::vector<int> tracks;
        for (const Voice& v : rig.player.voices())
            if (v.active) tracks.push_back(v.track);
        std::sort(tracks.begin(), tracks.end());
        std::vector<int> expected;
        for (int k = 0; k <= 96; ++k)
            if (k != c.victim) expected.push_back(k);
        EXPECT_EQ(tracks, expected);
    }
}

// A ride keeps three voices: a fourth hit fades the oldest over 80 ms, a fifth
// the next oldest. Levels 1, 2, 4, 8, 16 (x 0.01) tell the voices apart.
TEST(Player, RideFourthHitFadesTheOldestOverEightyMs) {
    Rig rig;
    rig.snap.loopBeats = 8.0;
    std::vector<Sound> sounds;
    for (int k = 0; k < 5; ++k) sounds.push_back(dc(96000, 0.01f * static_cast<float>(1 << k)));
    for (int k = 0; k < 5; ++k) {
        PlayEvent e = hit(sounds[k], 0.25 * k, 0.0f, 8);  // every 6000 frames
        e.mono = 3;
        rig.add(e);
    }
    rig.player.playing = true;
    rig.run(40000, 512);

    EXPECT_NEAR(rig.L[17999], 0.07f, 1e-6);
    EXPECT_NEAR(rig.L[18000 + 1920], 0.14f + 0.005f, 1e-6);  // the oldest at half gain
    EXPECT_NEAR(rig.L[18000 + 3840], 0.14f, 1e-6);
    EXPECT_NEAR(rig.L[24000 + 3840], 0.28f, 1e-6);           // then the second oldest
}

// Hat choke: a closed hat later in the same block (or in a later block) cuts
// the open hat over the loop's choke fade; an open hat that starts after the
// block's last closed hat rings on.
TEST(Player, ClosedHatChokesOpenHat) {
    struct Case {
        const char* name;
        double fade;
        int open, closed;  // start frames
        int chokeAt;       // -1: not choked
    };
    const Case cases[] = {
        {"rules 4: 10 ms", 0.01, 100, 300, 300},
        {"rules 5: 5 ms", 0.005, 100, 300, 300},
        {"open hat after the closed hat", 0.01, 400, 300, -1},
        {"open hat from an earlier block", 0.005, 100, 700, 700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.snap.loopBeats = 8.0;
        rig.snap.chokeFade = c.fade;
        const Sound openS = dc(20000, 0.25f), closedS = dc(20000, 0.5f);
        PlayEvent o = hit(openS, c.open / kFramesPerBeat);
        o.choke = 1;
        PlayEvent cl = hit(closedS, c.closed / kFramesPerBeat);
        cl.choke = 2;
        rig.add(o);
        rig.add(cl);
        rig.player.playing = true;
        rig.run(4096, 512);

        const int fadeFrames = static_cast<int>(std::lround(kRate * c.fade));
        const int both = std::max(c.open, c.closed);
        if (c.chokeAt < 0) {
            EXPECT_NEAR(rig.L[both + 2000], 0.75f, 1e-6);
        } else {
            EXPECT_NEAR(rig.L[c.chokeAt - 1], 0.25f, 1e-6);
            EXPECT_NEAR(rig.L[c.chokeAt + fadeFrames / 2], 0.5f + 0.125f, 1e-6);
            EXPECT_NEAR(rig.L[c.chokeAt + fadeFrames], 0.5f, 1e-6);
            EXPECT_NEAR(rig.L[c.chokeAt + 2000], 0.5f, 1e-6);
        }
    }
}

// A host that stops calling for longer than the limit: the loop's voices are
// cut and their notes ended at once (nothing of the loop sounds), an audition
// plays on. A shorter pause changes nothing.
TEST(Player, StallCutsLoopVoicesAndSendsNoteOffs) {
    struct Case {
        double gap;
        bool cut;
    };
    for (const Case& c : {Case{1.0, true}, Case{0.4, false}}) {
        SCOPED_TRACE(c.gap);
        Rig rig;
        rig.snap.loopBeats = 8.0;
        const Sound loopS = dc(48000, 0.5f), aud = dc(96000, 0.25f);
        rig.add(withNote(hit(loopS, 0.0), 38));
        rig.hostAt(0.0);
        rig.player.requestAudition(aud.l.data(), aud.r.data(), aud.frames(), kRate, 1.0f);
        EXPECT_FALSE(rig.player.voicesSounding());
        rig.block(512);
        EXPECT_TRUE(rig.player.auditionPlaying());
        EXPECT_TRUE(rig.player.voicesSounding());
        EXPECT_NEAR(rig.L[100], 0.5f * 0.18f + 0.25f, 1e-6);  // the loop under an audition
        rig.now += c.gap;
        rig.run(4096, 512);

        const std::vector<Midi> offs = rig.with(0x80);
        ASSERT_EQ(offs.size(), 1u);
        EXPECT_EQ(offs[0].d1, 38);
        EXPECT_EQ(offs[0].frame, c.cut ? 512 : 2880);
        EXPECT_NEAR(rig.L[600], c.cut ? 0.25f : 0.5f * 0.18f + 0.25f, 1e-6);
        EXPECT_TRUE(rig.player.auditionPlaying());
        EXPECT_EQ(rig.player.voicesSounding(), !c.cut) << "an audition is not the loop sounding";
    }
}

// The standalone application follows no host: play mode 0 plays the own
// transport from beat 0 and sends no MIDI; the plug-in with the same host
// follows the host's position and sends the notes.
TEST(Player, StandaloneIgnoresHostTransportAndSendsNoMidi) {
    struct Case {
        bool standalone;
        int64_t firstSound;
        size_t notes;
    };
    for (const Case& c : {Case{true, 0, 0u}, Case{false, 12000, 1u}}) {
        SCOPED_TRACE(c.standalone);
        Rig rig;
        const Sound s = dc(1000, 0.5f);
        rig.add(withNote(hit(s, 0.0), 36));
        rig.host.standalone = c.standalone;
        rig.hostAt(1.5);
        rig.player.playing = true;
        rig.run(24000, 512);

        EXPECT_EQ(rig.firstSound(), c.firstSound);
        EXPECT_EQ(rig.with(0x90).size(), c.notes);
        EXPECT_EQ(rig.player.hostPlaying(), !c.standalone);
        EXPECT_EQ(rig.player.hostTempo(), c.standalone ? 0.0 : 120.0);
    }
}

// Whatever the host claims, the player neither crashes nor outputs anything
// that is not a finite, bounded sample; odd block sizes included.
TEST(Player, BadHostInputGivesFiniteOutput) {
    struct Case {
        const char* name;
        double tempo;
        double ppq;
        double ppqStep;  // added to the position after every block (instead of the block's beats)
    };
    const Case cases[] = {
        {"tempo 0", 0.0, 0.0, 0.0},
        {"negative tempo", -120.0, 0.0, 0.1},
        {"NaN tempo", kNaN, 0.0, 0.1},
        {"infinite tempo", kInf, 0.0, 0.1},
        {"huge tempo", 1.0e12, 0.0, 0.1},
        {"NaN position", 120.0, kNaN, 0.0},
        {"huge position", 120.0, 1.0e300, 0.0},
        {"position jumps back every block", 120.0, 3.0, -0.37},
    };
    const Sound s = ramp(4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(512);
        rig.snap.zorvaOn = true;
        rig.player.zorvaAmount = 100.0;
        for (int k = 0; k < 8; ++k) {
            PlayEvent e = hit(s, 0.25 * k, 0.004f, k);
            e.reverb = 1.0f;
            e.choke = static_cast<uint8_t>(k % 3);
            e.mono = k % 2 ? 3 : 0;
            rig.add(withNote(e, 36 + k));
        }
        rig.player.playing = true;
        rig.host.running = true;
        rig.host.tempo = c.tempo;
        double ppq = c.ppq;
        for (int n : {512, 0, 1, 8192, 64, 8192, 63, 512, 1, 4096}) {
            rig.host.ppq = ppq;
            const bool wasRunning = rig.host.running;
            rig.host.running = false;  // the rig must not move the position itself
            rig.block(n);
            rig.host.running = wasRunning;
            ppq += c.ppqStep;
        }
        float peak = 0.0f;
        for (size_t i = 0; i < rig.L.size(); ++i) {
            ASSERT_TRUE(std::isfinite(rig.L[i]) && std::isfinite(rig.R[i])) << "frame " << i;
            peak = std::max({peak, std::fabs(rig.L[i]), std::fabs(rig.R[i])});
        }
        EXPECT_LT(peak, 100.0f);
        EXPECT_TRUE(std::isfinite(rig.player.hostTempo()));
    }
}

// A zero-frame block with no buffers at all only does the bookkeeping.
TEST(Player, EmptyBlockTouchesNoBuffer) {
    Rig rig;
    const Sound s = ramp();
    rig.add(hit(s, 0.0));
    rig.player.playing = true;
    rig.player.processBlock(nullptr, nullptr, 0, rig.host);
    rig.player.processBlock(nullptr, nullptr, -5, rig.host);
    EXPECT_EQ(rig.ex.framesDone.load(), 0u);
    EXPECT_EQ(rig.ex.insideBlock.load(), 0);
}

// The audio clock that tap input reads: the host's position, beats per
// second and the steps per bar of its time signature (0 when it has no whole
// number of sixteenths between 2 and 32).
TEST(Player, AudioClockCarriesHostPositionAndBar) {
    struct Case {
        int num, den, steps;
    };
    const Case cases[] = {{4, 4, 16}, {3, 4, 12}, {6, 8, 12}, {7, 16, 7}, {5, 2, 0}, {1, 2, 0}, {1, 16, 0}, {9, 4, 0}, {3, 8, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.num) + "/" + std::to_string(c.den));
        Rig rig;
        rig.hostAt(5.25, 90.0);
        rig.host.sigNum = c.num;
        rig.host.sigDen = c.den;
        rig.block(256);
        AudioClock clk;
        ASSERT_TRUE(rig.player.readClock(clk));
        EXPECT_EQ(clk.ppq, 5.25);
        EXPECT_EQ(clk.beatsPerSec, 1.5);
        EXPECT_EQ(clk.time, 1000.0);
        EXPECT_EQ(clk.stepsPerBar, c.steps);
    }
    Rig stopped;
    stopped.block(256);
    AudioClock clk;
    ASSERT_TRUE(stopped.player.readClock(clk));
    EXPECT_TRUE(std::isnan(clk.ppq));
}

// Taps are timed within their block on the audio clock; the ring keeps the
// first 256 unread taps and drops the rest until the main thread reads.
TEST(Player, TapsAreTimedAndTheRingDropsSurplus) {
    Rig rig;
    rig.hostAt(4.0);  // 2 beats per second
    ASSERT_TRUE(rig.player.queueTap(0, 0));
    ASSERT_TRUE(rig.player.queueTap(2, 480));  // 10 ms in
    EXPECT_FALSE(rig.player.queueTap(3, 0));
    rig.block(512);
    Tap taps[8];
    ASSERT_EQ(rig.player.readTaps(taps, 8), 2);
    EXPECT_EQ(taps[0].lane, 0);
    EXPECT_DOUBLE_EQ(taps[0].beats, 4.0);
    EXPECT_DOUBLE_EQ(taps[0].seconds, 1000.0);
    EXPECT_EQ(taps[1].lane, 2);
    EXPECT_DOUBLE_EQ(taps[1].beats, 4.02);
    EXPECT_DOUBLE_EQ(taps[1].seconds, 1000.01);

    // Five blocks of 64 taps, nobody reading: 256 fit.
    for (int blk = 0; blk < 5; ++blk) {
        for (int i = 0; i < kMaxTapsPending; ++i) ASSERT_TRUE(rig.player.queueTap((blk * 64 + i) % 3, i));
        EXPECT_FALSE(rig.player.queueTap(0, 0));
        rig.block(512);
    }
    std::vector<Tap> got(400);
    ASSERT_EQ(rig.player.readTaps(got.data(), 400), 256);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(got[i].lane, i % 3);
    ASSERT_TRUE(rig.player.queueTap(1, 0));
    rig.block(512);
    ASSERT_EQ(rig.player.readTaps(got.data(), 400), 1);
}

// While blocks run on another thread, the main thread only ever sees whole
// clock records and whole taps, in the order they were made. Block k claims
// position k, tempo 60 k (k beats per second) at time 1000 + k and taps lane
// k mod 3, so any mix of two blocks' values shows.
TEST(Player, ClockAndTapsCrossThreadsWhole) {
    Rig rig;
    constexpr int kBlocks = 200000;
    std::atomic<bool> done{false}, stop{false};
    // Empty blocks: the audio thread does little but rewrite the clock, so
    // the two threads meet often.
    std::thread audio([&] {
        HostBlock h;
        h.running = true;
        for (int k = 1; k <= kBlocks && !stop; ++k) {
            h.ppq = k;
            h.tempo = 60.0 * k;
            h.now = 1000.0 + k;
            rig.player.queueTap(k % 3, 0);
            rig.player.processBlock(nullptr, nullptr, 0, h);
        }
        done = true;
    });
    int clocks = 0, taps = 0;
    std::string bad;
    double lastTap = 0.0;
    std::vector<Tap> got(64);
    for (bool finished = false; !finished && bad.empty();) {
        finished = done.load();
        AudioClock c;
        if (rig.player.readClock(c) && std::isfinite(c.ppq)) {
            ++clocks;
            if (c.beatsPerSec != c.ppq || c.time != 1000.0 + c.ppq)
                bad = "clock " + std::to_string(c.ppq) + " " + std::to_string(c.beatsPerSec) + " " +
                      std::to_string(c.time);
        }
        const int count = rig.player.readTaps(got.data(), 64);
        for (int i = 0; i < count && bad.empty(); ++i) {
            const Tap& t = got[static_cast<size_t>(i)];
            ++taps;
            if (!(t.beats > lastTap) || t.lane != static_cast<int>(t.beats) % 3 || t.seconds != 1000.0 + t.beats)
                bad = "tap " + std::to_string(t.lane) + " " + std::to_string(t.beats) + " after " + std::to_string(lastTap);
            lastTap = t.beats;
        }
    }
    stop = true;
    audio.join();
    EXPECT_EQ(bad, "");
    EXPECT_GT(clocks, 0);
    EXPECT_GT(taps, 0);
}

// In play mode 1 a host note plays its part's sound from the transient at the
// note's frame, scaled by the velocity curve, without MIDI out; the
// standalone application ignores host notes.
TEST(Player, HostNotesPlayTheirSoundsInDawNotesMode) {
    for (bool standalone : {false, true}) {
        SCOPED_TRACE(standalone);
        Rig rig;
        const Sound s = ramp();
        PlayEvent rec = hit(s, 0.0, 0.004f, 3);
        rig.snap.noteSounds[38] = rec;
        rig.host.standalone = standalone;
        rig.player.playMode = PlayMode::DawNotes;
        ASSERT_TRUE(rig.player.queueHostNote(38, 127, 100));
        rig.block(512);
        if (standalone) {
            EXPECT_EQ(rig.firstSound(), -1);
            continue;
        }
        EXPECT_EQ(rig.L[99], 0.0f);
        for (int j = 100; j < 512; ++j) ASSERT_NEAR(rig.L[j], s.l[192 + j - 100], 1e-6);
        EXPECT_EQ(rig.player.lastHostNote(), 38);
        EXPECT_TRUE(rig.midi.empty());
        // The queue is emptied by the block: nothing starts again.
        rig.block(512);
        EXPECT_NEAR(rig.L[512 + 100], s.l[192 + 512], 1e-6);
    }
}

// A reset while the main thread holds the audio thread out: the block stays
// silent and does not count; after the reset every voice is gone, the epoch
// has moved on and the own transport starts again from beat 0.
TEST(Player, ResetSilencesAndAdvancesTheEpoch) {
    Rig rig;
    const Sound s = dc(48000, 0.5f);
    rig.add(hit(s, 0.0));
    rig.player.playing = true;
    rig.block(512);
    EXPECT_EQ(rig.ex.framesDone.load(), 512u);
    const uint32_t epoch = rig.ex.resetEpoch.load();

    rig.ex.resetPending = 1;
    rig.block(512);
    for (int j = 512; j < 1024; ++j) ASSERT_EQ(rig.L[j], 0.0f);
    EXPECT_EQ(rig.ex.framesDone.load(), 512u);
    EXPECT_EQ(rig.ex.insideBlock.load(), 0);

    rig.player.reset(kRate, 8192);
    rig.ex.resetPending = 0;
    EXPECT_EQ(rig.ex.resetEpoch.load(), epoch + 1);
    EXPECT_EQ(rig.player.bufferFrames(), 8192);
    for (const Voice& v : rig.player.voices()) EXPECT_FALSE(v.active);
    rig.player.playing = false;
    rig.block(512);
    EXPECT_EQ(rig.player.playhead(), -1.0);
}

// ---------------------------------------------------------------------------
// Gain stages, host MIDI, the note gate, meters and diagnostics

PlayEvent onLeft(PlayEvent e) {
    e.gainR = 0.0f;
    return e;
}

PlayEvent onRight(PlayEvent e) {
    e.gainL = 0.0f;
    return e;
}

int activeVoices(const Player& p) {
    int n = 0;
    for (const Voice& v : p.voices()) n += v.active ? 1 : 0;
    return n;
}

// "Output" switched off by the host at frame 100 of a 512-frame block: the
// block sounds as it would have up to frame 100, then falls to silence over
// 5 ms (240 frames). Nothing at or after frame 100 starts or sends its note,
// the sounding voice ends once the fade is through, its note-off goes out
// when MIDI out stops, and the reverb is cleared: switching on again later
// brings back no tail of what played before.
TEST(Player, OutputOffMidBlockFadesThenStopsVoicesNotesAndReverb) {
    const Sound s = dc(96000, 0.5f);
    auto make = [&](bool later) {
        auto rig = std::make_unique<Rig>();
        rig->snap.loopBeats = 8.0;
        PlayEvent first = withNote(hit(s, 50 / kFramesPerBeat), 36);
        first.reverb = 0.5f;
        rig->add(first);
        if (later)
            for (int f : {200, 400, 600}) rig->add(withNote(hit(s, f / kFramesPerBeat, 0.0f, 1), 38));
        rig->hostAt(0.0);
        return rig;
    };
    auto ref = make(false);  // the first hit alone, the switch left on
    ref->run(2048, 512);

    auto rig = make(true);
    rig->player.output = 0.0;
    rig->player.outputChanged(true, 100);
    rig->block(512);
    EXPECT_EQ(activeVoices(rig->player), 0);
    rig->block(512);
    rig->player.output = 1.0;
    rig->player.outputChanged(false, 0);
    rig->run(1024, 512);

    for (int j = 0; j < 100; ++j) ASSERT_EQ(rig->L[j], ref->L[j]) << "frame " << j;
    for (int j = 100; j < 339; ++j)
        ASSERT_NEAR(rig->L[j], ref->L[j] * static_cast<float>(339 - j) / 240.0f, 1e-6) << "frame " << j;
    for (int j = 339; j < 2048; ++j) ASSERT_EQ(rig->L[j], 0.0f) << "frame " << j;
    // What the switch cut: the voice and its reverb still sound in the
    // reference.
    EXPECT_GT(std::fabs(ref->L[1500] - 0.5f), 1e-4f);

    const std::vector<Midi> ons = rig->with(0x90), offs = rig->with(0x80);
    ASSERT_EQ(ons.size(), 1u);
    EXPECT_EQ(ons[0].frame, 50);
    EXPECT_EQ(ons[0].d1, 36);
    ASSERT_EQ(offs.size(), 1u);
    EXPECT_EQ(offs[0].frame, 512);

    rig->host.bypass = true;
    rig->block(64);
    EXPECT_TRUE(rig->player.hostBypass());
}

// Volume is applied once: on the ZORVA bus while ZORVA is in use, on each
// voice (and the reverb's wet signal) while it is bypassed. ZORVA turned down
// to 0 keeps running until its tail is out (a quarter second, here the first
// 12288 frames) with its mix at dry, so its bus passes the mix unchanged;
// after that it is bypassed. Throughout, and past the switch of routing with
// a reverb tail ringing across it, the output must equal that of a run with
// ZORVA off, also while Volume moves.
TEST(Player, VolumeAppliedOnceWhetherZorvaRunsOrNot) {
    struct Case {
        const char* name;
        float reverb;
        std::vector<double> volumeDb;  // block by block, repeated
    };
    const Case cases[] = {
        {"steady -6 dB with reverb", 0.4f, {-6.0}},
        {"Volume moving every block", 0.0f, {-6.0, 0.0, -20.0, 3.0, -60.0, -1.5}},
    };
    const Sound s = ramp();
    auto render = [&](const Case& c, bool zorva) {
        auto rig = std::make_unique<Rig>();
        rig->snap.zorvaOn = zorva;
        // Turning the amount down from above 0 starts the tail.
        rig->player.zorvaAmount = zorva ? 100.0 : 0.0;
        rig->player.reset(kRate, 512);
        rig->player.zorvaAmount = 0.0;
        for (int k = 0; k < 6; ++k) {
            PlayEvent e = hit(s, 0.15 * k, 0.0f, k);
            e.reverb = c.reverb;
            rig->add(e);
        }
        rig->player.playing = true;
        for (int blk = 0; blk < 40; ++blk) {
            rig->player.volumeDb = c.volumeDb[static_cast<size_t>(blk) % c.volumeDb.size()];
            rig->block(512);
        }
        return rig;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto on = render(c, true), off = render(c, false);
        ASSERT_EQ(on->L.size(), off->L.size());
        float worst = 0.0f, peak = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < on->L.size(); ++i) {
            const float d = std::max(std::fabs(on->L[i] - off->L[i]), std::fabs(on->R[i] - off->R[i]));
            if (d > worst) worst = d, at = i;
            peak = std::max(peak, std::fabs(off->L[i]));
        }
        EXPECT_LE(worst, 1e-6f) << "at frame " << at;
        EXPECT_GT(peak, 0.3f);
    }
    // And once is once: -6 dB is the 0 dB output scaled, the reverb's share
    // included, on either routing.
    const float g = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    for (bool zorva : {true, false}) {
        SCOPED_TRACE(zorva ? "ZORVA running" : "ZORVA off");
        const auto low = render(cases[0], zorva);
        const auto unity = render({"0 dB", cases[0].reverb, {0.0}}, zorva);
        float worst = 0.0f;
        size_t at = 0;
        for (size_t i = 0; i < low->L.size(); ++i)
            if (std::fabs(low->L[i] - g * unity->L[i]) > worst) worst = std::fabs(low->L[i] - g * unity->L[i]), at = i;
        EXPECT_LE(worst, 1e-6f) << "at frame " << at;
    }
}

// The global pump follows the loop's kicks on the block's clock (own or
// host) and dips only the hits marked `ducked`; an unmarked hit sounding at
// the same time keeps its full level.
TEST(Player, PumpDucksOnlyDuckedHits) {
    struct Case {
        const char* name;
        bool host;
        double ppq;  // beat of frame 0
        int blockSize;
    };
    const Case cases[] = {
        {"own transport, blocks of 512", false, 0.0, 512},
        {"host transport from beat 1.5, blocks of 100", true, 1.5, 100},
    };
    // Between two frames: a key on a frame would leave its frame to the last
    // bit of the clock's rounding.
    const double keys[] = {0.01001, 1.01001};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.snap.pumpPct = 60;
        rig.snap.kickBeats = {keys[0], keys[1]};
        const Sound s = dc(96000, 0.5f);
        PlayEvent ducked = onLeft(hit(s, 0.0, 0.0f, 1));
        ducked.ducked = true;
        rig.add(ducked);
        rig.add(onRight(hit(s, 0.0, 0.0f, 2)));
        if (c.host)
            rig.hostAt(c.ppq);
        else
            rig.player.playing = true;
        const int start = c.host ? 12000 : 0;  // where the loop starts again
        rig.run(start + 48000, c.blockSize);

        float lowest = 1.0f;
        for (int j = start; j < start + 48000; ++j) {
            const double beat = c.ppq + j / kFramesPerBeat;
            ASSERT_NEAR(rig.L[j], 0.5f * duckAt(beat, keys, 2, 2.0, 0.5, 60, 0.125), 1e-6) << "frame " << j;
            ASSERT_EQ(rig.R[j], 0.5f) << "frame " << j;
            lowest = std::min(lowest, rig.L[j]);
        }
        EXPECT_LT(lowest, 0.3f);
    }
}

// A part with its own ducking follows its keys on the loop's clock, any part
// index 0..31; a part without processing sounding at the same time keeps its
// level, and the gains after each block are published.
TEST(Player, PartDuckingFollowsItsKeysOnTheLoopClock) {
    struct Case {
        const char* name;
        int part, other;
        bool host;
        double ppq;  // host position of frame 0
        int blockSize;
    };
    const Case cases[] = {
        {"part 0, own transport, blocks of 512", 0, 1, false, 0.0, 512},
        {"part 31, host transport, blocks of 64", 31, 30, true, 0.0, 64},
        {"part 17, host far past the loop's length, blocks of 100", 17, 16, true, 1006.5, 100},
    };
    const double keys[] = {0.0, 1.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.snap.anyProc = true;
        ProcSlot& slot = rig.snap.procSlots[static_cast<size_t>(c.part)];
        slot.active = true;
        slot.keys = {keys[0], keys[1]};
        slot.depth = 0.7f;
        slot.release = 0.45f;
        const Sound s = dc(96000, 0.5f);
        rig.add(onLeft(hit(s, 0.0, 0.0f, c.part)));
        rig.add(onRight(hit(s, 0.0, 0.0f, c.other)));
        if (c.host)
            rig.hostAt(c.ppq);
        else
            rig.player.playing = true;
        // Frames from the loop's next start on, short of its start after that,
        // where the hits sound again.
        const int start = static_cast<int>(std::lround((std::ceil(c.ppq / 2.0) * 2.0 - c.ppq) * kFramesPerBeat));
        rig.run(start + 48000, c.blockSize);

        // The first frames slew down from rest into the key's dip.
        float lowest = 1.0f;
        for (int j = start + 100; j < start + 47900; ++j) {
            const float g = procGain(keys, 2, 2.0, c.ppq + j / kFramesPerBeat, 0.7f, 0.45f, 0, 0.5, 0);
            ASSERT_NEAR(rig.L[j], 0.5f * g, 1e-6) << "frame " << j;
            ASSERT_EQ(rig.R[j], 0.5f) << "frame " << j;
            lowest = std::min(lowest, rig.L[j]);
        }
        EXPECT_LT(lowest, 0.25f);
        EXPECT_NEAR(rig.player.partDuck(c.part), procGain(keys, 2, 2.0, c.ppq + (start + 47999) / kFramesPerBeat,
                                                          0.7f, 0.45f, 0, 0.5, 0), 1e-6);
        EXPECT_EQ(rig.player.partDuck(c.other), 1.0f);
    }
}

// In play mode 1 a host note of a kick sound ducks the parts keyed to the
// kick from that note's frame on, timed by the host's tempo or, without one,
// the loop's; before the first kick the part sounds at full level.
TEST(Player, HostKickNotesDuckTheirPartsInDawNotesMode) {
    struct Case {
        const char* name;
        double hostTempo;
        double secondsPerBeat;
    };
    const Case cases[] = {
        {"host tempo 120", 120.0, 0.5},
        {"no host tempo: the loop's 90 BPM", 0.0, 60.0 / 90.0},
    };
    const Sound pad = dc(96000, 0.5f), kick = dc(2000, 0.25f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.snap.bpm = 90.0f;
        rig.host.tempo = c.hostTempo;
        rig.player.playMode = PlayMode::DawNotes;
        rig.snap.noteSounds[50] = onLeft(hit(pad, 0.0, 0.0f, 3));
        PlayEvent k = onRight(hit(kick, 0.0, 0.0f, 0));
        k.isKick = true;
        rig.snap.noteSounds[36] = k;
        rig.snap.anyProc = true;
        ProcSlot& slot = rig.snap.procSlots[3];
        slot.active = true;
        slot.keys = {0.0};
        slot.keyMode = 1;
        slot.depth = 0.8f;
        slot.release = 0.45f;

        rig.midiIn(0x90, 50, 127, 0);
        rig.run(3 * 512, 512);
        rig.midiIn(0x90, 36, 127, 100);
        rig.block(512);
        EXPECT_LT(rig.player.partDuck(3), 0.5f);
        EXPECT_EQ(rig.player.partDuck(0), 1.0f);
        rig.run(24000 - 4 * 512, 512);

        const int kickAt = 3 * 512 + 100;
        const float v = velCurve(127);
        EXPECT_EQ(rig.R[kickAt - 1], 0.0f);
        EXPECT_NEAR(rig.R[kickAt], 0.25f * v, 1e-6);
        for (int j = 0; j < kickAt; ++j) ASSERT_NEAR(rig.L[j], 0.5f * v, 1e-7) << "frame " << j;
        // After the slew into the dip the part follows the curve from the kick.
        float lowest = 1.0f;
        for (int j = kickAt + 50; j < 24000; ++j) {
            const double beats = (j - kickAt) / (kRate * c.secondsPerBeat);
            const float g = procGainSince(beats, 0.8f, 0.45f, 0, 0, c.secondsPerBeat);
            ASSERT_NEAR(rig.L[j], 0.5f * v * g, 1e-6) << "frame " << j;
            lowest = std::min(lowest, rig.L[j]);
        }
        EXPECT_LT(lowest, 0.3f * v);
    }
}

// Play mode 3 on a running host: hits start (and send their notes) only while
// a host note is held and sound only while it is, closing over the 3 ms ramp
// (144 frames) after the note-off. An older project plays ungated until its
// first note.
TEST(Player, GateModeSoundsOnlyWhileAHostNoteIsHeld) {
    struct Case {
        const char* name;
        bool legacy;
        float early;  // level of the hit at frame 0, before any note
    };
    const Case cases[] = {
        {"gated from the start", false, 0.0f},
        {"older project: ungated until its first note", true, 0.5f},
    };
    const Sound s = dc(96000, 0.5f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.snap.loopBeats = 8.0;
        for (int f : {0, 1000, 4000}) rig.add(withNote(hit(s, f / kFramesPerBeat, 0.0f, f / 1000), 36 + f / 1000));
        rig.player.playMode = PlayMode::GateByDawNotes;
        rig.player.legacyGate() = c.legacy;
        rig.hostAt(0.0);

        rig.block(512);
        rig.midiIn(0x90, 60, 100, 88);  // frame 600
        rig.block(512);
        EXPECT_TRUE(rig.player.heldAny());
        rig.run(3 * 512, 512);
        rig.midiIn(0x80, 60, 0, 440);  // frame 3000
        rig.run(6144 - 5 * 512, 512);

        for (int j = 0; j < 1000; ++j) ASSERT_EQ(rig.L[j], c.early) << "frame " << j;
        for (int j = 1000; j < 3000; ++j) ASSERT_EQ(rig.L[j], c.early + 0.5f) << "frame " << j;
        for (int j = 3000; j < 6144; ++j) {
            const float ramp = static_cast<float>(std::max(143 - (j - 3000), 0)) / 144.0f;
            ASSERT_NEAR(rig.L[j], (c.early + 0.5f) * ramp, 1e-6) << "frame " << j;
        }
        EXPECT_EQ(activeVoices(rig.player), 0);
        // A hit that may not start sends no note either.
        std::vector<int64_t> ons;
        for (const Midi& m : rig.with(0x90)) ons.push_back(m.frame);
        const std::vector<int64_t> expected = c.legacy ? std::vector<int64_t>{0, 1000} : std::vector<int64_t>{1000};
        EXPECT_EQ(ons, expected);
        EXPECT_FALSE(rig.player.heldAny());
        EXPECT_EQ(rig.player.noteOnCount(), 1);
        EXPECT_EQ(rig.player.lastNoteNumber(), 60);
        EXPECT_EQ(rig.player.legacyGateOpen().load(), c.legacy);
    }
}

// The meters take each block's peaks after Volume: a part's own, the
// output's. The reader lowers or takes them; the next block raises them again, but
// not the part meters once the output switch has faded out.
TEST(Player, MetersRiseWithTheBlockAndTheReaderLowersThem) {
    Rig rig;
    const Sound s = dc(48000, 0.5f);
    rig.add(hit(s, 0.0, 0.0f, 3));
    rig.player.volumeDb = -6.0;
    rig.player.playing = true;
    const float level = 0.5f * static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    rig.block(512);
    EXPECT_NEAR(rig.player.partPeak(3), level, 1e-6);
    EXPECT_NEAR(rig.player.masterPeak(), level, 1e-6);
    for (int i = 0; i < kProcSlots; ++i)
        if (i != 3) {
            EXPECT_EQ(rig.player.partPeak(i), 0.0f) << "part " << i;
        }

    rig.player.lowerPartPeak(3, 0.1f);
    rig.player.lowerPartPeak(3, 0.9f);  // never raises
    rig.player.lowerMasterPeak(0.0f);
    EXPECT_EQ(rig.player.partPeak(3), 0.1f);
    EXPECT_EQ(rig.player.masterPeak(), 0.0f);
    rig.block(512);
    EXPECT_NEAR(rig.player.partPeak(3), level, 1e-6);
    EXPECT_NEAR(rig.player.masterPeak(), level, 1e-6);
    // Taking a meter reads it and leaves it at 0; beyond the slots there is nothing to take.
    EXPECT_NEAR(rig.player.takePartPeak(3), level, 1e-6);
    EXPECT_EQ(rig.player.partPeak(3), 0.0f);
    EXPECT_EQ(rig.player.takePartPeak(kProcSlots), 0.0f);
    EXPECT_EQ(rig.player.takePartPeak(-1), 0.0f);
    rig.block(512);

    rig.player.lowerPartPeak(3, 0.0f);
    rig.player.lowerMasterPeak(0.0f);
    rig.player.output = 0.0;
    rig.block(512);  // fades out from the first frame
    EXPECT_EQ(rig.player.partPeak(3), 0.0f);
    EXPECT_NEAR(rig.player.masterPeak(), level * 239.0f / 240.0f, 1e-6);
}

// While diagnostics are recorded: a Block record whenever the host's way of
// calling changes (first block, a jump after a stall, a new block size), an
// Alive record about once a second, an Energy record per 100 ms, a Pause
// record for the stall and a Midi record per message. None while they are
// not, and recording does not change the audio.
TEST(Player, DiagnosticsRecordBlocksAliveEnergyPausesAndMidi) {
    struct Case {
        const char* name;
        bool on;
        int blocks, alive, energy, pauses, midi;
    };
    const Case cases[] = {
        {"recording", true, 3, 3, 15, 1, 3},
        {"not recording", false, 0, 0, 0, 0, 0},
    };
    const Sound s = dc(30000, 0.5f);
    auto play = [&](DiagRing* ring) {
        auto rig = std::make_unique<Rig>(512, ring);
        rig->add(withNote(hit(s, 0.0), 36));
        rig->hostAt(0.0);
        for (int blk = 0; blk < 150; ++blk) {  // 1.5 s in blocks of 10 ms
            if (blk == 5) {
                // Leaves no note held, so the host's state stays the same.
                rig->midiIn(0x90, 36, 100, 10);
                rig->midiIn(0x80, 36, 0, 20);
                rig->midiIn(0xB0, 7, 90, 30);
            }
            rig->block(480);
        }
        rig->now += 1.0;
        rig->block(480);
        rig->block(256);
        return rig;
    };
    const auto quiet = play(nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_unique<DiagRing>();
        ring->on = c.on;
        const auto rig = play(ring.get());
        EXPECT_EQ(rig->L, quiet->L);

        std::vector<DiagRec> recs;
        EXPECT_EQ(ring->drain([&](const DiagRec& r) { recs.push_back(r); }), 0u);
        auto count = [&](Diag kind) {
            return std::count_if(recs.begin(), recs.end(), [&](const DiagRec& r) { return r.kind == uint16_t(kind); });
        };
        EXPECT_EQ(count(Diag::Block), c.blocks);
        EXPECT_EQ(count(Diag::Alive), c.alive);
        EXPECT_EQ(count(Diag::Energy), c.energy);
        EXPECT_EQ(count(Diag::Pause), c.pauses);
        EXPECT_EQ(count(Diag::Midi), c.midi);
        if (!c.on) continue;

        std::vector<DiagRec> blocks, midi;
        for (const DiagRec& r : recs) {
            if (r.kind == uint16_t(Diag::Block)) blocks.push_back(r);
            if (r.kind == uint16_t(Diag::Midi)) midi.push_back(r);
            if (r.kind == uint16_t(Diag::Pause)) {
                EXPECT_NEAR(r.x, 1.01, 1e-6);
            }
            if (r.kind == uint16_t(Diag::Energy)) {
                EXPECT_EQ(r.a, 100);
            }
        }
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[0].a, 480);
        EXPECT_EQ(blocks[1].a, 480);
        EXPECT_EQ(blocks[1].b & 32, 32);  // the jump after the stall
        EXPECT_EQ(blocks[2].a, 256);
        ASSERT_EQ(midi.size(), 3u);
        EXPECT_EQ(midi[0].a, 0x90);
        EXPECT_EQ(midi[0].b, 36 + 256 * 100);
        EXPECT_EQ(midi[0].x, 10.0);
        EXPECT_EQ(midi[2].a, 0xB0);
    }
}

// Ten thousand MIDI messages before one block: every queue keeps what fits,
// the rest is dropped and counted, the block plays, and the next block's
// queues start empty.
TEST(Player, MidiFloodIsDroppedAndCounted) {
    struct Case {
        const char* name;
        PlayMode mode;
        bool listening;
        bool diag;
        uint32_t dropped;
        int taps;
    };
    constexpr int kFlood = 10000;
    const Case cases[] = {
        {"play mode 1: gate events and host notes", PlayMode::DawNotes, false, false,
         (kFlood - kMaxGateEvents) + (kFlood - kMaxHostNotes), 0},
        {"tap input listening: taps", PlayMode::Loop, true, false, kFlood - kMaxTapsPending, kMaxTapsPending},
        {"gate mode, diagnostics recorded", PlayMode::GateByDawNotes, false, true, kFlood - kMaxGateEvents, 0},
    };
    const Sound s = dc(4000, 0.01f);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_unique<DiagRing>();
        ring->on = c.diag;
        auto rig = std::make_unique<Rig>(512, ring.get());
        rig->add(hit(s, 0.0));
        for (int note = 0; note < kNoteSounds; ++note) rig->snap.noteSounds[static_cast<size_t>(note)] = hit(s, 0.0);
        rig->player.playMode = c.mode;
        rig->player.tapListening() = c.listening;
        rig->hostAt(0.0);
        for (int i = 0; i < kFlood; ++i)
            rig->midiIn(0x90, static_cast<uint8_t>(36 + i % 40), static_cast<uint8_t>(1 + i % 127), i % 512);
        rig->block(512);

        EXPECT_EQ(rig->player.midiInDropped(), c.dropped);
        EXPECT_EQ(rig->player.noteOnCount(), kFlood);
        for (size_t j = 0; j < rig->L.size(); ++j) ASSERT_TRUE(std::isfinite(rig->L[j])) << "frame " << j;
        std::vector<Tap> taps(kTapRingSize);
        EXPECT_EQ(rig->player.readTaps(taps.data(), kTapRingSize), c.taps);
        int midiRecs = 0;
        const uint64_t lost = ring->drain([&](const DiagRec& r) { midiRecs += r.kind == uint16_t(Diag::Midi); });
        EXPECT_EQ(midiRecs, c.diag ? static_cast<int>(kDiagRingSize) : 0);
        EXPECT_GE(lost, c.diag ? static_cast<uint64_t>(kFlood) - kDiagRingSize : 0u);

        rig->midiIn(0x90, 40, 100, 0);
        rig->block(512);
        EXPECT_EQ(rig->player.midiInDropped(), c.dropped);
    }
}

}  // namespace
