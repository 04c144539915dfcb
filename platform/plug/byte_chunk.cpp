/*
 * Appends to and reads from one byte buffer, checking sizes and positions before touching it.
 * Texts are built on the number and byte calls, so they share the same limits and the -1 result.
 */
#include "plug/byte_chunk.h"

namespace iplug {

int IByteChunk::Resize(int newSize) {
    if (newSize < 0 || newSize > kMaxChunkBytes) return -1;
    bytes_.resize(static_cast<size_t>(newSize), 0);
    return newSize;
}

int IByteChunk::PutBytes(const void* data, int size) {
    if (size < 0 || (size > 0 && !data)) return -1;
    // Compared as a difference so that no sum can overflow.
    if (size > kMaxChunkBytes - Size()) return -1;
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
    return Size();
}

int IByteChunk::GetBytes(void* out, int size, int pos) const noexcept {
    // pos is checked against Size() before the subtraction, which therefore cannot go negative.
    // Reading 0 bytes exactly at the end succeeds.
    if (pos < 0 || size < 0 || pos > Size() || size > Size() - pos) return -1;
    if (size > 0) {
        if (!out) return -1;
        std::memcpy(out, bytes_.data() + pos, static_cast<size_t>(size));
    }
    return pos + size;
}

int IByteChunk::PutStr(std::string_view text) {
    if (text.size() > static_cast<size_t>(kMaxChunkBytes) - sizeof(int32_t)) return -1;
    const int len = static_cast<int>(text.size());
    // Room for prefix and text is checked together, so a refused text leaves no stray length
    // behind.
    if (len > kMaxChunkBytes - Size() - static_cast<int>(sizeof(int32_t))) return -1;
    Put<int32_t>(len);
    return PutBytes(text.data(), len);
}

int IByteChunk::GetStr(std::string& out, int pos) const {
    int32_t len = 0;
    const int start = Get(len, pos);
    if (start < 0 || len < 0 || len > Size() - start) return -1;
    out.assign(reinterpret_cast<const char*>(bytes_.data()) + start, static_cast<size_t>(len));
    return start + len;
}

}  // namespace iplug
