// The variations strip. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::variationsStrip(IGraphics&) {}

}  // namespace tbxui
