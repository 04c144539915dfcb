// The tool row and the overview of bars. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::toolRow(IGraphics&, const IRECT&, bool) {}
void Root::overview(IGraphics&, const IRECT&, const tbx::GridLayout&) {}
void Root::followPage() {}

}  // namespace tbxui
