// ctl script words for kit files.

#include <string>

#include "ctl.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

// kit save FILE | kit load FILE | kit lock on|off
std::string kit(tbx::Tambrix& plug, const Words& a) {
    const char* usage = "kit save FILE | kit load FILE | kit lock on|off";
    if (a.size() != 2) return usage;
    bool on = false;
    std::string message;
    if (a[0] == "save") {
        plug.SaveKit(a[1], message);
        plug.status = message;
    } else if (a[0] == "load") {
        plug.LoadKit(a[1], message);
        plug.status = message;
    } else if (a[0] == "lock" && wordBool(a[1], on)) {
        plug.LockKit(on);
        plug.status = plug.KitLocked() ? "kit locked" : "kit not locked";
    } else {
        return usage;
    }
    return {};
}

const bool registered = registerCtl({"kit", "kit save FILE | load FILE | lock on|off", &kit});

}  // namespace

}  // namespace tbxtool::ctl
