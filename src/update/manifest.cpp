#include "update/manifest.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <new>

#include <nlohmann/json.hpp>

#include "library/sha2.h"
#include "model/file_io.h"

namespace tbx::upd {
namespace {

using nlohmann::json;

bool isHex64(const std::string& text) {
    if (text.size() != 64) return false;
    for (const char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A JSON number the manifest may give as a size: an integer that is not
// negative. A fraction or an exponent makes the reader store a float, which
// is refused rather than rounded.
bool nonNegativeInteger(const json& v, uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = v.get<uint64_t>();
        return true;
    }
    if (v.is_number_integer() && v.get<int64_t>() == 0) {  // "-0"
        out = 0;
        return true;
    }
    return false;
}

bool fail(std::string& err, const char* reason) {
    err = reason;
    return false;
}

bool readOffer(const std::string& manifest, Platform platform, Offer& offer, std::string& err) {
    if (manifest.empty() || manifest.size() > kMaxManifestBytes) return fail(err, "manifest size");

    const json root = json::parse(manifest, nullptr, false);
    if (root.is_discarded() || !root.is_object()) return fail(err, "manifest is not JSON");

    const auto product = root.find("product");
    if (product == root.end() || !product->is_string() || product->get_ref<const std::string&>() != "tambrix")
        return fail(err, "not a TAMBRIX manifest");

    const auto version = root.find("version");
    if (version == root.end() || !version->is_string()) return fail(err, "no version");
    offer.version = cleanVersion(version->get_ref<const std::string&>());
    if (offer.version.empty()) return fail(err, "bad version");

    const auto notes = root.find("notes");
    if (notes != root.end() && notes->is_string())
        offer.notes = tbxupd::cleanNotes(notes->get_ref<const std::string&>());

    // Only this platform's entry is read: a broken entry for another system
    // must not keep this one from updating.
    const std::string entryName = platformEntry(platform);
    if (entryName.empty()) return fail(err, "no installer for this system");
    const auto entry = root.find(entryName);
    if (entry == root.end() || !entry->is_object()) return fail(err, "no installer for this system");

    const auto file = entry->find("file");
    const auto sha = entry->find("sha256");
    const auto bytes = entry->find("bytes");
    uint64_t size = 0;
    if (file == entry->end() || !file->is_string() || sha == entry->end() || !sha->is_string() ||
        bytes == entry->end() || !nonNegativeInteger(*bytes, size))
        return fail(err, "installer entry incomplete");

    // The name is built from the version as written, so "1.00" never
    // accepts the file of "1.0": the file fetched is the one the signer named.
    offer.file = file->get_ref<const std::string&>();
    if (offer.file != installerName(platform, offer.version)) return fail(err, "unexpected installer name");

    offer.sha256 = sha->get_ref<const std::string&>();
    if (!isHex64(offer.sha256)) return fail(err, "bad checksum");

    offer.bytes = size;
    if (offer.bytes == 0 || offer.bytes > kMaxInstallerBytes) return fail(err, "installer size out of range");
    return true;
}

}  // namespace

const char* platformEntry(Platform platform) {
    switch (platform) {
        case Platform::mac: return "mac";
        case Platform::win: return "win";
        case Platform::linux: return "linux";
    }
    return "";
}

std::string installerName(Platform platform, const std::string& version) {
    switch (platform) {
        case Platform::mac: return "Tambrix-" + version + "-mac.pkg";
        case Platform::win: return "Tambrix-" + version + "-win64-setup.exe";
        case Platform::linux: return "Tambrix-" + version + "-linux-amd64.deb";
    }
    return {};
}

bool parseOffer(const std::string& manifest, Platform platform, Offer& offer, std::string& err) {
    offer = Offer{};
    err.clear();
    try {
        return readOffer(manifest, platform, offer, err);
    } catch (const std::bad_alloc&) {
        // The reader runs without exceptions; only memory can still throw.
        return fail(err, "manifest is not JSON");
    }
}

bool checkManifest(const std::string& manifest, const std::string& signature, Platform platform,
                   const std::string& running, const std::string& highestSigned, Offer& offer, std::string& err,
                   const std::optional<PubKey>& key) {
    offer = Offer{};
    err.clear();

    PubKey builtIn;
    const PubKey* trusted = nullptr;
    if (key)
        trusted = &*key;
    else if (trustedKey(builtIn))
        trusted = &builtIn;
    if (trusted == nullptr) return fail(err, "no update key in this build");

    // The signature first, so the JSON reader only ever sees signed text.
    const Sig sig = verify(signature, manifest, kReleaseNamespace, *trusted);
    if (sig != Sig::ok) {
        err = std::string("manifest signature: ") + sigName(sig);
        return false;
    }

    if (!parseOffer(manifest, platform, offer, err)) return false;

    if (compareVersions(offer.version, running) < 1) return fail(err, "no newer version");

    // A validly signed but older manifest replayed by the server must not
    // take the user back below what was already offered.
    if (!cleanVersion(highestSigned).empty() && compareVersions(offer.version, highestSigned) < 0)
        return fail(err, "older than a version already offered");
    return true;
}

std::string downloadPath(const Offer& offer) { return "/downloads/" + offer.file; }

bool fileMatches(const std::string& path, const Offer& offer, std::string& err) {
    err.clear();

    // lstat, not stat: a link placed where the download should be is not the
    // download, whatever it points at.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(err, "download missing");
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) != offer.bytes)
        return fail(err, "download has the wrong size");

    // The ceiling is the signed size: a file that grows after the check
    // above is cut off and counted as the wrong size.
    Sha256 hash;
    uint64_t count = 0;
    const FileStatus read = streamFile(path, static_cast<std::size_t>(offer.bytes), [&](const char* p, std::size_t n) {
        hash.update(p, n);
        count += n;
        return true;
    });
    if (!read.ok() && read.error != FileError::tooLarge && count == 0) return fail(err, "cannot read the download");
    if (!read.ok() || count != offer.bytes) return fail(err, "download has the wrong size");

    uint8_t digest[32];
    hash.final(digest);
    if (toHex(digest, sizeof digest) != offer.sha256)
        return fail(err, "download checksum does not match the signed one");
    return true;
}

}  // namespace tbx::upd
