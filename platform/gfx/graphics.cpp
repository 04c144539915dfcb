/*
 * Draws a set of controls into one Cairo canvas and routes the window's events to them. Controls
 * work in design units, and BeginControl() sets the scale that maps these to canvas pixels. A
 * change marks controls dirty and asks the platform for a frame; Draw() then paints the visible
 * ones in order, dirty or not. Events find their control through ControlAt(), while captured_ and
 * over_ remember the pressed control and the one under the mouse. Completions of menus, text
 * entries and dialogs hold only a weak reference to the context.
 */
#include "gfx/graphics.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace iplug::igraphics {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Default zoom limits until the interface sets its own.
constexpr float kDefaultMinScale = 0.25f;
constexpr float kDefaultMaxScale = 4.f;
// Scaled fonts kept per context; an interface uses a few dozen sizes.
constexpr size_t kMaxScaledFonts = 256;

// Cairo counts angles from the positive x axis, clockwise on a canvas whose y grows downwards.
// Taking off 90 puts zero at the top: 0 degrees becomes -pi/2 and 90 becomes 0.
double radiansFromUp(float degrees) { return (static_cast<double>(degrees) - 90.0) * kPi / 180.0; }

// One FreeType library for every context: faces outlive a context inside
// Cairo's own font cache, so the library must outlive them all. Main thread.
FT_Library freetype() {
    // Made on first use. A failed start is remembered as null, after which LoadFont() refuses
    // every font.
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return lib;
}

// The face and the bytes it reads, freed when Cairo drops its last
// reference to the font face made from them.
struct FaceData {
    // FT_New_Memory_Face does not copy its input, so these bytes must stay in place until
    // FT_Done_Face.
    std::string bytes;
    FT_Face face = nullptr;
};
// Cairo tells user data apart by the address of the key, so its content does not matter.
const cairo_user_data_key_t kFaceDataKey{};
void destroyFaceData(void* p) {
    auto* d = static_cast<FaceData*>(p);
    // The face goes first, as it still refers to the bytes that the delete frees.
    if (d->face != nullptr) FT_Done_Face(d->face);
    delete d;
}

cairo_font_options_t* textOptions() {
    // Unhinted outlines and metrics: a text measures and looks the same at
    // every zoom, only finer. Grey antialiasing, as a window cannot know the
    // monitor's subpixel order and a picture must not depend on it.
    static cairo_font_options_t* options = [] {
        cairo_font_options_t* o = cairo_font_options_create();
        cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_NONE);
        cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
        return o;
    }();
    return options;
}

void roundRectPath(cairo_t* cr, const IRECT& r, float radius) {
    // At most half the shorter side, so that corners cannot overlap: a 40 by 10 rectangle asked
    // for radius 8 gets 5.
    const double rad = std::clamp<double>(radius, 0.0, std::min(r.W(), r.H()) * 0.5);
    cairo_new_path(cr);
    if (rad <= 0.0) {
        cairo_rectangle(cr, r.L, r.T, r.W(), r.H());
        return;
    }
    // cairo_arc joins each arc to the previous point with a straight line, so four corners taken
    // clockwise from the top right draw the sides as well.
    cairo_arc(cr, r.R - rad, r.T + rad, rad, -kPi / 2, 0);
    cairo_arc(cr, r.R - rad, r.B - rad, rad, 0, kPi / 2);
    cairo_arc(cr, r.L + rad, r.B - rad, rad, kPi / 2, kPi);
    cairo_arc(cr, r.L + rad, r.T + rad, rad, kPi, 3 * kPi / 2);
    cairo_close_path(cr);
}

}  // namespace

// Owns one reference to the Cairo face. Scaled fonts made from it hold their own, so the FreeType
// face lives until the last of them is gone too.
struct IGraphics::Font {
    std::string id;
    cairo_font_face_t* face = nullptr;
    std::string family;
    std::string style;
    ~Font() {
        if (face != nullptr) cairo_font_face_destroy(face);
    }
};

// Scaled fonts by (font, size): one set for drawing at the canvas's scale,
// one at scale 1 for measuring, so that a measurement never depends on the zoom.
struct IGraphics::ScaledFontCache {
    std::map<std::pair<const Font*, float>, cairo_scaled_font_t*> draw;
    std::map<std::pair<const Font*, float>, cairo_scaled_font_t*> measure;
    // Drops the reference the map owns for each entry. A pointer got from ScaledFont() earlier
    // must not be used after this.
    static void clear(std::map<std::pair<const Font*, float>, cairo_scaled_font_t*>& m) {
        for (auto& [key, font] : m) cairo_scaled_font_destroy(font);
        m.clear();
    }
    ~ScaledFontCache() {
        clear(draw);
        clear(measure);
    }
};

// The corner resizer: a triangle in the window's bottom-right corner. The
// drag keeps the window's corner at the same distance from the pointer as at
// the press, measured in the window's logical pixels.
class IGraphics::CornerResizer : public IControl {
public:
    CornerResizer(const IRECT& bounds, const IColor& color, const IColor& over, const IColor& drag)
        : IControl(bounds), color_(color), over_(over), drag_(drag) {}

    void Draw(IGraphics& g) override {
        const IRECT& r = GetRECT();
        const IColor& c = dragging_ ? drag_ : GetMouseIsOver() ? over_ : color_;
        g.FillTriangle(c, r.R, r.T, r.R, r.B, r.L, r.B);
    }
    void OnMouseDown(float x, float y, const IMouseMod&) override {
        IGraphics& g = *GetUI();
        const float s = g.GetDrawScale();
        dragging_ = true;
        // The distance from the pointer to the window's corner in logical pixels: at scale 1 and
        // width 800, a press at x = 790 stores 10.
        offsetX_ = static_cast<float>(g.Width()) * s - x * s;
        offsetY_ = static_cast<float>(g.Height()) * s - y * s;
        SetDirty();
    }
    void OnMouseDrag(float x, float y, float, float, const IMouseMod&) override {
        IGraphics& g = *GetUI();
        const float s = g.GetDrawScale();
        // The scale that puts the corner offsetX_ beyond the pointer. x comes in design units, and
        // x * s undoes the present scale: 990 pixels plus an offset of 10 over a width of 800 asks
        // for 1.25.
        const float byWidth = (x * s + offsetX_) / static_cast<float>(g.Width());
        const float byHeight = (y * s + offsetY_) / static_cast<float>(g.Height());
        // One factor for both directions keeps the window's proportions, and the mean lets either
        // direction of the drag count. Resize() holds it to the limits.
        g.Resize(0.5f * (byWidth + byHeight));
    }
    void OnMouseUp(float, float, const IMouseMod&) override {
        dragging_ = false;
        SetDirty();
    }
    void OnMouseOver(float, float, const IMouseMod&) override {}
    // mouseIsOver_ is already false when this is called, so the next frame shows the plain colour.
    void OnMouseOut() override { SetDirty(); }
    // Called once when the pointer arrives, after mouseIsOver_ is set, and not for each movement
    // as OnMouseOver() is.
    void Entered() {
        SetDirty();
        GetUI()->SetMouseCursor(ECursor::SIZENWSE);
    }
    // The cursor set by Entered() would otherwise stay while the pointer is over other controls.
    void Left() { GetUI()->SetMouseCursor(ECursor::ARROW); }

private:
    IColor color_, over_, drag_;
    bool dragging_ = false;
    float offsetX_ = 0.f;
    float offsetY_ = 0.f;
};

// ---- Construction, size and scale ---------------------------------------------

IGraphics::IGraphics(IPlatform& platform, int width, int height, int fps, float scale)
    : platform_(platform), width_(std::max(1, width)), height_(std::max(1, height)), fps_(std::max(1, fps)),
      drawScale_(std::clamp(scale, kDefaultMinScale, kDefaultMaxScale)), minScale_(kDefaultMinScale),
      maxScale_(kDefaultMaxScale), scaledFonts_(std::make_unique<ScaledFontCache>()),
      alive_(std::make_shared<IGraphics*>(this)) {
    // scaledFonts_ must exist by now, as this clears its drawing set. It may also ask for a frame,
    // so the platform has to take calls before the constructor returns.
    ApplyCanvasSize();
}

IGraphics::~IGraphics() {
    // Dropped first, so that a menu, text entry or dialog completing while the controls go finds
    // no context and does nothing.
    alive_.reset();
    // Controls may still talk to the context while they go.
    controls_.clear();
    resizer_.reset();
}

int IGraphics::WindowWidth() const { return static_cast<int>(std::lround(width_ * drawScale_)); }
int IGraphics::WindowHeight() const { return static_cast<int>(std::lround(height_ * drawScale_)); }

void IGraphics::SetScaleConstraints(float lo, float hi) {
    // Written with negations so that NaN is refused too; the old limits then stay.
    if (!(lo > 0.f) || !(hi >= lo)) return;
    // Stored before the Resize() below, which clamps to them: with limits 0.5 to 2, a present
    // scale of 3 becomes 2.
    minScale_ = lo;
    maxScale_ = hi;
    const float s = std::clamp(drawScale_, lo, hi);
    if (s != drawScale_) Resize(s);
}

void IGraphics::GetWindowSizeLimits(int& minWidth, int& minHeight, int& maxWidth, int& maxHeight) const {
    // Rounded as in WindowWidth(), so a window at the smallest or largest scale has exactly the
    // limit's size.
    minWidth = static_cast<int>(std::lround(width_ * minScale_));
    minHeight = static_cast<int>(std::lround(height_ * minScale_));
    maxWidth = static_cast<int>(std::lround(width_ * maxScale_));
    maxHeight = static_cast<int>(std::lround(height_ * maxScale_));
}

float IGraphics::ScaleForWindowSize(int width, int height) const {
    // The smaller ratio lets the whole design fit: an 800 by 500 design in a 1000 by 500 window
    // gives 1.25 and 1, so 1 before the limits apply.
    const float s = std::min(static_cast<float>(width) / static_cast<float>(width_),
                             static_cast<float>(height) / static_cast<float>(height_));
    return std::clamp(s, minScale_, maxScale_);
}

void IGraphics::Resize(float drawScale) {
    // std::clamp lets NaN through, and it would then reach the canvas size.
    if (!std::isfinite(drawScale)) return;
    const float s = std::clamp(drawScale, minScale_, maxScale_);
    // A drag held at a limit asks for the same scale again and again. Without this, each event
    // would drop the drawing fonts, redraw everything and ask for a window size.
    if (s == drawScale_) return;
    drawScale_ = s;
    ApplyCanvasSize();
    // Told after the canvas has changed, so OnRescale() already sees the new scale.
    for (auto& c : controls_) c->OnRescale();
    platform_.RequestWindowSize(WindowWidth(), WindowHeight());
}

// Changes only how fine the canvas is. The window keeps its logical size, so no window size is
// requested and OnRescale() is not called: 800 by 600 at draw scale 1 and factor 2 gives a canvas
// of 1600 by 1200.
void IGraphics::SetScreenScale(int factor) {
    factor = std::max(1, factor);
    if (factor == screenScale_) return;
    screenScale_ = factor;
    ApplyCanvasSize();
}

void IGraphics::ApplyCanvasSize() {
    const float total = GetTotalScale();
    canvas_.Resize(static_cast<int>(std::lround(width_ * total)), static_cast<int>(std::lround(height_ * total)));
    // These fonts were made for the old total scale, which their key does not hold, so a lookup
    // would return the wrong ones. The measuring fonts are at scale 1 and stay.
    ScaledFontCache::clear(scaledFonts_->draw);
    // Keeps IsDirty() true until the next Draw(), even with no control attached.
    canvasNew_ = true;
    SetAllControlsDirty();
}

// ---- Controls ------------------------------------------------------------------

IControl* IGraphics::AttachControl(std::unique_ptr<IControl> control) {
    if (!control) return nullptr;
    // Comes before SetDirty(), which can ask for a frame only through ui_.
    control->ui_ = this;
    controls_.push_back(std::move(control));
    controls_.back()->SetDirty();
    // Stays valid when more controls are attached, since a growing vector moves the owning
    // pointers and not the controls.
    return controls_.back().get();
}

IControl* IGraphics::GetControl(int index) const {
    return index >= 0 && index < NControls() ? controls_[static_cast<size_t>(index)].get() : nullptr;
}

IControl* IGraphics::GetCornerResizer() const { return resizer_.get(); }

void IGraphics::RemoveAllControls() {
    // Both may point at a control destroyed below. A drag under way loses its target here; the
    // corner resizer itself stays.
    captured_ = nullptr;
    over_ = nullptr;
    controls_.clear();
    SetAllControlsDirty();
}

void IGraphics::AttachCornerResizer(EUIResizerMode, bool, const IColor& color, const IColor& mouseOverColor,
                                    const IColor& dragColor, float size) {
    const auto w = static_cast<float>(width_), h = static_cast<float>(height_);
    // The assignment below destroys the old resizer, so no pointer to it may remain.
    if (captured_ == resizer_.get() || over_ == resizer_.get()) captured_ = over_ = nullptr;
    // In design units against the bottom-right corner: size 20 in an 800 by 600 design covers 780,
    // 580 to 800, 600.
    resizer_ = std::make_unique<CornerResizer>(IRECT(w - size, h - size, w, h), color, mouseOverColor, dragColor);
    resizer_->ui_ = this;
    resizer_->SetDirty();
}

bool IGraphics::Attached(const IControl* control) const {
    // Without a resizer, resizer_.get() is null as well, so a null control has to be ruled out
    // first. The search compares addresses and never reads through the pointer.
    if (control != nullptr && control == resizer_.get()) return true;
    return std::any_of(controls_.begin(), controls_.end(), [control](const auto& c) { return c.get() == control; });
}

IControl* IGraphics::ControlAt(float x, float y) const {
    auto takes = [x, y](const IControl* c) { return !c->IsHidden() && !c->IsDisabled() && c->GetRECT().Contains(x, y); };
    // Tried first because it is drawn last, on top of the rest. Hidden and disabled controls let
    // the event through to what lies beneath them.
    if (resizer_ && takes(resizer_.get())) return resizer_.get();
    for (auto it = controls_.rbegin(); it != controls_.rend(); ++it)
        if (takes(it->get())) return it->get();
    return nullptr;
}

// ---- Platform services -------------------------------------------------------------

void IGraphics::CreatePopupMenu(IControl& caller, IPopupMenu& menu, const IRECT& bounds) {
    // Clears a choice left from an earlier showing, so that a dismissed menu does not seem to have
    // one.
    menu.SetChosenItemIdx(-1);
    std::weak_ptr<IGraphics*> alive = alive_;
    platform_.ShowPopupMenu(menu, bounds.GetScaled(drawScale_), [alive, &caller](IPopupMenu* chosen, int index) {
        const auto g = alive.lock();
        // The order matters: Attached() needs a living context, and caller is held by reference,
        // so it may be touched only once it is known to be attached still.
        if (!g || !(*g)->Attached(&caller)) return;
        if (chosen != nullptr) chosen->SetChosenItemIdx(index);
        caller.OnPopupMenuSelection(chosen, -1);
    });
}

void IGraphics::CreateTextEntry(IControl& caller, const IText& text, const IRECT& bounds, const std::string& str) {
    IText shown = text;
    // The platform works in logical pixels, so the letters grow with the rectangle: size 14 at
    // draw scale 1.5 is shown at 21.
    shown.mSize = text.mSize * drawScale_;
    std::weak_ptr<IGraphics*> alive = alive_;
    platform_.ShowTextEntry(shown, bounds.GetScaled(drawScale_), str,
                            [alive, &caller](bool committed, const std::string& typed) {
                                const auto g = alive.lock();
                                if (!g || !committed || !(*g)->Attached(&caller)) return;
                                // The pointer belongs to typed, so a control has to copy the text
                                // it wants to keep.
                                caller.OnTextEntryCompletion(typed.c_str(), -1);
                            });
}

namespace {
// A completion that does nothing once its context is gone.
template <typename... Args>
std::function<void(Args...)> guarded(const std::shared_ptr<IGraphics*>& alive, std::function<void(Args...)> done) {
    // A strong pointer inside the lambda would keep the token alive by itself, and the check below
    // would still pass after the context was destroyed.
    std::weak_ptr<IGraphics*> weak = alive;
    return [weak, done = std::move(done)](Args... args) {
        // An empty completion is allowed: the dialog's answer is then dropped.
        if (weak.lock() && done) done(args...);
    };
}
}  // namespace

// Unlike a menu, a dialog is not tied to a control. The completion runs as long as the context
// lives, even after RemoveAllControls(), so what it captures must allow for that.
void IGraphics::PromptForFile(EFileAction action, const std::string& fileName, const std::string& folder,
                              const std::string& extensions, FileDialogDone done) {
    platform_.PromptForFile(action, fileName, folder, extensions, guarded(alive_, std::move(done)));
}

void IGraphics::PromptForDirectory(const std::string& folder, FileDialogDone done) {
    platform_.PromptForDirectory(folder, guarded(alive_, std::move(done)));
}

void IGraphics::ShowMessageBox(const std::string& title, const std::string& text, EMsgBoxType type,
                               MsgBoxDone done) {
    platform_.ShowMessageBox(title, text, type, guarded(alive_, std::move(done)));
}

bool IGraphics::InitiateExternalFileDragDrop(const std::string& path, const IRECT& from) {
    return platform_.InitiateExternalFileDragDrop(path, from.GetScaled(drawScale_));
}

bool IGraphics::OpenURL(const std::string& url) { return platform_.OpenURL(url); }
void IGraphics::SetMouseCursor(ECursor cursor) { platform_.SetMouseCursor(cursor); }
double IGraphics::NowMs() const { return platform_.NowMs(); }

// ---- Event dispatch ------------------------------------------------------------------

void IGraphics::Press(float x, float y, const IMouseMod& mod, bool second) {
    // The first drag after the press measures its movement from here.
    lastX_ = x;
    lastY_ = y;
    // Set before the handler runs, so that a RemoveAllControls() called from it clears the capture
    // as well.
    captured_ = ControlAt(x, y);
    if (captured_ == nullptr) return;
    if (second)
        captured_->OnMouseDblClick(x, y, mod);
    else
        captured_->OnMouseDown(x, y, mod);
}

void IGraphics::OnMouseDown(float x, float y, const IMouseMod& mod) { Press(x, y, mod, false); }
void IGraphics::OnMouseDblClick(float x, float y, const IMouseMod& mod) { Press(x, y, mod, true); }

void IGraphics::OnMouseUp(float x, float y, const IMouseMod& mod) {
    lastX_ = x;
    lastY_ = y;
    // A release without a captured control, as after a press that hit nothing, goes to the control
    // under the pointer.
    IControl* c = captured_ != nullptr ? captured_ : ControlAt(x, y);
    captured_ = nullptr;
    if (c != nullptr) c->OnMouseUp(x, y, mod);
    // The pointer may have left the pressed control meanwhile.
    OnMouseOver(x, y, IMouseMod(false, false, mod.S, mod.C, mod.A));
}

void IGraphics::OnMouseDrag(float x, float y, const IMouseMod& mod) {
    const float dX = x - lastX_, dY = y - lastY_;
    lastX_ = x;
    lastY_ = y;
    // An event that did not move is swallowed, and without a captured control only the position is
    // updated. From 10, 10 to 13, 10 the control gets dX 3 and dY 0.
    if (captured_ != nullptr && (dX != 0.f || dY != 0.f)) captured_->OnMouseDrag(x, y, dX, dY, mod);
}

void IGraphics::OnMouseOver(float x, float y, const IMouseMod& mod) {
    lastX_ = x;
    lastY_ = y;
    // The position above is stored even with mouse-over off, because drags measure from it.
    if (!mouseOver_) return;
    IControl* c = ControlAt(x, y);
    if (c != over_) {
        if (over_ != nullptr) {
            // Lowered before OnMouseOut(), so that a handler reading GetMouseIsOver() sees the new
            // state.
            over_->mouseIsOver_ = false;
            over_->OnMouseOut();
            // AttachCornerResizer() puts a CornerResizer into resizer_, so the equal address makes
            // the cast valid.
            if (over_ == resizer_.get()) static_cast<CornerResizer*>(over_)->Left();
        }
        over_ = c;
        if (c != nullptr) {
            c->mouseIsOver_ = true;
            if (c == resizer_.get()) static_cast<CornerResizer*>(c)->Entered();
        }
    }
    if (c != nullptr) c->OnMouseOver(x, y, mod);
}

void IGraphics::OnMouseOut() {
    if (over_ == nullptr) return;
    // Cleared before the handler is called, so that code it runs finds no control under the mouse.
    IControl* c = std::exchange(over_, nullptr);
    c->mouseIsOver_ = false;
    c->OnMouseOut();
    if (c == resizer_.get()) static_cast<CornerResizer*>(c)->Left();
}

void IGraphics::OnMouseWheel(float x, float y, const IMouseMod& mod, float d) {
    // Goes by position and not by capture: a wheel turned during a drag reaches the control under
    // the pointer.
    if (IControl* c = ControlAt(x, y)) c->OnMouseWheel(x, y, mod, d);
}

bool IGraphics::OnKeyDown(float x, float y, const IKeyPress& key) {
    // The second argument is false for a press and true for a release. A key the handler takes
    // does not reach any control.
    if (keyHandler_ && keyHandler_(key, false)) return true;
    IControl* c = ControlAt(x, y);
    return c != nullptr && c->OnKeyDown(x, y, key);
}

bool IGraphics::OnKeyUp(float x, float y, const IKeyPress& key) {
    if (keyHandler_ && keyHandler_(key, true)) return true;
    IControl* c = ControlAt(x, y);
    return c != nullptr && c->OnKeyUp(x, y, key);
}

void IGraphics::OnDrop(const std::vector<std::string>& paths, float x, float y) {
    IControl* c = ControlAt(x, y);
    if (c == nullptr || paths.empty()) return;
    if (paths.size() == 1) {
        c->OnDrop(x, y, paths.front().c_str());
        return;
    }
    // The list only borrows from paths, so a control must copy the names it wants to keep after
    // the call.
    std::vector<const char*> list;
    list.reserve(paths.size());
    for (const auto& p : paths) list.push_back(p.c_str());
    c->OnDropMultiple(x, y, list);
}

// ---- Frames ----------------------------------------------------------------------------

bool IGraphics::IsDirty() const {
    // Covers frames that no control's flag stands for: a new canvas, or a request made from inside
    // Draw().
    if (canvasNew_ || frameRequested_) return true;
    if (resizer_ && resizer_->IsDirty()) return true;
    return std::any_of(controls_.begin(), controls_.end(), [](const auto& c) { return c->IsDirty(); });
}

void IGraphics::RequestFrame() {
    // No control needs to be dirty for this, as IsDirty() reads the flag and Draw() paints the
    // visible controls regardless.
    frameRequested_ = true;
    ControlDirtied();
}

void IGraphics::SetAllControlsDirty() {
    // Sets the flags directly, so that the context is told once below and not once for each
    // control.
    for (auto& c : controls_) c->dirty_ = true;
    if (resizer_) resizer_->dirty_ = true;
    ControlDirtied();
}

void IGraphics::ControlDirtied() {
    // One request per frame: the flag stays up until Draw() lowers it, so a hundred changed
    // controls lead to one call.
    if (frameAsked_) return;
    // Raised before the call, so that a Draw() run from inside RequestFrame() leaves it lowered.
    frameAsked_ = true;
    platform_.RequestFrame();
}

void IGraphics::BeginControl(IControl& c) {
    cairo_t* cr = canvas_.Context();
    // The matrix comes before the rectangle, because Cairo transforms points as they are added to
    // the path. At a total scale of 2, a control at 10, 10 is clipped from pixel 20, 20.
    cairo_identity_matrix(cr);
    const double s = GetTotalScale();
    cairo_scale(cr, s, s);
    // Remembered for PathClipRegion(), which may narrow the clip but not reach beyond the control.
    clipBase_ = c.GetRECT();
    cairo_reset_clip(cr);
    cairo_new_path(cr);
    cairo_rectangle(cr, clipBase_.L, clipBase_.T, clipBase_.W(), clipBase_.H());
    cairo_clip(cr);
}

void IGraphics::Draw() {
    cairo_t* cr = canvas_.Context();
    if (cr == nullptr) return;
    // Before the controls draw: an animation asks for its next frame from
    // inside its Draw, and that request must survive this frame.
    frameRequested_ = false;
    frameAsked_ = false;
    auto drawOne = [this, cr](IControl& c) {
        // Lowered before drawing, so that a control calling SetDirty() in its own Draw() gets
        // another frame, and before the hidden check, so that a hidden control does not keep
        // IsDirty() true.
        c.dirty_ = false;
        if (c.IsHidden()) return;
        // Undoes the colours, line widths, transforms and clips a control leaves behind, so that
        // they do not reach the next one.
        cairo_save(cr);
        BeginControl(c);
        c.Draw(*this);
        cairo_restore(cr);
    };
    // By index with the size read anew, since a control attached during a Draw() may move the
    // vector's storage; it is then painted in this same frame.
    for (size_t i = 0; i < controls_.size(); ++i) drawOne(*controls_[i]);
    if (resizer_) drawOne(*resizer_);
    cairo_reset_clip(cr);
    cairo_identity_matrix(cr);
    canvas_.Flush();
    canvasNew_ = false;
    ++drawCount_;
}

// ---- Fonts -----------------------------------------------------------------------------

bool IGraphics::LoadFont(const std::string& id, const void* data, size_t size) {
    // An id can be taken once: loading it again returns false and keeps the first font.
    if (id.empty() || HasFont(id) || data == nullptr || size == 0 || freetype() == nullptr) return false;
    // On the heap from the start, because the face goes on reading the bytes at this address after
    // Cairo has taken the holder over.
    auto holder = std::make_unique<FaceData>();
    holder->bytes.assign(static_cast<const char*>(data), size);
    if (FT_New_Memory_Face(freetype(), reinterpret_cast<const FT_Byte*>(holder->bytes.data()),
                           static_cast<FT_Long>(holder->bytes.size()), 0, &holder->face) != 0)
        return false;
    auto font = std::make_unique<Font>();
    font->id = id;
    // FreeType leaves a name null when the font has none, and a std::string must not be made from
    // null.
    font->family = holder->face->family_name != nullptr ? holder->face->family_name : "";
    font->style = holder->face->style_name != nullptr ? holder->face->style_name : "";
    font->face = cairo_ft_font_face_create_for_ft_face(holder->face, FT_LOAD_NO_HINTING);
    if (cairo_font_face_status(font->face) != CAIRO_STATUS_SUCCESS ||
        cairo_font_face_set_user_data(font->face, &kFaceDataKey, holder.get(), destroyFaceData) !=
            CAIRO_STATUS_SUCCESS) {
        // Until the user data is attached, the FreeType face is freed by hand. Cairo's face goes
        // first as it refers to that one, nulling the field keeps ~Font() from dropping it twice,
        // and the holder frees the bytes on return.
        cairo_font_face_destroy(font->face);
        font->face = nullptr;
        FT_Done_Face(holder->face);
        return false;
    }
    holder.release();  // now Cairo's, freed with the face
    fonts_.push_back(std::move(font));
    return true;
}

bool IGraphics::HasFont(const std::string& id) const {
    return std::any_of(fonts_.begin(), fonts_.end(), [&id](const auto& f) { return f->id == id; });
}

bool IGraphics::GetFontNames(const std::string& id, std::string& family, std::string& style) const {
    for (const auto& f : fonts_)
        if (f->id == id) {
            family = f->family;
            style = f->style;
            return true;
        }
    // For an unknown id, family and style keep what the caller had in them.
    return false;
}

cairo_scaled_font_t* IGraphics::ScaledFont(const IText& text, bool forDrawing) const {
    const Font* font = nullptr;
    for (const auto& f : fonts_)
        if (f->id == text.mFont) {
            font = f.get();
            break;
        }
    // NaN has no order and would break the map's keys. Callers take null as a width of 0 and
    // nothing to draw.
    if (font == nullptr || !(text.mSize > 0.f) || !std::isfinite(text.mSize)) return nullptr;
    auto& cache = forDrawing ? scaledFonts_->draw : scaledFonts_->measure;
    const auto key = std::make_pair(font, text.mSize);
    if (const auto it = cache.find(key); it != cache.end()) return it->second;
    // A full cache is emptied as a whole, which drops fonts returned earlier. Drawing and
    // measuring fonts have separate maps, so fetching one kind cannot drop the other.
    if (cache.size() >= kMaxScaledFonts) ScaledFontCache::clear(cache);
    cairo_matrix_t size, ctm;
    cairo_matrix_init_scale(&size, text.mSize, text.mSize);
    // With size 14 and a total scale of 2 the drawing font is made for 28 pixels, while the
    // measuring font stays at 14.
    const double s = forDrawing ? GetTotalScale() : 1.0;
    cairo_matrix_init_scale(&ctm, s, s);
    cairo_scaled_font_t* sf = cairo_scaled_font_create(font->face, &size, &ctm, textOptions());
    // Cairo hands back an error object and not null. It is not cached, so the next call tries
    // again.
    if (cairo_scaled_font_status(sf) != CAIRO_STATUS_SUCCESS) {
        cairo_scaled_font_destroy(sf);
        return nullptr;
    }
    // The map owns the reference, so callers must not destroy the font they get.
    cache.emplace(key, sf);
    return sf;
}

const char* IGraphics::Terminated(std::string_view str) const {
    // Cairo needs a terminating zero, which a string_view does not promise. The buffer is shared,
    // so the pointer holds only until the next call, and a zero inside the text ends it early.
    textBuffer_.assign(str);
    return textBuffer_.c_str();
}

float IGraphics::MeasureText(const IText& text, std::string_view str) const {
    cairo_scaled_font_t* sf = ScaledFont(text, false);
    if (sf == nullptr || str.empty()) return 0.f;
    cairo_text_extents_t ext;
    cairo_scaled_font_text_extents(sf, Terminated(str), &ext);
    // The advance and not the ink's width, so that spaces at the end count.
    return static_cast<float>(ext.x_advance);
}

// Where a line of text of width `width` sits in `bounds`: its left edge and
// its baseline. Vertical placement uses the face's ascent and descent, not
// the letters', so that every line of one style sits alike.
static void placeText(cairo_scaled_font_t* sf, const IText& text, float width, const IRECT& bounds, double& x,
                      double& baseline, double& ascent, double& descent) {
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(sf, &fe);
    ascent = fe.ascent;
    descent = fe.descent;
    // x is the left edge in each case: a width of 40 between 100 and 200 starts at 100, 130 or
    // 160.
    switch (text.mAlign) {
        case EAlign::Near: x = bounds.L; break;
        case EAlign::Center: x = bounds.MW() - 0.5 * width; break;
        case EAlign::Far: x = bounds.R - width; break;
    }
    switch (text.mVAlign) {
        case EVAlign::Top: baseline = bounds.T + ascent; break;
        // Centres the span from ascent to descent: with ascent 12, descent 4 and the middle at 50,
        // the baseline is 54 and the line runs from 42 to 58.
        case EVAlign::Middle: baseline = bounds.MH() + 0.5 * (ascent - descent); break;
        case EVAlign::Bottom: baseline = bounds.B - descent; break;
    }
}

float IGraphics::MeasureText(const IText& text, std::string_view str, IRECT& bounds) const {
    cairo_scaled_font_t* sf = ScaledFont(text, false);
    if (sf == nullptr) return 0.f;
    // An empty string measures 0 but is still placed, so bounds gets a line's full height.
    const float width = MeasureText(text, str);
    double x = 0, baseline = 0, ascent = 0, descent = 0;
    placeText(sf, text, width, bounds, x, baseline, ascent, descent);
    // bounds comes in as the target rectangle and goes out as the box of the text; mAngle plays no
    // part in it.
    bounds = IRECT(static_cast<float>(x), static_cast<float>(baseline - ascent), static_cast<float>(x + width),
                   static_cast<float>(baseline + descent));
    return width;
}

void IGraphics::DrawText(const IText& text, std::string_view str, const IRECT& bounds, const IBlend* blend) {
    // Placement uses the font at scale 1, so text keeps its place at every zoom. MeasureText()
    // below finds this font in the cache, so the pointer stays valid.
    cairo_scaled_font_t* measure = ScaledFont(text, false);
    cairo_scaled_font_t* draw = ScaledFont(text, true);
    if (measure == nullptr || draw == nullptr || str.empty()) return;
    // Also fills textBuffer_, which cairo_show_text reads below. Nothing in between may call
    // Terminated().
    const float width = MeasureText(text, str);
    double x = 0, baseline = 0, ascent = 0, descent = 0;
    placeText(measure, text, width, bounds, x, baseline, ascent, descent);
    cairo_t* cr = canvas_.Context();
    SetSource(text.mFGColor, blend);
    cairo_set_scaled_font(cr, draw);
    cairo_new_path(cr);
    if (text.mAngle != 0.f) {
        // Turned about the middle of the target rectangle.
        cairo_save(cr);
        // Cairo applies the last call to the points first: the middle moves to the origin, the
        // text turns, then it moves back. A positive angle turns clockwise.
        cairo_translate(cr, bounds.MW(), bounds.MH());
        cairo_rotate(cr, text.mAngle * kPi / 180.0);
        cairo_translate(cr, -bounds.MW(), -bounds.MH());
    }
    cairo_move_to(cr, x, baseline);
    cairo_show_text(cr, textBuffer_.c_str());
    if (text.mAngle != 0.f) cairo_restore(cr);
}

// ---- Drawing -----------------------------------------------------------------------------

void IGraphics::SetSource(const IColor& color, const IBlend* blend) {
    // Scales the colour's own alpha: 128 with a weight of 0.5 gives about 0.25.
    const double weight = blend != nullptr ? std::clamp(blend->mWeight, 0.f, 1.f) : 1.0;
    cairo_set_source_rgba(canvas_.Context(), color.R / 255.0, color.G / 255.0, color.B / 255.0,
                          color.A / 255.0 * weight);
}

void IGraphics::FillRect(const IColor& color, const IRECT& bounds, const IBlend* blend) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    // cairo_fill paints the whole current path, so what earlier calls left behind, such as the
    // point cairo_show_text ends on, has to go first.
    cairo_new_path(cr);
    cairo_rectangle(cr, bounds.L, bounds.T, bounds.W(), bounds.H());
    cairo_fill(cr);
}

void IGraphics::DrawRect(const IColor& color, const IRECT& bounds, const IBlend* blend, float thickness) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    cairo_new_path(cr);
    cairo_rectangle(cr, bounds.L, bounds.T, bounds.W(), bounds.H());
    // The stroke is centred on the edge: thickness 2 on a side at x = 10 covers 9 to 11, and the
    // outer half is cut off where the edge is the control's own.
    cairo_set_line_width(cr, thickness);
    cairo_stroke(cr);
}

void IGraphics::FillRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    // roundRectPath() begins a new path itself, so none is begun here.
    roundRectPath(cr, bounds, cornerRadius);
    cairo_fill(cr);
}

void IGraphics::DrawRoundRect(const IColor& color, const IRECT& bounds, float cornerRadius, const IBlend* blend,
                              float thickness) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    roundRectPath(cr, bounds, cornerRadius);
    cairo_set_line_width(cr, thickness);
    cairo_stroke(cr);
}

void IGraphics::DrawLine(const IColor& color, float x1, float y1, float x2, float y2, const IBlend* blend,
                         float thickness) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_set_line_width(cr, thickness);
    cairo_stroke(cr);
}

void IGraphics::FillCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    // Without a new path, cairo_arc would draw a line from the old current point to the circle.
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    cairo_fill(cr);
}

void IGraphics::DrawCircle(const IColor& color, float cx, float cy, float r, const IBlend* blend, float thickness) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    cairo_new_path(cr);
    cairo_arc(cr, cx, cy, r, 0, 2 * kPi);
    // Radius 10 with thickness 4 covers the ring from 8 to 12.
    cairo_set_line_width(cr, thickness);
    cairo_stroke(cr);
}

void IGraphics::FillTriangle(const IColor& color, float x1, float y1, float x2, float y2, float x3, float y3,
                             const IBlend* blend) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    cairo_new_path(cr);
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
    cairo_line_to(cr, x3, y3);
    cairo_close_path(cr);
    cairo_fill(cr);
}

void IGraphics::DrawArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend,
                        float thickness) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    cairo_new_path(cr);
    // cairo_arc runs clockwise and adds full turns to an end that lies before the start: 270 to 90
    // passes over the top, 90 to 270 under the bottom.
    cairo_arc(cr, cx, cy, r, radiansFromUp(a1), radiansFromUp(a2));
    cairo_set_line_width(cr, thickness);
    cairo_stroke(cr);
}

void IGraphics::FillArc(const IColor& color, float cx, float cy, float r, float a1, float a2, const IBlend* blend) {
    cairo_t* cr = canvas_.Context();
    SetSource(color, blend);
    cairo_new_path(cr);
    // Starting at the centre makes a pie slice: cairo_arc draws the first side from here and
    // closing the path draws the second.
    cairo_move_to(cr, cx, cy);
    cairo_arc(cr, cx, cy, r, radiansFromUp(a1), radiansFromUp(a2));
    cairo_close_path(cr);
    cairo_fill(cr);
}

void IGraphics::DrawBitmap(const Image& image, const IRECT& bounds, const IBlend* blend) {
    // A zero size would give cairo_scale a matrix without an inverse, and the error would stick to
    // the context and stop later drawing.
    if (image.Empty() || bounds.W() <= 0.f || bounds.H() <= 0.f) return;
    cairo_t* cr = canvas_.Context();
    cairo_save(cr);
    cairo_translate(cr, bounds.L, bounds.T);
    // From here on, units are image pixels. Each axis has its own factor, so an image of another
    // shape is stretched: 100 pixels in a width of 50 give 0.5.
    cairo_scale(cr, bounds.W() / static_cast<double>(image.Width()), bounds.H() / static_cast<double>(image.Height()));
    // Makes Cairo drop anything it cached, in case the pixels were written without it.
    cairo_surface_mark_dirty(image.Surface());
    cairo_set_source_surface(cr, image.Surface(), 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_new_path(cr);
    cairo_rectangle(cr, 0, 0, image.Width(), image.Height());
    cairo_clip(cr);
    cairo_paint_with_alpha(cr, blend != nullptr ? std::clamp(blend->mWeight, 0.f, 1.f) : 1.0);
    cairo_restore(cr);
}

void IGraphics::PathClipRegion(const IRECT& r) {
    cairo_t* cr = canvas_.Context();
    // cairo_clip can only narrow, so without this two regions set in turn would leave just their
    // overlap.
    cairo_reset_clip(cr);
    cairo_new_path(cr);
    // An empty rectangle brings back the whole control.
    if (r.Empty()) {
        cairo_rectangle(cr, clipBase_.L, clipBase_.T, clipBase_.W(), clipBase_.H());
    } else {
        // A region from 0 to 100 in a control from 20 to 60 becomes 20 to 60.
        const IRECT c = r.Intersect(clipBase_);
        cairo_rectangle(cr, c.L, c.T, c.W(), c.H());  // no overlap: an empty clip, nothing shows
    }
    cairo_clip(cr);
}

}  // namespace iplug::igraphics
