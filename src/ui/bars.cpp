// The arrangement and kit bars. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::arrangeBar(IGraphics&, const IRECT&, bool) {}
void Root::kitBar(IGraphics&, const IRECT&, bool) {}
void Root::openPumpMenu(const IRECT&) {}

}  // namespace tbxui
