// The libraries overlay: the user's other sound folders, their use and their indexing.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

void Root::librariesPanel(IGraphics&) {}

}  // namespace tbxui
