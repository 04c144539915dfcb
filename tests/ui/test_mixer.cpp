// The mixer on the in-process test driver: strip layout for few and many
// parts, level and pan drags that preview live and leave one undo entry,
// resets, selection, mute and solo, and meters fed by the player that rise
// with its peaks and fall to rest.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "../plugin/play_kit.h"
#include "plugin/headless_host.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;

constexpr const char* kLevelTip =
    "Level: drag up louder, down quieter (Shift: fine), double-click: back to the generated level";
constexpr const char* kPanTip = "Drag to pan, double-click: back to the generated position";
const IRECT kView(24.f, 128.f, 966.f, 620.f);  // the rows area of the mixer view

struct Mixer : tbxtest::UiRig {
    // The loop panel's view switch on "Mixer".
    explicit Mixer(bool build = true, float zoom = 1.f) : UiRig(build, iplug::kAPIAPP, zoom) {
        root->mixerShown = true;
        driver.Render();
    }

    // The regions with this tooltip, left to right.
    std::vector<IRECT> regions(const char* tip) const {
        std::vector<IRECT> out;
        for (const tbxui::Hit& h : root->hits)
            if (h.tooltip == tip) out.push_back(h.rect);
        return out;
    }
    // Strip i's level region, its fader's centre line and track.
    IRECT level(size_t i) const { return regions(kLevelTip).at(i); }
    IRECT pan(size_t i) const { return regions(kPanTip).at(i); }
    float cx(size_t i) const { return level(i).MW(); }
    float trackTop(size_t i) const { return level(i).T + 8.f; }
    float trackBottom(size_t i) const { return level(i).B - 8.f; }

    // The edited loop with `parts` as its parts, published.
    void setParts(const std::vector<tbx::Track>& parts) {
        tbx::Loop loop = t().loop;
        loop.tracks = parts;
        t().SetLoop(loop);
        t().PublishSnapshot();
        driver.Render();
    }
    void drag(const IRECT& r, float dx, float dy, bool shift) {
        const IMouseMod mod(true, false, shift);
        driver.Press(r.MW(), r.MH(), mod);
        driver.DragTo(r.MW() + dx, r.MH() + dy, 4, mod);
    }
};

// `n` parts copied from the first of the loop, with ids p0, p1, ... and the
// roles in turn, so that names and colours differ.
std::vector<tbx::Track> partsLike(const tbx::Track& first, size_t n) {
    const tbx::Role roles[] = {tbx::Role::Kick, tbx::Role::Clap, tbx::Role::ClosedHat, tbx::Role::Shaker,
                               tbx::Role::Crash, tbx::Role::Tom};
    std::vector<tbx::Track> out;
    for (size_t i = 0; i < n; ++i) {
        tbx::Track t = first;
        t.id = "p" + std::to_string(i);
        t.role = roles[i % std::size(roles)];
        out.push_back(t);
    }
    return out;
}

bool near(const IColor& a, const IColor& b) {
    return std::abs(a.R - b.R) <= 2 && std::abs(a.G - b.G) <= 2 && std::abs(a.B - b.B) <= 2;
}

TEST(Mixer, StripsShareTheViewUpToTheirWidthCap) {
    struct Case {
        size_t parts;
        float width;
    };
    // (942 - 24 - 8 (n - 1)) / n, at most 96.
    const Case cases[] = {{1, 96.f}, {8, 96.f}, {12, 830.f / 12.f}, {30, 686.f / 30.f}, {64, 414.f / 64.f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parts);
        Mixer m;
        m.setParts(partsLike(m.t().loop.tracks.front(), c.parts));
        const std::vector<IRECT> levels = m.regions(kLevelTip);
        ASSERT_EQ(levels.size(), c.parts);
        for (size_t i = 0; i < levels.size(); ++i) {
            EXPECT_NEAR(levels[i].L, 36.f + static_cast<float>(i) * (c.width + 8.f), 1e-3) << "strip " << i;
            EXPECT_NEAR(levels[i].W(), c.width, 1e-3);
            // The track runs from the strip's top + 52 to its bottom - 92.
            EXPECT_FLOAT_EQ(levels[i].T, 132.f + 52.f - 8.f);
            EXPECT_FLOAT_EQ(levels[i].B, 616.f - 92.f + 8.f);
        }
        EXPECT_LE(levels.back().R, kView.R - 12.f + 1e-3f);
        EXPECT_EQ(m.regions(kPanTip).size(), c.parts);
        // Mute and solo only where their letters fit (the part rows have them too).
        EXPECT_EQ(m.regions("Mute").size(), c.width > 40.f ? c.parts : 0u);
        EXPECT_EQ(m.regions("Solo").size(), c.width > 40.f ? c.parts : 0u);
    }
}

// Many parts: every strip acts on its own part, and the parts beyond the
// 32 measured ones share the last meter slot without a peak of their own.
TEST(Mixer, SixtyFourPartsEachAnswerForTheirOwnPart) {
    Mixer m;
    std::vector<tbx::Track> parts = partsLike(m.t().loop.tracks.front(), 64);
    parts[50].sample = "";  // a part whose sound is missing
    m.setParts(parts);
    for (const size_t i : {size_t{0}, size_t{31}, size_t{50}, size_t{63}}) {
        SCOPED_TRACE(i);
        const size_t undo = m.t().undoList.size();
        m.drag(m.level(i), 0.f, 20.f, false);  // -3 dB
        m.driver.Release(m.level(i).MW(), m.level(i).MH() + 20.f);
        for (size_t j = 0; j < 64; ++j)
            EXPECT_NEAR(m.t().loop.tracks[j].gain_pct, j == i ? 70.79f : 100.f, 0.01f) << "part " << j;
        EXPECT_EQ(m.t().undoList.size(), undo + 1);
        m.t().Undo();
        m.driver.Render();
        m.driver.Click(m.level(i).MW(), m.level(i).MH());
        EXPECT_EQ(m.root->selectedPart, parts[i].id);
    }
    m.driver.RunFor(100);
    EXPECT_FALSE(m.root->metersMoving());
}

// A level drag previews every move without undo entries and leaves one at
// the release, holding the level from before; the first move starts from
// the level drawn, not from what an earlier drag left behind.
TEST(Mixer, ALevelDragIsOneUndoStepFromTheLevelBefore) {
    struct Case {
        const char* name;
        float from;
        float dy;
        bool shift;
        float to;
    };
    const Case cases[] = {
        {"40 px up from 0 dB stops at +6 dB", 100.f, -40.f, false, 199.526f},
        {"20 px down from 0 dB is -3 dB", 100.f, 20.f, false, 70.795f},
        {"Shift: 40 px up is 0.6 dB", 100.f, -40.f, true, 107.152f},
        {"far down ends at 0 %", 100.f, 10000.f, false, 0.f},
        {"up from 0 % starts at -60 dB", 0.f, -10.f, false, 0.11885f},
        {"0.05 % counts as -60 dB", 0.05f, -10.f, false, 0.11885f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer m;
        const std::string id = m.t().loop.tracks[1].id;
        m.t().SetGainPct(id, c.from, true);
        m.root->gainDragValue = 180.f;  // left over from a drag of another part
        m.driver.Render();
        const size_t undo = m.t().undoList.size();
        m.drag(m.level(1), 0.f, c.dy, c.shift);
        EXPECT_NEAR(m.t().loop.tracks[1].gain_pct, c.to, c.to * 1e-4f) << "previewed at once";
        EXPECT_EQ(m.t().undoList.size(), undo);
        m.driver.Render();
        m.driver.Release(m.level(1).MW(), m.level(1).MH() + c.dy);
        EXPECT_NEAR(m.t().loop.tracks[1].gain_pct, c.to, c.to * 1e-4f);
        ASSERT_EQ(m.t().undoList.size(), undo + 1);
        EXPECT_EQ(m.t().undoList.back().tracks[1].gain_pct, c.from);
        EXPECT_TRUE(m.root->gainDragPart.empty());
        EXPECT_EQ(m.root->selectedPart, "kick") << "a drag selects nothing";
        m.t().Undo();
        EXPECT_EQ(m.t().loop.tracks[1].gain_pct, c.from);
    }
}

// Up and right pan right. The undo entry holds the part as it was before
// the drag: its pan, and whether the pan was the generated one.
TEST(Mixer, APanDragIsOneUndoStepFromThePanBefore) {
    struct Case {
        const char* name;
        float dx, dy;
        bool shift;
        float by;  // the change of the pan, before it is held to -1..1
    };
    const Case cases[] = {
        {"50 px up", 0.f, -50.f, false, 0.3f},
        {"50 px right", 50.f, 0.f, false, 0.6f},
        {"up and left", -25.f, -50.f, false, 0.f},
        {"Shift: 50 px up", 0.f, -50.f, true, 0.03f},
        {"far left ends at -1", -1000.f, 0.f, false, -12.f},
        {"far up ends at 1", 0.f, -1000.f, false, 6.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer m;
        const tbx::Track before = m.t().loop.tracks[2];
        ASSERT_FALSE(before.pan_user);
        const float to = std::clamp(before.pan + c.by, -1.f, 1.f);
        m.drag(m.pan(2), c.dx, c.dy, c.shift);
        EXPECT_NEAR(m.t().loop.tracks[2].pan, to, 1e-4f) << "previewed at once";
        EXPECT_TRUE(m.t().undoList.empty());
        m.driver.Release(m.pan(2).MW() + c.dx, m.pan(2).MH() + c.dy);
        EXPECT_NEAR(m.t().loop.tracks[2].pan, to, 1e-4f);
        EXPECT_TRUE(m.t().loop.tracks[2].pan_user);
        ASSERT_EQ(m.t().undoList.size(), 1u);
        EXPECT_TRUE(m.root->panDragPart.empty());
        m.t().Undo();
        EXPECT_EQ(m.t().loop.tracks[2].pan, before.pan);
        EXPECT_EQ(m.t().loop.tracks[2].pan_user, before.pan_user);
    }
}

// A double-click goes back to the level or pan of the loop as generated: a
// part added since has none and goes to 100 % or the centre.
TEST(Mixer, ADoubleClickResetsToTheGeneratedLevelAndPan) {
    Mixer m;
    ASSERT_TRUE(m.t().AddTrack(tbx::Role::Ride));
    m.driver.Render();
    // The part added last has the last strip (the loop's empty snare roll has none).
    const size_t added = m.t().loop.tracks.size() - 1, lastStrip = m.regions(kLevelTip).size() - 1;
    for (const auto& [i, strip] : {std::pair{size_t{2}, size_t{2}}, std::pair{added, lastStrip}}) {
        SCOPED_TRACE(m.t().loop.tracks[i].id);
        const std::string id = m.t().loop.tracks[i].id;
        const tbx::Track* base = m.t().generationBase.track(id);
        ASSERT_EQ(base == nullptr, i == added);
        m.t().SetGainPct(id, 150.f, true);
        m.t().SetPan(id, 0.9f, true);
        m.driver.Render();
        const size_t undo = m.t().undoList.size();
        m.driver.DoubleClick(m.level(strip).MW(), m.level(strip).MH());
        m.driver.DoubleClick(m.pan(strip).MW(), m.pan(strip).MH());
        EXPECT_EQ(m.t().loop.tracks[i].gain_pct, base != nullptr ? base->gain_pct : 100.f);
        EXPECT_EQ(m.t().loop.tracks[i].pan, base != nullptr ? base->pan : 0.f);
        EXPECT_FALSE(m.t().loop.tracks[i].pan_user);
        EXPECT_EQ(m.t().undoList.size(), undo + 2);
    }
}

TEST(Mixer, ClicksSelectMuteAndSolo) {
    struct Case {
        const char* name;
        const char* tip;  // "" the name and sound at the strip's top
        bool selects, mutes, solos;
    };
    const Case cases[] = {
        {"name and sound", "", true, false, false},
        {"level without a drag", kLevelTip, true, false, false},
        {"pan without a drag", kPanTip, false, false, false},
        {"mute", "Mute", false, true, false},
        {"solo", "Solo", false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mixer m;
        const tbx::Track part = m.t().loop.tracks[3];
        const IRECT r = *c.tip != '\0' ? m.regions(c.tip).at(3) : IRECT(m.level(3).L, 140.f, m.level(3).R, 150.f);
        m.driver.Click(r.MW(), r.MH());
        EXPECT_EQ(m.root->selectedPart, c.selects ? part.id : "kick");
        EXPECT_EQ(m.t().loop.tracks[3].mute, part.mute != c.mutes);
        EXPECT_EQ(m.t().loop.tracks[3].solo, part.solo != c.solos);
    }
}

// The fill and knob stand for the level: 0 dB on the mark, +6 dB at the
// top, an empty fill at 0 %; a muted part's fill and button change colour,
// as does a soloed part's button.
TEST(Mixer, TheFaderAndButtonsShowTheLevelMuteAndSolo) {
    struct Case {
        const char* name;
        float level;
        bool mute, solo;
    };
    const Case cases[] = {
        {"0 dB", 100.f, false, false},
        {"+6 dB", 200.f, false, false},
        {"silent", 0.f, false, false},
        {"muted", 100.f, true, false},
        {"soloed", 100.f, false, true},
    };
    for (const float zoom : {1.f, 2.f}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (zoom > 1.f ? " at zoom 2" : ""));
            Mixer m(true, zoom);
            tbx::Track& part = m.t().loop.tracks[0];
            part.gain_pct = c.level;
            part.mute = c.mute;
            part.solo = c.solo;
            m.driver.Render();
            const Image shot = m.driver.Render();
            auto at = [&](float x, float y) {
                return shot.Pixel(static_cast<int>(x * zoom), static_cast<int>(y * zoom));
            };
            const float cx = m.cx(0), tT = m.trackTop(0), tB = m.trackBottom(0), h = tB - tT;
            const float knob = tB - h * (c.level >= 200.f ? 1.f : c.level > 0.f ? 0.8108f : 0.f);
            EXPECT_TRUE(near(at(cx - 11.f, knob - 3.f), tbxui::kInk)) << "the knob";
            EXPECT_TRUE(near(at(cx - 11.f, knob + 3.f), tbxui::kInk));
            const IColor fill = at(cx, tB - 12.f);
            if (c.level == 0.f)
                EXPECT_TRUE(near(fill, tbxui::kCell)) << "no fill under a silent level";
            else
                EXPECT_TRUE(near(fill, c.mute ? tbxui::kInk4 : tbxui::partColor(part.role)));
            const IRECT mute = m.regions("Mute").at(0), solo = m.regions("Solo").at(0);
            EXPECT_TRUE(near(at(mute.L + 3.f, mute.MH()), c.mute ? tbxui::kWarn : tbxui::kBg));
            EXPECT_TRUE(near(at(solo.L + 3.f, solo.MH()), c.solo ? tbxui::kOk : tbxui::kBg));
        }
    }
}

// The level's number, compared with the number of another level that must
// read the same, and one that must not.
TEST(Mixer, TheNumberReadsMinusInfinityAtTheFloorAndNeverMinusZero) {
    Mixer m;
    auto box = [&m](float level) {
        m.t().SetGainPct(m.t().loop.tracks[0].id, level, false);
        const Image shot = m.driver.Render();
        const IRECT r = m.level(0);
        std::vector<uint32_t> pixels;
        for (int y = static_cast<int>(m.trackBottom(0) + 6.f); y < static_cast<int>(m.trackBottom(0) + 22.f); ++y)
            for (int x = static_cast<int>(r.L); x < static_cast<int>(r.R); ++x) {
                const IColor c = shot.Pixel(x, y);
                pixels.push_back(static_cast<uint32_t>(c.R) << 16 | static_cast<uint32_t>(c.G) << 8 | c.B);
            }
        return pixels;
    };
    EXPECT_EQ(box(0.05f), box(0.f)) << "both -inf";
    EXPECT_EQ(box(0.1059f), box(0.f)) << "-59.5 dB reads -inf";
    EXPECT_NE(box(0.11f), box(0.f));
    EXPECT_EQ(box(99.999f), box(100.f)) << "+0.0, never -0.0";
    EXPECT_NE(box(99.f), box(100.f));
    EXPECT_EQ(box(199.53f), box(200.f)) << "both +6.0";
}

// The meters on a loop that sounds: the kick's meter jumps to its peak, the
// others stay dark; between peaks it falls by 0.82 each 1/30 s down to rest,
// when the frames stop; a meter not drawn for over 0.25 s starts empty.
TEST(Mixer, MetersRiseWithThePeaksAndFallToRest) {
    Mixer m;
    m.t().SetCatalog(tbxtest::playKit());
    m.setParts(tbxtest::playLoop(false).tracks);
    ASSERT_TRUE(m.t().OnReset(tbxtest::kPlayRate, 512));
    m.t().PublishSnapshot();
    tbx::HeadlessHost host(m.t(), tbxtest::kPlayRate);
    host.standalone = true;
    host.collect = false;
    m.t().player.playing = true;
    host.run(512, 512);  // the kick's first hit, nothing else yet
    Image shot = m.driver.Render();
    const float peak = m.root->meterLevels[0];
    EXPECT_GT(peak, 0.1f);
    for (size_t s = 1; s < tbxui::Root::kMeterSlots; ++s) EXPECT_EQ(m.root->meterLevels[s], 0.f) << "slot " << s;
    EXPECT_TRUE(m.root->metersMoving());
    // Lit from the bottom of its track, in green at the quiet end.
    const float meterX = std::fmin(m.cx(0) + 20.f, m.level(0).R - 10.f) + 4.f;
    EXPECT_TRUE(near(shot.Pixel(static_cast<int>(meterX), static_cast<int>(m.trackBottom(0) - 4.f)), tbxui::kOk));
    EXPECT_TRUE(near(shot.Pixel(static_cast<int>(meterX), static_cast<int>(m.trackTop(0) + 2.f)), tbxui::kCell));

    m.t().player.playing = false;
    host.run(4096, 512);  // the kick's tail ends
    m.driver.Render();
    EXPECT_EQ(m.root->meterLevels[0], peak) << "the tail stays under the peak shown";
    m.driver.SetNowMs(m.driver.NowMs() + 1000.0 / 30.0);
    m.driver.Render();
    EXPECT_NEAR(m.root->meterLevels[0], peak * 0.82f, peak * 1e-4f);

    EXPECT_GT(m.driver.RunFor(2500.0), 60) << "the frames go on while the meters fall";
    EXPECT_FALSE(m.root->metersMoving());
    EXPECT_EQ(m.root->meterLevels[0], 0.f);
    EXPECT_EQ(m.driver.RunFor(500.0), 0) << "and stop at rest";

    m.driver.Render();
    m.t().player.playing = true;
    host.run(512, 512);
    m.driver.SetNowMs(m.driver.NowMs() + 300.0);
    m.driver.Render();
    EXPECT_EQ(m.root->meterLevels[0], 0.f) << "a stale meter starts empty";
    EXPECT_EQ(m.t().TakePartPeak("k"), 0.f) << "and its peak is dropped, not kept for later";
}

// Without parts the view is empty and the meters keep their levels until
// parts are shown again.
TEST(Mixer, NoPartsShowNothingAndKeepTheMeters) {
    Mixer m;
    m.root->meterLevels[2] = 0.5f;
    m.setParts({});
    EXPECT_TRUE(m.regions(kLevelTip).empty());
    EXPECT_FALSE(m.driver.HasTooltip("Mute"));
    EXPECT_EQ(m.root->meterLevels[2], 0.5f);

    Mixer none(false);
    EXPECT_TRUE(none.regions(kLevelTip).empty());
}

}  // namespace
