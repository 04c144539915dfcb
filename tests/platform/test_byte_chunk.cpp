// State chunks: values come back bit for bit, the wire order is little-endian
// on any machine, and a chunk cut anywhere or read at any position fails with
// -1 without reading outside it or using half a value.

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstring>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "plug/byte_chunk.h"

namespace {

using iplug::IByteChunk;

// One field of a record: how to write it, how to read it back and check it.
struct Field {
    const char* what;
    int bytes;
    std::function<void(IByteChunk&)> put;
    // Reads at `pos`; on success checks the value. Returns what Get returned,
    // and whether the output was left untouched by a failed read.
    std::function<int(const IByteChunk&, int, bool& untouched)> get;
};

template <typename T>
T sentinelFor(T value) {
    if constexpr (std::is_same_v<T, bool>) {
        return !value;
    } else {
        unsigned char raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        for (unsigned char& b : raw) b = static_cast<unsigned char>(~b);
        T out;
        std::memcpy(&out, raw, sizeof(T));
        return out;
    }
}

template <typename T>
Field number(const char* what, T value) {
    return {what, static_cast<int>(sizeof(T)), [value](IByteChunk& c) { EXPECT_GT(c.Put(value), 0); },
            [value, what](const IByteChunk& c, int pos, bool& untouched) {
                // A sentinel that differs from the written value in every byte.
                T out = sentinelFor(value);
                const T sentinel = out;
                const int next = c.Get(out, pos);
                if (next >= 0) {
                    EXPECT_EQ(std::memcmp(&out, &value, sizeof(T)), 0) << what;
                }
                untouched = next >= 0 || std::memcmp(&out, &sentinel, sizeof(T)) == 0;
                return next;
            }};
}

Field text(const char* what, std::string value) {
    return {what, static_cast<int>(4 + value.size()), [value](IByteChunk& c) { EXPECT_GT(c.PutStr(value), 0); },
            [value, what](const IByteChunk& c, int pos, bool& untouched) {
                std::string out = "sentinel";
                const int next = c.GetStr(out, pos);
                if (next >= 0) {
                    EXPECT_EQ(out, value) << what;
                }
                untouched = next >= 0 || out == "sentinel";
                return next;
            }};
}

std::vector<Field> record() {
    return {
        number<int8_t>("int8", -5),
        number<uint16_t>("uint16", 0xBEEF),
        text("empty text", ""),
        number<int32_t>("int32", -123456789),
        number<double>("negative zero", -0.0),
        number<double>("NaN with a payload", std::bit_cast<double>(uint64_t{0x7FF800000000ABCDull})),
        text("text with a zero byte and UTF-8", std::string("a\0b \xC3\xBC", 6)),
        number<bool>("bool", true),
        number<float>("float", -1.5f),
        number<int64_t>("int64 min", std::numeric_limits<int64_t>::min()),
        number<uint32_t>("uint32 max", 0xFFFFFFFFu),
    };
}

TEST(ByteChunk, ARecordReadsBackBitForBitAfterAnyPrefix) {
    const std::vector<Field> fields = record();
    for (const int prefix : {0, 1, 7}) {
        IByteChunk chunk;
        ASSERT_EQ(chunk.Resize(prefix), prefix);
        for (const Field& f : fields) f.put(chunk);
        int pos = prefix;
        for (const Field& f : fields) {
            bool untouched = true;
            const int next = f.get(chunk, pos, untouched);
            ASSERT_EQ(next, pos + f.bytes) << f.what;
            pos = next;
        }
        EXPECT_EQ(pos, chunk.Size());
    }
}

TEST(ByteChunk, NumbersAreLittleEndianOnTheWire) {
    IByteChunk c;
    c.Put<int32_t>(0x01020304);
    c.Put<double>(1.0);
    c.Put<uint16_t>(0xA0B0);
    c.PutStr("hi");
    const std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F,
                                           0xB0, 0xA0, 2,    0,    0, 0, 'h', 'i'};
    ASSERT_EQ(c.Size(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::vector<uint8_t>(c.GetData(), c.GetData() + c.Size()), expected);
}

// A chunk cut at every length: each field that lies wholly inside the cut
// reads back, the first that does not gives -1 and leaves its output alone.
TEST(ByteChunk, CutAtEveryLengthFailsCleanlyAtTheFirstMissingField) {
    const std::vector<Field> fields = record();
    IByteChunk whole;
    for (const Field& f : fields) f.put(whole);
    for (int cut = 0; cut < whole.Size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        IByteChunk part;
        ASSERT_EQ(part.PutBytes(whole.GetData(), cut), cut);
        int pos = 0;
        size_t read = 0;
        for (const Field& f : fields) {
            bool untouched = false;
            const int next = f.get(part, pos, untouched);
            EXPECT_TRUE(untouched) << f.what << ": a failed read changed its output";
            if (next < 0) break;
            EXPECT_LE(next, cut);
            pos = next;
            ++read;
        }
        // Exactly the fields that end at or before the cut were read.
        size_t fit = 0;
        for (int end = 0; fit < fields.size() && (end += fields[fit].bytes) <= cut;) ++fit;
        EXPECT_EQ(read, fit);
    }
}

TEST(ByteChunk, PositionsAndLengthsOutsideTheChunkGiveMinusOne) {
    IByteChunk c;
    c.Put<int32_t>(7);
    c.Put<int32_t>(8);  // 8 bytes in all
    uint8_t buf[16] = {};
    const struct {
        int size, pos, expected;
    } bytes[] = {{4, 0, 4}, {4, 4, 8}, {0, 8, 8}, {1, 8, -1}, {4, 5, -1}, {4, -1, -1},
                 {0, 9, -1}, {-1, 0, -1}, {4, INT_MAX, -1}, {INT_MAX, 4, -1}};
    for (const auto& b : bytes)
        EXPECT_EQ(c.GetBytes(buf, b.size, b.pos), b.expected) << "size " << b.size << " at " << b.pos;

    // A text's stored length decides: negative, too long by one, or huge.
    const struct {
        int32_t length;
        int bodyBytes;
        int expected;
    } texts[] = {{3, 3, 7}, {0, 0, 4}, {4, 3, -1}, {-1, 3, -1}, {INT32_MAX, 3, -1}, {INT32_MIN, 0, -1}};
    for (const auto& t : texts) {
        IByteChunk s;
        s.Put(t.length);
        s.PutBytes("abc", t.bodyBytes);
        std::string out = "kept";
        EXPECT_EQ(s.GetStr(out, 0), t.expected) << "length " << t.length;
        if (t.expected < 0) {
            EXPECT_EQ(out, "kept");
        }
    }
}

TEST(ByteChunk, TheSizeCapRefusesWithoutChangingTheChunk) {
    IByteChunk c;
    EXPECT_EQ(c.Resize(-1), -1);
    EXPECT_EQ(c.Resize(iplug::kMaxChunkBytes + 1), -1);
    EXPECT_EQ(c.Size(), 0);
    EXPECT_EQ(c.PutBytes(nullptr, 1), -1);
    EXPECT_EQ(c.PutBytes("x", -1), -1);

    ASSERT_EQ(c.Resize(iplug::kMaxChunkBytes - 3), iplug::kMaxChunkBytes - 3);
    EXPECT_EQ(c.Put<int32_t>(1), -1);  // needs 4, 3 left
    EXPECT_EQ(c.PutStr(""), -1);
    EXPECT_EQ(c.PutBytes("abcd", 4), -1);
    EXPECT_EQ(c.Size(), iplug::kMaxChunkBytes - 3);
    EXPECT_EQ(c.Put<uint8_t>(9), iplug::kMaxChunkBytes - 2);
    uint8_t last = 0;
    EXPECT_EQ(c.Get(last, iplug::kMaxChunkBytes - 3), iplug::kMaxChunkBytes - 2);
    EXPECT_EQ(last, 9);
}

}  // namespace
