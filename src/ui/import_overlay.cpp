// The import overlay: dropped sounds reviewed, retyped and given genres before they join My Sounds.

#include "ui/root.h"

namespace tbxui {

using iplug::igraphics::IGraphics;

void Root::importPanel(IGraphics&) {}
void Root::openTypeMenu(int, const IRECT&) {}
void Root::openGenreMenu(int, const IRECT&) {}
bool Root::genreMenuSelected(IPopupMenu*, int) { return false; }
void Root::retypeImportItem(int, const std::string&) {}

}  // namespace tbxui
