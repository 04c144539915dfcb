#pragma once
// A control: a rectangle of the window that draws itself and answers the
// events that reach it. The graphics context owns attached controls, draws
// them in the order they were attached and gives each event to the topmost
// visible control under the point (the last attached that contains it); a
// press keeps the mouse until its release, so the drag and the release go
// to the control that took the press wherever the pointer is.
//
// Every call here comes on the main thread. Coordinates are design units.

#include <string>
#include <vector>

#include "gfx/types.h"

namespace iplug::igraphics {

class IGraphics;
class IPopupMenu;

class IControl {
public:
    explicit IControl(const IRECT& bounds) : rect_(bounds) {}
    virtual ~IControl() = default;
    IControl(const IControl&) = delete;
    IControl& operator=(const IControl&) = delete;

    // Paints the control. The canvas is clipped to the control's rectangle
    // and holds the previous frame underneath: a control that does not
    // cover its rectangle paints over what was there.
    virtual void Draw(IGraphics& g) = 0;

    // Mouse. dX and dY of a drag are the movement since the previous event.
    virtual void OnMouseDown(float x, float y, const IMouseMod& mod);
    virtual void OnMouseUp(float x, float y, const IMouseMod& mod);
    virtual void OnMouseDrag(float x, float y, float dX, float dY, const IMouseMod& mod);
    // The second press of a double click (the first came as OnMouseDown).
    // The default treats it as a press.
    virtual void OnMouseDblClick(float x, float y, const IMouseMod& mod);
    // `d` wheel steps, positive away from the user (scrolling towards the top).
    virtual void OnMouseWheel(float x, float y, const IMouseMod& mod, float d);
    // Only while mouse-over events are on (IGraphics::EnableMouseOver).
    virtual void OnMouseOver(float x, float y, const IMouseMod& mod);
    virtual void OnMouseOut();
    // Keys the graphics context's key handler left unhandled, for the
    // control under the mouse. True when handled.
    virtual bool OnKeyDown(float x, float y, const IKeyPress& key);
    virtual bool OnKeyUp(float x, float y, const IKeyPress& key);
    // Files dropped on the control: one path, or several in the order the
    // desktop gave them. The default of the latter hands on the first.
    virtual void OnDrop(float x, float y, const char* path);
    virtual void OnDropMultiple(float x, float y, const std::vector<const char*>& paths);
    // A popup menu this control opened (IGraphics::CreatePopupMenu) was
    // closed: `menu` is the menu or submenu the item was chosen in, its
    // chosen index set; null when the menu was dismissed. `valIdx` is unused
    // (always -1), kept for the callers' signature.
    virtual void OnPopupMenuSelection(IPopupMenu* menu, int valIdx);
    // A text entry this control opened (IGraphics::CreateTextEntry) was
    // committed with this text. A cancelled entry calls nothing.
    virtual void OnTextEntryCompletion(const char* str, int valIdx);
    // The window's scale changed; the rectangle (design units) did not.
    virtual void OnRescale() {}

    const IRECT& GetRECT() const { return rect_; }
    void SetRECT(const IRECT& r);
    bool IsHidden() const { return hidden_; }
    void Hide(bool hide);
    // Hidden and disabled controls take no events.
    bool IsDisabled() const { return disabled_; }
    void SetDisabled(bool disable) { disabled_ = disable; }

    // Marks the control for drawing at the next frame. The argument is kept
    // for callers written against a layer that also ran a parameter action
    // here; there are no parameter actions in this layer, so it changes nothing.
    void SetDirty(bool triggerAction = true);
    bool IsDirty() const { return dirty_; }
    void ClearDirty() { dirty_ = false; }

    // The context the control is attached to; null before AttachControl.
    IGraphics* GetUI() const { return ui_; }
    bool GetMouseIsOver() const { return mouseIsOver_; }

private:
    friend class IGraphics;
    IRECT rect_;
    IGraphics* ui_ = nullptr;
    bool dirty_ = true;
    bool hidden_ = false;
    bool disabled_ = false;
    bool mouseIsOver_ = false;
};

}  // namespace iplug::igraphics
