// The processing tab. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::procTab(IGraphics&, const tbx::Track&, float, float) {}

}  // namespace tbxui
