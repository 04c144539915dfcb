// The variations strip on the in-process test driver: a card loads its
// candidate into the history and the cards stay; the previews are rebuilt
// when the seeds or the genre change and not for edits; the miniatures'
// rows, cells and velocities; the loop dragged out as WAV or MIDI to the
// platform, with the play mode a plug-in leaves the host in; and the files
// that cannot be written or dragged.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pixels.h"
#include "../common/files.h"
#include "../common/golden.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "arrange/variations.h"
#include "generator/ctx.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using Call = ScriptedPlatform::Call;
using tbx::PlayMode;

constexpr const char* kNewTip = "Six new variations";
constexpr const char* kAudioTip = "Drag onto an audio track: the loop as WAV";
constexpr const char* kMidiTip = "Drag onto an instrument track: the loop as MIDI";
constexpr const char* kSwitched =
    "The loop is on your track, so TAMBRIX no longer plays with the DAW. Turn it back on with Plays with DAW.";
constexpr const char* kNoFile = "Couldn't prepare the file. Try Export.";
constexpr const char* kRefused = "Your system didn't start the drag. Use Export.";
constexpr IRECT kAudio(730.f, 664.f, 844.f, 724.f);
constexpr IRECT kMidi(852.f, 664.f, 966.f, 724.f);
constexpr IRECT kStrip(20.f, 626.f, 970.f, 730.f);
constexpr IColor kWell(255, 22, 22, 26);

struct Strip : tbxtest::UiRig {
    explicit Strip(bool build = true, iplug::EAPI api = iplug::kAPIAPP) : UiRig(build, api) {
        driver.MoveTo(1270.f, 750.f);  // nothing hovered
        driver.Render();
    }
    tbx::Tambrix& core() { return rig.t; }
    // The cards of the last frame, left to right.
    std::vector<IRECT> cards() const {
        std::vector<IRECT> out;
        for (const tbxui::Hit& h : root->hits)
            if (h.rect.T == 664.f && h.rect.R <= 554.f && h.tooltip.empty()) out.push_back(h.rect);
        return out;
    }
    // The status sentence as the frame shows it.
    std::string status() {
        driver.Tick();
        return root->shownStatus;
    }
    // A press on `source` dragged out of the window in three moves.
    void dragOut(const IRECT& source) {
        driver.Press(source.MW(), source.MH());
        driver.DragTo(source.MW() + 6.f, source.MH() - 4.f);
        driver.DragTo(source.MW() + 30.f, source.MH() - 60.f);
        driver.DragTo(1300.f, 300.f);
        driver.Release(1300.f, 300.f);
    }
    std::vector<Call> dragOuts() { return driver.Platform().CallsOf(Call::Kind::DragOut); }
};

// The candidate as the strip previews it: the edited loop regenerated with
// the seed, without the loop's own-sounds share and at its own tempo.
tbx::Loop preview(tbx::Tambrix& t, uint64_t seed) {
    const tbx::Rules& rules = t.LibRules();
    const tbx::Ctx ctx{&rules, rules.style(t.loop.genre), t.catalog.get(), -1, 0.0};
    return tbx::ops::regenerateAllUnlocked(ctx, t.loop, seed);
}

IColor over(const IColor& c, int alpha, const IColor& under) {
    auto mix = [alpha](int top, int bottom) { return (top * alpha + bottom * (255 - alpha) + 127) / 255; };
    return {255, mix(c.R, under.R), mix(c.G, under.G), mix(c.B, under.B)};
}

using tbxtest::near;

std::string head(const fs::path& file, size_t offset, size_t count) {
    const std::string bytes = tbxtest::fileText(file);
    return bytes.size() >= offset + count ? bytes.substr(offset, count) : std::string();
}

// A card loads its candidate as LoadVariation does; the load is a step of the
// history, and the cards stay with their letters until a history step
// brings other seeds, whose previews the next frame shows.
TEST(Variations, ACardLoadsItsCandidateAndTheHistoryKeepsIt) {
    Strip s, twin;
    const std::vector<uint64_t> seeds = s.core().candidateSeeds;
    ASSERT_EQ(seeds.size(), 6u);
    ASSERT_EQ(s.cards().size(), 6u);
    for (size_t i = 0; i < seeds.size(); ++i) {
        ASSERT_EQ(s.root->variationCards[i].first, seeds[i]);
        EXPECT_EQ(s.root->variationCards[i].second.toJson(0), preview(s.core(), seeds[i]).toJson(0)) << i;
    }
    const std::string first = s.rig.json();
    const size_t history = s.core().history.size();

    twin.core().LoadVariation(seeds[1]);
    s.driver.Click(s.cards()[1].MW(), s.cards()[1].MH());
    EXPECT_EQ(s.rig.json(), twin.rig.json());
    EXPECT_NE(s.rig.json(), first);
    EXPECT_EQ(s.core().history.size(), history + 1);
    EXPECT_EQ(s.core().historyCursor, static_cast<int>(history));
    EXPECT_EQ(s.core().candidateSeeds, seeds);
    s.driver.Render();
    ASSERT_EQ(s.cards().size(), 6u);
    EXPECT_EQ(s.root->variationCards[1].first, seeds[1]);

    s.core().HistoryStep(-1);
    EXPECT_EQ(s.rig.json(), first);
    s.driver.Render();
    ASSERT_NE(s.core().candidateSeeds, seeds);
    EXPECT_EQ(s.root->variationCards.front().first, s.core().candidateSeeds.front());
    EXPECT_EQ(s.root->variationCards.front().second.toJson(0),
              preview(s.core(), s.core().candidateSeeds.front()).toJson(0));
    s.core().HistoryStep(1);
    EXPECT_EQ(s.rig.json(), twin.rig.json());
}

// A mark put into the cached previews tells whether a frame rebuilt them:
// edits keep them, new seeds or another genre replace them. After "Six new
// variations" the next frame rebuilds even when the first seed is the old one.
TEST(Variations, PreviewsAreRebuiltWhenTheSeedsOrTheGenreChange) {
    struct Case {
        const char* name;
        std::function<void(Strip&)> change;
        bool rebuilt;
    };
    const Case cases[] = {
        {"a part locked", [](Strip& s) { s.core().ToggleLockMidi(s.core().loop.tracks.front().id); }, false},
        {"a step edited", [](Strip& s) { s.core().EditStep(s.core().loop.tracks.front().id, 3, 0); }, false},
        {"a candidate loaded", [](Strip& s) { s.driver.Click(s.cards()[2].MW(), s.cards()[2].MH()); }, false},
        {"another genre", [](Strip& s) { s.core().loop.genre = "deep_house"; }, true},
        {"a build", [](Strip& s) { s.core().Build("tech_house", 0.f); }, true},
        {"a history step",
         [](Strip& s) {
             s.core().LoadVariation(s.core().candidateSeeds[3]);
             s.core().HistoryStep(-1);
         },
         true},
        {"six new variations with the first seed as before",
         [](Strip& s) {
             const std::vector<uint64_t> before = s.core().candidateSeeds;
             s.driver.ClickTooltip(kNewTip);
             EXPECT_NE(s.core().candidateSeeds, before);
             EXPECT_TRUE(s.root->variationCards.empty());
             s.core().candidateSeeds = before;
             s.core().ToggleLockMidi(s.core().loop.tracks.front().id);  // so a rebuild shows
         },
         true},
    };
    constexpr float kMark = -7.f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s;
        ASSERT_EQ(s.root->variationCards.size(), 6u);
        s.root->variationCards[4].second.bpm = kMark;
        c.change(s);
        s.driver.Render();
        ASSERT_EQ(s.root->variationCards.size(), s.core().candidateSeeds.size());
        EXPECT_EQ(s.root->variationCards[4].second.bpm != kMark, c.rebuilt);
        if (!c.rebuilt) continue;
        for (size_t i = 0; i < s.core().candidateSeeds.size(); ++i)
            EXPECT_EQ(s.root->variationCards[i].second.toJson(0),
                      preview(s.core(), s.core().candidateSeeds[i]).toJson(0))
                << i;
    }
}

// As many cards as seeds, at most six; none (and nothing built) without
// seeds, a catalog, parts or a genre the rulebook knows. Without parts the
// button and the sources are grey and answer nothing.
TEST(Variations, CardsFollowTheSeedsAndNeedALoopTheRulebookKnows) {
    struct Case {
        const char* name;
        std::function<void(tbx::Tambrix&)> setUp;
        size_t cards;
        bool buttons;
    };
    const Case cases[] = {
        {"six seeds", {}, 6, true},
        {"three seeds", [](tbx::Tambrix& t) { t.candidateSeeds.resize(3); }, 3, true},
        {"eight seeds", [](tbx::Tambrix& t) { t.candidateSeeds.insert(t.candidateSeeds.end(), {11, 12}); }, 6, true},
        {"no seeds", [](tbx::Tambrix& t) { t.candidateSeeds.clear(); }, 0, true},
        {"no catalog", [](tbx::Tambrix& t) { t.catalog.reset(); }, 0, true},
        {"a genre the rulebook lacks", [](tbx::Tambrix& t) { t.loop.genre = "polka"; }, 0, true},
        {"no parts", [](tbx::Tambrix& t) { t.loop.tracks.clear(); }, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s;
        s.root->variationCards.clear();
        if (c.setUp) c.setUp(s.core());
        const Image img = s.driver.Render();
        const std::vector<IRECT> cards = s.cards();
        ASSERT_EQ(cards.size(), c.cards);
        for (size_t i = 0; i < cards.size(); ++i)
            EXPECT_EQ(cards[i], IRECT(24.f + 88.f * float(i), 664.f, 104.f + 88.f * float(i), 724.f));
        if (c.cards == 0) {
            EXPECT_TRUE(s.root->variationCards.empty());
        }
        EXPECT_EQ(s.driver.HasTooltip(kNewTip), c.buttons);
        EXPECT_EQ(s.driver.HasTooltip(kAudioTip), c.buttons);
        EXPECT_EQ(s.driver.HasTooltip(kMidiTip), c.buttons);
        // The die's middle pip and the MIDI icon's first bar.
        const IColor ink = c.buttons ? tbxui::kInk : tbxui::kInk4;
        EXPECT_TRUE(near(img.Pixel(577, 694), ink));
        EXPECT_TRUE(near(img.Pixel(874, 689), ink));
    }
}

// The miniature of a preview: rows of at most 4 pixels sharing 30, cells
// 64 / steps - 0.5 wide (at least 1), each hit in its part's colour as
// opaque as it is loud. Read on card A (left 24) from hand-made previews.
TEST(Variations, MiniaturesDrawEachHitByStepPartAndVelocity) {
    struct Probe {
        int x, y;
        tbx::Role role;  // the colour, at `alpha`; 0: the card's own fill
        int alpha;
    };
    struct Case {
        const char* name;
        int bars, parts, step, part, vel;
        std::vector<Probe> probes;
    };
    using tbx::Role;
    const Role kick = Role::Kick, hat = Role::ClosedHat;
    const Case cases[] = {
        // 64 steps: a 1-pixel cell at x 32 + 5; two parts: rows 4 high, 3 drawn.
        {"four bars of 16, two parts", 4, 2, 5, 0, 127,
         {{37, 688, kick, 255}, {37, 690, kick, 255}, {37, 691, kick, 0}, {38, 689, kick, 0}, {36, 689, kick, 0}}},
        // 32 steps: the cell starts at x 32 + 10 and is 1.5 wide.
        {"two bars of 16, two parts", 2, 2, 5, 1, 127,
         {{42, 693, hat, 255}, {43, 693, hat, 127}, {42, 691, kick, 0}, {44, 693, kick, 0}}},
        // Eight parts: rows 3.75 high; the last starts at 714.25 and ends at 717.
        {"eight parts", 2, 8, 0, 7, 127, {{32, 715, hat, 255}, {32, 714, hat, 191}, {32, 717, kick, 0}}},
        {"velocity 1", 4, 2, 0, 0, 1, {{32, 689, kick, 91}}},
        {"velocity 64", 4, 2, 0, 0, 64, {{32, 689, kick, 173}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s;
        tbx::Loop mini;
        mini.genre = s.core().loop.genre;
        mini.bars = c.bars;
        mini.steps_per_bar = 16;
        for (int p = 0; p < c.parts; ++p) {
            tbx::Track part;
            part.id = "p" + std::to_string(p);
            part.role = p == 0 ? kick : hat;
            if (p == c.part) part.notes.push_back(tbx::plainHit(c.step, c.vel));
            mini.tracks.push_back(part);
        }
        for (auto& card : s.root->variationCards) card.second = mini;
        const Image img = s.driver.Render();
        for (const Probe& p : c.probes) {
            const IColor want = p.alpha == 0 ? kWell : over(tbxui::partColor(p.role), p.alpha, kWell);
            EXPECT_TRUE(near(img.Pixel(p.x, p.y), want, 4))
                << p.x << "," << p.y << " is " << img.Pixel(p.x, p.y).R << " " << img.Pixel(p.x, p.y).G << " "
                << img.Pixel(p.x, p.y).B << ", not " << want.R << " " << want.G << " " << want.B;
        }
    }
}

// A drag of a source writes the loop into the controller's drag folder and
// hands its path to the desktop once per press. A plug-in that plays with the
// host's transport or is gated by its notes then falls quiet while the host
// plays; the standalone program, other modes and a drag the desktop refuses
// leave the mode.
TEST(Variations, ADragOutWritesTheLoopAndHandsItToTheDesktop) {
    struct Case {
        const char* name;
        iplug::EAPI api;
        bool midi;
        PlayMode mode;
        bool started;     // the desktop starts the drag
        PlayMode after;
        const char* said;  // null: none of the strip's sentences
    };
    const Case cases[] = {
        {"audio in the program", iplug::kAPIAPP, false, PlayMode::Loop, true, PlayMode::Loop, nullptr},
        {"MIDI in the program, gated", iplug::kAPIAPP, true, PlayMode::GateByDawNotes, true,
         PlayMode::GateByDawNotes, nullptr},
        {"audio in a plug-in with the transport", iplug::kAPIVST3, false, PlayMode::Loop, true, PlayMode::Off,
         kSwitched},
        {"MIDI in a plug-in gated by notes", iplug::kAPIVST3, true, PlayMode::GateByDawNotes, true, PlayMode::Off,
         kSwitched},
        {"a plug-in played by DAW notes", iplug::kAPIVST3, false, PlayMode::DawNotes, true, PlayMode::DawNotes,
         nullptr},
        {"a plug-in already quiet", iplug::kAPIVST3, true, PlayMode::Off, true, PlayMode::Off, nullptr},
        {"a drag the desktop refuses", iplug::kAPIVST3, false, PlayMode::Loop, false, PlayMode::Loop, kRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Strip s(true, c.api);
        s.core().player.playMode.store(c.mode);
        s.core().player.legacyGate().store(true);
        s.driver.Platform().SetDragResult(c.started);
        const std::string json = s.rig.json();
        const IRECT source = c.midi ? kMidi : kAudio;
        s.dragOut(source);

        const std::vector<Call> calls = s.dragOuts();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].rect, source);
        const fs::path file = calls[0].text;
        EXPECT_EQ(file.parent_path(), fs::path(s.core().dragFolder));
        EXPECT_EQ(file.extension(), c.midi ? ".mid" : ".wav");
        if (c.midi) {
            EXPECT_EQ(head(file, 0, 4), "MThd");
        } else {
            EXPECT_EQ(head(file, 0, 4), "RIFF");
            EXPECT_EQ(head(file, 8, 4), "WAVE");
            EXPECT_EQ(head(file, 34, 2), std::string("\x18\x00", 2)) << "24-bit samples";
        }
        struct stat st {};
        ASSERT_EQ(::stat(s.core().dragFolder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);

        EXPECT_EQ(s.core().player.playMode.load(), c.after);
        EXPECT_EQ(s.core().player.legacyGate().load(), c.after == c.mode);
        const std::string said = s.status();
        if (c.said != nullptr)
            EXPECT_EQ(said, c.said);
        else
            for (const char* sentence : {kSwitched, kNoFile, kRefused}) EXPECT_NE(said, sentence);
        EXPECT_EQ(s.rig.json(), json);
        EXPECT_EQ(s.root->dragSource, -1);
        EXPECT_FALSE(s.root->dragStarted);
    }
}

// A click without a drag only tells what to do: no file, no drag.
TEST(Variations, AClickOnASourceSaysToDragIt) {
    for (const IRECT& source : {kAudio, kMidi}) {
        Strip s;
        s.driver.Click(source.MW(), source.MH());
        EXPECT_EQ(s.status(), "Drag it onto a track in your DAW");
        EXPECT_TRUE(s.dragOuts().empty());
        EXPECT_TRUE(s.core().dragFolder.empty());
        EXPECT_EQ(s.root->dragSource, -1);
    }
}

// A drag folder the program may not write into: the sentence, nothing handed
// to the desktop, nothing written, the loop and the plug-in's mode as they
// were. Run in a child without root's right to write anywhere.
TEST(Variations, ADragFolderThatCannotBeWrittenSaysTryExport) {
    tbxtest::TempDir dir;
    const fs::path folder = dir.path / "drag";
    fs::create_directory(folder);
    fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
    fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
    Strip s(true, iplug::kAPIVST3);
    s.core().dragFolder = folder.string();
    const std::string json = s.rig.json();
    for (const IRECT& source : {kAudio, kMidi}) {
        SCOPED_TRACE(source.L);
        const tbxtest::LimitedRun r = tbxtest::runSizeLimited(RLIM_INFINITY, [&](std::string& said) {
            if (!tbxtest::unprivileged()) {
                said = "could not drop privileges";
                return false;
            }
            s.dragOut(source);
            said = s.status();
            return s.dragOuts().empty() && s.core().player.playMode.load() == PlayMode::Loop &&
                   s.rig.json() == json;
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, kNoFile);
    }
    EXPECT_TRUE(tbxtest::filesIn(folder).empty());
}

// The part of `img` inside `r`, at scale 1.
Image cropped(const Image& img, const IRECT& r) {
    const int left = static_cast<int>(r.L), top = static_cast<int>(r.T);
    const int w = static_cast<int>(r.W()), h = static_cast<int>(r.H());
    Image out(w, h);
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = img.Data() + static_cast<size_t>(top + y) * static_cast<size_t>(img.Stride());
        std::memcpy(out.Data() + static_cast<size_t>(y) * static_cast<size_t>(out.Stride()),
                    row + static_cast<size_t>(left) * 4u, static_cast<size_t>(w) * 4u);
    }
    return out;
}

// The strip of the rig's first tech-house loop, its cards from the rig's
// repeatable seeds, with card B under the mouse.
TEST(Variations, TheStripMatchesItsGolden) {
    Strip s;
    s.core().status.clear();
    s.root->shownStatus.clear();
    s.driver.MoveTo(152.f, 694.f);
    s.driver.Render();  // hover follows the frame before
    EXPECT_TRUE(tbxtest::matchesGolden(cropped(s.driver.Render(), kStrip), "variations_strip_scale1"));
}

}  // namespace
