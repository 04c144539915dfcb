// The controller's real-time half: its three parameters and their hooks,
// host automation of ZORVA followed into the loop, the note names the host
// reads from any thread, the engine reset with its wait and its overrun, and
// what publishing and housekeeping hand over and free.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "model/notes.h"
#include "play_kit.h"
#include "plugin/controller.h"

namespace {

using namespace tbx;

// The lines drained so far that contain `what`.
std::vector<std::string> linesWith(Tambrix& t, const std::string& what) {
    t.diagnostics.housekeeping();
    std::vector<std::string> out;
    for (const std::string& l : t.diagnostics.lines())
        if (l.find(what) != std::string::npos) out.push_back(l);
    return out;
}

std::string noteText(const Tambrix& t, int note, bool* got = nullptr) {
    char buf[32];
    std::memset(buf, 'x', sizeof buf);
    const bool ok = t.GetMidiNoteText(note, buf);
    if (got) *got = ok;
    return std::string(buf, strnlen(buf, sizeof buf));
}

TEST(Controller, FreshObjectHasDefaultsAndNoNames) {
    Tambrix t;
    EXPECT_FALSE(t.hasLoop);
    EXPECT_EQ(t.catalog, nullptr);
    EXPECT_EQ(t.ParamValue(Tambrix::kVolume), 0.0);
    EXPECT_EQ(t.ParamValue(Tambrix::kOutput), 1.0);
    EXPECT_EQ(t.ParamValue(Tambrix::kZorva), 0.0);
    EXPECT_EQ(t.player.output.load(), 1.0);
    for (int note = -1; note <= 128; ++note) {
        bool got = true;
        EXPECT_EQ(noteText(t, note, &got), "");
        EXPECT_FALSE(got) << note;
    }
    EXPECT_FALSE(t.GetMidiNoteText(60, nullptr));
}

// Every change is snapped and clamped, reaches the player's copy, raises the
// automation flag only for ZORVA from the host, and is logged only while
// diagnostics record, only for the three parameters.
TEST(Controller, ParameterChangesReachThePlayerAndTheLog) {
    struct Case {
        const char* name;
        int index;
        double value;
        ParamSource source;
        double stored;
        bool automated;
        const char* line;  // expected diagnostics line, "" for none
    };
    const Case cases[] = {
        {"volume above its range", Tambrix::kVolume, 7.5, ParamSource::UI, 6.0, false, "param  #0 = 6.0000"},
        {"volume between steps", Tambrix::kVolume, -12.34, ParamSource::Host, -12.3, false, "param  #0 = -12.3000"},
        {"output off from the host", Tambrix::kOutput, 0.3, ParamSource::Host, 0.0, false, "param  #1 = 0.0000"},
        {"zorva from the host", Tambrix::kZorva, 37.6, ParamSource::Host, 38.0, true, "param  #2 = 38.0000"},
        {"zorva from the interface", Tambrix::kZorva, 50.0, ParamSource::UI, 50.0, false, "param  #2 = 50.0000"},
        {"no such parameter", 3, 1.0, ParamSource::Host, 0.0, false, ""},
    };
    for (const bool diagOn : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (diagOn ? ", recording" : ", not recording"));
            Tambrix t;
            t.diagnostics.ring.on = diagOn;
            t.SetParam(c.index, c.value, c.source, 100);
            EXPECT_NEAR(t.ParamValue(c.index), c.stored, 1e-9);
            EXPECT_NEAR(t.player.volumeDb.load(), t.ParamValue(Tambrix::kVolume), 1e-12);
            EXPECT_EQ(t.player.output.load(), t.ParamValue(Tambrix::kOutput));
            EXPECT_EQ(t.player.zorvaAmount.load(), t.ParamValue(Tambrix::kZorva));
            EXPECT_EQ(t.zorvaAutomated.load(), c.automated);
            const std::vector<std::string> lines = linesWith(t, "param");
            if (diagOn && *c.line) {
                ASSERT_EQ(lines.size(), 1u);
                EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
            } else {
                EXPECT_TRUE(lines.empty());
            }
        }
    }
}

// Host automation of ZORVA becomes the loop's amount at the next publish;
// otherwise the parameter follows the loop (after an undo, a load, a change
// from the interface that no command made).
TEST(Controller, ZorvaFollowsHostAutomationAndTheLoop) {
    struct Case {
        const char* name;
        double value;
        ParamSource source;
        int amount;  // the loop's amount afterwards
        int algo;
    };
    const Case cases[] = {
        {"host above the range", 140.0, ParamSource::Host, 100, 2},
        {"host below the range", -3.0, ParamSource::Host, 0, 2},
        {"host between steps", 37.4, ParamSource::Host, 37, 2},
        {"interface: the loop wins", 60.0, ParamSource::UI, 20, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tambrix t;
        Loop loop = tbxtest::playLoop(false);
        loop.zorva_amount = 20;
        loop.zorva_algo = 1;
        t.SetLoop(loop);
        t.SetParam(Tambrix::kZorva, c.value, c.source);
        t.PublishSnapshot();
        EXPECT_EQ(t.loop.zorva_amount, c.amount);
        EXPECT_EQ(t.loop.zorva_algo, c.algo);
        EXPECT_EQ(t.ParamValue(Tambrix::kZorva), c.amount);
        EXPECT_EQ(t.player.zorvaAmount.load(), c.amount);
        EXPECT_FALSE(t.zorvaAutomated.load());
    }

    // Without a loop the automation is dropped, not kept for a later loop.
    Tambrix t;
    t.SetParam(Tambrix::kZorva, 80.0, ParamSource::Host);
    t.PublishSnapshot();
    EXPECT_EQ(t.ParamValue(Tambrix::kZorva), 0.0);
    t.SetLoop(tbxtest::playLoop(false));
    t.PublishSnapshot();
    EXPECT_EQ(t.loop.zorva_amount, 0);
}

TEST(Controller, NoteNamesFollowTheLoop) {
    Tambrix t;
    t.SetLoop(tbxtest::playLoop(false));
    t.PublishSnapshot();
    const std::vector<std::string> labels = noteLabels(t.loop);
    int named = 0;
    for (int note = 0; note < 128; ++note) {
        bool got = false;
        EXPECT_EQ(noteText(t, note, &got), labels[size_t(note)].substr(0, 31)) << note;
        EXPECT_EQ(got, !labels[size_t(note)].empty());
        named += got;
    }
    EXPECT_GE(named, 4);

    t.hasLoop = false;
    t.PublishSnapshot();
    for (int note = 0; note < 128; ++note) EXPECT_EQ(noteText(t, note), "") << note;
}

TEST(Controller, NoteNameTableCutsNamesAndRewritesOnlyOnChange) {
    NoteNameTable table;
    std::vector<std::string> names(128);
    names[36] = std::string(40, 'k');
    names[127] = "Ride";
    EXPECT_TRUE(table.set(names));
    EXPECT_FALSE(table.set(names));
    char out[32];
    ASSERT_TRUE(table.get(36, out));
    EXPECT_EQ(std::string(out), std::string(31, 'k'));
    ASSERT_TRUE(table.get(127, out));
    EXPECT_EQ(std::string(out), "Ride");
    EXPECT_FALSE(table.get(35, out));
    names[35] = "Snare";
    EXPECT_TRUE(table.set(names));
    ASSERT_TRUE(table.get(35, out));
    EXPECT_EQ(std::string(out), "Snare");
}

// A host thread reading names while the main thread rewrites the table over
// and over only ever sees a whole old name or a whole new one.
TEST(Controller, NoteNamesAreNeverTornWhileRewritten) {
    NoteNameTable table;
    const std::vector<std::string> a(128, std::string(31, 'a'));
    const std::vector<std::string> b(128, "bbbbbbb");
    table.set(a);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) table.set(i % 2 ? a : b);
    });
    int whole = 0, torn = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    while (std::chrono::steady_clock::now() < until) {
        for (int note = 0; note < 128; note += 7) {
            char out[32];
            if (!table.get(note, out)) continue;  // gave up against a busy writer
            const std::string s(out);
            (s == a[0] || s == b[0] ? whole : torn) += 1;
        }
    }
    stop = true;
    writer.join();
    EXPECT_EQ(torn, 0);
    EXPECT_GT(whole, 0);
}

TEST(Controller, ResetSizesThePlayerAndRecordsIt) {
    Tambrix t;
    t.diagnostics.ring.on = true;
    const uint32_t epoch = t.exchange.resetEpoch.load();
    EXPECT_TRUE(t.OnReset(44100.0, 8192));
    EXPECT_EQ(t.exchange.resetEpoch.load(), epoch + 1);
    EXPECT_EQ(t.exchange.resetPending.load(), 0);
    EXPECT_EQ(t.player.bufferFrames(), 8192);
    EXPECT_EQ(t.sampleRate, 44100.0);
    const std::vector<std::string> lines = linesWith(t, "reset");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find("reset")), "reset  rate=44100 maxblock=8192");
}

// A block that never ends: the reset gives up after its naps (about two
// seconds), leaves the player alone, lowers its counter and logs the overrun;
// housekeeping finishes the reset once the audio thread is out.
TEST(Controller, ResetThatTimesOutIsOwedAndFinishedLater) {
    Tambrix t;
    t.diagnostics.ring.on = true;
    t.exchange.insideBlock.store(1);
    const uint32_t epoch = t.exchange.resetEpoch.load();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(t.OnReset(48000.0, 512));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
    EXPECT_EQ(t.exchange.resetEpoch.load(), epoch);
    EXPECT_EQ(t.exchange.resetPending.load(), 0);
    EXPECT_TRUE(t.resetOwed());
    const std::vector<std::string> lines = linesWith(t, "reset");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("maxblock=512 (a block did not end in time)"), std::string::npos) << lines[0];

    t.Housekeeping();
    EXPECT_TRUE(t.resetOwed()) << "still inside the block";
    EXPECT_EQ(t.exchange.resetEpoch.load(), epoch);
    t.exchange.insideBlock.store(0);
    t.Housekeeping();
    EXPECT_FALSE(t.resetOwed());
    EXPECT_EQ(t.exchange.resetEpoch.load(), epoch + 1);
    const std::vector<std::string> after = linesWith(t, "reset");
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NE(after[1].find("maxblock=512 (done late"), std::string::npos) << after[1];
}

// Publishing hands the snapshot over; snapshots replaced while a block runs
// wait for housekeeping, and a replaced catalog stays 30 seconds.
TEST(Controller, PublishingAndHousekeepingHandOverAndFree) {
    Tambrix t;
    const CatalogRef first = tbxtest::playKit(0);
    t.SetCatalog(first, 100.0);
    t.SetLoop(tbxtest::playLoop(false));
    t.PublishSnapshot(100.0);
    const Snapshot* s = t.exchange.now.load();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s, t.publisher.current());
    EXPECT_EQ(s->events.size(), 12u);
    EXPECT_EQ(s->catalog, first);

    t.exchange.insideBlock.store(1);
    t.SetCatalog(tbxtest::playKit(1), 101.0);
    t.PublishSnapshot(101.0);
    t.PublishSnapshot(101.0);
    EXPECT_EQ(t.publisher.retiredSnapshots(), 2u);
    t.Housekeeping(102.0);
    EXPECT_EQ(t.publisher.retiredSnapshots(), 2u);
    t.exchange.insideBlock.store(0);
    t.Housekeeping(102.0);
    EXPECT_EQ(t.publisher.retiredSnapshots(), 0u);

    ASSERT_EQ(t.retiredCatalogs.size(), 1u);
    EXPECT_EQ(t.retiredCatalogs[0].second, first);
    t.Housekeeping(131.0);
    EXPECT_EQ(t.retiredCatalogs.size(), 1u);
    t.Housekeeping(131.5);
    EXPECT_TRUE(t.retiredCatalogs.empty());
}

TEST(Controller, ActivationIsLoggedWhileRecording) {
    Tambrix t;
    t.OnActivate(true);
    EXPECT_TRUE(linesWith(t, "activate").empty());
    t.diagnostics.ring.on = true;
    t.OnActivate(true);
    t.OnActivate(false);
    const std::vector<std::string> lines = linesWith(t, "activate");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(" activate"), std::string::npos);
    EXPECT_NE(lines[1].find(" deactivate"), std::string::npos);
}

// The controller as the framework drives it: host automation, the engine
// reset from the framework's rate and block size, the state chunk and blocks
// whose MIDI goes to the framework's queue when no sink is set.
TEST(Controller, TheFrameworkDrivesItThroughItsOwnCalls) {
    iplug::InstanceInfo info;
    info.api = iplug::kAPIVST3;
    ControllerSetup bare;
    bare.start = false;
    Tambrix t(info, bare);
    EXPECT_FALSE(t.IsStandalone());
    EXPECT_EQ(t.NParams(), Tambrix::kNumParams);
    EXPECT_EQ(std::string(t.GetParam(Tambrix::kVolume)->GetName()), "Volume");
    t.SetParameterValueFromHost(Tambrix::kZorva, 0.4, 12);
    EXPECT_TRUE(t.zorvaAutomated.load());
    EXPECT_EQ(t.ParamValue(Tambrix::kZorva), 40.0);

    ASSERT_TRUE(t.SetSampleRateAndBlockSize(tbxtest::kPlayRate, 256));
    EXPECT_EQ(t.sampleRate, tbxtest::kPlayRate);
    EXPECT_EQ(t.maxBlock, 256);

    t.SetCatalog(tbxtest::playKit(0));
    t.SetLoop(tbxtest::playLoop(false));
    t.PublishSnapshot();
    t.SetParameterValue(Tambrix::kVolume, t.GetParam(Tambrix::kVolume)->ToNormalized(-12.0));
    iplug::IByteChunk chunk;
    ASSERT_TRUE(t.SerializeState(chunk));
    Tambrix back;
    EXPECT_EQ(back.UnserializeState(chunk, 0), chunk.Size());
    EXPECT_EQ(back.ParamValue(Tambrix::kVolume), -12.0);

    // A host transport running: the loop plays and its notes reach the queue.
    iplug::ITimeInfo time;
    time.mTempo = 120.0;
    time.mPPQPos = 0.0;
    time.mTransportIsRunning = true;
    t.SetTimeInfo(time);
    iplug::IPlugAPP& plug = t;
    std::vector<float> l(256), r(256);
    float* outs[2] = {l.data(), r.data()};
    int notes = 0;
    for (int b = 0; b < 200; ++b) {
        time.mPPQPos = b * 256.0 / tbxtest::kPlayRate * 2.0;
        t.SetTimeInfo(time);
        plug.ProcessBlock(nullptr, outs, 256);
        iplug::IMidiMsg m;
        while (t.GetMidiOutQueue().Pop(m)) notes += m.IsNoteOn();
    }
    EXPECT_GT(notes, 0);
}

}  // namespace
