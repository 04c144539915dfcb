#pragma once
// The signed update manifest: the offer for this system read from it, the
// checks that it may be installed, and the check that a downloaded installer
// is the very file it names. Refusals are short lower-case reasons; the
// update job words them for the user.

#include <cstdint>
#include <optional>
#include <string>

#include "update/signature.h"
#include "update/version.h"

namespace tbx::upd {

// Which installer an offer is read for. Linux builds ask for `linux`: its
// manifest entry is "linux" and its installer a Debian package.
enum class Platform : int {
    mac = 0,    // "mac", "Tambrix-" + version + "-mac.pkg"
    win = 1,    // "win", "Tambrix-" + version + "-win64-setup.exe"
    linux = 2,  // "linux", "Tambrix-" + version + "-linux-amd64.deb"
};

// The platform this build installs for.
inline constexpr Platform kThisPlatform = Platform::linux;

// The manifest's entry name and the installer's file name for a version.
const char* platformEntry(Platform platform);
std::string installerName(Platform platform, const std::string& version);

struct Offer {
    std::string version;  // clean version, as written in the manifest
    std::string notes;    // clean notes (may be empty)
    std::string file;     // the installer's file name
    std::string sha256;   // 64 lower-case hex digits
    uint64_t bytes = 0;   // 1 .. 400 MiB
};

inline constexpr uint64_t kMaxInstallerBytes = 419430400;  // 400 MiB
inline constexpr std::size_t kMaxManifestBytes = 65536;

// True when the manifest is signed by `key` (absent: the build's trusted
// key), names this product, offers `platform` an installer and a version
// newer than `running` and not older than `highestSigned` (ignored unless
// it is a clean version). Else false with `err` set.
bool checkManifest(const std::string& manifest, const std::string& signature, Platform platform,
                   const std::string& running, const std::string& highestSigned, Offer& offer, std::string& err,
                   const std::optional<PubKey>& key = std::nullopt);

// Reads the offer for one platform out of a manifest (no signature check).
bool parseOffer(const std::string& manifest, Platform platform, Offer& offer, std::string& err);

// "/downloads/" + the offer's file name.
std::string downloadPath(const Offer& offer);

// True when the regular file at `path` (a symbolic link is refused) has the
// offer's size and SHA-256; else false with `err` set.
bool fileMatches(const std::string& path, const Offer& offer, std::string& err);

}  // namespace tbx::upd
