// The master panel. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::masterPanel(IGraphics&, float, float) {}

}  // namespace tbxui
