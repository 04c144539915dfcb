// The main screen as a whole against its goldens: the step grid of a loop of
// sixteen parts over four bars, the same loop in the mixer, a style of
// twelve steps a bar, a loop whose bars 3-4 have notes of their own (part B),
// and a playing loop stopped at a fixed beat, with its playhead and meters,
// in both views. Every loop comes from repeatable seeds or is written out, so
// the pictures only move when the drawing does.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../common/golden.h"
#include "../common/many_parts.h"
#include "../plugin/play_kit.h"
#include "plugin/headless_host.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;

// The mouse rests where nothing answers; the status line has gone.
Image settled(tbxtest::UiRig& u) {
    u.rig.t.status.clear();
    u.root->shownStatus.clear();
    u.driver.MoveTo(1270.f, 750.f);
    return u.RenderSettled();
}

// A four-part loop of the in-memory play kit over four bars, played by the
// own transport from beat 0 to `beat` in blocks of 512 frames: the playhead
// and every meter stand where those blocks left them.
void playingAt(tbxtest::UiRig& u, std::unique_ptr<tbx::HeadlessHost>& host, double beat) {
    tbx::Tambrix& t = u.rig.t;
    t.SetCatalog(tbxtest::playKit());
    tbx::Loop loop = tbxtest::playLoop(false);
    loop.length_bars = 4;
    t.SetLoop(std::move(loop));
    ASSERT_TRUE(t.OnReset(tbxtest::kPlayRate, 512));
    t.PublishSnapshot();
    host = std::make_unique<tbx::HeadlessHost>(t, tbxtest::kPlayRate);
    host->standalone = true;
    host->collect = false;
    t.player.playing = true;
    host->run(static_cast<int64_t>(beat * 0.5 * tbxtest::kPlayRate), 512);
    u.driver.Render();  // the meters take the peaks
}

TEST(Screens, TheMainScreenMatchesItsGoldens) {
    struct Case {
        const char* name;
        std::function<void(tbxtest::UiRig&)> setUp;
    };
    const Case cases[] = {
        {"grid_16x4", [](tbxtest::UiRig& u) { tbxtest::manyParts(u.rig.t); }},
        {"mixer_16",
         [](tbxtest::UiRig& u) {
             tbxtest::manyParts(u.rig.t);
             u.root->mixerShown = true;
         }},
        {"twelve_steps", [](tbxtest::UiRig& u) { u.rig.t.Build("shuffle_rock", 0.f); }},
        {"part_b",
         [](tbxtest::UiRig& u) {
             tbx::Tambrix& t = u.rig.t;
             t.SetLengthBars(4);
             t.SetBars34Linked(false);
             const std::string part = t.loop.tracks.front().id;
             for (const int step : {34, 38, 42, 46, 50, 55, 58, 62}) t.EditStep(part, step, 0);
             u.root->gridPage = 1;
             u.root->followPlay = false;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbxtest::UiRig u;
        u.rig.t.tipsSeen = true;
        c.setUp(u);
        EXPECT_TRUE(tbxtest::matchesGolden(settled(u), std::string("screen_") + c.name + "_scale1"));
    }
}

TEST(Screens, APlayingLoopShowsItsPlayheadAndMetersWhereTheyStand) {
    for (const bool mixer : {false, true}) {
        SCOPED_TRACE(mixer ? "mixer" : "step grid");
        tbxtest::UiRig u;
        u.rig.t.tipsSeen = true;
        u.root->mixerShown = mixer;
        std::unique_ptr<tbx::HeadlessHost> host;
        playingAt(u, host, 5.5);
        EXPECT_TRUE(tbxtest::matchesGolden(settled(u), std::string("screen_playing_") +
                                                            (mixer ? "mixer" : "grid") + "_scale1"));
    }
}

}  // namespace
