// The part rows. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

std::vector<size_t> Root::ShownRows() const { return {}; }
void Root::row(IGraphics&, const tbx::Track&, float, int, const tbx::GridLayout&) {}

}  // namespace tbxui
