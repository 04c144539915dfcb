// The part panel and its Sound tab on the in-process test driver: the
// switch and the tabs, the part view's buttons and the rhythm they renew,
// the waveform drawn from its reduction (and the sounds that cannot give
// one: a file gone, one of 64 MiB, none at all), the drag-out of a part as
// WAV and MIDI, each slider's drag as one undo entry with the value it
// shows, the double-click resets, the hat and layer rows, and the goldens.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/golden.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "arrange/bars34.h"
#include "packages/processing.h"
#include "ui/palette.h"
#include "ui_rig.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using Call = ScriptedPlatform::Call;
using Shape = tbx::Tambrix::Shape;

constexpr float kX0 = 1000.f, kX1 = 1260.f;          // the content edges at the design width
constexpr IRECT kColumn(980.f, 72.f, 1280.f, 760.f);  // the whole panel
constexpr IRECT kWave(1012.f, 240.f, 1248.f, 306.f);  // the waveform area
constexpr IRECT kTail(1000.f, 586.f, 1260.f, 612.f);  // the TAIL figure
constexpr IRECT kRemove(1000.f, 704.f, 1260.f, 740.f);
constexpr IRECT kNewRhythm(1000.f, 380.f, 1126.f, 416.f);
constexpr IRECT kAnotherSound(1118.f, 330.f, 1248.f, 358.f);
constexpr float kWaveMid = 273.f, kWaveHalf = 66.f * 0.42f;
constexpr const char* kAudioTile = "Drag this part onto an audio track (WAV)";
constexpr const char* kMidiTile = "Drag this part onto an instrument track (MIDI)";
constexpr const char* kLayerTip = "Pick a sound to play together with this one (on the sound map)";

IRECT tabRect(int i) {
    const float w = (kX1 - kX0 - 6.f) / 3.f;
    return IRECT(kX0 + 3.f + static_cast<float>(i) * w, 151.f, kX0 + 3.f + static_cast<float>(i + 1) * w, 175.f);
}

bool same(const IColor& a, const IColor& b, int tolerance = 2) {
    return std::abs(a.R - b.R) <= tolerance && std::abs(a.G - b.G) <= tolerance && std::abs(a.B - b.B) <= tolerance;
}

// kWarn's text: its glyphs' cores. The orange of a clap's waveform is near,
// not within reach.
bool warned(const IColor& c) { return same(c, tbxui::kWarn, 4); }

template <class Keep>
int countPixels(const Image& img, const IRECT& area, Keep keep) {
    int n = 0;
    for (int y = static_cast<int>(area.T); y < static_cast<int>(area.B); ++y)
        for (int x = static_cast<int>(area.L); x < static_cast<int>(area.R); ++x) n += keep(img.Pixel(x, y)) ? 1 : 0;
    return n;
}

// `area` of `img` (design units at `zoom`) as a picture of its own.
Image crop(const Image& img, const IRECT& area, float zoom = 1.f) {
    const int l = static_cast<int>(area.L * zoom), t = static_cast<int>(area.T * zoom);
    Image out(static_cast<int>(area.W() * zoom), static_cast<int>(area.H() * zoom));
    for (int y = 0; y < out.Height(); ++y)
        std::memcpy(out.Data() + y * out.Stride(), img.Data() + (t + y) * img.Stride() + 4 * l,
                    static_cast<size_t>(4 * out.Width()));
    return out;
}

bool samePicture(const Image& a, const Image& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.Data() + y * a.Stride(), b.Data() + y * b.Stride(), static_cast<size_t>(4 * a.Width())) != 0)
            return false;
    return true;
}

// A drum-like sound held in memory: a decaying tone with a noisy attack,
// the same on every run.
void giveAudio(tbx::Sample& s, int frames, double hz, double decayFrames) {
    uint32_t noise = 0x9E3779B9u;
    s.rate = 44100;
    s.left.resize(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        noise = noise * 1664525u + 1013904223u;
        const double n = (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * std::exp(-i / 300.0);
        const double tone = std::sin(2.0 * 3.141592653589793 * hz * i / s.rate);
        s.left[static_cast<size_t>(i)] = static_cast<float>(0.8 * std::exp(-i / decayFrames) * (0.7 * tone + 0.3 * n));
    }
    s.right = s.left;
    s.frames = s.left.size();
    s.lengthMs = 1000.0 * frames / s.rate;
    s.peak = 0.f;
    for (const float x : s.left) s.peak = std::max(s.peak, std::fabs(x));
    s.pcmDropped = false;
}

void setSamples(tbx::Sample& s, const std::vector<float>& samples, float peak) {
    s.left = samples;
    s.right = samples;
    s.frames = samples.size();
    s.peak = peak;
    s.pcmDropped = false;
}

// A 32-bit float stereo WAV of `frames` frames: `head` at its start, silence
// after it (a sparse file, so that a large one costs no disk), and a chunk
// the decoder skips padding the file to exactly `fileBytes` when given.
void writeFloatWav(const fs::path& path, const std::vector<float>& head, uint64_t frames, uint64_t fileBytes = 0) {
    const uint64_t data = frames * 8;
    const uint64_t junk = fileBytes > 0 ? fileBytes - 44 - data - 8 : 0;
    std::string b;
    auto u32 = [&b](uint64_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto u16 = [&b](uint32_t v) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>((v >> 8) & 0xFF));
    };
    b += "RIFF";
    u32(36 + data + (fileBytes > 0 ? 8 + junk : 0));
    b += "WAVEfmt ";
    u32(16);
    u16(3);
    u16(2);
    u32(44100);
    u32(44100 * 8);
    u16(8);
    u16(32);
    if (fileBytes > 0) {
        b += "junk";
        u32(junk);
        b.append(junk, '\0');
    }
    b += "data";
    u32(data);
    for (const float x : head)
        for (int c = 0; c < 2; ++c) {
            uint32_t bits = 0;
            std::memcpy(&bits, &x, 4);
            u32(bits);
        }
    std::ofstream(path, std::ios::binary).write(b.data(), static_cast<std::streamsize>(b.size()));
    fs::resize_file(path, b.size() - head.size() * 8 + data);
}

struct Panel : tbxtest::UiRig {
    explicit Panel(bool build = true, float zoom = 1.f) : UiRig(build, iplug::kAPIAPP, zoom) {
        rig.t.tipsSeen = true;
        settle();
    }
    tbx::Tambrix& t() { return rig.t; }
    tbx::Track& part(const std::string& id) {
        tbx::Track* p = t().loop.track(id);
        if (p == nullptr) throw std::runtime_error("no part " + id);
        return *p;
    }
    const tbx::Track& shownPart() { return part(root->selectedPart); }
    std::string json() const { return rig.json(); }

    Image settle() { return RenderSettled(); }
    // The topmost region holding the point, or null.
    const tbxui::Hit* regionAt(float x, float y) const {
        const int i = tbxui::Root::hitAt(root->hits, x, y);
        return i < 0 ? nullptr : &root->hits[static_cast<size_t>(i)];
    }
    bool hasRegion(const IRECT& r) const {
        return std::any_of(root->hits.begin(), root->hits.end(), [&](const tbxui::Hit& h) { return h.rect == r; });
    }
    void select(const std::string& id, int tab = 0) {
        root->selectedPart = id;
        root->rightTab = tab;
        settle();
    }
    // The edited loop changed by `change`, published and drawn.
    template <class F>
    void edit(F change) {
        tbx::Loop next = t().loop;
        change(next);
        t().SetLoop(std::move(next));
        t().PublishSnapshot();
        settle();
    }
    // The catalog again, `change` made to a copy of it.
    template <class F>
    void recatalog(F change) {
        auto c = std::make_shared<tbx::Catalog>(*t().catalog);
        c->editSamples(change);
        t().SetCatalog(c);
        settle();
    }
    // Every sound the loop's parts play, with audio of its own.
    void voiceTheLoop() {
        std::vector<std::string> ids;
        for (const tbx::Track& p : t().loop.tracks) ids.push_back(p.sample);
        recatalog([&](std::vector<tbx::Sample>& samples) {
            int k = 0;
            for (tbx::Sample& s : samples)
                if (std::find(ids.begin(), ids.end(), s.id) != ids.end())
                    giveAudio(s, 9000 + 3000 * (k % 5), 55.0 + 40.0 * k, 2500.0 + 900.0 * (k % 4)), ++k;
        });
    }
    // The part's sound given as a file of its own.
    void soundFromFile(const std::string& partId, const fs::path& file, uint64_t frames) {
        const std::string id = "from_file";
        auto c = std::make_shared<tbx::Catalog>(*t().catalog);
        tbx::Sample s = c->samples().front();
        s.id = id;
        s.path = file.string();
        s.group = part(partId).group;
        s.rate = 44100;
        s.frames = frames;
        s.lengthMs = 1000.0 * static_cast<double>(frames) / 44100.0;
        s.tailMs = 123.0;
        s.peak = 0.5f;
        s.audioHash = 0;
        s.pcmDropped = true;
        c->addSample(s);
        t().SetCatalog(c);
        edit([&](tbx::Loop& l) { l.track(partId)->sample = id; });
    }
    uint64_t loads() const { return rig.t.catalog->pcmStats().loads; }
    bool waveDrawn(const Image& img, tbx::Role role) {
        const IColor c = tbxui::partColor(role);
        return countPixels(img, kWave, [&](const IColor& p) { return same(p, c, 6); }) > 0;
    }
    bool notInLibrary(const Image& img) { return countPixels(img, kWave, warned) > 10; }
    bool tailShown(const Image& img) {
        return countPixels(img, kTail, [](const IColor& p) { return p.R > 150 && p.G > 150; }) > 20;
    }
    std::vector<Call> dragOuts() { return driver.Platform().CallsOf(Call::Kind::DragOut); }
};

// ---- The column, the switch and the tabs -------------------------------------------------

// PART and MASTER switch the view; choosing another part in the rows brings
// the part view back, while the chosen tab stays; the help button restarts
// the tour.
TEST(PartPanel, TheSwitchTheTabsAndTheHelpButton) {
    Panel p;
    const std::string second = p.t().loop.tracks.at(1).id;
    p.driver.ClickTooltip("Master Processing: ZORVA on the whole loop");
    p.settle();
    EXPECT_TRUE(p.root->masterShown);
    EXPECT_FALSE(p.driver.HasTooltip(kAudioTile)) << "the part view gives way to the master panel";
    p.driver.ClickTooltip("The selected part");
    p.settle();
    EXPECT_FALSE(p.root->masterShown);
    EXPECT_TRUE(p.driver.HasTooltip(kAudioTile));

    for (int i : {1, 2, 0}) {
        SCOPED_TRACE(i);
        const IRECT tab = tabRect(i);
        p.driver.Click(tab.MW(), tab.MH());
        const Image img = p.settle();
        EXPECT_EQ(p.root->rightTab, i);
        EXPECT_TRUE(same(img.Pixel(static_cast<int>(tab.L + 8.f), static_cast<int>(tab.T + 3.f)), tbxui::kInk))
            << "the chosen tab is filled";
    }

    p.root->rightTab = 1;
    p.driver.ClickTooltip("Master Processing: ZORVA on the whole loop");
    p.select(second, 1);
    EXPECT_FALSE(p.root->masterShown) << "another part closes the master panel";
    EXPECT_EQ(p.root->rightTab, 1) << "and keeps the tab";
    p.driver.ClickTooltip("Master Processing: ZORVA on the whole loop");
    p.settle();
    EXPECT_TRUE(p.root->masterShown) << "MASTER opens it again";

    p.root->tourStep = -1;
    p.driver.ClickTooltip("Show the tips again");
    EXPECT_EQ(p.root->tourStep, 0);
}

// A part that is gone (removed, or another loop loaded) falls back to the
// loop's first part; without parts the column shows the switch, the help
// button and "-", and nothing below answers.
TEST(PartPanel, AMissingPartFallsBackAndNoPartsShowsTheSwitchOnly) {
    {
        Panel p;
        p.select("no such part");
        EXPECT_EQ(p.root->selectedPart, p.t().loop.tracks.front().id);
        EXPECT_TRUE(p.driver.HasTooltip(kAudioTile));
    }
    struct Case {
        const char* name;
        bool build;
    };
    for (const Case& c : {Case{"no loop", false}, Case{"a loop of no parts", true}}) {
        SCOPED_TRACE(c.name);
        Panel p(c.build);
        if (c.build) p.edit([](tbx::Loop& l) { l.tracks.clear(); });
        for (const int tab : {0, 1, 2}) {
            p.root->rightTab = tab;
            const Image img = p.settle();
            std::vector<std::string> tips;
            for (const tbxui::Hit& h : p.root->hits)
                if (kColumn.Contains(h.rect.MW(), h.rect.MH())) tips.push_back(h.tooltip);
            EXPECT_EQ(tips, (std::vector<std::string>{"The selected part", "Master Processing: ZORVA on the whole loop",
                                                      "Show the tips again"}));
            EXPECT_EQ(countPixels(img, IRECT(981.f, 146.f, 1280.f, 700.f),
                                  [](const IColor& px) { return !same(px, IColor(255, 18, 18, 21)); }),
                      0)
                << "nothing below the heading";
        }
    }
}

// "Sound *" marks a part whose sound the user changed: any shaping except
// the reversal a reverse part always has, and the settings shaping leaves
// out. A dot marks the Processing tab of a processed part.
TEST(PartPanel, TheSoundTabIsStarredAndTheProcessingTabDotted) {
    struct Case {
        const char* name;
        tbx::Role role;
        void (*change)(tbx::Track&);
        bool starred;
    };
    const Case cases[] = {
        {"untouched", tbx::Role::ClosedHat, [](tbx::Track&) {}, false},
        {"pitched", tbx::Role::ClosedHat, [](tbx::Track& t) { t.pitch = 2.f; }, true},
        {"reverse hat, pitched", tbx::Role::ReverseHat, [](tbx::Track& t) { t.pitch = 2.f; }, false},
        {"reverse clap untouched", tbx::Role::ReverseClap, [](tbx::Track&) {}, false},
        {"a reverb send", tbx::Role::ClosedHat, [](tbx::Track& t) { t.reverb = 10.f; }, true},
        {"an own length", tbx::Role::ClosedHat, [](tbx::Track& t) { t.length_steps = 3; }, true},
        {"an own swing", tbx::Role::ClosedHat, [](tbx::Track& t) { t.swing_pct = 60.f; }, true},
        {"a variation", tbx::Role::ClosedHat, [](tbx::Track& t) { t.variation = 10; }, true},
    };
    Panel p;
    const std::string id = p.t().loop.tracks.at(1).id;
    auto tabPicture = [&](tbx::Role role, void (*change)(tbx::Track&)) {
        p.edit([&](tbx::Loop& l) {
            tbx::Track& t = *l.track(id);
            const tbx::Track untouched;
            t.role = role;
            t.pitch = untouched.pitch;
            t.decay_pct = untouched.decay_pct;
            t.lowpass_hz = untouched.lowpass_hz;
            t.highpass_hz = untouched.highpass_hz;
            t.drive = untouched.drive;
            t.layer.clear();
            t.reverb = 0.f;
            t.length_steps = 0;
            t.swing_pct = 0.f;
            t.variation = 50;
            change(t);
        });
        p.select(id);
        return crop(p.driver.Render(), tabRect(1));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Image plain = tabPicture(c.role, [](tbx::Track&) {});
        const Image shown = tabPicture(c.role, c.change);
        EXPECT_EQ(!samePicture(plain, shown), c.starred);
    }
    // The reverse hat's label stays, but its Reset sound answers (Sound tab).
    tabPicture(tbx::Role::ReverseHat, [](tbx::Track& t) { t.pitch = 2.f; });
    p.select(id, 1);
    EXPECT_NE(p.regionAt(1200.f, 600.f), nullptr);

}

TEST(PartPanel, TheProcessingTabIsDottedForAProcessedPart) {
    Panel p;
    p.t().SetProcMode(1);
    std::string on, off;
    for (const tbx::Track& t : p.t().loop.tracks) (tbx::procActive(p.t().loop, t) ? on : off) = t.id;
    ASSERT_FALSE(on.empty());
    ASSERT_FALSE(off.empty());
    const IRECT tab = tabRect(2);
    auto dot = [&] {
        return p.driver.Render().Pixel(static_cast<int>(tab.R - 7.f), static_cast<int>(tab.T + 7.f));
    };
    p.select(on);
    EXPECT_TRUE(same(dot(), tbxui::kRed));
    p.select(on, 2);
    EXPECT_TRUE(same(dot(), tbxui::kBg)) << "on the selected tab";
    p.select(off);
    EXPECT_FALSE(same(dot(), tbxui::kRed));
    p.select(on);
    p.edit([&](tbx::Loop& l) { l.processing = 0; });
    EXPECT_FALSE(same(dot(), tbxui::kRed)) << "no dot with the global PUMP";
}

// ---- The part view ----------------------------------------------------------------------

// The sound row, the locks and removal act on the shown part; a locked
// sound has no "Another sound" or "New sound", and stepping it says why.
TEST(PartPanel, TheButtonsActOnTheShownPart) {
    Panel p;
    const tbx::Track* hat = nullptr;
    for (const tbx::Track& t : p.t().loop.tracks)
        if (t.role != tbx::Role::Kick && p.t().catalog->groupSize(t.group) >= 3) hat = &t;
    ASSERT_NE(hat, nullptr);
    const std::string id = hat->id, before = hat->sample;
    p.select(id);

    const size_t undo = p.t().undoList.size();
    p.driver.ClickTooltip("Next sound in this group");
    EXPECT_NE(p.part(id).sample, before);
    EXPECT_EQ(p.t().undoList.size(), undo + 1);
    p.settle();
    p.driver.ClickTooltip("Previous sound in this group");
    EXPECT_EQ(p.part(id).sample, before);
    p.settle();
    const int32_t generation = p.part(id).sample_gen;
    p.driver.Click(kAnotherSound.MW(), kAnotherSound.MH());
    EXPECT_EQ(p.t().undoList.size(), undo + 3);
    EXPECT_NE(p.part(id).sample_gen, generation);

    p.settle();
    p.driver.Click(1050.f, 442.f);  // Lock rhythm
    EXPECT_TRUE(p.part(id).lock_midi);
    p.settle();
    EXPECT_FALSE(p.hasRegion(kNewRhythm)) << "a locked rhythm has no New rhythm";
    p.driver.Click(1200.f, 442.f);  // Lock sound
    EXPECT_TRUE(p.part(id).lock_sample);
    p.settle();
    EXPECT_FALSE(p.hasRegion(kAnotherSound));
    EXPECT_FALSE(p.hasRegion(IRECT(1134.f, 380.f, 1260.f, 416.f))) << "nor New sound";
    const std::string locked = p.part(id).sample;
    p.driver.ClickTooltip("Next sound in this group");
    EXPECT_EQ(p.part(id).sample, locked);
    EXPECT_EQ(p.t().status, std::string(tbx::roleLabel(p.part(id).role)) + ": sample is locked");

    const size_t parts = p.t().loop.tracks.size();
    p.driver.Click(kRemove.MW(), kRemove.MH());
    EXPECT_EQ(p.t().loop.tracks.size(), parts - 1);
    EXPECT_EQ(p.t().loop.track(id), nullptr);
    p.settle();
    EXPECT_EQ(p.root->selectedPart, p.t().loop.tracks.front().id) << "the first part is shown next";

    p.select(p.t().loop.tracks.front().id);
    ASSERT_EQ(p.shownPart().role, tbx::Role::Kick);
    EXPECT_EQ(p.regionAt(kRemove.MW(), kRemove.MH()), nullptr) << "a kick part has no remove button";
}

// "New rhythm" replaces the half of a four-bar loop the grid shows while
// bars 3-4 go their own way, and says so; everywhere else it renews every
// bar.
TEST(PartPanel, NewRhythmRenewsTheShownHalfWhenBars34AreUnlinked) {
    constexpr const char* kEvery = "A new rhythm for this part in every bar";
    constexpr const char* kFirstHalf = "A new rhythm for this part in bars 1-2 only (its bars 3-4 stay)";
    constexpr const char* kSecondHalf = "A new rhythm for this part in bars 3-4 only (bars 1-2 stay)";
    struct Case {
        const char* name;
        int bars;
        bool unlinked;
        int page;
        bool song;
        int ownLength;
        const char* tip;
    };
    const Case cases[] = {
        {"two bars", 2, false, 0, false, 0, kEvery},
        {"four bars, linked", 4, false, 1, false, 0, kEvery},
        {"unlinked, first page", 4, true, 0, false, 0, kFirstHalf},
        {"unlinked, second page", 4, true, 1, false, 0, kSecondHalf},
        {"unlinked, song mode (one page)", 4, true, 1, true, 0, kFirstHalf},
        {"unlinked, an own length of 3", 4, true, 1, false, 3, kEvery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        tbx::Tambrix& t = p.t();
        t.SetLengthBars(c.bars);
        if (c.unlinked) t.SetBars34Linked(false);
        if (c.song) t.ToggleSong();
        const std::string id = t.loop.tracks.at(1).id;
        if (c.ownLength > 0) t.SetShape(id, Shape::LengthSteps, static_cast<float>(c.ownLength), true);
        p.root->gridPage = c.page;
        p.select(id);
        EXPECT_EQ(p.regionAt(kNewRhythm.MW(), kNewRhythm.MH())->tooltip, c.tip);

        const std::vector<tbx::Note> bars12 = p.part(id).notes;
        const size_t undo = t.undoList.size();
        p.driver.Click(kNewRhythm.MW(), kNewRhythm.MH());
        EXPECT_EQ(t.undoList.size(), undo + 1);
        if (c.tip == kSecondHalf) {
            EXPECT_TRUE(p.part(id).owns_b);
            EXPECT_EQ(p.part(id).notes.size(), bars12.size()) << "bars 1-2 stay";
            for (size_t i = 0; i < bars12.size() && i < p.part(id).notes.size(); ++i)
                EXPECT_EQ(p.part(id).notes[i].step, bars12[i].step);
        }
    }
}

// ---- The waveform -------------------------------------------------------------------------

// One line per pixel column over the samples that column covers: a sound
// shorter than the columns repeats samples, each column holding at least
// one; the peak scales the lines to the area, a peak of 0 leaves them
// unscaled, and a silent column is half a pixel high at the centre.
TEST(PartPanel, TheWaveformHasOneLinePerColumnScaledByThePeak) {
    struct Probe {
        float x, y;
        bool lit;
    };
    struct Case {
        const char* name;
        std::vector<float> samples;
        float peak;
        std::vector<Probe> probes;
    };
    // Four samples over 228 columns: 57 columns each.
    const float top = kWaveMid - kWaveHalf, bottom = kWaveMid + kWaveHalf;
    const Case cases[] = {
        {"four samples, peak 1",
         {1.f, -1.f, 0.5f, 0.f},
         1.f,
         {{1016.f, top + 2.f, true}, {1016.f, kWaveMid + 3.f, false}, {1080.f, bottom - 2.f, true},
          {1080.f, kWaveMid - 3.f, false}, {1140.f, kWaveMid - kWaveHalf / 2.f + 2.f, true},
          {1140.f, kWaveMid - kWaveHalf / 2.f - 2.f, false}, {1200.f, kWaveMid + 2.f, false},
          {1200.f, kWaveMid - 2.f, false}}},
        {"a peak of 0 is drawn unscaled",
         {0.25f},
         0.f,
         {{1100.f, kWaveMid - 5.f, true}, {1100.f, kWaveMid - 9.f, false}}},
        {"the peak scales", {0.25f}, 0.25f, {{1100.f, top + 2.f, true}, {1100.f, bottom - 2.f, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        const std::string sample = p.shownPart().sample;
        p.recatalog([&](std::vector<tbx::Sample>& samples) {
            for (tbx::Sample& s : samples)
                if (s.id == sample) setSamples(s, c.samples, c.peak);
        });
        const Image img = p.settle();
        const IColor kick = tbxui::partColor(tbx::Role::Kick);
        for (const Probe& probe : c.probes) {
            SCOPED_TRACE(testing::Message() << probe.x << ", " << probe.y);
            EXPECT_EQ(same(img.Pixel(static_cast<int>(probe.x), static_cast<int>(probe.y)), kick), probe.lit);
        }
        // Silence: half a pixel at the centre, half covered.
        if (c.samples.size() == 4) {
            const IColor half = img.Pixel(1200, static_cast<int>(kWaveMid));
            EXPECT_GT(half.R, tbxui::kBg.R + 60);
            EXPECT_LT(half.R, kick.R - 60);
        }
    }
}

// The reduction is made once per sound, on a worker: frames after it read
// no audio, neither a sound that was had nor one that failed. (The loop's
// own publish reads sounds too: only frames are counted here.)
TEST(PartPanel, AShownSoundIsReadOnceNotEveryFrame) {
    tbxtest::TempDir dir;
    struct Case {
        const char* name;
        bool file;
    };
    for (const Case& c : {Case{"a file decoded", true}, Case{"a file missing", false}}) {
        SCOPED_TRACE(c.name);
        Panel p;
        const fs::path file = dir.path / (std::string(c.name) + ".wav");
        if (c.file) writeFloatWav(file, std::vector<float>(4410, 0.5f), 44100);
        const std::string id = p.shownPart().id;
        p.soundFromFile(id, file, 44100);
        const Image img = p.settle();
        EXPECT_EQ(p.waveDrawn(img, tbx::Role::Kick), c.file);
        EXPECT_EQ(p.notInLibrary(img), !c.file);
        EXPECT_EQ(p.tailShown(img), c.file) << "TAIL only for a sound that was had";
        const uint64_t loaded = p.loads();
        for (int i = 0; i < 10; ++i) p.driver.Render();
        p.driver.MoveTo(1100.f, 442.f);
        p.driver.Render();
        EXPECT_EQ(p.loads(), loaded) << "no frame reads the sound again";
        // Another part and back: the reduction is kept; a failure is asked again.
        p.select(p.t().loop.tracks.at(1).id);
        const uint64_t elsewhere = p.loads();
        p.select(id);
        EXPECT_EQ(p.loads(), c.file ? elsewhere : elsewhere + 1);
    }
}

// Bad input: a sound whose file goes while it is shown keeps its drawing
// while the library holds its audio, and says it is not in the library once
// the library is read again; one whose file had gone when it was chosen says
// so at once; one of 64 MiB is drawn, a larger one refused. Nothing changes
// the loop, and the buttons still answer.
TEST(PartPanel, SoundsThatCannotBeHadSayNotInThisLibrary) {
    tbxtest::TempDir dir;
    constexpr uint64_t kCap = 64u << 20;
    enum Gone { Never, Before, WhileShown, ThenReloaded };
    struct Case {
        const char* name;
        uint64_t fileBytes;  // 0: a small file
        Gone gone;
        bool drawn;
    };
    const Case cases[] = {
        {"a file gone while shown", 0, WhileShown, true},
        {"a file gone while shown, the library read again", 0, ThenReloaded, false},
        {"a file gone before it is chosen", 0, Before, false},
        {"a sound of 64 MiB", kCap, Never, true},
        {"a sound over 64 MiB", kCap + 8, Never, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p;
        const fs::path file = dir.path / "sound.wav";
        const uint64_t frames = c.fileBytes > 0 ? (c.fileBytes - 52) / 8 : 44100;
        std::vector<float> head(44100);
        for (size_t i = 0; i < head.size(); ++i) head[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        writeFloatWav(file, head, frames, c.fileBytes);
        if (c.fileBytes > 0) {
            ASSERT_EQ(fs::file_size(file), c.fileBytes);
        }
        if (c.gone == Before) fs::remove(file);
        const std::string id = p.t().loop.tracks.at(1).id;
        p.select(id);
        p.soundFromFile(id, file, frames);
        Image img = p.settle();
        if (c.gone == WhileShown || c.gone == ThenReloaded) {
            EXPECT_TRUE(p.waveDrawn(img, p.part(id).role));
            fs::remove(file);
            img = p.settle();
        }
        if (c.gone == ThenReloaded) {
            p.recatalog([](std::vector<tbx::Sample>&) {});
            img = p.settle();
        }
        const tbx::Role role = p.part(id).role;
        EXPECT_EQ(p.waveDrawn(img, role), c.drawn);
        EXPECT_EQ(p.notInLibrary(img), !c.drawn);
        EXPECT_EQ(p.tailShown(img), c.drawn);
        EXPECT_EQ(countPixels(img, IRECT(1012.f, 198.f, 1248.f, 218.f), warned), 0)
            << "the sound is in the catalog: its name is not warned";

        const std::string before = p.json();
        p.driver.ClickTooltip("Listen");
        p.driver.Click(1050.f, 442.f);
        EXPECT_TRUE(p.part(id).lock_midi) << "the buttons answer";
        p.t().Undo();
        EXPECT_EQ(p.json(), before);
        fs::remove(file);
    }

    // A part without a sound: no name, no waveform, no TAIL, and no warning.
    Panel p;
    const std::string id = p.t().loop.tracks.at(1).id;
    p.edit([&](tbx::Loop& l) { l.track(id)->sample.clear(); });
    p.select(id);
    const Image img = p.settle();
    EXPECT_FALSE(p.notInLibrary(img));
    EXPECT_FALSE(p.tailShown(img));
    EXPECT_TRUE(p.driver.HasTooltip("Next sound in this group"));
    p.root->rightTab = 1;
    p.settle();
    EXPECT_TRUE(p.driver.HasTooltip(kLayerTip)) << "the Sound tab is drawn too";
}

// ---- The drag-out -----------------------------------------------------------------------

// The first drag event of a press writes the part as WAV or MIDI and hands
// its path to the system's drag; later events of the press do nothing. A
// press without a drag says how; a refused drag and a file that could not be
// written say what to do instead.
TEST(PartPanel, DraggingATileHandsOverThePartAsWavOrMidi) {
    struct Case {
        const char* tip;
        const char* extension;
        const char* magic;
    };
    for (const Case& c : {Case{kAudioTile, ".wav", "RIFF"}, Case{kMidiTile, ".mid", "MThd"}}) {
        SCOPED_TRACE(c.extension);
        Panel p;
        const IRECT tile = p.driver.RegionByTooltip(c.tip);
        const std::string before = p.json();
        p.driver.Press(tile.MW(), tile.MH());
        p.driver.DragTo(tile.MW() + 30.f, tile.MH() - 20.f, 3);
        p.driver.Release(tile.MW() + 30.f, tile.MH() - 20.f);
        const std::vector<Call> calls = p.dragOuts();
        ASSERT_EQ(calls.size(), 1u) << "one drag per press";
        EXPECT_EQ(calls[0].rect, tile);
        const fs::path path = calls[0].text;
        EXPECT_EQ(path.extension(), c.extension);
        EXPECT_EQ(path.filename().string().rfind("TAMBRIX Kick ", 0), 0u) << path;
        EXPECT_EQ(tbxtest::fileText(path).substr(0, 4), c.magic);
        EXPECT_TRUE(p.t().IsOwnDragFile(path.string()));
        EXPECT_EQ(p.json(), before);

        p.t().status.clear();
        p.driver.Click(tile.MW(), tile.MH());
        EXPECT_EQ(p.t().status, "Drag it onto a track in your DAW");
        EXPECT_EQ(p.dragOuts().size(), 1u);

        p.driver.Platform().SetDragResult(false);
        p.driver.Press(tile.MW(), tile.MH());
        p.driver.DragTo(tile.MW(), tile.MH() - 20.f);
        p.driver.Release(tile.MW(), tile.MH() - 20.f);
        EXPECT_EQ(p.t().status, "Your system didn't start the drag. Use Export.");
    }

    Panel p;
    const IRECT tile = p.driver.RegionByTooltip(kAudioTile);
    p.t().SetCatalog(nullptr);
    p.driver.Press(tile.MW(), tile.MH());
    p.driver.DragTo(tile.MW(), tile.MH() - 20.f);
    EXPECT_EQ(p.t().status, "Couldn't prepare the file. Try Export.");
    EXPECT_TRUE(p.dragOuts().empty());
}

// A drag folder that cannot be written: the sentence, no drag, nothing
// written and the loop as it was. Run in a child that may not write into the
// temporary folder (root may write anywhere).
TEST(PartPanel, ADragFolderThatCannotBeWrittenSaysSo) {
    tbxtest::TempDir dir;
    Panel p;
    const std::string before = p.json();
    const IRECT tile = p.driver.RegionByTooltip(kMidiTile);
    fs::permissions(dir.path, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                  fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    const tbxtest::LimitedRun r = tbxtest::runSizeLimited(RLIM_INFINITY, [&](std::string& status) {
        ::setenv("TMPDIR", dir.str().c_str(), 1);
        p.t().dragFolder.clear();
        if (!tbxtest::unprivileged()) {
            status = "could not drop privileges";
            return false;
        }
        p.driver.Press(tile.MW(), tile.MH());
        p.driver.DragTo(tile.MW(), tile.MH() - 20.f);
        p.driver.Release(tile.MW(), tile.MH() - 20.f);
        status = p.t().status;
        return p.dragOuts().empty() && p.json() == before;
    });
    fs::permissions(dir.path, fs::perms::owner_all);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Couldn't prepare the file. Try Export.");
    EXPECT_TRUE(tbxtest::tree(dir.path).empty());
}

// ---- The Sound tab ----------------------------------------------------------------------

struct SoundTab : Panel {
    std::string id;
    explicit SoundTab(tbx::Role role = tbx::Role::Snare) {
        for (const tbx::Track& part : t().loop.tracks)
            if (part.role == role) id = part.id;
        if (id.empty()) {
            id = t().loop.tracks.at(1).id;
            edit([&](tbx::Loop& l) { l.track(id)->role = role; });
        }
        t().ResetShape(id);  // the generator shapes some sounds: start untouched
        select(id, 1);
    }
    float stored(Shape field) {
        const tbx::Track& p = part(id);
        switch (field) {
            case Shape::Pitch: return p.pitch;
            case Shape::Decay: return p.decay_pct;
            case Shape::Lowpass: return p.lowpass_hz;
            case Shape::Highpass: return p.highpass_hz;
            case Shape::Drive: return p.drive;
            case Shape::Reverb: return p.reverb;
            case Shape::LayerGain: return p.layer_gain;
            case Shape::LengthSteps: return static_cast<float>(p.length_steps);
            case Shape::Swing: return p.swing_pct;
            case Shape::Variation: return static_cast<float>(p.variation);
        }
        return 0.f;
    }
    void drag(const std::string& tip, float dx, int steps = 1) {
        const IRECT r = driver.RegionByTooltip(tip);
        driver.Press(r.MW(), r.MH());
        driver.DragTo(r.MW() + dx, r.MH() + 3.f, steps);
    }
    void release() { driver.Release(0.f, 0.f); }
    void giveLayer() {
        for (const tbx::Sample& s : t().catalog->samples())
            if (s.id != part(id).sample) {
                t().SetLayer(id, s.id);
                break;
            }
        settle();
    }
};

constexpr const char* kPitchTip = "Tune the sound up or down in semitones (double-click: back to 0)";
constexpr const char* kLengthTip = "Shorten the sound: it fades out earlier (double-click: full length)";
constexpr const char* kLowCutTip = "Remove low end below this frequency (double-click: off)";
constexpr const char* kHighCutTip = "Remove highs above this frequency (double-click: off)";
constexpr const char* kDriveTip = "Saturation: thicker and louder in the body, same peak (double-click: off)";
constexpr const char* kReverbTip = "Send to the shared reverb; ROOM below the grid sets its size (double-click: dry)";
constexpr const char* kOwnLengthTip =
    "Repeat only the first steps of this part, e.g. 3 against 16 (double-click: whole loop)";
constexpr const char* kOwnSwingTip = "Swing this part by itself (double-click: follow the loop)";
constexpr const char* kVariationTip =
    "Song mode: how far this part drifts from its pattern with Mutate. 0 keeps it fixed (double-click: 50)";
constexpr const char* kLayerLevelTip = "Level of the second sound (double-click: back to default)";

// Each slider: a drag previews without touching the loop and commits once
// at the release, one undo entry, the value snapped as the slider shows it.
// The track is 94 px wide; a drag starts from the value shown.
TEST(SoundTab, EachSliderDragIsOneUndoEntryWithItsValue) {
    struct Case {
        const char* name;
        const char* tip;
        Shape field;
        float start;  // set before the drag
        float dx;
        int steps;
        float committed;
        const char* text;
    };
    const Case cases[] = {
        {"pitch by half semitones", kPitchTip, Shape::Pitch, 0.f, 10.f, 1, 5.f, "+5.0 st"},
        {"pitch, each event from the snapped value", kPitchTip, Shape::Pitch, 0.f, 10.f, 4, 6.f, "+6.0 st"},
        {"pitch, fully left", kPitchTip, Shape::Pitch, 3.f, -300.f, 1, -24.f, "-24.0 st"},
        {"length, fully left", kLengthTip, Shape::Decay, 100.f, -300.f, 1, 5.f, "5%"},
        {"low cut, fully right", kLowCutTip, Shape::Highpass, 20.f, 300.f, 1, 8000.f, "8.0 kHz"},
        {"low cut, fully left", kLowCutTip, Shape::Highpass, 500.f, -300.f, 1, 20.f, "Off"},
        {"high cut, fully left", kHighCutTip, Shape::Lowpass, 20000.f, -300.f, 1, 200.f, "200 Hz"},
        {"drive, half way", kDriveTip, Shape::Drive, 0.f, 47.f, 1, 50.f, "50"},
        {"reverb, fully right", kReverbTip, Shape::Reverb, 0.f, 300.f, 1, 100.f, "100"},
        {"own length to 2", kOwnLengthTip, Shape::LengthSteps, 0.f, 3.f, 1, 2.f, "2 steps"},
        {"own length to 1 is the whole loop", kOwnLengthTip, Shape::LengthSteps, 5.f, -300.f, 1, 0.f, "Loop"},
        {"own length, fully right", kOwnLengthTip, Shape::LengthSteps, 0.f, 300.f, 1, 31.f, "31 steps"},
        {"own swing, fully right", kOwnSwingTip, Shape::Swing, 0.f, 300.f, 1, 75.f, "75%"},
        {"own swing to the left end follows the loop", kOwnSwingTip, Shape::Swing, 60.f, -300.f, 1, 0.f, "Loop"},
        {"variation, fully left", kVariationTip, Shape::Variation, 50.f, -300.f, 1, 0.f, "Fixed"},
        {"layer level, fully right", kLayerLevelTip, Shape::LayerGain, 60.f, 300.f, 1, 200.f, "+6.0 dB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundTab s;
        if (c.field == Shape::LayerGain) s.giveLayer();
        s.t().SetShape(s.id, c.field, c.start, true);
        s.settle();
        const std::string before = s.json();
        const size_t undo = s.t().undoList.size();
        s.drag(c.tip, c.dx, c.steps);
        s.settle();
        EXPECT_EQ(s.json(), before) << "no command while dragging";
        EXPECT_FLOAT_EQ(s.root->shapeDragValue, c.committed);
        s.release();
        EXPECT_FLOAT_EQ(s.stored(c.field), c.committed);
        EXPECT_EQ(s.t().undoList.size(), undo + 1);
        EXPECT_EQ(s.root->shapeText(c.field, s.stored(c.field)), c.text);
        s.t().Undo();
        EXPECT_EQ(s.json(), before) << "the one entry holds the value from before";
        EXPECT_TRUE(s.root->shapeDragPart.empty());
    }
}

// While a slider is dragged only its knob moves; a press without a drag
// changes nothing.
TEST(SoundTab, ThePreviewMovesTheKnobOnly) {
    SoundTab s;
    const IRECT r = s.driver.RegionByTooltip(kDriveTip);
    const float y = r.T + 15.f;
    auto knobAt = [&](const Image& img, float x) {
        return same(img.Pixel(static_cast<int>(x), static_cast<int>(y)), tbxui::kInk);
    };
    const IRECT label(kX0, r.T, kX0 + 60.f, r.B);
    const Image before = s.driver.Render();
    EXPECT_TRUE(knobAt(before, 1092.f + 1.f));
    s.drag(kDriveTip, 47.f);
    const Image during = s.settle();
    EXPECT_TRUE(knobAt(during, 1139.f));
    EXPECT_FALSE(knobAt(during, 1092.f + 1.f));
    EXPECT_TRUE(samePicture(crop(before, label), crop(during, label))) << "the label follows the stored value";
    s.release();
    const Image after = s.settle();
    EXPECT_FALSE(samePicture(crop(before, label), crop(after, label))) << "and lights up once it is stored";

    const size_t undo = s.t().undoList.size();
    s.driver.Click(r.MW() + 20.f, r.MH());
    EXPECT_EQ(s.t().undoList.size(), undo);
}

// A double-click puts a slider back at once, one undo entry: OWN LENGTH and
// OWN SWING to 0 (follow the loop), every other to its default.
TEST(SoundTab, ADoubleClickPutsASliderBack) {
    struct Case {
        const char* tip;
        Shape field;
        float changed, reset;
    };
    const Case cases[] = {
        {kPitchTip, Shape::Pitch, 7.f, 0.f},           {kLengthTip, Shape::Decay, 40.f, 100.f},
        {kLowCutTip, Shape::Highpass, 400.f, 20.f},    {kHighCutTip, Shape::Lowpass, 900.f, 20000.f},
        {kDriveTip, Shape::Drive, 30.f, 0.f},          {kReverbTip, Shape::Reverb, 30.f, 0.f},
        {kOwnLengthTip, Shape::LengthSteps, 5.f, 0.f}, {kOwnSwingTip, Shape::Swing, 62.f, 0.f},
        {kVariationTip, Shape::Variation, 10.f, 50.f}, {kLayerLevelTip, Shape::LayerGain, 150.f, 60.f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tip);
        SoundTab s;
        if (c.field == Shape::LayerGain) s.giveLayer();
        s.t().SetShape(s.id, c.field, c.changed, true);
        s.settle();
        const size_t undo = s.t().undoList.size();
        const IRECT r = s.driver.RegionByTooltip(c.tip);
        s.driver.DoubleClick(r.MW(), r.MH());
        EXPECT_FLOAT_EQ(s.stored(c.field), c.reset);
        EXPECT_EQ(s.t().undoList.size(), undo + 1);
    }
}

TEST(SoundTab, ValueTexts) {
    struct Case {
        Shape field;
        float v;
        const char* text;
    };
    const Case cases[] = {
        {Shape::Pitch, 0.04f, "0 st"},         {Shape::Pitch, -0.5f, "-0.5 st"},
        {Shape::Pitch, 12.f, "+12.0 st"},      {Shape::Decay, 99.5f, "Full"},
        {Shape::Decay, 42.4f, "42%"},          {Shape::Lowpass, 19900.f, "Off"},
        {Shape::Lowpass, 1250.f, "1.2 kHz"},   {Shape::Lowpass, 999.f, "999 Hz"},
        {Shape::Highpass, 21.f, "Off"},        {Shape::Highpass, 22.f, "22 Hz"},
        {Shape::Drive, 33.3f, "33"},           {Shape::Reverb, 0.f, "0"},
        {Shape::LayerGain, 0.f, "-60.0 dB"},   {Shape::LayerGain, 100.f, "+0.0 dB"},
        {Shape::LayerGain, 99.999f, "+0.0 dB"}, {Shape::LayerGain, 200.f, "+6.0 dB"},
        {Shape::LengthSteps, 1.f, "Loop"},     {Shape::LengthSteps, 3.f, "3 steps"},
        {Shape::Swing, 49.f, "Loop"},          {Shape::Swing, 58.f, "58%"},
        {Shape::Variation, 0.4f, "Fixed"},     {Shape::Variation, 50.f, "50"},
    };
    SoundTab s;
    for (const Case& c : cases)
        EXPECT_EQ(s.root->shapeText(c.field, c.v), c.text) << static_cast<int>(c.field) << " " << c.v;
}

// Hats have the HAT CHOKE row and the layer row 38 px lower; a second sound
// brings its remove button and LAYER LEVEL; Reset sound answers only for a
// part with something to reset, and always for a reverse part.
TEST(SoundTab, TheHatChokeTheLayerAndReset) {
    constexpr const char* kChokeOn =
        "Live Kit: a closed hat closes the ringing open hat, like one pedal hi-hat. Click: Off";
    constexpr const char* kChokeOff =
        "Off: open and closed hats ring on their own. Click: Live Kit (a closed hat closes the open hat)";
    struct Case {
        tbx::Role role;
        float layerTop;
    };
    for (const Case& c : {Case{tbx::Role::ClosedHat, 572.f}, Case{tbx::Role::Snare, 534.f}}) {
        SCOPED_TRACE(tbx::roleLabel(c.role));
        SoundTab s(c.role);
        const bool hat = c.role == tbx::Role::ClosedHat;
        EXPECT_EQ(s.driver.HasTooltip(kChokeOn) || s.driver.HasTooltip(kChokeOff), hat);
        if (hat) {
            const bool on = s.t().loop.hat_choke;
            s.driver.ClickTooltip(on ? kChokeOn : kChokeOff);
            EXPECT_EQ(s.t().loop.hat_choke, !on);
        }
        s.settle();
        EXPECT_EQ(s.driver.RegionByTooltip(kLayerTip).T, c.layerTop + 1.f);
        EXPECT_FALSE(s.driver.HasTooltip("Remove the layer"));
        EXPECT_FALSE(s.driver.HasTooltip(kLayerLevelTip));
        const IRECT reset(1134.f, c.layerTop + 46.f, 1260.f, c.layerTop + 80.f);
        EXPECT_FALSE(s.hasRegion(reset)) << "nothing to reset";

        s.giveLayer();
        EXPECT_EQ(s.driver.RegionByTooltip(kLayerLevelTip).T, c.layerTop + 38.f);
        const IRECT movedReset(1134.f, c.layerTop + 84.f, 1260.f, c.layerTop + 118.f);
        ASSERT_TRUE(s.hasRegion(movedReset)) << "a layer is shaping";
        s.driver.ClickTooltip("Remove the layer");
        EXPECT_TRUE(s.part(s.id).layer.empty());
        s.t().Undo();
        s.t().SetShape(s.id, Shape::Drive, 40.f, true);
        s.settle();
        s.driver.Click(movedReset.MW(), movedReset.MH());
        EXPECT_TRUE(s.part(s.id).layer.empty());
        EXPECT_EQ(s.part(s.id).drive, 0.f);
    }
    SoundTab reverse(tbx::Role::ReverseClap);
    EXPECT_TRUE(reverse.hasRegion(IRECT(1134.f, 580.f, 1260.f, 614.f))) << "a reverse part can always be reset";
}

// ---- Goldens ------------------------------------------------------------------------------

// The column on its part view with the kick's waveform, on the Sound tab of
// a shaped hat with a second sound, and on the Sound tab of an untouched
// snare: one picture, three panels side by side.
TEST(PartPanel, PicturesMatchTheGoldens) {
    Image out(900, 688);
    int slot = 0;
    auto add = [&](Panel& p) {
        p.t().status.clear();
        p.root->shownStatus.clear();
        p.driver.MoveTo(640.f, 740.f);
        const Image panel = crop(p.settle(), kColumn);
        for (int y = 0; y < panel.Height(); ++y)
            std::memcpy(out.Data() + y * out.Stride() + 4 * 300 * slot, panel.Data() + y * panel.Stride(),
                        static_cast<size_t>(4 * panel.Width()));
        ++slot;
    };
    {
        Panel p;
        p.voiceTheLoop();
        add(p);
    }
    {
        SoundTab s(tbx::Role::ClosedHat);
        s.giveLayer();
        s.t().SetShape(s.id, Shape::Pitch, -3.5f, true);
        s.t().SetShape(s.id, Shape::Lowpass, 6000.f, true);
        s.t().SetShape(s.id, Shape::LengthSteps, 3.f, true);
        add(s);
    }
    {
        SoundTab s(tbx::Role::Snare);
        add(s);
    }
    EXPECT_TRUE(tbxtest::matchesGolden(out, "part_panel_scale1"));
}

}  // namespace
