/*
 * Checks the SHA-256 and SHA-512 classes against a table of known digests, hashing each message in
 * one call and again in pieces of various sizes. Further tests cover empty updates, the hex
 * formatting and the command line tool, whose output must equal that of coreutils byte for byte.
 * The streaming helpers follow the order the hash classes need: construct, update any number of
 * times, then final once into a buffer of the digest's size. Some tests refer to table rows by
 * index, so the first two rows must stay where they are.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "library/sha2.h"
#include "sound_bytes.h"

namespace tbx {
namespace {

// Feeds the message in chunks of piece bytes, with std::min shortening the last one: 130 bytes in
// pieces of 64 go in as 64, 64 and 2. An empty message reaches final() without any update. piece
// must not be 0, or the loop would never advance.
std::string digest256(const std::vector<uint8_t>& m, size_t piece) {
    Sha256 h;
    for (size_t at = 0; at < m.size(); at += piece) h.update(m.data() + at, std::min(piece, m.size() - at));
    uint8_t out[32];
    h.final(out);
    return toHex(out, 32);
}

// Works as digest256 does, but the digest takes 64 bytes, so the buffer and the hex length double.
std::string digest512(const std::vector<uint8_t>& m, size_t piece) {
    Sha512 h;
    for (size_t at = 0; at < m.size(); at += piece) h.update(m.data() + at, std::min(piece, m.size() - at));
    uint8_t out[64];
    h.final(out);
    return toHex(out, 64);
}

// Copies the characters without a terminating zero, so "abc" becomes 3 bytes.
std::vector<uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

// A message of n bytes that is not all one value.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> m(n);
    // The cast wraps modulo 256: the bytes run 3, 10, 17 and so on, reaching 255 at index 36 and 6
    // at index 37. The expected digests depend on this formula, so changing it invalidates every
    // row built with pattern().
    for (size_t i = 0; i < n; ++i) m[i] = uint8_t(i * 7 + 3);
    return m;
}

// Each message carries both digests, so a length picked for one block size also exercises the
// other. SHA-256 needs 9 bytes of padding in a 64-byte block, so 55 bytes still fit in one and 56
// spill into a second. SHA-512 needs 17 in a 128-byte block, which puts the same edge between 111
// and 112.
struct Vector {
    const char* name;
    std::vector<uint8_t> message;
    const char* sha256;
    const char* sha512;
};

// The FIPS 180-4 examples, then messages whose lengths put the padding right
// at the edge of one or two final blocks (digests from an independent
// implementation).
const Vector kVectors[] = {
    {"empty", {}, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e"},
    {"abc", bytesOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f"},
    {"448 bits", bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1",
     "204a8fc6dda82f0a0ced7beb8e08a41657c16ef468b228a8279be331a703c33596fd15c13b1b07f9aa1d3bea57789ca031ad85c7a71dd70354ec631238ca3445"},
    {"896 bits",
     bytesOf("abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu"),
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1",
     "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433ac7d329eeb6dd26545e96e55b874be909"},
    {"a million a", std::vector<uint8_t>(1000000, 'a'),
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
    {"55 bytes", pattern(55), "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b",
     "14fd424b1fcadee624da946ab03f7e1def7c0d6e00f689594319881a26ff30b875ba4c622ac13100c8cc784c9c2eb23159aecbb4a02e3999062f551193e2b256"},
    {"56 bytes", pattern(56), "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27",
     "480fa85be41ef55a41208ca28ffc8743c91cf7d24758defe6f95bfb16de614fc86b701034896b047dd571de4318853d80e0809df162f1752cb26da6ddb94a0dd"},
    {"63 bytes", pattern(63), "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055",
     "ecd42a703a4e93e163d60d55e3785b1a763838b0351bc2e6f7c94b4bfb24f9aa15da5d744ebcebe11f0fc4315d45ba3a047b6e60e07448357f2795bf34b73502"},
    {"64 bytes", pattern(64), "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241",
     "8f3cc30b3fb5bf963688a46488249248ac2c67f0f85a145233c6c1e3c16dcd1df634c07d1d31da02576f65b9cf64e1c3fdb318b689b8a14e2e9552bcf30fb133"},
    {"111 bytes", pattern(111), "67d9492e628fd376e0b2efec8ca2b99b123e202cf620deb270728df979b2f73e",
     "68cffa6d0d76f309c9ce0d35280939f8e25990c43b7b086ccdf709be35b07d4ddba599541ff2b1c19d34ea49aeafb9659adb7ac3c0b078bb30a22d57fc6687ef"},
    {"112 bytes", pattern(112), "96b928cff8528dbb99602c709a65b846cb6467acb8b722f0d758e4dc27bfc508",
     "d0865c524d1dddf7c23b799c413f5adcd7caefd3f66a9b49750ec81066012c25a8bcf94ddea6dc525691673097ca40e0101e897fc97218cfdb0704084e2bef4b"},
    {"127 bytes", pattern(127), "a8d23e75d936f303d248888d9b165ee543f4cbafcad3c9dd2a79bd84faa11d07",
     "e0b6a20f1c0c88970a9340152cd5a1c1ecf3d3b8de55102741879438079473540133b812706e5dbec322c8c9523b6fc8c6d16ee626e87ad5fe3d2916afedc369"},
    {"128 bytes", pattern(128), "d2742f1f4ac6bb7ca2b239ee18402ba8b3f9f8e652d2a72973c2b9ba11c08cf6",
     "99b16f17aa0b969a5b8f08f367719d516e330ccd2660b6f0688ec031dbc783de50a1cd185a2568dba75070a2403d17d4741d163578515dfd2ff756ddfe4d47b1"},
    {"1000 bytes", pattern(1000), "1e9bc38cbf860b9ec31918b065f9b52476c549a782e0e7990bed8ce3868d2371",
     "00e36fccf193e59697a92b5ab24666ce6326d7fa16bf10832d0991ddc591112e9dfa6a636950ed9c4d67344a760654c2ff7785e1d60094d651038735b5dccabd"},
};

TEST(Sha2, KnownDigestsWholeAndInPieces) {
    for (const Vector& v : kVectors) {
        SCOPED_TRACE(v.name);
        EXPECT_EQ(Sha256::hex(v.message.data(), v.message.size()), v.sha256);
        EXPECT_EQ(Sha512::hex(v.message.data(), v.message.size()), v.sha512);
        if (v.message.size() > 200000) continue;  // pieces of one byte would only slow the suite
        // 63, 64 and 65 fall just below, on and just above the SHA-256 block, and 127, 128 and 129
        // do the same for SHA-512. Pieces of one byte make the hash gather every block from single
        // bytes.
        for (size_t piece : {1, 63, 64, 65, 127, 128, 129}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(digest256(v.message, piece), v.sha256);
            EXPECT_EQ(digest512(v.message, piece), v.sha512);
        }
    }
}

TEST(Sha2, EmptyUpdatesChangeNothing) {
    Sha256 h;
    // A null pointer with length 0 must be accepted before, between and instead of real data, and
    // must leave the digest as it was.
    h.update(nullptr, 0);
    h.update("ab", 2);
    h.update(nullptr, 0);
    h.update("c", 1);
    uint8_t out[32];
    h.final(out);
    // Row 1 is "abc", which the updates above supply as "ab" and "c".
    EXPECT_EQ(toHex(out, 32), kVectors[1].sha256);
    Sha512 g;
    g.update(nullptr, 0);
    uint8_t out512[64];
    g.final(out512);
    // Row 0 is the empty message: g received no bytes at all.
    EXPECT_EQ(toHex(out512, 64), kVectors[0].sha512);
}

TEST(Sha2, HexIsLowerCaseHighNibbleFirst) {
    const uint8_t b[] = {0x00, 0xAB, 0xFF};
    // The zero byte must print as "00"; dropping leading zeros would shorten the digest text.
    EXPECT_EQ(toHex(b, 3), "00abff");
    // With length 0 no byte is converted and the text is empty.
    EXPECT_EQ(toHex(b, 0), "");
    EXPECT_EQ(Sha256::hex(nullptr, 0), kVectors[0].sha256);
}

// ---- tbxtool sha256 / sha512 against coreutils ----

TEST(Sha2, ToolPrintsWhatCoreutilsPrints) {
    namespace fs = std::filesystem;
    // dir below is a reference into dirTmp, so dirTmp has to live until the end of the test.
    const tbxtest::TempDir dirTmp;
    const std::filesystem::path& dir = dirTmp.path;
    // The names matter as much as the contents. The space tests argument quoting, and for a name
    // with a backslash coreutils starts the line with a backslash and doubles the one in the name,
    // which the tool has to match.
    const std::vector<std::string> files = {(dir / "empty.bin").string(), (dir / "block.bin").string(),
                                            (dir / "big file.bin").string(), (dir / "back\\slash.bin").string()};
    ASSERT_TRUE(tbxtest::writeFile(files[0], {}));
    ASSERT_TRUE(tbxtest::writeFile(files[1], pattern(128)));
    // 200003 is not a multiple of 64, so the last SHA-256 block holds just 3 message bytes.
    ASSERT_TRUE(tbxtest::writeFile(files[2], pattern(200003)));
    ASSERT_TRUE(tbxtest::writeFile(files[3], pattern(5)));

    std::string args;
    // Each name brings its own leading space, so args can be appended directly to a command name.
    for (const std::string& f : files) args += " " + tbxtest::quoted(f);
    for (const char* bits : {"256", "512"}) {
        SCOPED_TRACE(bits);
        const tbxtest::Shell ours = tbxtest::tbxtool(std::string("sha") + bits + args, false);
        const tbxtest::Shell theirs = tbxtest::shell(std::string("sha") + bits + "sum" + args);
        // Without a working coreutils command there is nothing to compare with, so the test stops
        // here.
        ASSERT_EQ(theirs.status, 0) << "sha" << bits << "sum not usable here";
        EXPECT_EQ(ours.status, 0);
        // Compares the complete output, so digests, file names, spacing and line order must all
        // agree.
        EXPECT_EQ(ours.out, theirs.out);
    }

    // A file that cannot be read is refused; the others are still printed.
    const tbxtest::Shell missing = tbxtest::tbxtool(
        "sha256 " + tbxtest::quoted((dir / "absent").string()) + " " + tbxtest::quoted(files[1]), false);
    // The status reports the failure even though the second file was hashed, and standard output
    // must hold that file's line alone.
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, tbxtest::shell("sha256sum " + tbxtest::quoted(files[1])).out);
    // Naming no file at all is a usage error, with a status of its own.
    EXPECT_EQ(tbxtest::tbxtool("sha512", false).status, 2);
}

}  // namespace
}  // namespace tbx
