/*
 * Pins down the binary format of the saved plugin state: what writePluginState emits, and what
 * readPluginState makes of good, older, newer and damaged blobs. Blob assembles input bytes by
 * hand, readAt runs the reader on them, and Read carries the outcome back to the tests. The reader
 * returns the position it reached, or -1 when the data ends too early, and reports separately
 * whether the loop was read. A table of cases covers the fallbacks, while other tests cover round
 * trips, volume limits and every possible cut.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model/plugin_state.h"

namespace {

using tbx::PluginState;
using Bytes = std::vector<uint8_t>;

// Builds blobs by hand, field by field, so the tests do not lean on the writer.
struct Blob {
    Bytes b;
    // Low byte first on any host, as the format wants. Going through uint32_t keeps the shift of a
    // negative value plain: -4 becomes FC FF FF FF.
    Blob& i32(int32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
        return *this;
    }
    // Copies the bit pattern instead of converting the value, so NaN and the infinities can be put
    // into a blob as well.
    Blob& f64(double v) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
        return *this;
    }
    // Length word first, then the bytes without a terminator, so embedded zeros are fine.
    Blob& str(const std::string& s) {
        i32(static_cast<int32_t>(s.size()));
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // No length word: for the marker, and for strings whose stated length is meant to be wrong.
    Blob& raw(const std::string& s) {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    // Volume, version and the two strings.
    static Blob head(int32_t version, const std::string& lib = "", const std::string& json = "") {
        Blob x;
        x.f64(0.25).i32(version).str(lib).str(json);
        return x;
    }
};

// result is the position the reader reached, counted from the start of the buffer and not from the
// offset, or -1 on failure.
struct Read {
    int result;
    PluginState s;
    bool loopRead;
};

// Both loopRead and playMode start with wrong values, so a reader that returns early without
// resetting them is noticed.
Read readAt(const Bytes& b, int offset = 0) {
    Read r{};
    r.loopRead = true;  // must be reset by the reader
    r.s.playMode = 99;  // likewise
    // An exactly sized heap copy, so that a sanitizer build sees any over-read.
    std::vector<uint8_t> exact(b.begin(), b.end());
    // An empty vector may or may not have a null data(), so null is passed explicitly to make the
    // empty case the same everywhere.
    r.result = tbx::readPluginState(exact.empty() ? nullptr : exact.data(), static_cast<int>(exact.size()), offset,
                                    r.s, r.loopRead);
    return r;
}

TEST(PluginState, WritesTheLayoutByteForByte) {
    PluginState s;
    s.volume = 0.5;
    s.libraryPath = "ab";
    s.loopJson = "{}";
    s.playMode = 3;
    s.output = 0.0;
    s.olderProject = true;
    const Bytes expected = {
        0, 0, 0, 0, 0, 0, 0xE0, 0x3F,  // volume 0.5
        3, 0, 0, 0,                    // version
        2, 0, 0, 0, 'a', 'b',          // library path
        2, 0, 0, 0, '{', '}',          // loop text
        1, 0, 0, 0,                    // legacy word: mode 3
        3, 0, 0, 0,                    // play mode
        '1', 'x', 'B', 'T',            // extension marker
        12, 0, 0, 0,                   // extension length
        0, 0, 0, 0, 0, 0, 0, 0,        // output 0.0
        1, 0, 0, 0,                    // older project
    };
    EXPECT_EQ(tbx::writePluginState(s), expected);
}

TEST(PluginState, ModeWordsFollowTheWrittenMode) {
    struct Case {
        int mode;
        uint8_t legacy, written, older;
    };
    // The legacy word keeps older readers on the loop (1) or off (0); the
    // older-project word is only ever set beside mode 3.
    const Case cases[] = {{0, 1, 0, 0}, {1, 0, 1, 0}, {2, 0, 2, 0}, {3, 1, 3, 1}, {4, 1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        PluginState s;
        s.playMode = c.mode;
        s.olderProject = true;
        const Bytes b = tbx::writePluginState(s);
        ASSERT_EQ(b.size(), 48u);
        // With empty strings the legacy word sits at byte 20 and the play mode at 24; the
        // older-project word is the last four bytes, from 44.
        EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 28), (Bytes{c.legacy, 0, 0, 0, c.written, 0, 0, 0}));
        EXPECT_EQ(Bytes(b.begin() + 44, b.end()), (Bytes{c.older, 0, 0, 0}));
    }
}

TEST(PluginState, DefaultStateIs48BytesAndReadsBackWhole) {
    const Bytes b = tbx::writePluginState(PluginState{});
    ASSERT_EQ(b.size(), 48u);
    const Read r = readAt(b);
    EXPECT_EQ(r.result, 48);
    EXPECT_TRUE(r.loopRead);
    EXPECT_TRUE(r.s.hasExtension);
    EXPECT_EQ(r.s.playMode, 0);
    EXPECT_FALSE(r.s.legacyDefaults);
}

TEST(PluginState, RoundTripKeepsEveryFieldAndArbitraryBytes) {
    for (int mode = 0; mode <= 3; ++mode) {
        PluginState s;
        s.volume = -3.75e-7;
        // The explicit length 12 is needed: without it the string would end at the embedded zero,
        // after four characters. The loop text below does the same for its last two bytes.
        s.libraryPath = std::string("/Lib\0rary/\xff\xfe", 12);
        s.loopJson = std::string(3000, 'x') + std::string("\0\n", 2);
        s.playMode = mode;
        // Differs from the 1.0 that a missing output reads as, so a lost field cannot pass for a
        // kept one.
        s.output = 0.0;
        s.olderProject = true;
        const Bytes b = tbx::writePluginState(s);
        ASSERT_EQ(b.size(), 48 + s.libraryPath.size() + s.loopJson.size());
        const Read r = readAt(b);
        SCOPED_TRACE(mode);
        EXPECT_EQ(r.result, static_cast<int>(b.size()));
        EXPECT_TRUE(r.loopRead);
        EXPECT_EQ(r.s.volume, s.volume);
        EXPECT_EQ(r.s.version, 3);
        EXPECT_EQ(r.s.libraryPath, s.libraryPath);
        EXPECT_EQ(r.s.loopJson, s.loopJson);
        EXPECT_EQ(r.s.playMode, mode);
        EXPECT_EQ(r.s.output, 0.0);
        // The flag was set for each mode, but the writer stores it beside mode 3 alone.
        EXPECT_EQ(r.s.olderProject, mode == 3);
        EXPECT_TRUE(r.s.hasExtension);
        EXPECT_FALSE(r.s.legacyDefaults);
    }
}

TEST(PluginState, OutOfRangeModeIsWrittenAsZeroWithLegacyWordOne) {
    for (int mode : {5, -1, INT_MIN}) {
        PluginState s;
        s.playMode = mode;
        s.olderProject = true;
        const Bytes b = tbx::writePluginState(s);
        ASSERT_EQ(b.size(), 48u);
        EXPECT_EQ(Bytes(b.begin() + 20, b.begin() + 28), (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Bytes(b.begin() + 44, b.end()), (Bytes{0, 0, 0, 0})) << "older-project word only for mode 3";
        EXPECT_EQ(readAt(b).s.playMode, 0);
    }
}

// One blob and what reading it should give. The fields after loopRead are not compared when result
// is -1, so their values in such rows carry no meaning.
struct Case {
    const char* name;
    Bytes blob;
    int offset;
    int result;  // -1, or the position reached
    bool loopRead;
    int playMode;
    bool olderProject;
    bool hasExtension;
    bool legacyDefaults;
    double output;
};

std::vector<Case> cases() {
    std::vector<Case> c;
    // Takes the blob by value, so the caller's copy stays as it was. The length e is written as
    // given while the payload is always 12 bytes, so the two can be made to disagree.
    const auto ext = [](Blob x, int32_t e, double out, int32_t older) {
        x.raw("1xBT").i32(e).f64(out).i32(older);
        return x.b;
    };
    c.push_back({"7 bytes", Bytes(7, 0), 0, -1, false, 0, false, false, false, 1.0});
    c.push_back({"volume only", Blob().f64(1).b, 0, -1, false, 0, false, false, false, 1.0});
    // An unknown version stops the reader at 8 + 4 = 12. The string behind it stays unread, as its
    // layout cannot be known.
    c.push_back({"version 4 ends after the version", Blob().f64(0.25).i32(4).str("L").b, 0, 12, false, 0, false,
                 false, false, 1.0});
    c.push_back({"version 0 likewise", Blob().f64(0.25).i32(0).b, 0, 12, false, 0, false, false, false, 1.0});
    {
        Blob x;
        x.raw("junk").f64(0.25).i32(-7);
        // The returned position includes the offset: 4 + 8 + 4 = 16.
        c.push_back({"unknown version at an offset", x.b, 4, 16, false, 0, false, false, false, 1.0});
    }
    // Version 1 has no mode words. The loop counts as on, which without an extension turns into
    // mode 3 with olderProject and legacyDefaults set.
    c.push_back({"version 1 reads as gate with the older flag", Blob::head(1).b, 0, 20, true, 3, true, false, true,
                 1.0});
    c.push_back({"version 1 leaves trailing bytes alone", Blob::head(1).i32(0).i32(0).b, 0, 20, true, 3, true, false,
                 true, 1.0});
    c.push_back({"version 2 legacy 0 is off", Blob::head(2).i32(0).b, 0, 24, true, 2, false, false, false, 1.0});
    c.push_back({"version 2 legacy 1 is gate, older", Blob::head(2).i32(1).b, 0, 24, true, 3, true, false, true, 1.0});
    // A missing legacy word counts as 1, so the result equals that of the row above except for the
    // position.
    c.push_back({"version 2 without legacy word", Blob::head(2).b, 0, 20, true, 3, true, false, true, 1.0});
    c.push_back({"version 3 cut after the loop text", Blob::head(3).b, 0, 20, true, 3, true, false, true, 1.0});
    c.push_back({"version 3 without extension, mode 1", Blob::head(3).i32(0).i32(1).b, 0, 28, true, 1, false, false,
                 false, 1.0});
    // Mode 0 without an extension is turned into 3, just as in the older versions; the same words
    // followed by an extension stay 0, as a later row shows.
    c.push_back({"version 3 without extension, mode 0", Blob::head(3).i32(1).i32(0).b, 0, 28, true, 3, true, false,
                 true, 1.0});
    // An unknown mode word is ignored and the legacy word decides: 0 gives mode 2, and 1 gives
    // mode 0, which the extension then keeps.
    c.push_back({"mode word 7 keeps legacy 0 (off)", ext(Blob::head(3).i32(0).i32(7), 12, 1.0, 0), 0, 48, true, 2,
                 false, true, false, 1.0});
    c.push_back({"mode word 7 keeps legacy 1 (loop)", ext(Blob::head(3).i32(1).i32(7), 12, 1.0, 0), 0, 48, true, 0,
                 false, true, false, 1.0});
    // The older word is 1 here, yet the flag stays false because the mode is not 3.
    c.push_back({"extension keeps mode 0", ext(Blob::head(3).i32(1).i32(0), 12, 1.0, 1), 0, 48, true, 0, false, true,
                 false, 1.0});
    c.push_back({"older word read for mode 3", ext(Blob::head(3).i32(1).i32(3), 12, 1.0, 1), 0, 48, true, 3, true,
                 true, false, 1.0});
    // 0x100 is stored as 00 01 00 00, so its first byte is 0 and the flag reads as false.
    c.push_back({"older word: only its low byte counts", ext(Blob::head(3).i32(1).i32(3), 12, 1.0, 0x100), 0, 48,
                 true, 3, false, true, false, 1.0});
    c.push_back({"output 0.4 reads as off", ext(Blob::head(3).i32(1).i32(1), 12, 0.4, 0), 0, 48, true, 1, false, true,
                 false, 0.0});
    c.push_back({"output 0.6 reads as on", ext(Blob::head(3).i32(1).i32(1), 12, 0.6, 0), 0, 48, true, 1, false, true,
                 false, 1.0});
    // The boundary itself is off: the output has to be above 0.5 to read as on.
    c.push_back({"output 0.5 reads as off", ext(Blob::head(3).i32(1).i32(1), 12, 0.5, 0), 0, 48, true, 1, false, true,
                 false, 0.0});
    // Not a number, or no finite one: the default (on), whatever its sign.
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                       -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()})
        c.push_back({"output not finite reads as on", ext(Blob::head(3).i32(1).i32(1), 12, bad, 0), 0, 48, true, 1,
                     false, true, false, 1.0});
    {
        Blob x = Blob::head(3).i32(1).i32(3);
        x.raw("1xBT").i32(8).f64(0.0);
        // 28 + 4 + 4 + 8 = 44. The older word lies beyond the stated length, so the flag stays
        // false even with mode 3.
        c.push_back({"E = 8 sets output only", x.b, 0, 44, true, 3, false, true, false, 0.0});
    }
    {
        Blob x = Blob::head(3).i32(1).i32(3);
        x.raw("1xBT").i32(20).f64(0.0).i32(1).i32(-1).i32(-1);
        // The position moves by the stated length, 36 + 20 = 56, and not by the 12 bytes
        // understood, so longer extensions can still be stepped over.
        c.push_back({"E = 20 is taken and its tail skipped", x.b, 0, 56, true, 3, true, true, false, 0.0});
    }
    {
        Blob x = Blob::head(3).i32(1).i32(2);
        x.raw("1xBT").i32(0);
        // Even an empty extension counts as present. The output then keeps its default of 1.0.
        c.push_back({"E = 0 is an empty extension", x.b, 0, 36, true, 2, false, true, false, 1.0});
    }
    {
        Blob x = Blob::head(3).i32(1).i32(0);
        x.raw("1xBT").i32(13).f64(0.0).i32(1);
        // The length says 13 but 12 bytes follow. The whole extension is refused, even the output
        // that is there, and the position goes back to 28, before the marker.
        c.push_back({"E past the end stays unread", x.b, 0, 28, true, 3, true, false, true, 1.0});
    }
    {
        Blob x = Blob::head(3).i32(1).i32(0);
        x.raw("1xBT").i32(-4).f64(0.0).i32(1);
        c.push_back({"negative E stays unread", x.b, 0, 28, true, 3, true, false, true, 1.0});
    }
    {
        Blob x = Blob::head(3).i32(1).i32(0);
        x.raw("1xBt").i32(12).f64(0.0).i32(1);
        c.push_back({"wrong marker stays unread", x.b, 0, 28, true, 3, true, false, true, 1.0});
    }
    {
        Blob x = Blob::head(3).i32(1).i32(0);
        x.raw("1xBT").i32(12).f64(0.0);  // four bytes short
        c.push_back({"extension cut short stays unread", x.b, 0, 28, true, 3, true, false, true, 1.0});
    }
    {
        Blob x = Blob::head(3).i32(1).i32(0);
        x.raw("1xB");
        c.push_back({"marker cut short stays unread", x.b, 0, 28, true, 3, true, false, true, 1.0});
    }
    c.push_back({"path length negative", Blob().f64(0).i32(3).i32(-1).b, 0, -1, false, 0, false, false, false, 1.0});
    c.push_back({"path length past the end", Blob().f64(0).i32(3).i32(5).raw("abcd").b, 0, -1, false, 0, false,
                 false, false, 1.0});
    // Adding this length to the position would overflow an int, so it has to be compared with the
    // bytes that remain.
    c.push_back({"path length INT_MAX", Blob().f64(0).i32(3).i32(INT_MAX).raw("abcd").b, 0, -1, false, 0, false,
                 false, false, 1.0});
    c.push_back({"loop length INT_MAX", Blob().f64(0).i32(3).str("").i32(INT_MAX).b, 0, -1, false, 0, false, false,
                 false, 1.0});
    c.push_back({"loop length word missing", Blob().f64(0).i32(3).str("p").raw("ab").b, 0, -1, false, 0, false,
                 false, false, 1.0});
    c.push_back({"negative offset", tbx::writePluginState(PluginState{}), -1, -1, false, 0, false, false, false, 1.0});
    c.push_back({"offset past the end", tbx::writePluginState(PluginState{}), 49, -1, false, 0, false, false, false,
                 1.0});
    // An offset equal to the size leaves zero bytes, too few for the volume, and fails like one
    // beyond it.
    c.push_back({"offset at the end", tbx::writePluginState(PluginState{}), 48, -1, false, 0, false, false, false,
                 1.0});
    c.push_back({"offset INT_MAX", tbx::writePluginState(PluginState{}), INT_MAX, -1, false, 0, false, false, false,
                 1.0});
    {
        Bytes b = {9, 9, 9};
        const Bytes w = tbx::writePluginState(PluginState{});
        b.insert(b.end(), w.begin(), w.end());
        b.push_back(7);
        // Three bytes in front and one behind: reading ends at 3 + 48 = 51 and leaves the last
        // byte to whoever reads the rest.
        c.push_back({"blob inside a chunk", b, 3, 51, true, 0, false, true, false, 1.0});
    }
    return c;
}

TEST(PluginState, ReadsOlderNewerAndBrokenBlobs) {
    for (const Case& k : cases()) {
        SCOPED_TRACE(k.name);
        const Read r = readAt(k.blob, k.offset);
        EXPECT_EQ(r.result, k.result);
        EXPECT_EQ(r.loopRead, k.loopRead);
        if (k.result < 0) continue;
        EXPECT_EQ(r.s.playMode, k.playMode);
        EXPECT_EQ(r.s.olderProject, k.olderProject);
        EXPECT_EQ(r.s.hasExtension, k.hasExtension);
        EXPECT_EQ(r.s.legacyDefaults, k.legacyDefaults);
        EXPECT_EQ(r.s.output, k.output);
        if (!k.loopRead) {
            // The stored version, such as 4 or -7, is not carried over; the state keeps its
            // default of 3.
            EXPECT_EQ(r.s.version, 3);
            EXPECT_TRUE(r.s.libraryPath.empty());
            EXPECT_TRUE(r.s.loopJson.empty());
        }
    }
}

TEST(PluginState, UnknownVersionTakesTheVolumeOnly) {
    const Read r = readAt(Blob().f64(0.8).i32(4).str("lib").str("{}").b);
    EXPECT_EQ(r.result, 12);
    EXPECT_EQ(r.s.volume, 0.8);
    EXPECT_EQ(r.s.version, 3);
    EXPECT_EQ(r.s.output, 1.0);
}

// The host applies the volume as it is read: one that is not a number reads
// as the default, one out of the parameter's range as its nearest end, for a
// known version and an unknown one alike.
TEST(PluginState, VolumeReadsAsALegalValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Finite values are clamped to -60 to 6, and the two ends pass unchanged. Infinities are not
    // clamped but read as 0, the same as NaN.
    const std::pair<double, double> cases[] = {
        {-3.5, -3.5}, {6, 6},    {-60, -60}, {6.000001, 6}, {-60.5, -60}, {1e308, 6},
        {-1e308, -60}, {inf, 0}, {-inf, 0},  {nan, 0},      {-nan, 0},
    };
    for (const auto& [stored, want] : cases)
        for (int32_t version : {3, 4}) {
            SCOPED_TRACE(stored);
            SCOPED_TRACE(version);
            const Read r = readAt(Blob().f64(stored).i32(version).str("").str("").b);
            // Version 3 ends at 20 and version 4 at 12, so the check is merely that neither fails.
            EXPECT_NE(r.result, -1);
            EXPECT_EQ(r.s.volume, want);
        }
}

TEST(PluginState, EveryCutOfAWrittenBlobStaysInsideIt) {
    PluginState s;
    s.libraryPath = "/music/lib";
    s.loopJson = "{\"version\":1}";
    s.playMode = 1;
    const Bytes full = tbx::writePluginState(s);
    // 20 + 10 + 13 = 43 here. A shorter cut loses part of the volume, version or strings and must
    // fail; from 43 on the loop is complete.
    const int stringsEnd = 20 + static_cast<int>(s.libraryPath.size() + s.loopJson.size());
    for (size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        const Read r = readAt(Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut)));
        if (static_cast<int>(cut) < stringsEnd) {
            EXPECT_EQ(r.result, -1);
            EXPECT_FALSE(r.loopRead);
        } else {
            EXPECT_GE(r.result, stringsEnd);
            EXPECT_LE(r.result, static_cast<int>(cut));
            EXPECT_TRUE(r.loopRead);
            EXPECT_EQ(r.s.loopJson, s.loopJson);
            // The loop stops one byte short of the full 71, so the extension is cut in every round
            // and must be refused as a whole.
            EXPECT_FALSE(r.s.hasExtension);
        }
    }
}

TEST(PluginState, NullDataIsCutShort) {
    PluginState s;
    bool loopRead = true;
    // The size claims 100 bytes, so the null pointer itself has to be checked. readAt cannot
    // produce this mix, since it passes null with size 0.
    EXPECT_EQ(tbx::readPluginState(nullptr, 100, 0, s, loopRead), -1);
    EXPECT_FALSE(loopRead);
}

}  // namespace
