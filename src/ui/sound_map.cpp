// The sound map overlay: every sound of the part's category that may play in
// the loop's genre as a dot, dark to bright from left to right and short to
// long from bottom to top. A click gives the part that sound (or makes it the
// part's second sound) and plays it; the speaker listens without choosing.
//
// The points are made from what the catalog stored when it was scanned (each
// sound's features and its onset and tail times), once per opening, genre or
// catalog and never per frame, so that the map holds still while the user
// clicks through it and a frame decodes nothing.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "library/catalog.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

namespace {

constexpr float kBoxWidth = 980.f, kBoxHeight = 600.f;
constexpr size_t kMostPoints = 600;  // a category with more sounds shows an even spread of them
constexpr float kEdge = 16.f;        // a dot's centre keeps this far inside the map
constexpr float kDot = 3.2f, kDotLarge = 5.f, kRing = 8.f;
constexpr float kHitHalf = 5.f;  // half the side of a dot's region

// The category, the genre and the catalog object the points were made for.
std::string mapKey(const tbx::Track& part, const std::string& genre, const tbx::Catalog* catalog) {
    return part.category + "|" + genre + "|" + std::to_string(reinterpret_cast<std::uintptr_t>(catalog));
}

}  // namespace

void Root::openMap(const std::string& partId, bool layer) {
    selectedPart = partId;
    soundMapLayer = layer;
    soundMapOpen = true;
    soundMapKey.clear();
}

void Root::soundMapPanel(IGraphics& g) {
    hits.clear();
    const tbx::Track* part = core.loop.track(selectedPart);
    const tbx::CatalogRef catalog = core.catalog;  // held for the whole frame
    if (part == nullptr || !catalog) {
        g.FillRect(kDim, GetRECT());
        soundMapOpen = false;
        // Nothing else is drawn now: the next frame shows the screen again.
        g.RequestFrame();
        return;
    }
    const std::string partId = part->id;
    const bool layer = soundMapLayer;

    const std::string key = mapKey(*part, core.loop.genre, catalog.get());
    // While the catalog the points came from lives, no other catalog can
    // have its address; once it is gone, the same address is another one.
    if (key != soundMapKey || soundMapCatalog.lock() != catalog) {
        soundMapPoints = tbx::soundMap(*catalog, part->category, core.loop.genre, kMostPoints);
        soundMapKey = key;
        soundMapCatalog = catalog;
    }

    OverlayFrame frame;
    frame.width = kBoxWidth;
    frame.height = kBoxHeight;
    frame.title = layer ? "PICK A SECOND SOUND" : "SOUND MAP";
    frame.titleRight = 200.f;
    const IRECT box = overlayFrame(g, frame);
    const float L = box.L, T = box.T, R = box.R, B = box.B;
    char line[160];
    std::snprintf(line, sizeof line,
                  "%s: %zu sounds. Left dark, right bright; bottom short, top long. Click to use, the speaker icon "
                  "listens first.",
                  trackName(*part).c_str(), soundMapPoints.size());
    g.DrawText(textStyle(kFont400, 12.f, kInk3), line, IRECT(L + 28.f, T + 58.f, R - 28.f, T + 78.f));
    overlayClose(g, box, [this] { soundMapOpen = false; });

    // The plane with its middle lines and the names of its ends.
    const IRECT map(L + 40.f, T + 96.f, R - 40.f, B - 64.f);
    g.FillRoundRect(kBg, map, 8.f);
    g.DrawLine(kLine, map.MW(), map.T + 8.f, map.MW(), map.B - 8.f);
    g.DrawLine(kLine, map.L + 8.f, map.MH(), map.R - 8.f, map.MH());
    const IText label = textStyle(kFont600, 12.f, kInk3);
    g.DrawText(label, "DARK", IRECT(map.L + 10.f, map.B - 22.f, map.L + 80.f, map.B - 6.f));
    g.DrawText(textStyle(kFont600, 12.f, kInk3, EAlign::Far), "BRIGHT",
               IRECT(map.R - 80.f, map.B - 22.f, map.R - 10.f, map.B - 6.f));
    g.DrawText(label, "LONG", IRECT(map.L + 10.f, map.T + 6.f, map.L + 80.f, map.T + 22.f));

    // The dots, later ones on top.
    const std::string& current = layer ? part->layer : part->sample;
    const IColor colour = partColor(part->role);
    const float spanX = map.W() - 2.f * kEdge, spanY = map.H() - 2.f * kEdge;
    std::string hoveredId;
    for (const tbx::MapPoint& p : soundMapPoints) {
        const float px = map.L + kEdge + p.x * spanX;
        const float py = map.B - kEdge - p.y * spanY;
        const IRECT r(px - kHitHalf, py - kHitHalf, px + kHitHalf, py + kHitHalf);
        const bool over = isHovered(r);
        if (over) hoveredId = p.id;
        if (p.id == current) {
            g.FillCircle(kInk, px, py, kDotLarge);
            g.DrawCircle(colour, px, py, kRing, nullptr, 1.5f);
        } else {
            g.FillCircle(p.own ? colour : colour.WithAlpha(200), px, py, over ? kDotLarge : kDot);
        }
        add(r,
            [this, partId, layer, id = p.id] {
                const tbx::Track* now = core.loop.track(partId);
                if (!layer && now != nullptr && now->lock_sample)
                    core.status = "This part's sound is locked. Unlock it to change the sound.";
                else if (layer)
                    core.SetLayer(partId, id);
                else
                    core.SetSample(partId, id);
                core.Audition(id);
            },
            human(p.id));
    }

    // The sound under the mouse, else the current one, with its speaker.
    const std::string shown = hoveredId.empty() ? current : hoveredId;
    const float nameRight = R - 220.f, nameLeft = L + 40.f;
    g.DrawText(textStyle(kFont600, 13.f, kInk),
               shown.empty() ? std::string("-") : fit(g, kFont600, 13.f, human(shown), nameRight - nameLeft),
               IRECT(nameLeft, B - 52.f, nameRight, B - 24.f));
    if (!shown.empty())
        iconButton(g, IRECT(R - 200.f, B - 54.f, R - 168.f, B - 22.f), Icon::Speaker, false,
                   [this, shown] { core.Audition(shown); }, "Listen");
    tooltip(g);
}

}  // namespace tbxui
