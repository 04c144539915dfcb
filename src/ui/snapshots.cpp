// The screenshot series: the standalone program walks its own screens and pictures each.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

void Root::snapshotTick() {}

}  // namespace tbxui
