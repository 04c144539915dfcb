#pragma once
// A signer for tests only: makes detached OpenSSH signatures ("SSHSIG") with
// throw-away Ed25519 keys, both plain and of the security-key type, without a
// token. Keys come from a fixed seed, so fixtures are the same on every run;
// no key made here is ever a trusted key of a build.
//
// It hashes and signs with libsodium alone, not with the engine's hashers, so
// a fault in the code under test cannot cancel out against the same fault in
// the signer. The raw pieces (wire strings, blobs, armour) are exposed so a
// test can build a signature that is wrong in exactly one place.

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace tbxtest {

namespace ssh {

inline const char kSkEd25519[] = "sk-ssh-ed25519@openssh.com";
inline const char kEd25519[] = "ssh-ed25519";
inline const char kBegin[] = "-----BEGIN SSH SIGNATURE-----";
inline const char kEnd[] = "-----END SSH SIGNATURE-----";

inline void initSodium() {
    if (::sodium_init() < 0) std::abort();  // no usable libsodium: nothing here can work
}

// SSH wire forms: a big-endian uint32, and a string (its length as uint32,
// then the bytes).
inline void putU32(std::string& out, uint32_t v) {
    out += char(v >> 24);
    out += char(v >> 16);
    out += char(v >> 8);
    out += char(v);
}
inline void putStr(std::string& out, const std::string& s) {
    putU32(out, uint32_t(s.size()));
    out += s;
}
inline std::string str(const std::string& s) {
    std::string out;
    putStr(out, s);
    return out;
}

inline std::string sha256(const std::string& data) {
    unsigned char d[crypto_hash_sha256_BYTES];
    ::crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
}
inline std::string sha512(const std::string& data) {
    unsigned char d[crypto_hash_sha512_BYTES];
    ::crypto_hash_sha512(d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// Standard base64 with padding, in one line.
inline std::string base64(const std::string& bytes) {
    static const char abc[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                           uint32_t(uint8_t(bytes[i + 2]));
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += abc[v >> 6 & 63];
        out += abc[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += abc[v >> 18 & 63];
        out += abc[v >> 12 & 63];
        out += rest == 2 ? abc[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// The armour ssh-keygen writes: the markers on lines of their own and the
// base64 body broken into lines of 70 characters.
inline std::string armour(const std::string& blob) {
    const std::string body = base64(blob);
    std::string out = std::string(kBegin) + "\n";
    for (size_t i = 0; i < body.size(); i += 70) out += body.substr(i, 70) + "\n";
    return out + kEnd + "\n";
}

}  // namespace ssh

struct TestKey {
    uint8_t pk[32] = {};
    uint8_t sk[64] = {};  // libsodium's form: seed, then the public key
    bool securityKey = true;
    std::string application = "ssh:";

    std::string type() const { return securityKey ? ssh::kSkEd25519 : ssh::kEd25519; }

    // The key's SSH wire blob: type, public key and, for a security key, the
    // application.
    std::string blob() const {
        std::string out;
        ssh::putStr(out, type());
        ssh::putStr(out, std::string(reinterpret_cast<const char*>(pk), 32));
        if (securityKey) ssh::putStr(out, application);
        return out;
    }

    // The OpenSSH public-key line; an empty comment leaves the comment off.
    std::string line(const std::string& comment = "test") const {
        std::string out = type() + " " + ssh::base64(blob());
        if (!comment.empty()) out += " " + comment;
        return out;
    }

    // The same seed byte gives the same key on every run.
    static TestKey make(bool securityKey, uint8_t seedByte) {
        ssh::initSodium();
        TestKey k;
        k.securityKey = securityKey;
        unsigned char seed[crypto_sign_SEEDBYTES];
        for (size_t i = 0; i < sizeof seed; ++i) seed[i] = uint8_t(seedByte + i * 29);
        ::crypto_sign_seed_keypair(k.pk, k.sk, seed);
        return k;
    }
};

struct SignOptions {
    std::string ns = "tambrix-update";
    std::string hash = "sha512";  // "sha256" digests with SHA-256; any other name with SHA-512
    uint8_t flags = 1;            // security keys: bit 0 is user presence
    uint32_t counter = 7;         // security keys
    std::string reserved;
    std::string extensions;       // security keys: bytes written after the counter
    std::string sigType;          // empty: the key's type
};

namespace ssh {

// The bytes an SSHSIG signature covers, for a message.
inline std::string signedData(const std::string& message, const SignOptions& o) {
    std::string out = "SSHSIG";
    putStr(out, o.ns);
    putStr(out, o.reserved);
    putStr(out, o.hash);
    putStr(out, o.hash == "sha256" ? sha256(message) : sha512(message));
    return out;
}

// A raw 64-byte Ed25519 signature.
inline std::string ed25519Sign(const TestKey& key, const std::string& data) {
    initSodium();
    unsigned char sig[crypto_sign_BYTES];
    ::crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data.data()), data.size(), key.sk);
    return std::string(reinterpret_cast<const char*>(sig), sizeof sig);
}

// The inner signature field: what a plain key signs is the signed data
// itself; a security key signs SHA-256(application) || flags || counter ||
// SHA-256(signed data), and the flags and counter follow the raw signature.
inline std::string innerSignature(const TestKey& key, const std::string& message, const SignOptions& o) {
    const std::string data = signedData(message, o);
    std::string out;
    putStr(out, o.sigType.empty() ? key.type() : o.sigType);
    if (!key.securityKey) {
        putStr(out, ed25519Sign(key, data));
        return out;
    }
    std::string counter;
    putU32(counter, o.counter);
    const std::string record = sha256(key.application) + char(o.flags) + counter + sha256(data);
    putStr(out, ed25519Sign(key, record));
    out += char(o.flags);
    out += counter;
    out += o.extensions;
    return out;
}

// The whole signature blob, from its parts; the pieces are taken as given so
// a test can put a wrong one in.
inline std::string sigBlob(const std::string& keyBlob, const SignOptions& o, const std::string& inner,
                           uint32_t version = 1) {
    std::string out = "SSHSIG";
    putU32(out, version);
    putStr(out, keyBlob);
    putStr(out, o.ns);
    putStr(out, o.reserved);
    putStr(out, o.hash);
    putStr(out, inner);
    return out;
}

}  // namespace ssh

// The signature blob ssh-keygen would write for `message`, before armouring.
inline std::string signBlob(const TestKey& key, const std::string& message, const SignOptions& o = {}) {
    return ssh::sigBlob(key.blob(), o, ssh::innerSignature(key, message, o));
}

// The armoured signature text, as in a .sig file.
inline std::string signArmoured(const TestKey& key, const std::string& message, const SignOptions& o = {}) {
    return ssh::armour(signBlob(key, message, o));
}

}  // namespace tbxtest
