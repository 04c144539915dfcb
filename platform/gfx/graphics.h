#pragma once
// The graphics context: the window's controls, their canvas, the fonts, the
// drawing calls the controls paint with, and the event dispatch every host
// calls. One concrete class; what differs between a desktop window and a
// test (menus, dialogs, text entry, drag-out, cursor, links, frame requests,
// the clock) goes through the IPlatform it holds.
//
// Units. Controls draw and receive events in design units (the width x
// height the interface is laid out in). The canvas has device pixels:
// design x draw scale (1.0 .. 2.0, the window's zoom) x screen scale (the
// desktop's integer factor, 1 or 2). A host converts its pointer positions,
// which are logical pixels (design x draw scale), by dividing by
// GetDrawScale() before calling the dispatch below.
//
// A host's frame: at the frame rate, when IsDirty(), call Draw() and show
// Canvas().Pixels(). An idle window is never dirty and draws nothing.
//
// Main thread only; no call here is safe from another thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/canvas.h"
#include "gfx/control.h"
#include "gfx/image.h"
#include "gfx/platform.h"
#include "gfx/popup_menu.h"
#include "gfx/types.h"

typedef struct _cairo_scaled_font cairo_scaled_font_t;

namespace iplug::igraphics {

// An extra opacity for one drawing call, 0..1 (multiplies the colour's alpha).
struct IBlend {
    float mWeight = 1.f;
};

enum class EUIResizerMode { Scale };  // the window zooms the design; the layout is not redone

class IGraphics {
public:
    // A context of `width` x `height` design units at draw scale `scale`,
    // drawing at most `fps` frames a second, its services from `platform`
    // (which must outlive it). The screen scale starts at 1.
    IGraphics(IPlatform& platform, int width, int height, int fps = 60, float scale = 1.f);
    ~IGraphics();
    IGraphics(const IGraphics&) = delete;
    IGraphics& operator=(const IGraphics&) = delete;

    // ---- Size and scale ----------------------------------------------------

    int Width() const { return width_; }    // design units
    int Height() const { return height_; }
    int FPS() const { return fps_; }
    float GetDrawScale() const { return drawScale_; }
    int GetScreenScale() const { return screenScale_; }
    float GetTotalScale() const { return drawScale_ * static_cast<float>(screenScale_); }
    // The window in logical pixels: design x draw scale, rounded.
    int WindowWidth() const;
    int WindowHeight() const;

    // The draw scale is kept within [lo, hi] from now on (the current one
    // is brought in). The window's size limits follow: design x lo .. x hi.
    void SetScaleConstraints(float lo, float hi);
    float GetMinScale() const { return minScale_; }
    float GetMaxScale() const { return maxScale_; }
    void GetWindowSizeLimits(int& minWidth, int& minHeight, int& maxWidth, int& maxHeight) const;
    // The draw scale a window of this logical size shows the design at (the
    // whole design fits), within the constraints. For a host whose window
    // the user resized: Resize(ScaleForWindowSize(w, h)).
    float ScaleForWindowSize(int width, int height) const;

    // A new draw scale (clamped to the constraints): the canvas takes the new
    // device size, every control is redrawn, controls hear OnRescale, and the
    // platform is asked for the new window size (RequestWindowSize).
    void Resize(float drawScale);
    // The host: the desktop's integer factor of the window's monitor (1 or
    // more). The canvas takes the new device size; the window's logical
    // size does not change.
    void SetScreenScale(int factor);

    // ---- Controls ----------------------------------------------------------

    // Takes the control; it draws above those attached before. Returns it.
    IControl* AttachControl(std::unique_ptr<IControl> control);
    int NControls() const { return static_cast<int>(controls_.size()); }
    IControl* GetControl(int index) const;
    void RemoveAllControls();

    // A control in the bottom-right corner, `size` design units square,
    // above every other control: dragging it zooms the window (Resize) so
    // that the window's corner follows the pointer. Its three colours: at
    // rest, under the mouse and while dragged. Layout on resize is not
    // supported (the design scales as a whole); `layoutOnResize` must be false.
    void AttachCornerResizer(EUIResizerMode mode = EUIResizerMode::Scale, bool layoutOnResize = false,
                             const IColor& color = COLOR_TRANSLUCENT,
                             const IColor& mouseOverColor = IColor(50, 255, 255, 255),
                             const IColor& dragColor = IColor(110, 255, 255, 255), float size = 14.f);
    IControl* GetCornerResizer() const;

    // Mouse-over and mouse-out events reach controls only when on (off at first).
    void EnableMouseOver(bool enable) { mouseOver_ = enable; }
    bool MouseOverEnabled() const { return mouseOver_; }

    // Sees every key press and release first (isUp true for a release);
    // returns whether it handled the key. Unhandled keys go to the control
    // under the mouse.
    using KeyHandlerFunc = std::function<bool(const IKeyPress& key, bool isUp)>;
    void SetKeyHandlerFunc(KeyHandlerFunc fn) { keyHandler_ = std::move(fn); }

    // ---- Platform services, for controls -----------------------------------

    // Shows `menu` under `bounds` (design units); the choice comes back as
    // caller.OnPopupMenuSelection (see IControl). `menu` must outlive the
    // choice and stay unchanged meanwhile (interface code keeps its menus as
    // members). A control that is no longer attached hears nothing.
    void CreatePopupMenu(IControl& caller, IPopupMenu& menu, const IRECT& bounds);
    // A text entry over `bounds` holding `str`; a committed text comes back
    // as caller.OnTextEntryCompletion(text, -1).
    void CreateTextEntry(IControl& caller, const IText& text, const IRECT& bounds, const std::string& str);
    void PromptForFile(EFileAction action, const std::string& fileName, const std::string& folder,
                       const std::string& extensions, FileDialogDone done);
    void PromptForDirectory(const std::string& folder, FileDialogDone done);
    void ShowMessageBox(const std::string& title, const std::string& text, EMsgBoxType type, MsgBoxDone done);
    // From within a drag event only; `from` in design units.
    bool InitiateExternalFileDragDrop(const std::string& path, const IRECT& from);
    bool OpenURL(const std::string& url);
    void SetMouseCursor(ECursor cursor);
    // The platform's steady clock, in milliseconds.
    double NowMs() const;

    // ---- Event dispatch (the host calls these; design units) ----------------

    void OnMouseDown(float x, float y, const IMouseMod& mod);
    void OnMouseUp(float x, float y, const IMouseMod& mod);
    // Pointer movement while a button is held; the movement is measured from
    // the previous press or drag position.
    void OnMouseDrag(float x, float y, const IMouseMod& mod);
    // The second press of a double click, in place of its OnMouseDown.
    void OnMouseDblClick(float x, float y, const IMouseMod& mod);
    // Pointer movement with no button held.
    void OnMouseOver(float x, float y, const IMouseMod& mod);
    // The pointer left the window.
    void OnMouseOut();
    void OnMouseWheel(float x, float y, const IMouseMod& mod, float d);
    // True when the key handler or a control handled the key.
    bool OnKeyDown(float x, float y, const IKeyPress& key);
    bool OnKeyUp(float x, float y, const IKeyPress& key);
    // Files dropped at (x, y), in the order the desktop lists them.
    void OnDrop(const std::vector<std::string>& paths, float x, float y);

    // ---- Frames ------------------------------------------------------------

    // Any control dirty, a frame requested, or the canvas new.
    bool IsDirty() const;
    // Draws every visible control in order (each clipped to its rectangle),
    // then the corner resizer; clears the dirty marks; counts the frame.
    void Draw();
    uint64_t DrawCount() const { return drawCount_; }
    // The next IsDirty() is true even if no control changed (an animation).
    void RequestFrame();
    void SetAllControlsDirty();
    // Called by IControl::SetDirty.
    void ControlDirtied();
    const Canvas& GetCanvas() const { return canvas_; }

    // ---- Fonts -------------------------------------------------------------

    // Loads a TrueType or OpenType face from memory under `id` (a second
    // load of an id fails). The data is copied and kept; outlines are used
    // without hinting so that text scales exactly with the window. False,
    // with nothing loaded, when FreeType cannot read it.
    bool LoadFont(const std::string& id, const void* data, size_t size);
    bool HasFont(const std::string& id) const;
    // The family and style names the face gives ("Inter", "Medium").
    bool GetFontNames(const std::string& id, std::string& family, std::string& style) const;

    // ---- Drawing (inside a control's Draw; design units) --------------------

    void FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr);
    void DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend = nullptr, float thickness = 1.f);
    void FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius = 5.f,
                       const IBlend* blend = nullptr);
    void DrawRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius = 5.f,
                       const IBlend* blend = nullptr, float thickness = 1.f);
    void DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend = nullptr,
                  float thickness = 1.f);
    void FillCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend = nullptr);
    void DrawCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend = nullptr,
                    float thickness = 1.f);
    void FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                      const IBlend* blend = nullptr);
    // Angles in degrees clockwise from straight up (0 at twelve o'clock, 90
    // at three); the arc runs clockwise from a1 to a2.
    void DrawArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend = nullptr,
                 float thickness = 1.f);
    // The pie slice between the same angles.
    void FillArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend = nullptr);
    // Paints `image` scaled into `bounds`.
    void DrawBitmap(const Image& image, const IRECT& bounds, const IBlend* blend = nullptr);

    // The text on one line, aligned in `bounds` by the style (vertically by
    // the face's ascent and descent, so that a line sits the same whatever
    // letters it holds). An unknown font id draws nothing. Not clipped to
    // `bounds`.
    void DrawText(const IText& text, std::string_view str, const IRECT& bounds, const IBlend* blend = nullptr);
    // The text's advance width in design units; 0 for an unknown font id.
    // With `bounds`: it becomes the rectangle DrawText would fill in it.
    float MeasureText(const IText& text, std::string_view str) const;
    float MeasureText(const IText& text, std::string_view str, IRECT& bounds) const;

    // Clips what follows to `r` (replacing any earlier clip of the same
    // control); an empty rectangle ends the clip (back to the control's own
    // rectangle).
    void PathClipRegion(const IRECT& r = IRECT());

private:
    class CornerResizer;
    struct Font;
    struct ScaledFontCache;

    IControl* ControlAt(float x, float y) const;
    // A press or the second press of a double click: the control under the
    // point takes the mouse until the release.
    void Press(float x, float y, const IMouseMod& mod, bool second);
    bool Attached(const IControl* control) const;
    void ApplyCanvasSize();
    void SetSource(const IColor& color, const IBlend* blend);
    // The face of `text` at its size, at the canvas's scale for drawing or
    // at scale 1 for measuring; null for an unknown font.
    cairo_scaled_font_t* ScaledFont(const IText& text, bool forDrawing) const;
    const char* Terminated(std::string_view str) const;  // in textBuffer_
    void BeginControl(IControl& c);

    IPlatform& platform_;
    int width_;
    int height_;
    int fps_;
    float drawScale_;
    int screenScale_ = 1;
    float minScale_;
    float maxScale_;
    bool mouseOver_ = false;
    bool frameRequested_ = false;
    bool canvasNew_ = true;
    bool frameAsked_ = false;  // RequestFrame sent to the platform since the last Draw
    uint64_t drawCount_ = 0;

    Canvas canvas_;
    std::vector<std::unique_ptr<IControl>> controls_;
    std::unique_ptr<IControl> resizer_;  // a CornerResizer
    IControl* captured_ = nullptr;  // took the press, keeps the mouse until the release
    IControl* over_ = nullptr;      // under the mouse, for mouse-out
    float lastX_ = 0.f;
    float lastY_ = 0.f;
    KeyHandlerFunc keyHandler_;
    IRECT clipBase_;  // the drawing control's rectangle

    std::vector<std::unique_ptr<Font>> fonts_;
    std::unique_ptr<ScaledFontCache> scaledFonts_;
    mutable std::string textBuffer_;  // NUL-terminated copy for Cairo
    // Completions passed to the platform hold a weak copy: once the context
    // is gone they do nothing.
    std::shared_ptr<IGraphics*> alive_;
};

}  // namespace iplug::igraphics
