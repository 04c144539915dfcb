#pragma once
// A growable run of bytes for the host's saved state: numbers are written
// little-endian whatever the machine, texts as a 32-bit length and their
// bytes. Every read names its position and returns the position after what
// it read, or -1 when the data ends first (or the position is not inside the
// chunk); a failed read leaves its output untouched, so a reader can stop at
// the first -1 without having used half a value. Nothing is ever read or
// written outside the chunk.
//
// Main thread only (the host asks for and hands back its state there).

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace iplug {

// The largest chunk (and so the longest text) held: far above any state the
// plug-in writes, far below what a corrupt length could make us allocate.
inline constexpr int kMaxChunkBytes = 64 * 1024 * 1024;

class IByteChunk {
public:
    int Size() const noexcept { return static_cast<int>(bytes_.size()); }
    const uint8_t* GetData() const noexcept { return bytes_.data(); }
    uint8_t* GetData() noexcept { return bytes_.data(); }
    void Clear() noexcept { bytes_.clear(); }

    // Grows with zero bytes or shrinks. Returns the new size, or -1 (nothing
    // changed) for a size below 0 or above kMaxChunkBytes.
    int Resize(int newSize);

    // Appends `size` bytes. Returns the new size, or -1 (nothing appended)
    // when the chunk would pass kMaxChunkBytes or the arguments are invalid.
    int PutBytes(const void* data, int size);
    // Copies `size` bytes at `pos` into `out`; returns pos + size or -1.
    int GetBytes(void* out, int size, int pos) const noexcept;

    // Numbers and bools, little-endian (a bool is one byte, read back as
    // "not zero"). Same results as PutBytes / GetBytes.
    template <typename T>
        requires std::is_arithmetic_v<T>
    int Put(T value) {
        uint8_t raw[sizeof(T)];
        toLittle(value, raw);
        return PutBytes(raw, static_cast<int>(sizeof(T)));
    }
    template <typename T>
        requires std::is_arithmetic_v<T>
    int Get(T& out, int pos) const noexcept {
        uint8_t raw[sizeof(T)];
        const int next = GetBytes(raw, static_cast<int>(sizeof(T)), pos);
        if (next >= 0) out = fromLittle<T>(raw);
        return next;
    }

    // A text: its length as a 32-bit integer, then its bytes (no zero).
    int PutStr(std::string_view text);
    // -1 for a negative length or one that runs past the chunk's end.
    int GetStr(std::string& out, int pos) const;

    // Appends another chunk's bytes.
    int PutChunk(const IByteChunk& other) { return PutBytes(other.GetData(), other.Size()); }

    bool operator==(const IByteChunk& other) const noexcept { return bytes_ == other.bytes_; }

private:
    template <typename T>
    static void toLittle(T value, uint8_t* out) noexcept {
        if constexpr (std::is_same_v<T, bool>) {
            out[0] = value ? 1 : 0;
        } else {
            using U = std::make_unsigned_t<std::conditional_t<
                std::is_floating_point_v<T>,
                std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>>;
            static_assert(sizeof(U) == sizeof(T), "no such wire size");
            const U u = std::bit_cast<U>(value);
            for (size_t i = 0; i < sizeof(T); ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
        }
    }
    template <typename T>
    static T fromLittle(const uint8_t* in) noexcept {
        if constexpr (std::is_same_v<T, bool>) {
            return in[0] != 0;
        } else {
            using U = std::make_unsigned_t<std::conditional_t<
                std::is_floating_point_v<T>,
                std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>, T>>;
            U u = 0;
            for (size_t i = 0; i < sizeof(T); ++i) u = static_cast<U>(u | static_cast<U>(U{in[i]} << (8 * i)));
            return std::bit_cast<T>(u);
        }
    }

    std::vector<uint8_t> bytes_;
};

}  // namespace iplug
