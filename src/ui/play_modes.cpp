// The play-mode and diagnostics menus. (Filled in with the panel.)

#include "ui/root.h"

namespace tbxui {

using namespace iplug::igraphics;

void Root::openDawMenu(const IRECT&) {}
void Root::openDiagMenu(const IRECT&) {}
void Root::pickMidiFile() {}

}  // namespace tbxui
