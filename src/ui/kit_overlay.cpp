// The kit overlay: a dropped drum loop's parts, reviewed before their groove and sounds are used.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

void Root::kitPanel(IGraphics&) {}

}  // namespace tbxui
