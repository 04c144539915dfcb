// The tap overlay: three pads, their keys and the tapped pattern per lane.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

void Root::tapPanel(IGraphics&) {}

}  // namespace tbxui
