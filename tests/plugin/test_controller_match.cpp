// "Match a loop" through the controller: the worker's refusals as status
// sentences, the match applied as one undoable step, and a second request
// while listening ignored.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "../common/gen_fixture.h"
#include "../common/temp_dir.h"
#include "demolib/loopmaker.h"
#include "analysis/loop_match.h"
#include "library/audio_file.h"
#include "library/sample.h"
#include "plugin/controller.h"
#include "rules/rules.h"
#include "rules/style.h"
#include "settle.h"

namespace {

using tbx::Tambrix;

// A house loop at 124 BPM (inside the style's range) with swing 0.6, from
// the test-loop maker; cut to `seconds` when that is given.
tbx::Sample swungLoop(double seconds = 0.0) {
    tbxdemo::LoopSpec spec;
    spec.bpm = 124.0;
    spec.bars = 4;
    spec.swing = 0.6;
    tbxdemo::LoopTruth truth;
    tbx::Sample s;
    s.rate = spec.rate;
    tbxdemo::renderLoop(spec, s.left, s.right, truth);
    if (seconds > 0.0) {
        s.left.resize(static_cast<size_t>(seconds * s.rate));
        s.right.resize(s.left.size());
    }
    return s;
}

struct Match : ::testing::Test {
    tbxtest::TempDir dir;
    Tambrix t;

    void SetUp() override {
        t.SetCatalog(tbxtest::fullCatalog(tbxtest::rules3(), 1));
        t.Build("tech_house", 0.0f);
        ASSERT_TRUE(t.hasLoop);
    }
    std::string write(const tbx::Sample& s, const std::string& name) {
        const std::string path = (dir.path / name).string();
        std::string err;
        EXPECT_TRUE(tbx::writeWav24(path, s, err)) << err;
        return path;
    }
    void finish() {
        ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& x) { return !x.matchBusy.load() && !x.matchThread.joinable(); },
                                    60.0));
    }
};

TEST_F(Match, RefusalsBecomeTheStatusAndLeaveTheLoopAlone) {
    const std::string huge = (dir.path / "huge.wav").string();
    {
        std::ofstream f(huge);
    }
    ASSERT_EQ(::truncate(huge.c_str(), 250LL * 1000 * 1000), 0);  // sparse: no 250 MB written
    const std::string text = (dir.path / "notes.wav").string();
    std::ofstream(text) << "not a sound";
    const tbx::Sample shortLoop = swungLoop(0.9);

    struct Case {
        std::string path;
        std::string status;
    };
    const Case cases[] = {
        {huge, "That file is too large to read as a loop."},
        {(dir.path / "missing.wav").string(), "That file is too large to read as a loop."},
        {write(shortLoop, "short.wav"), "Too short for a loop (under a second)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const tbx::Loop before = t.loop;
        const size_t undo = t.undoList.size();
        t.MatchLoop(c.path);
        EXPECT_EQ(t.status, "Listening to the loop ...");
        finish();
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.loop.toJson(0), before.toJson(0));
        EXPECT_EQ(t.undoList.size(), undo);
    }
    t.MatchLoop(text);
    finish();
    EXPECT_EQ(t.status.rfind("Could not read that file: ", 0), 0u) << t.status;
}

TEST_F(Match, AMatchIsAppliedOnceAsOneUndoableStep) {
    const tbx::Sample sound = swungLoop();
    const std::string path = write(sound, "groove.wav");
    const tbx::Style* style = tbx::Rules::embedded().style(t.loop.genre);
    ASSERT_NE(style, nullptr);
    // What the worker will find, measured here on the same sound the same way.
    tbx::Sample decoded;
    std::string err;
    ASSERT_TRUE(tbx::decodeAudio(path, decoded, err)) << err;
    const tbx::LoopMatch want = tbx::matchLoop(decoded, static_cast<float>(style->tempo_min),
                                               static_cast<float>(style->tempo_max), "groove.wav");
    ASSERT_TRUE(want.ok) << want.text;
    ASSERT_GT(want.swing, 0.5f) << want.text;  // the swung path of the marks is the one worth checking

    // Swing marks on both kinds of step, on the kick and elsewhere.
    for (tbx::Track& tr : t.loop.tracks)
        for (tbx::Note& n : tr.notes) n.swing = n.step % 4 == 2;
    const std::string before = t.loop.toJson(0);
    const size_t undo = t.undoList.size();

    t.MatchLoop(path);
    t.MatchLoop(path);  // while listening: ignored
    finish();
    EXPECT_EQ(t.undoList.size(), undo + 1);
    EXPECT_EQ(t.status, "Matched to your loop: " + want.text);
    EXPECT_FLOAT_EQ(t.loop.bpm, std::round(want.bpm * 10.0f) / 10.0f);
    EXPECT_FALSE(t.loop.bpm_auto);
    EXPECT_FLOAT_EQ(t.loop.swing_ratio, want.swing);
    EXPECT_EQ(t.loop.energy, want.density);
    if (want.grooveMs.size() == 16) {
        EXPECT_EQ(t.loop.groove_ms, want.grooveMs);
        EXPECT_EQ(t.loop.groove_vel, want.grooveVel);
    }
    const bool swung = want.swing > 0.5f;
    for (const tbx::Track& tr : t.loop.tracks) {
        for (const tbx::Note& n : tr.notes) {
            const bool odd = n.step > 0 && n.step % 2 == 1;
            EXPECT_EQ(n.swing, tr.role != tbx::Role::Kick && odd && swung) << tr.id << " step " << n.step;
        }
    }
    // One undo puts tempo, swing, energy, groove and marks back together.
    t.Undo();
    EXPECT_EQ(t.loop.toJson(0), before);
}

TEST(MatchWithoutLoop, DoesNothing) {
    Tambrix t;
    t.status = "";
    t.MatchLoop("/nonexistent.wav");
    EXPECT_FALSE(t.matchBusy.load());
    EXPECT_FALSE(t.matchThread.joinable());
    EXPECT_EQ(t.status, "");
}

}  // namespace
