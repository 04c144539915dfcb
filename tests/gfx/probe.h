/*
 * Events become plain strings in one public vector, so that a test can compare a whole sequence,
 * order included, in a single equality. Handlers with a position go through log(), which puts the
 * event's word first, then x and y, then any extra text; the others append their line directly.
 * Painting and dragging also call a function the test may supply, and an empty one is skipped. A
 * menu answer is kept in two fields besides its line, because the line does not say which menu or
 * index came back.
 */
#pragma once
// A control for the graphics layer's tests: it paints what the test gives it
// and writes down every event that reaches it, one line each.

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "gfx/control.h"
#include "gfx/graphics.h"
#include "gfx/popup_menu.h"

namespace tbxtest {

struct Probe : iplug::igraphics::IControl {
    using IGraphics = iplug::igraphics::IGraphics;
    using IMouseMod = iplug::igraphics::IMouseMod;

    explicit Probe(const iplug::igraphics::IRECT& r, std::function<void(IGraphics&)> paint = {})
        : IControl(r), paint_(std::move(paint)) {}

    std::vector<std::string> events;
    iplug::igraphics::IPopupMenu* chosenMenu = nullptr;
    int chosenIndex = -2;  // -2: no menu answer yet
    std::function<void(float, float)> onDrag;

    void Draw(IGraphics& g) override {
        if (paint_) paint_(g);
    }
    void OnMouseDown(float x, float y, const IMouseMod& m) override { log("down", x, y, m.R ? " R" : ""); }
    void OnMouseUp(float x, float y, const IMouseMod&) override { log("up", x, y); }
    void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod&) override {
        char d[64];
        std::snprintf(d, sizeof d, " by %g %g", static_cast<double>(dX), static_cast<double>(dY));
        log("drag", x, y, d);
        // Runs after the line is logged, so the callback already finds this drag in events.
        if (onDrag) onDrag(dX, dY);
    }
    void OnMouseDblClick(float x, float y, const IMouseMod&) override { log("double", x, y); }
    void OnMouseWheel(float x, float y, const IMouseMod&, float d) override {
        // The cast cuts the fraction off: -2.f is logged as "-2", and 0.5f would be logged as "0".
        log("wheel", x, y, " " + std::to_string(static_cast<int>(d)));
    }
    void OnMouseOver(float x, float y, const IMouseMod&) override { log("over", x, y); }
    void OnMouseOut() override { events.push_back("out"); }
    bool OnKeyDown(float, float, const iplug::igraphics::IKeyPress& k) override {
        events.push_back("key " + k.utf8);
        return true;
    }
    void OnDrop(float x, float y, const char* path) override { log("drop", x, y, std::string(" ") + path); }
    void OnDropMultiple(float x, float y, const std::vector<const char*>& paths) override {
        std::string all;
        for (const char* p : paths) all += std::string(" ") + p;
        log("drops", x, y, all);
    }
    void OnPopupMenuSelection(iplug::igraphics::IPopupMenu* menu, int) override {
        chosenMenu = menu;
        // A null menu becomes -1, distinct from the initial -2, so "dismissed" and "never
        // answered" stay apart.
        chosenIndex = menu != nullptr ? menu->GetChosenItemIdx() : -1;
        events.push_back("menu");
    }
    void OnTextEntryCompletion(const char* str, int) override { events.push_back(std::string("typed ") + str); }

private:
    void log(const char* what, float x, float y, const std::string& more = {}) {
        char at[64];
        // %g drops trailing zeros: 60.f is written as "60" and 10.5f as "10.5".
        std::snprintf(at, sizeof at, " %g %g", static_cast<double>(x), static_cast<double>(y));
        events.push_back(what + std::string(at) + more);
    }
    std::function<void(IGraphics&)> paint_;
};

}  // namespace tbxtest
