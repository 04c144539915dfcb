// The mixer. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::mixerView(IGraphics&, const IRECT&) {}
bool Root::metersMoving() const { return false; }

}  // namespace tbxui
