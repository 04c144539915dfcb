// Kit files: the controller's side of saving, loading and locking kits.

#include "plugin/controller.h"
#include "plugin/kit_file.h"

namespace tbx {

// Without a loop, saveKit gets null rather than whatever `loop` still holds.
bool Tambrix::SaveKit(const std::string& path, std::string& message) const {
    return saveKit(path, hasLoop ? &loop : nullptr, catalog.get(), message);
}

bool Tambrix::LoadKit(const std::string& path, std::string& message) {
    return loadKit(path, hasLoop ? &loop : nullptr, catalog.get(), [this] { Push(); },
                   [this] {
                       // The key goes in before publishing, so the snapshot already carries its
                       // changes.
                       ApplyKey();
                       PublishSnapshot();
                   },
                   message);
}

void Tambrix::LockKit(bool on) {
    if (!hasLoop) return;
    // Push must come first, while the loop still has its old locks.
    Push();
    lockKit(loop, on);
    ApplyKey();
    PublishSnapshot();
}

bool Tambrix::KitLocked() const { return hasLoop && kitLocked(loop); }

}  // namespace tbx
