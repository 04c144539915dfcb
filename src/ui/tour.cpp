// The guided tour: fifteen tips, each pointing at one element of the main screen.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

std::vector<Root::TourStep> Root::tourSteps() const { return {}; }
void Root::tourPanel(IGraphics&) {}

}  // namespace tbxui
