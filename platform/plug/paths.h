#pragma once
// The user's folders as the plug-in framework names them, on Linux: the home
// folder and the per-user settings folder (the XDG configuration folder, which
// stands where other systems keep "Application Support"). The plug-in joins
// its own names onto these with std::filesystem.

#include <string>

namespace iplug {

// $HOME when it is an absolute path, else the home folder of the user's
// account. False (and `path` empty) when neither is known.
bool UserHomePath(std::string& path);

// Per user (`isSystem` false): $XDG_CONFIG_HOME when it is an absolute path,
// else home / ".config". For the whole system: the first absolute entry of
// $XDG_CONFIG_DIRS, else "/etc/xdg". No trailing separator. False (and
// `path` empty) when the user's home is not known.
bool AppSupportPath(std::string& path, bool isSystem = false);

}  // namespace iplug
