// The host help: how the loop meets a DAW, as one page of text.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

void Root::dawHelpPanel(IGraphics&) {}

}  // namespace tbxui
