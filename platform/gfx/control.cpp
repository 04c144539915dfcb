/*
 * Gives controls their default answers to events, which ignore the input or pass it to a simpler
 * handler, and the state changes that lead to a new frame. SetRECT() and SetDirty() mark this
 * control, Hide() marks them all.
 */
#include "gfx/control.h"

#include "gfx/graphics.h"

namespace iplug::igraphics {

void IControl::OnMouseDown(float, float, const IMouseMod&) {}
void IControl::OnMouseUp(float, float, const IMouseMod&) {}
void IControl::OnMouseDrag(float, float, float, float, const IMouseMod&) {}
// Goes through the virtual call, so a control that overrides only OnMouseDown() gets both presses
// of a double click.
void IControl::OnMouseDblClick(float x, float y, const IMouseMod& mod) { OnMouseDown(x, y, mod); }
void IControl::OnMouseWheel(float, float, const IMouseMod&, float) {}
void IControl::OnMouseOver(float, float, const IMouseMod&) {}
void IControl::OnMouseOut() {}
bool IControl::OnKeyDown(float, float, const IKeyPress&) { return false; }
bool IControl::OnKeyUp(float, float, const IKeyPress&) { return false; }
void IControl::OnDrop(float, float, const char*) {}
void IControl::OnDropMultiple(float x, float y, const std::vector<const char*>& paths) {
    if (!paths.empty()) OnDrop(x, y, paths.front());
}
void IControl::OnPopupMenuSelection(IPopupMenu*, int) {}
void IControl::OnTextEntryCompletion(const char*, int) {}

void IControl::SetRECT(const IRECT& r) {
    rect_ = r;
    SetDirty();
}

void IControl::Hide(bool hide) {
    if (hide == hidden_) return;
    hidden_ = hide;
    // What was under a control that hides shows again only on a full redraw.
    if (ui_ != nullptr) ui_->SetAllControlsDirty();
}

void IControl::SetDirty(bool) {
    dirty_ = true;
    // Cheap to call often, as the context passes on one request per frame.
    if (ui_ != nullptr) ui_->ControlDirtied();
}

}  // namespace iplug::igraphics
