#pragma once
// The process-wide registry of catalogs, shared by every plug-in instance:
// one catalog per content key, loaded once however many instances ask, and
// the folder stamps that content keys are built from.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tbx {

struct Catalog;

class SharedCatalogs {
public:
    using Handle = std::shared_ptr<const Catalog>;
    using Load = std::function<Handle()>;

    // The live catalog of `key`; while another thread loads that key, waits
    // for it; otherwise runs `load` (without any lock held; an exception
    // gives an empty result). `shared` (may be null) tells whether an already
    // loaded catalog came back. A non-empty `group` names the library, whose
    // newest catalog this becomes. The registry keeps only weak references.
    static Handle get(const std::string& key, const Load& load, bool* shared = nullptr,
                      const std::string& group = {});
    // The catalog most recently handed out for `group`; empty when none or
    // when it has died.
    static Handle newest(const std::string& group);
    // Number of keys whose catalog is alive.
    static int64_t live();
    // Loads started since the process began.
    static int64_t loads();
};

// 64 lower-case hex digits: SHA-256 of the folder's weakly canonical path and
// of one line per regular file below it (relative path, size, modification
// time in nanoseconds since 1970), so that adding, removing, moving, resizing
// or rewriting any file changes it. A path that is no folder gives the stamp
// of its text alone. Never fails.
std::string folderStamp(const std::string& folder);

}  // namespace tbx
