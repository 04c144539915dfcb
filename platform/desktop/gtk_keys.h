#pragma once
// GDK's key events as the graphics layer's key presses.

#include <gdk/gdk.h>

#include "gfx/types.h"

namespace iplug::desktop {

// The virtual key of a GDK key symbol; kVK_NONE outside the layer's set.
int VirtualKeyOf(guint keyval);

// The key press of a GDK key event: its virtual key (a letter or digit as
// the first layout of the keyboard has it when the active one types none, so
// that letter shortcuts work under any layout), the text it types and the
// Shift, Control and Alt modifiers.
igraphics::IKeyPress KeyPressOf(const GdkEventKey& event);

}  // namespace iplug::desktop
