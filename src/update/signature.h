#pragma once
// Detached OpenSSH signatures ("SSHSIG") over the update manifest. The only
// signature the program trusts is one made with the release-signing key, an
// Ed25519 key held on a hardware security key, whose public line is a setting
// of the build (none by default: such a build verifies nothing and says so).
// No shared state and no platform calls; every bad input ends in a `Sig`.

#include <cstdint>
#include <string>
#include <vector>

namespace tbx::upd {

// The type name OpenSSH gives Ed25519 keys held on a security key, and the
// one it gives plain Ed25519 keys.
inline constexpr char kSkEd25519Type[] = "sk-ssh-ed25519@openssh.com";
inline constexpr char kEd25519Type[] = "ssh-ed25519";

// The namespace the release signer puts into every release signature
// (`ssh-keygen -Y sign -n tambrix-update`).
inline constexpr char kReleaseNamespace[] = "tambrix-update";

enum class Sig : int {
    ok = 0,
    notASignature = 1,        // "not a signature"
    malformed = 2,            // "malformed signature"
    otherNamespace = 3,       // "signature for another purpose"
    unknownKeyType = 4,       // "unknown key type"
    otherKey = 5,             // "signed by another key"
    noUserPresence = 6,       // "signed without touching the key"
    mismatch = 7,             // "signature does not match"
};

// A parsed public key. Two keys are the same key when their blobs are equal
// byte for byte.
struct PubKey {
    std::vector<uint8_t> blob;         // the whole SSH wire blob, as decoded
    std::string type;                  // kEd25519Type or kSkEd25519Type
    uint8_t key[32] = {};              // the Ed25519 public key
    std::vector<uint8_t> application;  // the security key's application ("ssh:" normally)
};

// Checks `armoured` (the .sig file's text) over `message` (the manifest,
// byte for byte as received) for namespace `ns` and the key `key`.
Sig verify(const std::string& armoured, const std::string& message, const std::string& ns, const PubKey& key);

// The build's trusted key (the setting TBX_UPDATE_KEY). True only when the
// line parses and names a security-key Ed25519 key.
bool trustedKey(PubKey& out);

// One OpenSSH public-key line: type, blank, base64 blob, optional comment.
bool parsePubKey(const std::string& line, PubKey& out);

// Standard base64; blanks, tabs and line ends are skipped, padding optional.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out);

// The result's text; "?" for a value outside the table.
const char* sigName(Sig sig);

}  // namespace tbx::upd
