// The part panel and its sound tab. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::trackPanel(IGraphics&) {}
void Root::soundTab(IGraphics&, const tbx::Track&, float, float) {}

}  // namespace tbxui
