// The variations strip at the bottom of the main screen: up to six
// candidates of the loop as miniatures that load on a click, the button that
// draws six new ones, and the loop as a WAV or MIDI file to drag into a DAW.
// The candidates' seeds belong to the controller; the strip only keeps their
// previews, generated when the seeds or the genre change (a preview is a
// whole generation, too dear to make every frame).

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "arrange/variations.h"
#include "generator/ctx.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr IColor kWell(255, 22, 22, 26);   // cards and drag sources
constexpr IColor kDash(255, 90, 90, 100);  // a drag source's border while it answers

constexpr size_t kShownCards = 6;
constexpr float kCardLeft = 24.f, kCardPitch = 88.f, kCardWidth = 80.f;
constexpr float kCardTop = 664.f, kCardBottom = 724.f;
// The miniature: 64 pixels wide, 30 high; rows at most 4 high.
constexpr float kMiniInset = 8.f, kMiniWidth = 64.f, kMiniTop = 688.f, kMiniHeight = 30.f, kMaxRow = 4.f;
constexpr float kDashLength = 4.f, kDashPitch = 8.f, kDashInset = 6.f;
constexpr float kIconY = 694.f;
constexpr float kTitleGap = 8.f;

constexpr const char* kNewTip = "Six new variations";
constexpr const char* kAudioTip = "Drag onto an audio track: the loop as WAV";
constexpr const char* kMidiTip = "Drag onto an instrument track: the loop as MIDI";

// A rounded well with a 1-pixel outline on its inner half pixel.
void well(IGraphics& g, const IRECT& r, const IColor& fill) {
    g.FillRoundRect(fill, r, 6.f);
    g.DrawRoundRect(kPillLine, r.GetPadded(-0.5f), 6.f);
}

void die(IGraphics& g, const IColor& c, float cx, float cy) {
    constexpr float kHalf = 8.f, kPip = 4.5f;
    g.DrawRoundRect(c, IRECT(cx - kHalf, cy - kHalf, cx + kHalf, cy + kHalf), 3.f, nullptr, 1.5f);
    const float d = kHalf - kPip;
    for (const float k : {-d, 0.f, d}) g.FillCircle(c, cx + k, cy + k, 1.6f);
}

void dashedBorder(IGraphics& g, const IRECT& r, const IColor& c) {
    for (float x = r.L + kDashInset; x < r.R - kDashInset; x += kDashPitch) {
        g.FillRect(c, IRECT(x, r.T, x + kDashLength, r.T + 1.f));
        g.FillRect(c, IRECT(x, r.B - 1.f, x + kDashLength, r.B));
    }
    for (float y = r.T + kDashInset; y < r.B - kDashInset; y += kDashPitch) {
        g.FillRect(c, IRECT(r.L, y, r.L + 1.f, y + kDashLength));
        g.FillRect(c, IRECT(r.R - 1.f, y, r.R, y + kDashLength));
    }
}

void waveIcon(IGraphics& g, const IColor& c, float left) {
    constexpr std::array<float, 6> kHalfHeights{3.f, 8.f, 12.f, 6.f, 9.f, 4.f};
    for (size_t k = 0; k < kHalfHeights.size(); ++k) {
        const float x = left + 18.f + 3.2f * static_cast<float>(k);
        g.DrawLine(c, x, kIconY - kHalfHeights[k], x, kIconY + kHalfHeights[k], nullptr, 1.6f);
    }
}

void midiIcon(IGraphics& g, const IColor& c, float left) {
    g.DrawRoundRect(c, IRECT(left + 16.f, 685.f, left + 36.f, 703.f), 2.f, nullptr, 1.4f);
    g.FillRect(c, IRECT(left + 20.f, 689.f, left + 25.f, 691.f));
    g.FillRect(c, IRECT(left + 27.f, 693.f, left + 33.f, 695.f));
    g.FillRect(c, IRECT(left + 22.f, 697.f, left + 29.f, 699.f));
}

// The preview's parts as rows of hits, each hit as opaque as it is loud.
void miniature(IGraphics& g, const tbx::Loop& preview, float left) {
    const size_t parts = std::max<size_t>(1, preview.tracks.size());
    const float rowH = std::min(kMaxRow, kMiniHeight / static_cast<float>(parts));
    const float drawnH = rowH - 1.f;
    if (drawnH <= 0.f) return;  // too many parts for a row of its own
    int steps = preview.bars * preview.steps_per_bar;
    if (steps < 2) steps = 1;
    const float stepW = kMiniWidth / static_cast<float>(steps);
    const float cellW = std::max(1.f, stepW - 0.5f);
    const float x0 = left + kMiniInset;
    for (size_t r = 0; r < preview.tracks.size(); ++r) {
        const tbx::Track& part = preview.tracks[r];
        const IColor colour = partColor(part.role);
        const float y = kMiniTop + static_cast<float>(r) * rowH;
        for (const tbx::Note& n : part.notes) {
            const int vel = std::clamp(n.vel, 0, 127);
            const float x = x0 + static_cast<float>(n.step) * stepW;
            g.FillRect(colour.WithAlpha(90 + vel * 165 / 127), IRECT(x, y, x + cellW, y + drawnH));
        }
    }
}

}  // namespace

bool Root::variationCardsStale() const {
    const std::vector<uint64_t>& seeds = core.candidateSeeds;
    return variationCards.empty() || variationCards.size() != seeds.size() ||
           variationCards.front().first != seeds.front() || variationCards.front().second.genre != core.loop.genre;
}

void Root::buildVariationCards(const tbx::Style& style) {
    variationCards.clear();
    const tbx::Ctx ctx{&core.LibRules(), &style, core.catalog.get(), -1, 0.0};
    for (const uint64_t seed : core.candidateSeeds)
        variationCards.emplace_back(seed, tbx::ops::regenerateAllUnlocked(ctx, core.loop, seed));
}

void Root::variationsStrip(IGraphics& g) {
    const bool parts = !core.loop.tracks.empty();
    const IColor ink = parts ? kInk : kInk4;

    g.FillRect(kLine, IRECT(24.f, 630.f, 966.f, 631.f));
    const IText title = textStyle(kFont600, 12.f, kInk2);
    g.DrawText(title, "VARIATIONS", IRECT(24.f, 640.f, 200.f, 656.f));
    // The title's face is wider than the line was drawn for: the hint keeps
    // a gap after it rather than touch it.
    const float hintLeft = std::max(110.f, 24.f + g.MeasureText(title, "VARIATIONS") + kTitleGap);
    g.DrawText(textStyle(kFont500, 12.f, kInk3), "Same genre, your locks kept. Click to load.",
               IRECT(hintLeft, 640.f, 520.f, 656.f));

    const IRECT again(554.f, 664.f, 600.f, 724.f);
    g.FillRoundRect(parts && isHovered(again) ? kRaised2 : kRaised, again, 6.f);
    g.DrawRoundRect(kPillLine, again.GetPadded(-0.5f), 6.f);
    die(g, ink, again.MW(), again.MH());
    if (parts)
        add(again, [this] {
            core.NewVariations();
            variationCards.clear();
        }, kNewTip);

    g.DrawText(textStyle(kFont600, 12.f, kInk2), "DRAG TO YOUR DAW", IRECT(730.f, 640.f, 966.f, 656.f));
    dragOutSource(g, 0, parts);
    dragOutSource(g, 1, parts);

    if (core.candidateSeeds.empty() || !core.catalog || !parts) return;
    const tbx::Style* style = core.LibRules().style(core.loop.genre);
    if (style == nullptr) return;
    if (variationCardsStale()) buildVariationCards(*style);
    const size_t shown = std::min(kShownCards, variationCards.size());
    for (size_t i = 0; i < shown; ++i) {
        const float left = kCardLeft + kCardPitch * static_cast<float>(i);
        const IRECT card(left, kCardTop, left + kCardWidth, kCardBottom);
        well(g, card, isHovered(card) ? kRaised2 : kWell);
        g.DrawText(textStyle(kFont600, 14.f, kInk), std::string(1, static_cast<char>('A' + i)),
                   IRECT(left + 8.f, 667.f, left + 30.f, 686.f));
        miniature(g, variationCards[i].second, left);
        add(card, [this, seed = variationCards[i].first] { core.LoadVariation(seed); }, "");
    }
}

void Root::dragOutSource(IGraphics& g, int source, bool parts) {
    const bool midi = source == 1;
    const IRECT r = midi ? IRECT(852.f, 664.f, 966.f, 724.f) : IRECT(730.f, 664.f, 844.f, 724.f);
    g.FillRoundRect(parts && isHovered(r) ? kRaised2 : kWell, r, 6.f);
    dashedBorder(g, r, parts ? kDash : kLine);
    const IColor ink = parts ? kInk : kInk4;
    if (midi)
        midiIcon(g, ink, r.L);
    else
        waveIcon(g, ink, r.L);
    g.DrawText(textStyle(kFont600, 15.f, ink), midi ? "MIDI" : "AUDIO", IRECT(r.L + 44.f, r.T, r.R - 6.f, r.B));
    if (!parts) return;
    Hit h;
    h.rect = r;
    h.tooltip = midi ? kMidiTip : kAudioTip;
    h.onClick = [this, source] { dragSource = source; };
    h.onDrag = [this, source, r](float) { dragOut(source, r); };
    hits.push_back(std::move(h));
}

void Root::dragOut(int source, const IRECT& from) {
    // A press starts one file drag: the desktop owns the pointer from then on.
    if (dragStarted) return;
    dragStarted = true;
    dragSource = source;
    const std::string path = core.DragFile(source == 1);
    if (path.empty()) {
        core.status = "Couldn't prepare the file. Try Export.";
        return;
    }
    IGraphics* ui = GetUI();
    if (ui == nullptr || !ui->InitiateExternalFileDragDrop(path, from)) {
        core.status = "Your system didn't start the drag. Use Export.";
        return;
    }
    // The DAW now plays its own copy of the loop: the instrument falls quiet
    // with the host so that the two do not sound together.
    const tbx::PlayMode mode = core.player.playMode.load();
    if (core.IsStandalone() || (mode != tbx::PlayMode::Loop && mode != tbx::PlayMode::GateByDawNotes)) return;
    core.player.legacyGate().store(false);
    core.player.playMode.store(tbx::PlayMode::Off);
    core.status = "The loop is on your track, so TAMBRIX no longer plays with the DAW. Turn it back on with Plays "
                  "with DAW.";
}

}  // namespace tbxui
