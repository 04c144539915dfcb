// The host's state: what a save holds and a restore applies, a loop that
// waits for its library, a library named by the state (also while another
// load runs, which used to drop it), and blobs that are cut short, damaged or
// forged: -1 with nothing applied, or lenient values, never a crash.

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "demolib/demolib.h"
#include "../common/gen_fixture.h"
#include "generator/rng.h"
#include "model/plugin_state.h"
#include "plugin/controller.h"
#include "settle.h"
#include "rules/rules.h"
#include "../common/temp_dir.h"

namespace {

using namespace tbx;
using tbxtest::TempDir;

// A controller on an in-memory catalog with a tech-house loop and seeds that
// repeat from run to run.
struct Built {
    Tambrix t;
    Rng seeds{11};
    Built() {
        t.seedSource = [this] { return seeds.next(); };
        t.SetCatalog(tbxtest::fullCatalog(tbxtest::rules3()));
        t.Build("tech_house", 0.0f);
    }
};

// Everything a restore may change, to tell "nothing applied" apart.
struct Seen {
    double volume, output, zorva;
    bool hasLoop;
    std::string loop, pending, library;
    int mode;
    bool gate, gateOpen;
    size_t undo, redo, history;
    std::string status;
    bool operator==(const Seen&) const = default;
};

Seen seen(Tambrix& t) {
    return {t.ParamValue(Tambrix::kVolume),
            t.ParamValue(Tambrix::kOutput),
            t.ParamValue(Tambrix::kZorva),
            t.hasLoop,
            t.hasLoop ? t.loop.toJson(0) : "",
            t.pendingState,
            t.libraryPath,
            static_cast<int>(t.player.playMode.load()),
            t.player.legacyGate().load(),
            t.player.legacyGateOpen().load(),
            t.undoList.size(),
            t.redoList.size(),
            t.history.size(),
            t.status};
}

std::vector<uint8_t> blob(const PluginState& s) { return writePluginState(s); }

PluginState stateWith(const std::string& loopText, const std::string& library = "") {
    PluginState s;
    s.volume = -6.0;
    s.output = 0.0;
    s.playMode = 1;
    s.loopJson = loopText;
    s.libraryPath = library;
    return s;
}

int restore(Tambrix& t, const std::vector<uint8_t>& bytes, int start = 0) {
    return t.UnserializeState(bytes.data(), static_cast<int>(bytes.size()), start);
}

int paramRecords(Tambrix& t, int index) {
    t.diagnostics.housekeeping();
    int n = 0;
    for (const std::string& l : t.diagnostics.lines())
        if (l.find("param  #" + std::to_string(index) + " ") != std::string::npos) ++n;
    return n;
}

// A save appends to what the chunk holds; a restore from that offset gives
// back the parameters, the play mode, the gate flag and the loop, announces
// each parameter once, and neither pushes an undo entry nor touches the
// variation history.
TEST(CtlState, ASavedStateRestoresIntoAnotherController) {
    Built from;
    from.t.loop.zorva_amount = 37;
    from.t.SetParam(Tambrix::kVolume, -12.34, ParamSource::UI);
    from.t.SetParam(Tambrix::kOutput, 0.0, ParamSource::UI);
    from.t.player.playMode = PlayMode(3);
    from.t.player.legacyGate() = true;
    std::vector<uint8_t> chunk = {'H', 'O', 'S', 'T'};
    EXPECT_TRUE(from.t.SerializeState(chunk));
    ASSERT_GT(chunk.size(), 4u);
    EXPECT_EQ(std::string(chunk.begin(), chunk.begin() + 4), "HOST");

    Built to;
    to.t.diagnostics.ring.on = true;
    to.t.player.legacyGateOpen() = true;
    to.t.zorvaAutomated = true;  // a host change before the restore does not win over the loop
    const Seen before = seen(to.t);
    EXPECT_EQ(restore(to.t, chunk, 4), static_cast<int>(chunk.size()));
    const Seen after = seen(to.t);
    EXPECT_NEAR(after.volume, -12.3, 1e-9);
    EXPECT_EQ(after.volume, from.t.ParamValue(Tambrix::kVolume));
    EXPECT_EQ(after.output, 0.0);
    EXPECT_EQ(to.t.player.volumeDb.load(), after.volume);
    EXPECT_EQ(to.t.player.output.load(), 0.0);
    EXPECT_EQ(after.mode, 3);
    EXPECT_TRUE(after.gate);
    EXPECT_FALSE(after.gateOpen);
    EXPECT_EQ(after.loop, from.t.loop.toJson(0));
    EXPECT_EQ(after.zorva, 37.0);
    EXPECT_EQ(to.t.publisher.current() != nullptr, true);
    EXPECT_EQ(after.undo, before.undo);
    EXPECT_EQ(after.redo, before.redo);
    EXPECT_EQ(after.history, before.history);
    for (int i = 0; i < Tambrix::kNumParams; ++i) EXPECT_EQ(paramRecords(to.t, i), 1) << "parameter " << i;

    // Saving again gives the same bytes.
    std::vector<uint8_t> again;
    to.t.SerializeState(again);
    EXPECT_EQ(again, std::vector<uint8_t>(chunk.begin() + 4, chunk.end()));
}

// What the loop text of a save is, and what a restored loop text does.
TEST(CtlState, TheLoopTextIsAppliedParkedOrIgnored) {
    Built made;
    const std::string houseText = made.t.loop.toJson(0);
    Loop other = made.t.loop;
    other.genre = "no_such_genre";
    const std::string unknownGenre = other.toJson(0);

    // Saved: without a loop the text waiting for a catalog, else nothing.
    for (const std::string& waiting : {std::string(), std::string("{\"waiting\": true}")}) {
        Tambrix bare;
        bare.pendingState = waiting;
        std::vector<uint8_t> chunk;
        bare.SerializeState(chunk);
        PluginState s;
        bool complete = false;
        ASSERT_GT(readPluginState(chunk.data(), int(chunk.size()), 0, s, complete), 0);
        EXPECT_TRUE(complete);
        EXPECT_EQ(s.loopJson, waiting);
    }

    struct Case {
        const char* name;
        std::string text;
        bool catalog;
        bool becomesLoop;
        bool parked;
    };
    const Case cases[] = {
        {"a loop with its catalog", houseText, true, true, false},
        {"a loop before any catalog", houseText, false, false, true},
        {"no loop text", "", true, false, false},
        {"text that is no loop", "{\"bpm\": \"fast\"", true, false, false},
        {"a genre the rulebook lacks", unknownGenre, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b;
        b.t.loop.bpm = 99.0f;
        Tambrix bare;
        Tambrix& t = c.catalog ? b.t : bare;
        const Seen before = seen(t);
        t.status = "before";
        const std::vector<uint8_t> bytes = blob(stateWith(c.text));
        EXPECT_EQ(restore(t, bytes), static_cast<int>(bytes.size()));
        EXPECT_EQ(t.hasLoop, c.becomesLoop || before.hasLoop);
        EXPECT_EQ(t.hasLoop ? t.loop.toJson(0) : "", c.becomesLoop ? c.text : before.loop);
        EXPECT_EQ(t.pendingState, c.parked ? c.text : "");
        EXPECT_EQ(t.status, "before");  // an unusable text is ignored without a word
        EXPECT_EQ(t.ParamValue(Tambrix::kVolume), -6.0);
        EXPECT_EQ(static_cast<int>(t.player.playMode.load()), 1);

        // A parked text is what the next save holds, unchanged.
        std::vector<uint8_t> saved;
        t.SerializeState(saved);
        PluginState s;
        bool complete = false;
        readPluginState(saved.data(), int(saved.size()), 0, s, complete);
        EXPECT_EQ(s.loopJson, c.parked ? c.text : t.hasLoop ? t.loop.toJson(0) : "");
    }
}

// ---------------------------------------------------------------------------
// Library folders named by a state

struct Libraries {
    TempDir dir;
    TempDir empty;
    tbxdemo::DemoSummary demo;
    Libraries() {
        tbxdemo::DemoOptions o;
        o.perGroup = 1;
        o.out = (dir.path / "demo").string();
        std::string error;
        EXPECT_TRUE(tbxdemo::makeDemoLibrary(Rules::embedded(), o, demo, error)) << error;
    }
};

const Libraries& libs() {
    static Libraries l;
    return l;
}

// Without the user's sounds, so that an empty library folder gives an empty
// catalog.
ControllerSetup setupOn(const std::string& library) {
    ControllerSetup s;
    s.libraryPath = library;
    s.start = false;
    return s;
}

// A restore names the demo library while the controller is on an empty
// folder, at every point of that folder's load: the demo library is what is
// loaded in the end. Folders that are the current one, missing, relative or
// forged start nothing.
TEST(CtlState, ALibraryNamedByTheStateIsLoadedEvenDuringALoad) {
    const std::string demo = libs().demo.libraryDir;
    const std::string empty = libs().empty.str();
    enum When { Idle, Loading, FinishedNotAdopted };
    struct Case {
        const char* name;
        When when;
        std::string folder;
        std::string loadedInTheEnd;
    };
    // The finished-but-not-taken-over case first, while the demo library is
    // not yet in the process's catalog cache: its load then takes long
    // enough that starting it over the waiting result would be taken over
    // twice (the second time as no catalog at all).
    const Case cases[] = {
        {"the first load finished, not yet taken over", FinishedNotAdopted, demo, demo},
        {"no load running", Idle, demo, demo},
        {"the first load still running", Loading, demo, demo},
        {"the current folder", Idle, empty, empty},
        {"a missing folder", Idle, empty + "/missing", empty},
        {"a relative folder", Idle, "demo", empty},
        {"a folder with a zero byte", Idle, demo + std::string(1, '\0') + "x", empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tambrix t(setupOn(empty));
        t.LoadLibraryAsync(empty);
        if (c.when == Idle) {
            ASSERT_TRUE(tbxtest::settle(t));
        }
        if (c.when == FinishedNotAdopted) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!t.loadReady.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_TRUE(t.loadReady.load());
        }
        const std::vector<uint8_t> bytes = blob(stateWith("", c.folder));
        EXPECT_EQ(restore(t, bytes), static_cast<int>(bytes.size()));
        if (c.when == Idle && c.loadedInTheEnd == empty) {
            EXPECT_FALSE(t.loading.load());
            EXPECT_FALSE(t.loadWanted());
        }
        ASSERT_TRUE(tbxtest::settle(t));
        EXPECT_EQ(t.libraryPath, c.loadedInTheEnd);
        ASSERT_TRUE(t.catalog);
        EXPECT_EQ(t.catalog->samples().empty(), c.loadedInTheEnd == empty);
    }
}

// A loop restored while the first library loads waits for it: the library's
// adoption makes it the loop, and no first loop is built.
TEST(CtlState, ALoopRestoredDuringTheFirstLoadBecomesTheLoop) {
    Built made;
    Loop host = made.t.loop;
    host.genre = "deep_house";
    host.zorva_amount = 21;
    const std::string text = host.toJson(0);
    const std::string demo = libs().demo.libraryDir;

    Tambrix t(setupOn(demo));
    t.LoadLibraryAsync(demo);
    const std::vector<uint8_t> bytes = blob(stateWith(text, demo));
    EXPECT_EQ(restore(t, bytes), static_cast<int>(bytes.size()));
    EXPECT_FALSE(t.hasLoop);
    EXPECT_EQ(t.pendingState, text);
    ASSERT_TRUE(tbxtest::settle(t));
    ASSERT_TRUE(t.hasLoop);
    EXPECT_EQ(t.loop.genre, "deep_house");
    EXPECT_TRUE(t.pendingState.empty());
    EXPECT_TRUE(t.history.empty());  // no first loop was built
    EXPECT_EQ(t.ParamValue(Tambrix::kZorva), 21.0);
}

// ---------------------------------------------------------------------------
// Damaged and forged blobs

void putI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
    for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

TEST(CtlState, DamagedBlobsApplyNothingOrLenientValues) {
    Built src;
    src.t.SetParam(Tambrix::kVolume, -3.0, ParamSource::UI);
    std::vector<uint8_t> good;
    src.t.SerializeState(good);
    const int n = static_cast<int>(good.size());
    const size_t libraryLength = 12;  // volume (8), version (4), then the folder's length

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int start;
        bool nullData;
        int result;  // INT_MIN: any position within the blob
    };
    std::vector<Case> cases = {
        {"empty", {}, 0, false, -1},
        {"start past the end", good, n + 1, false, -1},
        {"negative start", good, -1, false, -1},
        {"start at the end", good, n, false, -1},
        {"no data", good, 0, true, -1},
    };
    {
        std::vector<uint8_t> b = good;
        putI32(b, libraryLength, INT32_MAX);
        cases.push_back({"a folder longer than the blob", b, 0, false, -1});
        putI32(b, libraryLength, -5);
        cases.push_back({"a negative folder length", b, 0, false, -1});
    }
    for (int cut = 0; cut < n; ++cut)
        cases.push_back({"cut short", std::vector<uint8_t>(good.begin(), good.begin() + cut), 0, false, INT_MIN});

    // One controller for every case: a refusal must leave it as it was just
    // before, whatever earlier cases applied.
    Built b;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(c.bytes.size()) + " bytes");
        const Seen before = seen(b.t);
        const int r =
            b.t.UnserializeState(c.nullData ? nullptr : c.bytes.data(), static_cast<int>(c.bytes.size()), c.start);
        if (c.result != INT_MIN) {
            EXPECT_EQ(r, c.result);
        }
        EXPECT_LE(r, static_cast<int>(c.bytes.size()));
        if (r < 0) {
            EXPECT_TRUE(seen(b.t) == before);
        }
    }

    // A version this program does not know restores only the volume, and
    // "Output" comes on.
    {
        std::vector<uint8_t> future = good;
        putI32(future, 8, 9);
        Built t;
        t.t.SetParam(Tambrix::kOutput, 0.0, ParamSource::UI);
        Seen expect = seen(t.t);
        EXPECT_EQ(restore(t.t, future), 12);
        expect.volume = -3.0;
        expect.output = 1.0;
        EXPECT_TRUE(seen(t.t) == expect);
    }
    // Numbers that are no numbers read as their defaults.
    {
        PluginState s = stateWith("");
        s.volume = std::numeric_limits<double>::quiet_NaN();
        s.output = std::numeric_limits<double>::infinity();
        Built t;
        t.t.SetParam(Tambrix::kVolume, -20.0, ParamSource::UI);
        t.t.SetParam(Tambrix::kOutput, 0.0, ParamSource::UI);
        restore(t.t, blob(s));
        EXPECT_EQ(t.t.ParamValue(Tambrix::kVolume), 0.0);
        EXPECT_EQ(t.t.ParamValue(Tambrix::kOutput), 1.0);
    }
}

// Random damage to a real blob: whatever the bytes, the result stays within
// the blob, a refusal applies nothing, and the controller still saves.
TEST(CtlState, RandomlyDamagedBlobsNeverCrash) {
    Built src;
    std::vector<uint8_t> good;
    src.t.SerializeState(good);
    Rng rng(2024);
    Built b;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> bytes = good;
        const int flips = 1 + int(rng.next() % 8);
        for (int i = 0; i < flips; ++i) bytes[rng.next() % bytes.size()] = uint8_t(rng.next());
        if (rng.next() % 4 == 0) bytes.resize(rng.next() % bytes.size());
        const Seen before = seen(b.t);
        const int r = restore(b.t, bytes);
        ASSERT_LE(r, static_cast<int>(bytes.size())) << "round " << round;
        if (r < 0) {
            ASSERT_TRUE(seen(b.t) == before) << "round " << round;
        }
        ASSERT_GE(b.t.ParamValue(Tambrix::kVolume), kVolumeMinDb);
        ASSERT_LE(b.t.ParamValue(Tambrix::kVolume), kVolumeMaxDb);
        const int mode = static_cast<int>(b.t.player.playMode.load());
        ASSERT_TRUE(mode >= 0 && mode <= 3);
    }
    std::vector<uint8_t> saved;
    EXPECT_TRUE(b.t.SerializeState(saved));
    EXPECT_FALSE(saved.empty());
}

}  // namespace
