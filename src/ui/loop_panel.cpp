// The loop panel: the view switch and the loop's buttons, the status line,
// the Sounds button, and where the tool row, the rows or the mixer and the
// two bars lie. (Filled in with the panel; for now it draws nothing.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::loopPanel(IGraphics&) {}
void Root::libraryButton(IGraphics&, const IRECT&) {}
void Root::pickLoopFile(bool) {}

}  // namespace tbxui
