// The sound map overlay. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::soundMapPanel(IGraphics&) {}
void Root::openMap(const std::string&, bool) {}

}  // namespace tbxui
