/*
 * Checks armoured SSH signatures over a message, made with plain Ed25519 keys or with the
 * security-key kind. base64Decode turns armour or a key line into bytes, Reader cuts them into
 * length-prefixed fields, and keyFromBlob makes a PubKey of a key field. verify() compares key and
 * namespace, rebuilds the bytes that were signed and hands them to libsodium. trustedKey()
 * supplies the key set in the build and accepts only the security-key kind.
 */
#include "update/signature.h"

#include <sodium.h>

#include <cstring>
#include <string_view>

#include "library/sha2.h"
#include "update/settings.h"

namespace tbx::upd {

namespace {

// No field of a signature or key comes near this; a larger length is a
// corrupt or hostile blob, refused before anything is copied.
constexpr uint32_t kMaxString = 65536;
// Limits the armoured text before it is searched or decoded, while kMaxString limits single fields
// inside the decoded bytes.
constexpr size_t kMaxArmour = 65536;

// A cursor over SSH wire bytes. A failed read clears `ok` and leaves the
// cursor where it was; every later read then fails too.
struct Reader {
    const uint8_t* p;
    size_t left;
    bool ok = true;

    Reader(const uint8_t* data, size_t size) : p(data), left(size) {}

    bool u32(uint32_t& v) {
        if (!ok || left < 4) return ok = false;
        // SSH numbers are big-endian: the bytes 00 00 01 02 give 258.
        v = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        p += 4;
        left -= 4;
        return true;
    }

    bool byte(uint8_t& v) {
        if (!ok || left < 1) return ok = false;
        v = *p++;
        --left;
        return true;
    }

    // The next string's contents; empty (and ok false) when the length is
    // over the limit or runs past the end.
    std::string_view str() {
        if (!ok || left < 4) {
            ok = false;
            return {};
        }
        const uint32_t n = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
        // At least 4 bytes are left here, so left - 4 cannot wrap. With 10 left, a length of 6
        // fits and 7 is refused.
        if (n > kMaxString || n > left - 4) {
            ok = false;
            return {};
        }
        // The view points into the reader's buffer and copies nothing, so that buffer must outlive
        // it.
        const std::string_view s(reinterpret_cast<const char*>(p + 4), n);
        p += 4 + size_t(n);
        left -= 4 + size_t(n);
        return s;
    }
};

// The inverse of Reader::str: a 32-byte digest is written as 00 00 00 20 and then its bytes. The
// length has to fit in 32 bits.
void putStr(std::string& out, const void* data, size_t length) {
    const uint32_t n = uint32_t(length);
    const char len[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    out.append(len, 4);
    out.append(static_cast<const char*>(data), length);
}

// Fills `out` only after every check has passed, so a refused blob leaves it as it was. The
// application field exists only in security-key blobs.
bool keyFromBlob(std::string_view blob, PubKey& out) {
    Reader r(reinterpret_cast<const uint8_t*>(blob.data()), blob.size());
    const std::string_view type = r.str();
    const std::string_view key = r.str();
    if (!r.ok || key.size() != 32) return false;
    std::string_view application;
    if (type == kSkEd25519Type) {
        application = r.str();
        if (!r.ok) return false;
    } else if (type != kEd25519Type) {
        return false;
    }
    // Bytes after the last expected field make the blob invalid.
    if (r.left != 0) return false;
    out.type.assign(type);
    std::memcpy(out.key, key.data(), 32);
    if (type == kSkEd25519Type) out.application.assign(application.begin(), application.end());
    out.blob.assign(blob.begin(), blob.end());
    return true;
}

// RFC 8032 Ed25519, no context, no prehash. libsodium also refuses public
// keys and R values of small order, which an honest signer never makes.
bool ed25519Verify(const uint8_t signature[64], const uint8_t publicKey[32], const void* message, size_t length) {
    // Runs once, on the first verification. sodium_init gives 1 when the library was already set
    // up, so only a negative result is a failure.
    static const bool ready = ::sodium_init() >= 0;
    if (!ready) return false;
    return ::crypto_sign_verify_detached(signature, static_cast<const unsigned char*>(message), length,
                                         publicKey) == 0;
}

}  // namespace

// Collects 6 bits per character and emits a byte whenever 8 are pending; blanks and line breaks
// are skipped, so wrapped armour decodes too. "TWE=" gives 77 and 97, and the 2 bits left over are
// dropped. On false, `out` may hold the bytes decoded so far.
bool base64Decode(const std::string& text, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3 + 3);
    uint32_t acc = 0;
    int bits = 0;
    int padding = 0;
    for (const char ch : text) {
        int v;
        if (ch >= 'A' && ch <= 'Z') {
            v = ch - 'A';
        } else if (ch >= 'a' && ch <= 'z') {
            v = ch - 'a' + 26;
        } else if (ch >= '0' && ch <= '9') {
            v = ch - '0' + 52;
        } else if (ch == '+') {
            v = 62;
        } else if (ch == '/') {
            v = 63;
        } else if (ch == '=') {
            ++padding;
            continue;
        } else if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r') {
            continue;
        } else {
            return false;
        }
        // Padding may only be followed by more padding or white space.
        if (padding > 0) return false;
        acc = (acc << 6 | uint32_t(v)) & 0x3FFF;  // never more than 13 bits are pending
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return padding <= 2;
}

// Takes the line as a type word, a base64 blob and an optional comment, which is ignored. Two
// blanks in a row make the blob empty, which keyFromBlob refuses.
bool parsePubKey(const std::string& line, PubKey& out) {
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    const size_t start = blank + 1;
    const size_t stop = line.find(' ', start);
    std::vector<uint8_t> blob;
    if (!base64Decode(line.substr(start, stop == std::string::npos ? std::string::npos : stop - start), blob))
        return false;
    PubKey key;
    if (!keyFromBlob(std::string_view(reinterpret_cast<const char*>(blob.data()), blob.size()), key)) return false;
    // The type is written twice, as the first word and inside the blob, and both must agree.
    if (line.compare(0, blank, key.type) != 0) return false;
    out = std::move(key);
    return true;
}

bool trustedKey(PubKey& out) {
    PubKey key;
    if (!parsePubKey(buildKeyLine(), key) || key.type != kSkEd25519Type) return false;
    out = std::move(key);
    return true;
}

const char* sigName(Sig sig) {
    switch (sig) {
        case Sig::ok: return "ok";
        case Sig::notASignature: return "not a signature";
        case Sig::malformed: return "malformed signature";
        case Sig::otherNamespace: return "signature for another purpose";
        case Sig::unknownKeyType: return "unknown key type";
        case Sig::otherKey: return "signed by another key";
        case Sig::noUserPresence: return "signed without touching the key";
        case Sig::mismatch: return "signature does not match";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

Sig verify(const std::string& armoured, const std::string& message, const std::string& ns, const PubKey& key) {
    static constexpr std::string_view kBegin = "-----BEGIN SSH SIGNATURE-----";
    static constexpr std::string_view kEnd = "-----END SSH SIGNATURE-----";

    if (armoured.size() > kMaxArmour) return Sig::notASignature;
    const size_t begin = armoured.find(kBegin);
    const size_t end = armoured.find(kEnd);
    // An END that starts inside the BEGIN marker leaves no body between them:
    // there is no armour, as when it stands before it.
    if (begin == std::string::npos || end == std::string::npos || end < begin + kBegin.size())
        return Sig::notASignature;
    std::vector<uint8_t> blob;
    const size_t bodyStart = begin + kBegin.size();
    if (!base64Decode(armoured.substr(bodyStart, end - bodyStart), blob)) return Sig::notASignature;

    // The magic is six bare bytes with no length before them, so it is compared here rather than
    // read as a string.
    if (blob.size() < 6 || std::memcmp(blob.data(), "SSHSIG", 6) != 0) return Sig::malformed;
    Reader r(blob.data() + 6, blob.size() - 6);
    uint32_t version = 0;
    if (!r.u32(version) || version != 1) return Sig::malformed;
    const std::string_view keyBlob = r.str();
    const std::string_view sigNs = r.str();
    const std::string_view reserved = r.str();
    const std::string_view hash = r.str();
    const std::string_view signature = r.str();
    // One test covers all five reads, because a failed read makes the later ones fail as well.
    if (!r.ok || r.left != 0) return Sig::malformed;

    PubKey signer;
    if (!keyFromBlob(keyBlob, signer)) return Sig::unknownKeyType;
    // Comparing whole blobs covers the type, the key bytes and, for a security key, the
    // application at once.
    if (signer.blob != key.blob) return Sig::otherKey;
    if (sigNs != ns) return Sig::otherNamespace;

    // The signed data is the magic, the namespace, the reserved field, the hash name and the
    // message's digest. The version is not part of it, and each field after the magic carries its
    // length. The order must stay exactly this or no signature will match.
    std::string data = "SSHSIG";
    putStr(data, sigNs.data(), sigNs.size());
    putStr(data, reserved.data(), reserved.size());
    putStr(data, hash.data(), hash.size());
    if (hash == "sha512") {
        uint8_t digest[64];
        Sha512 h;
        h.update(message.data(), message.size());
        h.final(digest);
        putStr(data, digest, sizeof digest);
    } else if (hash == "sha256") {
        uint8_t digest[32];
        Sha256 h;
        h.update(message.data(), message.size());
        h.final(digest);
        putStr(data, digest, sizeof digest);
    } else {
        // The hash name comes from the signature itself; just these two are accepted.
        return Sig::malformed;
    }

    Reader s(reinterpret_cast<const uint8_t*>(signature.data()), signature.size());
    const std::string_view sigType = s.str();
    const std::string_view raw = s.str();
    if (!s.ok || raw.size() != 64) return Sig::malformed;
    // The signature names its own key type, which must be the signer's, since that type decides
    // below how the bytes are read.
    if (sigType != signer.type) return Sig::malformed;
    const uint8_t* rs = reinterpret_cast<const uint8_t*>(raw.data());

    if (signer.type == kSkEd25519Type) {
        uint8_t flags = 0;
        if (!s.byte(flags)) return Sig::malformed;
        // Remembers where the counter starts before u32 moves on, so that its four bytes can be
        // copied unchanged into the record.
        const uint8_t* counter = s.p;
        uint32_t count = 0;
        if (!s.u32(count) || s.left != 0) return Sig::malformed;
        // What the token signed: the application and the signed data by
        // their SHA-256, with the flags and counter between them as they
        // stand in the signature.
        uint8_t record[69];
        // The 69 bytes are the application's hash at 0 to 31, the flags at 32, the counter at 33
        // to 36 and the data's hash at 37 to 68.
        Sha256 app;
        app.update(signer.application.data(), signer.application.size());
        app.final(record);
        record[32] = flags;
        std::memcpy(record + 33, counter, 4);
        Sha256 whole;
        whole.update(data.data(), data.size());
        whole.final(record + 37);
        if (!ed25519Verify(rs, signer.key, record, sizeof record))
            return Sig::mismatch;
        // Bit 0 of the flags says that the user touched the key: 5 gives ok, 4 gives
        // noUserPresence. The flags are part of the signed record, so they are judged only once
        // the signature has matched.
        return (flags & 1) ? Sig::ok : Sig::noUserPresence;
    }
    // A plain key's signature has no flags or counter after it and covers the data directly,
    // without the record.
    if (s.left != 0) return Sig::malformed;
    return ed25519Verify(rs, signer.key, data.data(), data.size()) ? Sig::ok : Sig::mismatch;
}

}  // namespace tbx::upd
