// The host help page on the in-process test driver: opened from the
// plug-in's play-mode menu, one box as tall as its wrapped text, Close as its
// only region (no tooltip, no clicks or wheel reaching the screen under it),
// and its golden picture.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/golden.h"
#include "ui/fonts.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;

constexpr IRECT kPlayModeButton(336.f, 84.f, 468.f, 118.f);

// A plug-in's window with parts enough that the rows can scroll.
struct Help : tbxtest::UiRig {
    Help() : UiRig(true, iplug::kAPIVST3) {
        for (int i = 0; i < 8; ++i) t().AddTrack(tbx::Role::PercMid);
        driver.Render();
    }
    void open() {
        driver.Platform().ChooseMenuText({"Help: DAW, MIDI and mute"});
        driver.Click(kPlayModeButton.MW(), kPlayModeButton.MH());
        driver.Render();
    }
    // The page's height as its wrapped lines make it.
    float contentHeight() {
        const std::vector<std::string> paragraphs = {
            "Plays with DAW: TAMBRIX plays its loop on the DAW's bars and sends its notes out as MIDI.",
            "Gated by notes: the same loop, but only while the DAW holds a note on TAMBRIX's channel (any note).",
            "Plays DAW notes: only the notes you draw play the parts (Kick C5, then up). The loop stays quiet.",
            "DAW play off: only TAMBRIX's own play button starts the loop.",
            "A project from before 0.9.8 that played with the DAW plays as it did: until the first DAW note as "
            "Plays with DAW, then Gated by notes. Pick a mode to change it.",
            "The Channel Rack switch stops the notes FL sends. A loop the plugin plays by itself is not a note, so "
            "FL can't stop it there.",
            "To mute TAMBRIX: the Mixer mute, or Output in this menu (your DAW can automate it), or Gated by notes "
            "with one long note across the pattern - then the Channel Rack switch mutes the loop.",
            "Easiest: drag MIDI from TAMBRIX (bottom right) onto a pattern.",
            "Or Burn MIDI: in the plugin wrapper's settings (gear icon), MIDI, set an Output port number. Then "
            "right-click TAMBRIX in the Channel Rack, Burn MIDI to, New pattern (with Plays with DAW on).",
            "TAMBRIX never changes FL's Piano Roll by itself.",
            "Fixed notes: one note per kind of part (Kick C5, Clap C#5, Snare D5 ...). Compact: the parts from C5 "
            "up in their order. A part keeps its note when you make a new variation.",
            "Drop a .mid file onto TAMBRIX, or use Import MIDI file: its notes become the rhythm of the parts, "
            "locked, with no fills on top. Undo takes it back.",
            "Hosts that read plugin note names show the part names on the keys. If yours does not, this menu lists "
            "every note.",
        };
        float h = 108.f + 4.f * 30.f;
        for (const std::string& p : paragraphs)
            h += 18.f * static_cast<float>(tbxui::Root::wrap(driver.Graphics(), tbxui::kFont400, 12.f, p, 804.f).size());
        return h;
    }
};

TEST(HostHelp, OpensFromThePlayModeMenuWithCloseAsItsOnlyRegion) {
    Help h;
    h.open();
    ASSERT_TRUE(h.root->dawHelpOpen);
    ASSERT_EQ(h.root->hits.size(), 1u);
    const tbxui::Hit close = h.root->hits.front();
    EXPECT_EQ(close.tooltip, "");
    // One box of 860 centred on the window, as tall as the page.
    const float height = h.contentHeight();
    const float top = 380.f - height / 2.f;
    EXPECT_EQ(close.rect, IRECT(1070.f - 120.f, top + 24.f, 1070.f - 28.f, top + 56.f));

    // Clicks, hovering and the wheel reach nothing under the page.
    const size_t parts = h.t().loop.tracks.size();
    h.driver.Click(300.f, 60.f);
    h.driver.MoveTo(120.f, 300.f);
    h.driver.Wheel(120.f, 300.f, -3.f);
    h.driver.Render();
    EXPECT_EQ(h.root->rowsScroll, 0.f);
    EXPECT_EQ(h.t().loop.tracks.size(), parts);
    EXPECT_TRUE(h.root->dawHelpOpen);
    EXPECT_EQ(h.root->hits.size(), 1u);

    h.driver.Click(close.rect.MW(), close.rect.MH());
    h.driver.Render();
    EXPECT_FALSE(h.root->dawHelpOpen);
    // The rows scroll again once the page is gone.
    h.driver.Wheel(120.f, 300.f, -3.f);
    EXPECT_GT(h.root->rowsScroll, 0.f);
}

TEST(HostHelp, Picture) {
    Help h;
    h.open();
    h.driver.MoveTo(1270.f, 750.f);
    EXPECT_TRUE(tbxtest::matchesGolden(h.driver.Render(), "host_help_scale1"));
}

}  // namespace
