/*
 * Computes SHA-256 and SHA-512 digests of data that may arrive in pieces of any size. In both
 * classes update gathers bytes in buf_ and hands each full block to block, which folds it into the
 * state h_; final pads the rest, compresses it and writes h_ out. The hex helpers run that
 * sequence on one buffer and pass the digest to toHex. Since final does not restore h_ or bits_,
 * each message needs a fresh object.
 */
#include "library/sha2.h"

#include <cstring>

namespace tbx {

namespace {

// One constant per round of Sha256::block. Each is the upper half of the K512 entry at the same
// index, and a single changed digit alters the digests.
constexpr uint32_t K256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint64_t K512[80] = {
    0x428a2f98d728ae22ULL, 0x7137449123ef65cdULL, 0xb5c0fbcfec4d3b2fULL, 0xe9b5dba58189dbbcULL,
    0x3956c25bf348b538ULL, 0x59f111f1b605d019ULL, 0x923f82a4af194f9bULL, 0xab1c5ed5da6d8118ULL,
    0xd807aa98a3030242ULL, 0x12835b0145706fbeULL, 0x243185be4ee4b28cULL, 0x550c7dc3d5ffb4e2ULL,
    0x72be5d74f27b896fULL, 0x80deb1fe3b1696b1ULL, 0x9bdc06a725c71235ULL, 0xc19bf174cf692694ULL,
    0xe49b69c19ef14ad2ULL, 0xefbe4786384f25e3ULL, 0x0fc19dc68b8cd5b5ULL, 0x240ca1cc77ac9c65ULL,
    0x2de92c6f592b0275ULL, 0x4a7484aa6ea6e483ULL, 0x5cb0a9dcbd41fbd4ULL, 0x76f988da831153b5ULL,
    0x983e5152ee66dfabULL, 0xa831c66d2db43210ULL, 0xb00327c898fb213fULL, 0xbf597fc7beef0ee4ULL,
    0xc6e00bf33da88fc2ULL, 0xd5a79147930aa725ULL, 0x06ca6351e003826fULL, 0x142929670a0e6e70ULL,
    0x27b70a8546d22ffcULL, 0x2e1b21385c26c926ULL, 0x4d2c6dfc5ac42aedULL, 0x53380d139d95b3dfULL,
    0x650a73548baf63deULL, 0x766a0abb3c77b2a8ULL, 0x81c2c92e47edaee6ULL, 0x92722c851482353bULL,
    0xa2bfe8a14cf10364ULL, 0xa81a664bbc423001ULL, 0xc24b8b70d0f89791ULL, 0xc76c51a30654be30ULL,
    0xd192e819d6ef5218ULL, 0xd69906245565a910ULL, 0xf40e35855771202aULL, 0x106aa07032bbd1b8ULL,
    0x19a4c116b8d2d0c8ULL, 0x1e376c085141ab53ULL, 0x2748774cdf8eeb99ULL, 0x34b0bcb5e19b48a8ULL,
    0x391c0cb3c5c95a63ULL, 0x4ed8aa4ae3418acbULL, 0x5b9cca4f7763e373ULL, 0x682e6ff3d6b2b8a3ULL,
    0x748f82ee5defb2fcULL, 0x78a5636f43172f60ULL, 0x84c87814a1f0ab72ULL, 0x8cc702081a6439ecULL,
    0x90befffa23631e28ULL, 0xa4506cebde82bde9ULL, 0xbef9a3f7b2c67915ULL, 0xc67178f2e372532bULL,
    0xca273eceea26619cULL, 0xd186b8c721c0c207ULL, 0xeada7dd6cde0eb1eULL, 0xf57d4f7fee6ed178ULL,
    0x06f067aa72176fbaULL, 0x0a637dc5a2c898a6ULL, 0x113f9804bef90daeULL, 0x1b710b35131c471bULL,
    0x28db77f523047d84ULL, 0x32caab7b40c72493ULL, 0x3c9ebe0a15c9bebcULL, 0x431d67c49c100d4cULL,
    0x4cc5d4becb3e42b6ULL, 0x597f299cfc657e2aULL, 0x5fcb6fab3ad6faecULL, 0x6c44198c4a475817ULL,
};

// n must lie between 1 and 31 (63 for rotr64): at 0 the left shift would equal the type's width,
// which is undefined.
inline uint32_t rotr32(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint64_t rotr64(uint64_t x, int n) { return (x >> n) | (x << (64 - n)); }

}  // namespace

// ---- SHA-256 ----

Sha256::Sha256()
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19},
      buf_{} {}

// Reads exactly 64 bytes at p. Words are assembled byte by byte, most significant first, so host
// byte order and the alignment of p do not matter: 61 62 63 80 becomes 0x61626380.
void Sha256::block(const uint8_t* p) {
    uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = uint32_t(p[4 * t]) << 24 | uint32_t(p[4 * t + 1]) << 16 | uint32_t(p[4 * t + 2]) << 8 |
               uint32_t(p[4 * t + 3]);
    // Stretches the 16 message words to one per round. The sums rely on unsigned arithmetic
    // wrapping modulo 2^32.
    for (int t = 16; t < 64; ++t) {
        uint32_t s0 = rotr32(w[t - 15], 7) ^ rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
        uint32_t s1 = rotr32(w[t - 2], 17) ^ rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint32_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int t = 0; t < 64; ++t) {
        uint32_t S1 = rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25);
        uint32_t ch = (e & f) ^ (~e & g);
        uint32_t t1 = h + S1 + ch + K256[t] + w[t];
        uint32_t S0 = rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22);
        uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint32_t t2 = S0 + maj;
        // The order matters: going from h down to a, each variable takes its neighbour's value
        // before that neighbour is overwritten, and e uses d before d changes.
        h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    // Adding to the old state, rather than replacing it, chains this block to the ones before it.
    h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d;
    h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
}

// Tops up a partly filled buffer, compresses whole blocks straight from the caller's memory, then
// keeps the remainder. On return used_ is below 64, which final depends on.
void Sha256::update(const void* data, size_t length) {
    if (length == 0) return;  // also keeps a null pointer away from memcpy
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bits_ += uint64_t(length) * 8;
    if (used_ > 0) {
        // With used_ at 60 and 10 bytes arriving, take is 4: the buffer is compressed and the
        // other 6 bytes become the new remainder.
        size_t take = 64 - used_ < length ? 64 - used_ : length;
        std::memcpy(buf_ + used_, p, take);
        used_ += take;
        p += take;
        length -= take;
        // Still short of a block, so all the input has been consumed.
        if (used_ < 64) return;
        block(buf_);
        used_ = 0;
    }
    for (; length >= 64; p += 64, length -= 64) block(p);
    if (length > 0) {
        std::memcpy(buf_, p, length);
        used_ = length;
    }
}

void Sha256::final(uint8_t out[32]) {
    const uint64_t bits = bits_;
    // There is room for this marker because update never leaves the buffer full.
    buf_[used_++] = 0x80;
    // The last 8 bytes are reserved for the length. A 55-byte remainder makes used_ 56 and still
    // fits; 56 bytes make it 57, so the length moves to an extra block.
    if (used_ > 56) {
        std::memset(buf_ + used_, 0, 64 - used_);
        block(buf_);
        used_ = 0;
    }
    std::memset(buf_ + used_, 0, 56 - used_);
    // The message length in bits, most significant byte first: a 3-byte message ends in 24.
    for (int i = 0; i < 8; ++i) buf_[56 + i] = uint8_t(bits >> (56 - 8 * i));
    block(buf_);
    used_ = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 4; ++j) out[4 * i + j] = uint8_t(h_[i] >> (24 - 8 * j));
}

std::string Sha256::hex(const void* data, size_t length) {
    Sha256 s;
    s.update(data, length);
    uint8_t d[32];
    s.final(d);
    return toHex(d, sizeof d);
}

// ---- SHA-512 ----

Sha512::Sha512()
    : h_{0x6a09e667f3bcc908ULL, 0xbb67ae8584caa73bULL, 0x3c6ef372fe94f82bULL, 0xa54ff53a5f1d36f1ULL,
         0x510e527fade682d1ULL, 0x9b05688c2b3e6c1fULL, 0x1f83d9abfb41bd6bULL, 0x5be0cd19137e2179ULL},
      buf_{} {}

// Same scheme as Sha256::block, with 128-byte blocks, 64-bit words, 80 rounds and its own rotation
// counts; those counts are not interchangeable between the two.
void Sha512::block(const uint8_t* p) {
    uint64_t w[80];
    for (int t = 0; t < 16; ++t) {
        uint64_t v = 0;
        // Each step shifts the earlier bytes up, so the first byte read ends as the most
        // significant.
        for (int j = 0; j < 8; ++j) v = v << 8 | p[8 * t + j];
        w[t] = v;
    }
    for (int t = 16; t < 80; ++t) {
        uint64_t s0 = rotr64(w[t - 15], 1) ^ rotr64(w[t - 15], 8) ^ (w[t - 15] >> 7);
        uint64_t s1 = rotr64(w[t - 2], 19) ^ rotr64(w[t - 2], 61) ^ (w[t - 2] >> 6);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    uint64_t a = h_[0], b = h_[1], c = h_[2], d = h_[3], e = h_[4], f = h_[5], g = h_[6], h = h_[7];
    for (int t = 0; t < 80; ++t) {
        uint64_t S1 = rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41);
        uint64_t ch = (e & f) ^ (~e & g);
        uint64_t t1 = h + S1 + ch + K512[t] + w[t];
        uint64_t S0 = rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39);
        uint64_t maj = (a & b) ^ (a & c) ^ (b & c);
        uint64_t t2 = S0 + maj;
        // As in Sha256::block, the assignments must run from h down to a.
        h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h_[0] += a; h_[1] += b; h_[2] += c; h_[3] += d;
    h_[4] += e; h_[5] += f; h_[6] += g; h_[7] += h;
}

// Works in the same three stages as Sha256::update, and leaves used_ below 128 for final.
void Sha512::update(const void* data, size_t length) {
    if (length == 0) return;  // also keeps a null pointer away from memcpy
    const uint8_t* p = static_cast<const uint8_t*>(data);
    bits_ += uint64_t(length) * 8;
    if (used_ > 0) {
        size_t take = 128 - used_ < length ? 128 - used_ : length;
        std::memcpy(buf_ + used_, p, take);
        used_ += take;
        p += take;
        length -= take;
        if (used_ < 128) return;
        block(buf_);
        used_ = 0;
    }
    for (; length >= 128; p += 128, length -= 128) block(p);
    if (length > 0) {
        std::memcpy(buf_, p, length);
        used_ = length;
    }
}

void Sha512::final(uint8_t out[64]) {
    const uint64_t bits = bits_;
    buf_[used_++] = 0x80;
    // The length field takes 16 bytes here, so a remainder of 111 bytes fits in this block and one
    // of 112 needs another.
    if (used_ > 112) {
        std::memset(buf_ + used_, 0, 128 - used_);
        block(buf_);
        used_ = 0;
    }
    std::memset(buf_ + used_, 0, 120 - used_);  // upper 64 bits of the length stay 0
    // bits_ fills only the lower half of the length field, bytes 120 to 127.
    for (int i = 0; i < 8; ++i) buf_[120 + i] = uint8_t(bits >> (56 - 8 * i));
    block(buf_);
    used_ = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) out[8 * i + j] = uint8_t(h_[i] >> (56 - 8 * j));
}

std::string Sha512::hex(const void* data, size_t length) {
    Sha512 s;
    s.update(data, length);
    uint8_t d[64];
    s.final(d);
    return toHex(d, sizeof d);
}

// Writes two lowercase digits per byte, high half first, so 0xaf gives "af" and a count of 0 gives
// an empty string. The scan compares the result with a link's sha256 as plain text, so the letter
// case is part of the format.
std::string toHex(const void* bytes, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    std::string s;
    s.resize(count * 2);
    for (size_t i = 0; i < count; ++i) {
        s[2 * i] = kDigits[p[i] >> 4];
        s[2 * i + 1] = kDigits[p[i] & 15];
    }
    return s;
}

}  // namespace tbx
