// The update notice: an offered version, its download and check, and how the install ended.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

void Root::updateNotice(IGraphics&) {}

}  // namespace tbxui
