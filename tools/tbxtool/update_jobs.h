#pragma once
// "tbxtool update check" and "tbxtool update install": the controller's two
// update jobs run from the command line against a given server.

#include "cli.h"

namespace tbxtool {

extern const char kUpdateCheckUsage[];
extern const char kUpdateInstallUsage[];

int updateCheck(Args args);
int updateInstall(Args args);

}  // namespace tbxtool
