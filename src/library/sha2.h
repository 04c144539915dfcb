#pragma once
// SHA-256 and SHA-512 (FIPS 180-4), streaming, with a lower-case hex form.
// Folder stamps, library links, the genre model's weight check and the update
// verifier all hash through these, so they carry no platform dependency.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tbx {

class Sha256 {
public:
    Sha256();
    void update(const void* data, size_t length);
    // Pads and writes the 32-byte digest. One object hashes one message.
    void final(uint8_t out[32]);
    static std::string hex(const void* data, size_t length);

private:
    void block(const uint8_t* p);
    uint32_t h_[8];
    uint8_t buf_[64];
    size_t used_ = 0;
    uint64_t bits_ = 0;
};

class Sha512 {
public:
    Sha512();
    void update(const void* data, size_t length);
    // Pads and writes the 64-byte digest. One object hashes one message.
    void final(uint8_t out[64]);
    static std::string hex(const void* data, size_t length);

private:
    void block(const uint8_t* p);
    uint64_t h_[8];
    uint8_t buf_[128];
    size_t used_ = 0;
    uint64_t bits_ = 0;  // the high half of the 128-bit length is always 0
};

// Each byte as two lower-case hex digits, high nibble first.
std::string toHex(const void* bytes, size_t count);

}  // namespace tbx
