#pragma once
// Files as the desktop's drag and drop names them: a text/uri-list, one URI
// a line (CR LF between lines, "#" starting a comment line), each file a
// file:// URI with its bytes percent-escaped. Both directions: the paths of
// a drop onto the window, and the URI of a file dragged out of it.

#include <string>
#include <string_view>
#include <vector>

namespace iplug::desktop {

// The local paths a text/uri-list names, in its order. Only file URIs of
// this machine count (no host, or "localhost"); a URI of another scheme or
// host, one with a fragment, a malformed or a NUL escape, an escaped "/"
// (it would move the path's folders) or a path that is not absolute is left
// out. Bare LF line ends are taken as well as CR LF.
std::vector<std::string> PathsFromUriList(std::string_view text);

// The file URI of an absolute path: every byte but the unreserved ones and
// "/" percent-escaped, so that spaces, "#", "%" and non-ASCII names survive
// the trip. "" for a path that is not absolute.
std::string FileUri(std::string_view absolutePath);

}  // namespace iplug::desktop
