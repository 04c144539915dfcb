// The sound map overlay on the in-process test driver, over the small demo
// library (real sounds with their stored analysis, their files on disk so
// that they can be heard): opening it for a part and for its second sound,
// picking a dot in each mode and on a locked part, the hovered dot with its
// name and tooltip, the speaker, closing it by its button and by itself,
// categories of one sound, of none and of many (the whole demo library), the
// points kept while the map is open and made again only for a new opening,
// genre or catalog, nothing decoded while it draws, and its golden picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pixels.h"
#include "../common/golden.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"
#include "../library/scan_fixture.h"
#include "audio/audition_mailbox.h"
#include "library/catalog.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

using namespace iplug::igraphics;
using tbxtest::TempDir;

// The box, its map and the places below it, as the overlay lays them out in
// the 1280 x 760 window.
const IRECT kBox(150.f, 80.f, 1130.f, 680.f);
const IRECT kMap(190.f, 176.f, 1090.f, 616.f);
const IRECT kTitle(192.f, 104.f, 930.f, 136.f);
const IRECT kSentence(178.f, 138.f, 1102.f, 158.f);
const IRECT kLabel(190.f, 628.f, 910.f, 656.f);
const IRECT kSpeaker(930.f, 626.f, 962.f, 658.f);
const IRECT kClose(1010.f, 104.f, 1102.f, 136.f);
constexpr const char* kLocked = "This part's sound is locked. Unlock it to change the sound.";
constexpr const char* kSentenceTail =
    " sounds. Left dark, right bright; bottom short, top long. Click to use, the speaker icon listens first.";

// The small demo library, made and scanned once for the tests of one run.
struct SmallDemo {
    TempDir dir;
    tbx::CatalogRef catalog;
    SmallDemo() {
        const tbxdemo::DemoSummary sum = tbxtest::smallDemoLibrary(dir.path);
        catalog = tbx::Catalog::scan(sum.libraryDir, tbx::Rules::embedded(), sum.userDir);
    }
};

const SmallDemo& smallDemo() {
    static const SmallDemo demo;
    return demo;
}

// The window over a library, with a tech-house loop of the rig's seeds.
struct Map : tbxtest::UiRig {
    explicit Map(const tbx::CatalogRef& catalog = smallDemo().catalog) : UiRig(false) {
        t().tipsSeen = true;
        t().SetCatalog(catalog);
        t().Build("tech_house", 0.f);
        driver.Render();
    }
    const tbx::Track& part(const std::string& id) { return *t().loop.track(id); }
    // The mouse rests where nothing answers, then a frame.
    Image settled() {
        driver.MoveTo(1270.f, 750.f);
        return RenderSettled();
    }
    // The dots' regions of the last frame, in drawing order.
    std::vector<tbxui::Hit> dots() const {
        std::vector<tbxui::Hit> out;
        for (const tbxui::Hit& h : root->hits)
            if (h.tooltip != "" && h.tooltip != "Listen") out.push_back(h);
        return out;
    }
    // A dot of a sound other than `avoid`s whose centre no later dot covers,
    // so that a click there reaches it.
    const tbx::MapPoint& clickable(const std::vector<std::string>& avoid) {
        for (size_t i = 0; i < root->soundMapPoints.size(); ++i) {
            const tbx::MapPoint& p = root->soundMapPoints[i];
            if (std::find(avoid.begin(), avoid.end(), p.id) != avoid.end()) continue;
            const IRECT r = dotRect(p);
            const int at = tbxui::Root::hitAt(root->hits, r.MW(), r.MH());
            if (at >= 0 && root->hits[static_cast<size_t>(at)].rect == r) return p;
        }
        ADD_FAILURE() << "no dot can be clicked";
        return root->soundMapPoints.front();
    }
    std::string auditioned() {
        const tbx::SampleRef& s = t().auditionSounds[tbx::AuditionMailbox::slotOf(t().player.auditionRequests())];
        return s ? s->id : "";
    }
    float width(const char* face, float size, const std::string& text) {
        return driver.Graphics().MeasureText(tbxui::textStyle(face, size, tbxui::kInk), text);
    }

    static IRECT dotRect(const tbx::MapPoint& p) {
        const float px = kMap.L + 16.f + p.x * (kMap.W() - 32.f);
        const float py = kMap.B - 16.f - p.y * (kMap.H() - 32.f);
        return IRECT(px - 5.f, py - 5.f, px + 5.f, py + 5.f);
    }
};

bool inside(const IRECT& outer, const IRECT& r) {
    return r.L >= outer.L && r.T >= outer.T && r.R <= outer.R && r.B <= outer.B;
}
using tbxtest::near;
IColor at(const Image& img, float x, float y) { return img.Pixel(static_cast<int>(x), static_cast<int>(y)); }

// The box around the pixels of `area` brighter than the box's own fill: the
// ink of a text.
IRECT inkBox(const Image& img, const IRECT& area) {
    int l = INT32_MAX, t = INT32_MAX, r = INT32_MIN, b = INT32_MIN;
    for (int y = static_cast<int>(area.T); y < static_cast<int>(area.B); ++y)
        for (int x = static_cast<int>(area.L); x < static_cast<int>(area.R); ++x) {
            const IColor c = img.Pixel(x, y);
            if (c.R + c.G + c.B < 200) continue;
            l = std::min(l, x);
            t = std::min(t, y);
            r = std::max(r, x + 1);
            b = std::max(b, y + 1);
        }
    return l > r ? IRECT() : IRECT(float(l), float(t), float(r), float(b));
}

// A copy of `from` with its sounds edited.
tbx::CatalogRef edited(const tbx::CatalogRef& from, const std::function<void(std::vector<tbx::Sample>&)>& edit) {
    auto c = std::make_shared<tbx::Catalog>(*from);
    c->editSamples(edit);
    return c;
}

// The map for the sound and for the second sound of a part: its title, the
// part's category in the tech-house genre, the current dot with its name and
// speaker below (none, "-" and no speaker for a part without a second
// sound), and no region but its own.
TEST(SoundMap, OpensForAPartAndForItsSecondSound) {
    struct Case {
        const char* name;
        bool layer;
        bool clearLayer;
    };
    const Case cases[] = {
        {"sound", false, false},
        {"second sound", true, false},
        {"no second sound yet", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        if (c.clearLayer) m.t().SetLayer("clap", "");
        const tbx::Track& clap = m.part("clap");
        const std::string current = c.layer ? clap.layer : clap.sample;
        ASSERT_EQ(current.empty(), c.clearLayer);
        m.root->openMap("clap", c.layer);
        EXPECT_TRUE(m.root->soundMapOpen);
        EXPECT_EQ(m.root->selectedPart, "clap");
        EXPECT_EQ(m.root->soundMapLayer, c.layer);
        const Image img = m.settled();

        EXPECT_EQ(m.root->soundMapKey,
                  "CLAP|tech_house|" + std::to_string(reinterpret_cast<std::uintptr_t>(m.t().catalog.get())));
        const std::vector<tbxui::Hit> dots = m.dots();
        ASSERT_GT(dots.size(), 5u);
        ASSERT_EQ(dots.size(), m.root->soundMapPoints.size());
        for (size_t i = 0; i < dots.size(); ++i) {
            const tbx::MapPoint& p = m.root->soundMapPoints[i];
            EXPECT_EQ(dots[i].rect, Map::dotRect(p));
            EXPECT_EQ(dots[i].tooltip, tbxui::Root::human(p.id));
            const int found = m.t().catalog->byId(p.id);
            ASSERT_GE(found, 0);
            EXPECT_EQ(m.t().catalog->samples()[static_cast<size_t>(found)].category, "CLAP");
        }
        for (const tbxui::Hit& h : m.root->hits) EXPECT_TRUE(inside(kBox, h.rect)) << h.tooltip;
        EXPECT_EQ(m.driver.RegionByTooltip(""), kClose);

        const std::string title = c.layer ? "PICK A SECOND SOUND" : "SOUND MAP";
        EXPECT_NEAR(inkBox(img, kTitle).W(), m.width(tbxui::kFontDisplay, 22.f, title), 3.f);
        const std::string sentence = "Clap: " + std::to_string(dots.size()) + kSentenceTail;
        EXPECT_NEAR(inkBox(img, kSentence).W(), m.width(tbxui::kFont400, 12.f, sentence), 3.f);

        const std::string label = current.empty() ? "-" : tbxui::Root::human(current);
        EXPECT_NEAR(inkBox(img, kLabel).W(), m.width(tbxui::kFont600, 13.f, label), 3.f);
        if (current.empty()) {
            EXPECT_FALSE(m.driver.HasTooltip("Listen")) << "no sound to listen to";
            continue;
        }
        EXPECT_EQ(m.driver.RegionByTooltip("Listen"), kSpeaker);
        const auto dot = std::find_if(m.root->soundMapPoints.begin(), m.root->soundMapPoints.end(),
                                      [&](const tbx::MapPoint& p) { return p.id == current; });
        if (dot == m.root->soundMapPoints.end()) continue;  // a second sound of another category
        const IRECT r = Map::dotRect(*dot);
        EXPECT_TRUE(near(at(img, r.MW(), r.MH()), tbxui::kInk)) << "the current dot";
        bool ring = false;
        for (float x = r.MW() + 6.f; x <= r.MW() + 10.f; x += 1.f)
            ring = ring || near(at(img, x, r.MH()), tbxui::partColor(tbx::Role::Clap), 30);
        EXPECT_TRUE(ring) << "its ring in the part's colour";
    }
}

// A click on a dot: the part's sound or second sound, one undo entry, the
// sound heard; a locked sound stays and says so, but the second sound is
// still chosen; the part's own sound as its second sound changes nothing.
// The map stays open on the same points and shows the new current dot.
TEST(SoundMap, ADotGivesThePartItsSoundOrItsSecondSound) {
    enum class Pick { Other, PartsOwn };
    struct Case {
        const char* name;
        bool layer;
        bool locked;
        Pick pick;
        bool changes;
    };
    const Case cases[] = {
        {"sound", false, false, Pick::Other, true},
        {"second sound", true, false, Pick::Other, true},
        {"locked sound", false, true, Pick::Other, false},
        {"second sound of a locked part", true, true, Pick::Other, true},
        {"the part's own sound as its second", true, false, Pick::PartsOwn, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        if (c.locked) m.t().ToggleLockSample("kick");
        m.root->openMap("kick", c.layer);
        m.settled();
        const tbx::Track before = m.part("kick");
        const std::string id = c.pick == Pick::Other ? m.clickable({before.sample}).id : before.sample;
        const std::vector<tbx::MapPoint> points = m.root->soundMapPoints;
        const std::string key = m.root->soundMapKey;
        const size_t undo = m.t().undoList.size();
        const uint32_t heard = m.t().player.auditionRequests();
        m.t().status.clear();

        const IRECT r = m.driver.RegionByTooltip(tbxui::Root::human(id));
        m.driver.Click(r.MW(), r.MH());
        const tbx::Track& after = m.part("kick");
        EXPECT_EQ(m.t().player.auditionRequests(), heard + 1);
        EXPECT_EQ(m.auditioned(), id);
        EXPECT_EQ(m.t().undoList.size(), undo + (c.changes ? 1 : 0));
        EXPECT_EQ(after.sample, c.changes && !c.layer ? id : before.sample);
        EXPECT_EQ(after.layer, c.changes && c.layer ? id : before.layer);
        EXPECT_EQ(m.t().status, c.locked && !c.layer ? kLocked : "");

        const Image img = m.settled();
        EXPECT_TRUE(m.root->soundMapOpen);
        EXPECT_EQ(m.root->soundMapKey, key);
        ASSERT_EQ(m.root->soundMapPoints.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) EXPECT_EQ(m.root->soundMapPoints[i].id, points[i].id);
        if (c.changes) {
            EXPECT_TRUE(near(at(img, r.MW(), r.MH()), tbxui::kInk)) << "the new current dot";
        }
    }
}

// Hovering a dot enlarges it and shows its name below and its tooltip;
// leaving it shows the current sound again, which the speaker plays.
TEST(SoundMap, TheHoveredDotIsNamedAndTheSpeakerPlaysTheCurrentSound) {
    Map m;
    m.root->openMap("kick", false);
    m.settled();
    const tbx::Track& kick = m.part("kick");
    const tbx::MapPoint p = m.clickable({kick.sample});
    ASSERT_FALSE(p.own) << "a library sound, drawn translucent";
    const IRECT r = Map::dotRect(p);
    const Image still = m.driver.Render();
    EXPECT_TRUE(near(at(still, r.MW() + 4.f, r.MH()), tbxui::kBg)) << "a small dot at rest";
    // The user's own sounds stand out: the part's colour, where the
    // library's are a little translucent.
    const IColor red = tbxui::partColor(tbx::Role::Kick);
    auto blend = [](int c, int bg) { return (c * 200 + bg * 55 + 127) / 255; };
    const IColor translucent(255, blend(red.R, tbxui::kBg.R), blend(red.G, tbxui::kBg.G), blend(red.B, tbxui::kBg.B));
    EXPECT_TRUE(near(at(still, r.MW(), r.MH()), translucent));
    const auto own = std::find_if(m.root->soundMapPoints.begin(), m.root->soundMapPoints.end(),
                                  [](const tbx::MapPoint& q) { return q.own; });
    ASSERT_NE(own, m.root->soundMapPoints.end()) << "the demo's own kick";
    const IRECT ownDot = Map::dotRect(*own);
    EXPECT_TRUE(near(at(still, ownDot.MW(), ownDot.MH()), red));

    m.driver.MoveTo(r.MW(), r.MH());
    const Image hovered = m.driver.Render();
    EXPECT_FALSE(near(at(hovered, r.MW() + 4.f, r.MH()), tbxui::kBg, 20)) << "a large dot under the mouse";
    EXPECT_NEAR(inkBox(hovered, kLabel).W(), m.width(tbxui::kFont600, 13.f, tbxui::Root::human(p.id)), 3.f);
    EXPECT_TRUE(near(at(hovered, r.MW() + 16.f, r.MH() + 20.f), tbxui::kTipFill)) << "the tooltip below the mouse";

    m.driver.MoveTo(kSpeaker.MW(), kSpeaker.MH());
    const Image away = m.driver.Render();
    EXPECT_NEAR(inkBox(away, kLabel).W(), m.width(tbxui::kFont600, 13.f, tbxui::Root::human(kick.sample)), 3.f);
    const uint32_t heard = m.t().player.auditionRequests();
    const std::string sound = kick.sample;
    m.driver.ClickTooltip("Listen");
    EXPECT_EQ(m.t().player.auditionRequests(), heard + 1);
    EXPECT_EQ(m.auditioned(), sound);
    EXPECT_EQ(m.part("kick").sample, sound) << "listening chooses nothing";
    EXPECT_TRUE(m.root->soundMapOpen);
}

// Close shuts the map; so does the next frame once its part or the catalog
// is gone. A map that shuts itself asks for one more frame, which shows the
// main screen again without anything else having to change.
TEST(SoundMap, CloseOrAPartOrCatalogGoneShutsTheMap) {
    struct Case {
        const char* name;
        std::function<void(Map&)> act;
        bool byItself;
    };
    const Case cases[] = {
        {"Close", [](Map& m) { m.driver.Click(kClose.MW(), kClose.MH()); }, false},
        {"part removed", [](Map& m) { m.t().RemoveTrack("clap"); }, true},
        {"no catalog", [](Map& m) { m.t().SetCatalog(nullptr); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        m.root->openMap("clap", false);
        m.settled();
        ASSERT_FALSE(m.driver.HasTooltip("Play the loop"));
        c.act(m);
        m.driver.Render();
        EXPECT_FALSE(m.root->soundMapOpen);
        if (c.byItself) {
            EXPECT_TRUE(m.root->hits.empty()) << "the frame that finds the part or catalog gone draws no more";
            EXPECT_TRUE(m.driver.Tick()) << "it asked for the next frame";
        }
        EXPECT_TRUE(m.driver.HasTooltip("Play the loop")) << "the main screen answers again";
        const Image img = m.driver.Graphics().GetCanvas().Pixels();
        EXPECT_TRUE(near(at(img, 10.f, 10.f), IColor(255, 18, 18, 21))) << "the header's band, not dimmed";
    }
}

// A category with one sound shows it in the middle (a flat axis sits there);
// one without sounds the genre allows counts 0 and draws no dot, and the
// part's sound is still named below and heard from the speaker.
TEST(SoundMap, OneSoundSitsInTheMiddleAndNoneLeavesTheMapEmpty) {
    for (const bool one : {true, false}) {
        SCOPED_TRACE(one ? "one sound" : "none");
        Map m;
        const std::string sound = m.part("kick").sample;
        m.t().SetCatalog(edited(m.t().catalog, [&](std::vector<tbx::Sample>& all) {
            if (one) {
                std::erase_if(all, [&](const tbx::Sample& s) { return s.category == "KICK" && s.id != sound; });
                return;
            }
            // Every kick is one of the user's, given other genres.
            for (tbx::Sample& s : all)
                if (s.category == "KICK") {
                    s.user = true;
                    s.genresSet = true;
                    s.genres = {"afro_house"};
                }
        }));
        m.root->openMap("kick", false);
        const Image img = m.settled();
        const std::vector<tbxui::Hit> dots = m.dots();
        EXPECT_EQ(dots.size(), one ? 1u : 0u);
        if (one) {
            EXPECT_EQ(dots[0].rect, IRECT(635.f, 391.f, 645.f, 401.f));
            EXPECT_TRUE(near(at(img, 640.f, 396.f), tbxui::kInk));
        }
        const std::string sentence = "Kick: " + std::string(one ? "1" : "0") + kSentenceTail;
        EXPECT_NEAR(inkBox(img, kSentence).W(), m.width(tbxui::kFont400, 12.f, sentence), 3.f);
        EXPECT_NEAR(inkBox(img, kLabel).W(), m.width(tbxui::kFont600, 13.f, tbxui::Root::human(sound)), 3.f);
        const uint32_t heard = m.t().player.auditionRequests();
        m.driver.ClickTooltip("Listen");
        EXPECT_EQ(m.t().player.auditionRequests(), heard + 1);
    }
}

// The whole demo library holds far more kicks than the map shows: 600 of
// them, spread from the darkest to the brightest and the shortest to the
// longest, every dot inside the map; drawing and hovering the map reload no
// sound from its file.
TEST(SoundMap, ManySoundsShowSixHundredAcrossTheWholeMap) {
    const TempDir dir;
    const tbxdemo::DemoSummary sum = tbx::scantest::demoLibrary(tbx::Rules::embedded(), dir.path / "demo");
    const tbx::CatalogRef catalog = tbx::Catalog::scan(sum.libraryDir, tbx::Rules::embedded(), sum.userDir);
    size_t kicks = 0;
    for (const tbx::Sample& s : catalog->samples()) kicks += s.category == "KICK" ? 1 : 0;
    ASSERT_GT(kicks, 600u);

    Map m(catalog);
    const uint64_t loads = catalog->pcmStats().loads;
    m.root->openMap("kick", false);
    m.settled();
    const std::vector<tbxui::Hit> dots = m.dots();
    ASSERT_EQ(dots.size(), 600u);
    float left = 1e9f, right = -1e9f, top = 1e9f, bottom = -1e9f;
    for (const tbxui::Hit& h : dots) {
        EXPECT_TRUE(inside(kMap, h.rect));
        left = std::min(left, h.rect.MW());
        right = std::max(right, h.rect.MW());
        top = std::min(top, h.rect.MH());
        bottom = std::max(bottom, h.rect.MH());
    }
    EXPECT_EQ(left, kMap.L + 16.f);
    EXPECT_EQ(right, kMap.R - 16.f);
    EXPECT_EQ(top, kMap.T + 16.f);
    EXPECT_EQ(bottom, kMap.B - 16.f);
    for (size_t i = 0; i < dots.size(); i += 50) {
        m.driver.MoveTo(dots[i].rect.MW(), dots[i].rect.MH());
        m.driver.Render();
    }
    EXPECT_EQ(catalog->pcmStats().loads, loads) << "no sound was decoded to draw the map";
}

// The points are made when the map opens and then kept, through frames and
// chosen sounds, until it opens again, the genre changes or another catalog
// is loaded. A point struck from the cache shows which.
TEST(SoundMap, ThePointsAreMadeAgainOnlyForANewOpeningGenreOrCatalog) {
    struct Case {
        const char* name;
        std::function<void(Map&)> act;
        bool remade;
    };
    const Case cases[] = {
        {"frames", [](Map& m) { m.driver.Render(); }, false},
        {"a sound chosen",
         [](Map& m) {
             const IRECT r = Map::dotRect(m.clickable({m.part("kick").sample}));
             m.driver.Click(r.MW(), r.MH());
         },
         false},
        {"opened again", [](Map& m) { m.root->openMap("kick", true); }, true},
        {"another genre", [](Map& m) { m.t().loop.genre = "deep_house"; }, true},
        {"another catalog",
         [](Map& m) { m.t().SetCatalog(std::make_shared<tbx::Catalog>(*m.t().catalog)); },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map m;
        m.root->openMap("kick", false);
        m.settled();
        const size_t full = m.root->soundMapPoints.size();
        m.root->soundMapPoints.pop_back();
        m.settled();
        c.act(m);
        m.settled();
        m.settled();
        const tbx::Track& kick = m.part("kick");
        const size_t made = tbx::soundMap(*m.t().catalog, kick.category, m.t().loop.genre, 600).size();
        EXPECT_EQ(m.root->soundMapPoints.size(), c.remade ? made : full - 1);
        EXPECT_EQ(m.dots().size(), m.root->soundMapPoints.size());
    }
}

TEST(SoundMap, MatchesItsGolden) {
    Map m;
    m.root->openMap("kick", false);
    EXPECT_TRUE(tbxtest::matchesGolden(m.settled(), "sound_map_kick_scale1"));
}

}  // namespace
