/*
 * Checks how an update manifest becomes an offer, and how a downloaded installer is held against
 * that offer. The manifest tests start from one well-formed JSON object, change a detail or two,
 * and compare the exact reason text, which pins both the refusal and the order of the rules. The
 * checkManifest fixture signs that text with a test key and passes the matching public key in, so
 * its verdicts do not depend on the key of the build. The fileMatches tests put files, links,
 * folders and pipes in a temporary directory and compare them with the size and checksum an offer
 * carries.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "../common/sshsig_signer.h"
#include "../common/temp_dir.h"
#include "model/file_io.h"
#include "update/manifest.h"
#include "update/settings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tbx::upd::Offer;
using tbx::upd::Platform;

// SHA-256 of one million "a" (the published test vector), so the digest of
// the installer fixture does not come from the hasher under test.
const std::string kMillionA(1000000, 'a');
const char kMillionASum[] = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// Two well-formed checksums of 64 lower-case hex digits that belong to no fixture. They serve
// where a checksum is only read and compared as text; a test that hashes a file needs
// kMillionASum.
const char kSumA[] = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const char kSumB[] = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

// The size is stored as an unsigned JSON integer. The tests for negative, fractional and text
// sizes therefore overwrite the field after the entry is built.
json entry(const std::string& file, const std::string& sum, uint64_t bytes) {
    return {{"file", file}, {"sha256", sum}, {"bytes", bytes}};
}

// A manifest every platform accepts, with each entry's checksum and size
// different from the others', so a test sees which entry was read.
json goodManifest(const std::string& version = "1.2.0") {
    // The version goes into the version field and into all three file names. A case that wants
    // only the version rule to fail must rebuild the manifest with goodManifest(version), because
    // editing the field alone would also make the names disagree with it.
    return {{"product", "tambrix"},
            {"version", version},
            {"notes", "Faster export."},
            {"mac", entry("Tambrix-" + version + "-mac.pkg", kSumA, 1000)},
            {"win", entry("Tambrix-" + version + "-win64-setup.exe", kSumB, 2000)},
            {"linux", entry("Tambrix-" + version + "-linux-amd64.deb", kMillionASum, 3000)}};
}

// The reason parseOffer gives for the linux offer, "" when it accepts.
std::string linuxReason(const std::string& text, Offer* out = nullptr) {
    Offer offer;
    std::string err;
    const bool ok = tbx::upd::parseOffer(text, Platform::linux, offer, err);
    // Success and an empty reason must go together. This is checked here for every call, so the
    // callers can compare the reason alone and read "" as accepted.
    EXPECT_EQ(ok, err.empty()) << err;
    // The offer is handed out after a refusal too, with whatever parseOffer left in it.
    if (out) *out = offer;
    return err;
}

// The manifest padded with trailing blanks to exactly `size` bytes.
std::string paddedTo(const json& m, std::size_t size) {
    std::string text = m.dump();
    // Blanks after the closing brace are still valid JSON, so only the size rule can object to the
    // padded text. A size below the dumped length would cut the manifest instead of padding it;
    // the callers ask for 65536 and 65537, far above it.
    text.resize(size, ' ');
    return text;
}

// Each row breaks a good manifest and names the one reason expected. The rows follow the order of
// the rules: product, version, presence of the entry, presence and type of its three fields,
// installer name, checksum, size. The rows with two faults fix that order, so moving a check in
// parseOffer changes their reason even though the manifest is still refused.
TEST(ParseOffer, RefusesWithTheFirstFailingRule) {
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
        const char* reason;
    };
    const Case cases[] = {
        {"another product", [](json& m) { m["product"] = "drumbox"; }, "not a TAMBRIX manifest"},
        {"product in capitals", [](json& m) { m["product"] = "Tambrix"; }, "not a TAMBRIX manifest"},
        {"no product", [](json& m) { m.erase("product"); }, "not a TAMBRIX manifest"},
        {"product not a string", [](json& m) { m["product"] = json::array({"tambrix"}); }, "not a TAMBRIX manifest"},
        {"no version", [](json& m) { m.erase("version"); }, "no version"},
        {"version a number", [](json& m) { m["version"] = 1.2; }, "no version"},
        {"version with a letter first", [](json& m) { m = goodManifest("v1.2.0"); }, "bad version"},
        {"version of five groups", [](json& m) { m = goodManifest("1.2.3.4.5"); }, "bad version"},
        {"version of one group", [](json& m) { m = goodManifest("2"); }, "bad version"},
        {"no linux entry, mac and win present", [](json& m) { m.erase("linux"); }, "no installer for this system"},
        {"linux entry not an object", [](json& m) { m["linux"] = "Tambrix-1.2.0-linux-amd64.deb"; },
         "no installer for this system"},
        {"no file", [](json& m) { m["linux"].erase("file"); }, "installer entry incomplete"},
        {"checksum not a string", [](json& m) { m["linux"]["sha256"] = 12345; }, "installer entry incomplete"},
        {"no bytes", [](json& m) { m["linux"].erase("bytes"); }, "installer entry incomplete"},
        {"bytes negative", [](json& m) { m["linux"]["bytes"] = -1; }, "installer entry incomplete"},
        {"bytes fractional", [](json& m) { m["linux"]["bytes"] = 1.5; }, "installer entry incomplete"},
        {"bytes a whole float", [](json& m) { m["linux"]["bytes"] = 3000.0; }, "installer entry incomplete"},
        {"bytes a string", [](json& m) { m["linux"]["bytes"] = "3000"; }, "installer entry incomplete"},
        {"bytes null", [](json& m) { m["linux"]["bytes"] = nullptr; }, "installer entry incomplete"},
        // The version text, not its value, forms the name.
        {"1.00 with the file name of 1.0",
         [](json& m) {
             // Rebuilding replaces the whole manifest, so the file name has to be set afterwards.
             // The expected name is then Tambrix-1.00-linux-amd64.deb, and the entry says 1.0.
             m = goodManifest("1.00");
             m["linux"]["file"] = "Tambrix-1.0-linux-amd64.deb";
         },
         "unexpected installer name"},
        {"another system's installer", [](json& m) { m["linux"]["file"] = "Tambrix-1.2.0-mac.pkg"; },
         "unexpected installer name"},
        {"a folder in the file name", [](json& m) { m["linux"]["file"] = "../Tambrix-1.2.0-linux-amd64.deb"; },
         "unexpected installer name"},
        {"checksum in capitals",
         [](json& m) { m["linux"]["sha256"] = "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0"; },
         "bad checksum"},
        {"checksum of 63 digits", [](json& m) { m["linux"]["sha256"] = std::string(kSumA).substr(1); },
         "bad checksum"},
        {"checksum of 65 digits", [](json& m) { m["linux"]["sha256"] = std::string(kSumA) + "0"; }, "bad checksum"},
        {"checksum with a g", [](json& m) { m["linux"]["sha256"] = "g" + std::string(kSumA).substr(1); },
         "bad checksum"},
        {"bytes 0", [](json& m) { m["linux"]["bytes"] = 0; }, "installer size out of range"},
        {"bytes one above 400 MiB", [](json& m) { m["linux"]["bytes"] = 419430401; }, "installer size out of range"},
        {"bytes the largest integer", [](json& m) { m["linux"]["bytes"] = UINT64_MAX; },
         "installer size out of range"},
        // Two faults at once: the earlier rule speaks.
        {"another product and a bad version",
         [](json& m) {
             // The rebuild comes first here as well; the other way round it would put the right
             // product back and leave only the bad version.
             m = goodManifest("x");
             m["product"] = "drumbox";
         },
         "not a TAMBRIX manifest"},
        {"bad version and no entry",
         [](json& m) {
             m = goodManifest("1");
             m.erase("linux");
         },
         "bad version"},
        {"wrong name and negative bytes",
         [](json& m) {
             // The name is a string, so it passes the type check and would fail only when
             // compared. The negative size fails the type check, which covers all three fields
             // before any value is judged.
             m["linux"]["file"] = "setup.deb";
             m["linux"]["bytes"] = -5;
         },
         "installer entry incomplete"},
        {"wrong name and bad checksum",
         [](json& m) {
             m["linux"]["file"] = "setup.deb";
             m["linux"]["sha256"] = "00";
         },
         "unexpected installer name"},
        {"bad checksum and bytes 0",
         [](json& m) {
             // Both values have the right type and the name is right, so the two value rules
             // compete and the checksum is judged before the size.
             m["linux"]["sha256"] = "00";
             m["linux"]["bytes"] = 0;
         },
         "bad checksum"},
    };
    for (const Case& c : cases) {
        // A fresh manifest for every row keeps one row's edit from reaching the next.
        json m = goodManifest();
        c.edit(m);
        EXPECT_EQ(linuxReason(m.dump()), c.reason) << c.what;
    }
}

// These rows fail before any field is looked at. Size comes first: the padded text of 65537 bytes
// is valid JSON and is still refused for its size. An array or a string at the top level is valid
// JSON too, but gets the same reason as text that does not parse, because only an object counts as
// a manifest.
TEST(ParseOffer, RefusesTextThatIsNoManifestObject) {
    const std::string good = goodManifest().dump();
    struct Case {
        const char* what;
        std::string text;
        const char* reason;
    };
    // The row that is not UTF-8 splits its raw string so that \xe9 is read as an escape. The lone
    // byte 0xe9 opens a three-byte UTF-8 sequence, and a quote follows instead of its second byte.
    const Case cases[] = {
        {"empty", "", "manifest size"},
        {"one byte over 64 KiB", paddedTo(goodManifest(), 65537), "manifest size"},
        {"a JSON array", "[" + good + "]", "manifest is not JSON"},
        {"a JSON string", "\"tambrix\"", "manifest is not JSON"},
        {"cut short", good.substr(0, good.size() - 1), "manifest is not JSON"},
        {"text after the object", good + "x", "manifest is not JSON"},
        {"not UTF-8 inside a string", R"({"product":"tambrix","notes":"caf)" "\xe9" R"("})", "manifest is not JSON"},
    };
    for (const Case& c : cases) EXPECT_EQ(linuxReason(c.text), c.reason) << c.what;
}

// The accepting side of the limits above. 400 MiB is 400 * 1048576 = 419430400 bytes, which
// passes, while 419430401 is refused in the earlier table. Faults in keys that are not read, or in
// another platform's entry, must not spoil the linux offer.
TEST(ParseOffer, AcceptsTheLimitsAndIgnoresWhatItDoesNotRead) {
    struct Case {
        const char* what;
        std::function<void(json&)> edit;
    };
    const Case cases[] = {
        {"bytes exactly 400 MiB", [](json& m) { m["linux"]["bytes"] = 419430400; }},
        {"bytes 1", [](json& m) { m["linux"]["bytes"] = 1; }},
        {"no notes", [](json& m) { m.erase("notes"); }},
        {"notes not a string", [](json& m) { m["notes"] = json::array({"a", "b"}); }},
        {"other keys", [](json& m) { m["channel"] = "beta"; m["linux"]["signed_by"] = 7; }},
        {"a broken entry for another system", [](json& m) { m["mac"] = 5; m["win"].erase("file"); }},
        {"four groups, leading zeros", [](json& m) { m = goodManifest("1.02.0.007"); }},
    };
    for (const Case& c : cases) {
        json m = goodManifest();
        c.edit(m);
        EXPECT_EQ(linuxReason(m.dump()), "") << c.what;
    }
    EXPECT_EQ(linuxReason(paddedTo(goodManifest(), 65536)), "") << "exactly 64 KiB";
}

// The three entries differ in file, checksum and size, so reading the wrong one fails on every
// field. Version 0.10 also shows that the text is kept as written: as a decimal number it would
// shrink to 0.1 and give other file names.
TEST(ParseOffer, ReadsEachPlatformFromItsOwnEntry) {
    struct Case {
        Platform platform;
        const char* entry;
        const char* file;
        const char* sum;
        uint64_t bytes;
    };
    const Case cases[] = {
        {Platform::mac, "mac", "Tambrix-0.10-mac.pkg", kSumA, 1000},
        {Platform::win, "win", "Tambrix-0.10-win64-setup.exe", kSumB, 2000},
        {Platform::linux, "linux", "Tambrix-0.10-linux-amd64.deb", kMillionASum, 3000},
    };
    const std::string text = goodManifest("0.10").dump();
    for (const Case& c : cases) {
        EXPECT_STREQ(tbx::upd::platformEntry(c.platform), c.entry);
        EXPECT_EQ(tbx::upd::installerName(c.platform, "0.10"), c.file);
        Offer offer;
        std::string err;
        ASSERT_TRUE(tbx::upd::parseOffer(text, c.platform, offer, err)) << c.entry << ": " << err;
        EXPECT_EQ(offer.version, "0.10");
        EXPECT_EQ(offer.notes, "Faster export.");
        EXPECT_EQ(offer.file, c.file);
        EXPECT_EQ(offer.sha256, c.sum);
        EXPECT_EQ(offer.bytes, c.bytes);
        EXPECT_EQ(tbx::upd::downloadPath(offer), std::string("/downloads/") + c.file);
    }
    // Holds only in a build for Linux; on another system this expectation has to change with the
    // platform.
    EXPECT_EQ(tbx::upd::kThisPlatform, Platform::linux);
}

// The line end and the tab each become a blank, while the dash and the accented letter are dropped
// with all their bytes. That is why two blanks stand between "kits" and "caf" in the expected
// text.
TEST(ParseOffer, NotesBecomeOneLineOfAtMost160PrintableCharacters) {
    json m = goodManifest();
    const std::string tail(200, 'x');
    m["notes"] = "Faster export.\nNew kits\t\xe2\x80\x94 caf\xc3\xa9 " + tail;
    Offer offer;
    ASSERT_EQ(linuxReason(m.dump(), &offer), "");
    const std::string head = "Faster export. New kits  caf ";
    // The limit counts what is left after the clean-up. The head has 29 characters, so 131 of the
    // 200 x's fit; counting the 34 raw bytes before them would leave only 126.
    EXPECT_EQ(offer.notes, head + tail.substr(0, 160 - head.size()));
}

// One Offer object is used for two reads after being filled with stale values. The first read is
// accepted without notes, the second is refused, and neither may leave anything from before.
TEST(ParseOffer, EveryReadStartsFromAnEmptyOffer) {
    Offer offer;
    offer.version = "9.9";
    offer.notes = "stale notes";
    offer.file = "stale.deb";
    offer.sha256 = kSumB;
    offer.bytes = 77;
    std::string err = "stale";

    json m = goodManifest();
    m.erase("notes");
    ASSERT_TRUE(tbx::upd::parseOffer(m.dump(), Platform::linux, offer, err)) << err;
    EXPECT_EQ(offer.notes, "");  // notes of an earlier manifest never reach a later offer
    EXPECT_EQ(err, "");

    m["product"] = "drumbox";
    EXPECT_FALSE(tbx::upd::parseOffer(m.dump(), Platform::linux, offer, err));
    EXPECT_EQ(offer.version, "");
    EXPECT_EQ(offer.file, "");
    EXPECT_EQ(offer.sha256, "");
    EXPECT_EQ(offer.bytes, 0u);
}

// ------------------------------------------------------------ checkManifest

class CheckManifest : public ::testing::Test {
protected:
    // If the key line does not parse, this fatal failure keeps the test body from running with an
    // empty key.
    void SetUp() override { ASSERT_TRUE(tbx::upd::parsePubKey(release.line(), releaseKey)); }

    // The reason checkManifest gives, "" when it accepts.
    std::string reason(const std::string& manifest, const std::string& signature, const std::string& running,
                       const std::string& highestSigned, Offer* out = nullptr) {
        Offer offer;
        std::string err;
        // The last argument replaces the key of the build with the fixture's own public key.
        const bool ok = tbx::upd::checkManifest(manifest, signature, Platform::linux, running, highestSigned, offer,
                                                err, releaseKey);
        EXPECT_EQ(ok, err.empty()) << err;
        if (out) *out = offer;
        return err;
    }

    std::string signedReason(const std::string& version, const std::string& running,
                             const std::string& highestSigned) {
        // The text is dumped once and used both for signing and for checking, because the
        // signature covers these exact bytes.
        const std::string text = goodManifest(version).dump();
        return reason(text, tbxtest::signArmoured(release, text), running, highestSigned);
    }

    tbxtest::TestKey release = tbxtest::TestKey::make(true, 11);
    tbx::upd::PubKey releaseKey;
};

TEST_F(CheckManifest, OffersOnlyVersionsNewerThanRunningAndNotBelowTheHighestSigned) {
    struct Case {
        const char* offered;
        const char* running;
        const char* highestSigned;
        const char* reason;
    };
    const Case cases[] = {
        {"0.9.11", "0.9.10", "", ""},
        {"0.10", "0.9.10", "", ""},  // numbers, not text
        {"0.9.10", "0.9.10", "", "no newer version"},
        {"0.9.9", "0.9.10", "", "no newer version"},
        {"0.9.10.0", "0.9.10", "", "no newer version"},
        {"1.3.9", "0.9.10", "1.4.0", "older than a version already offered"},
        {"1.4.0", "0.9.10", "1.4.0", ""},
        {"1.4", "0.9.10", "1.4.0", ""},  // the same version written shorter
        {"1.4.1", "0.9.10", "1.4.0", ""},
        // A stored text that is no clean version is disregarded.
        {"1.3.9", "0.9.10", "1.4.0-beta", ""},
        {"1.3.9", "0.9.10", "v9", ""},
        {"1.3.9", "0.9.10", "9", ""},
        // Not newer than running is said first.
        {"0.9.10", "0.9.10", "1.4.0", "no newer version"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(signedReason(c.offered, c.running, c.highestSigned), c.reason)
            << c.offered << " running " << c.running << " highest " << c.highestSigned;
}

TEST_F(CheckManifest, AcceptedOfferIsTheSignedOne) {
    const std::string text = goodManifest("1.4.0").dump();
    Offer offer;
    // The running version is the program's own, so this test needs tbx::kVersion to stay below
    // 1.4.0.
    ASSERT_EQ(reason(text, tbxtest::signArmoured(release, text), tbx::kVersion, "", &offer), "");
    EXPECT_EQ(offer.version, "1.4.0");
    EXPECT_EQ(offer.file, "Tambrix-1.4.0-linux-amd64.deb");
    EXPECT_EQ(offer.sha256, kMillionASum);
    EXPECT_EQ(offer.bytes, 3000u);
}

// Pairs of rows show the order: the JSON array signed by another key is refused for its signature,
// and the same array under the release key for not being a manifest.
TEST_F(CheckManifest, TheSignatureIsCheckedBeforeTheTextIsRead) {
    const tbxtest::TestKey other = tbxtest::TestKey::make(true, 12);
    const std::string good = goodManifest("1.4.0").dump();
    const std::string array = "[" + good + "]";
    std::string otherProduct = goodManifest("1.4.0").dump();
    // The file names spell the word with a capital, so the first lower-case match is the product
    // value.
    otherProduct.replace(otherProduct.find("tambrix"), 7, "drumbox");
    std::string tampered = good;
    // nlohmann::json writes its keys in sorted order, so the first match lies in the linux file
    // name and not in the version field. Any changed byte serves here, since the signature is
    // judged before the name.
    tampered.replace(tampered.find("1.4.0"), 5, "1.4.1");
    tbxtest::SignOptions fileNamespace;
    fileNamespace.ns = "file";

    struct Case {
        const char* what;
        std::string manifest;
        std::string signature;
        const char* reason;
    };
    const Case cases[] = {
        {"signed by another key", good, tbxtest::signArmoured(other, good),
         "manifest signature: signed by another key"},
        {"not JSON and signed by another key", array, tbxtest::signArmoured(other, array),
         "manifest signature: signed by another key"},
        {"changed after signing", tampered, tbxtest::signArmoured(release, good),
         "manifest signature: signature does not match"},
        {"signed for another purpose", good, tbxtest::signArmoured(release, good, fileNamespace),
         "manifest signature: signature for another purpose"},
        {"no signature", good, "", "manifest signature: not a signature"},
        {"signed, another product", otherProduct, tbxtest::signArmoured(release, otherProduct),
         "not a TAMBRIX manifest"},
        {"signed, a JSON array", array, tbxtest::signArmoured(release, array), "manifest is not JSON"},
    };
    for (const Case& c : cases) EXPECT_EQ(reason(c.manifest, c.signature, tbx::kVersion, ""), c.reason) << c.what;
}

// This call leaves out the key argument, so checkManifest falls back on the key line of the build.
// With an empty line even a well-made signature must be refused, with a reason of its own.
TEST(CheckManifestBuild, ABuildWithoutAKeyTrustsNoSignature) {
    if (*tbx::upd::buildKeyLine() != '\0') GTEST_SKIP() << "this build was configured with a release key";
    const tbxtest::TestKey key = tbxtest::TestKey::make(true, 13);
    const std::string text = goodManifest("1.4.0").dump();
    Offer offer;
    std::string err;
    EXPECT_FALSE(tbx::upd::checkManifest(text, tbxtest::signArmoured(key, text), Platform::linux, tbx::kVersion, "",
                                         offer, err));
    EXPECT_EQ(err, "no update key in this build");
}

// ------------------------------------------------------------ fileMatches

TEST(FileMatches, OnlyTheSignedBytesInARegularFilePass) {
    tbxtest::TempDir dir;
    const fs::path right = dir.path / "right.deb";
    ASSERT_EQ(tbx::writeFileAtomic(right, kMillionA, false), "");

    const auto withFile = [](const std::string& bytes) {
        // The bytes are captured by copy because the returned function runs later, in the loop
        // below. A failed ASSERT inside it leaves only this function, not the test.
        return [bytes](const fs::path& p) { ASSERT_EQ(tbx::writeFileAtomic(p, bytes, false), ""); };
    };
    // Both altered copies keep the length of one million bytes, so the size check lets them
    // through and the digest alone must tell them apart.
    std::string firstByte = kMillionA;
    firstByte[0] = 'b';
    std::string lastByte = kMillionA;
    lastByte.back() = 'b';

    struct Case {
        const char* what;
        std::function<void(const fs::path&)> make;  // puts something at the path, or nothing
        std::string sum;
        const char* reason;
    };
    // A file of the wrong size also has the wrong digest, and the reason shows that the size is
    // compared first. The link is refused though its target is right, so the path itself must be a
    // regular file. A pipe has no writer here: opening it for reading in the ordinary way would
    // block, so its type has to be found out before it is opened.
    const Case cases[] = {
        {"the right file", withFile(kMillionA), kMillionASum, ""},
        {"first byte different", withFile(firstByte), kMillionASum, "download checksum does not match the signed one"},
        {"last byte different", withFile(lastByte), kMillionASum, "download checksum does not match the signed one"},
        {"one byte longer", withFile(kMillionA + "a"), kMillionASum, "download has the wrong size"},
        {"one byte shorter", withFile(kMillionA.substr(1)), kMillionASum, "download has the wrong size"},
        {"the signed checksum in capitals", withFile(kMillionA),
         "CDC76E5C9914FB9281A1C7E284D73E67F1809A48A497200E046D39CCC7112CD0",
         "download checksum does not match the signed one"},
        {"a link to the right file", [&](const fs::path& p) { fs::create_symlink(right, p); }, kMillionASum,
         "download missing"},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, kMillionASum, "download missing"},
        {"a pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, kMillionASum,
         "download missing"},
        {"nothing", [](const fs::path&) {}, kMillionASum, "download missing"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Each row gets its own path, since making a link, a folder or a pipe fails where
        // something already exists.
        const fs::path path = dir.path / ("case" + std::to_string(n++));
        c.make(path);
        Offer offer;
        offer.file = "Tambrix-1.4.0-linux-amd64.deb";
        offer.sha256 = c.sum;
        offer.bytes = kMillionA.size();
        // An accepted file must clear this text, as the row with the empty reason checks.
        std::string err = "stale";
        EXPECT_EQ(tbx::upd::fileMatches(path.string(), offer, err), std::string(c.reason).empty()) << c.what;
        EXPECT_EQ(err, c.reason) << c.what;
    }
}

TEST(FileMatches, AnUnreadableDownloadIsSaidSo) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file without read permission";
    tbxtest::TempDir dir;
    const fs::path path = dir.path / "locked.deb";
    ASSERT_EQ(tbx::writeFileAtomic(path, kMillionA, false), "");
    // Taking the permissions away stops the file from being opened but not its type and size from
    // being read. Those checks therefore pass, and the failed read gets its own reason.
    fs::permissions(path, fs::perms::none);
    Offer offer;
    offer.sha256 = kMillionASum;
    offer.bytes = kMillionA.size();
    std::string err;
    EXPECT_FALSE(tbx::upd::fileMatches(path.string(), offer, err));
    EXPECT_EQ(err, "cannot read the download");
}

}  // namespace
