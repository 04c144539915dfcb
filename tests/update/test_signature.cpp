/*
 * Holds the update signature verifier to its exact result for well-formed, altered and misbuilt
 * SSH signatures. A test signer makes the keys and signatures, the tables bend one part of them,
 * and verify must return the listed Sig value. Where the rules agree, the same bytes also go to
 * the real ssh-keygen, whose yes or no must match; the tests therefore need that program at
 * SSH_KEYGEN_PATH. Another fixture runs the other way and reads keys and signatures that
 * ssh-keygen made. The rest covers the parts underneath: the public key line, base64, the result
 * texts and the key of the build.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/shell.h"
#include "../common/sshsig_signer.h"
#include "../common/temp_dir.h"
#include "update/settings.h"
#include "update/signature.h"

namespace {

namespace fs = std::filesystem;
using tbx::upd::Sig;
using tbxtest::SignOptions;
using tbxtest::TestKey;
namespace ssh = tbxtest::ssh;

// The tests alter this text in place: one flips a bit of the byte at index 3, another replaces the
// final line end. Its length and its last character therefore matter.
const std::string kMsg = "{\"product\":\"tambrix\",\"version\":\"1.0.0\",\"linux\":{}}\n";

// The release key's shape: a security key whose application is 18 bytes, so
// a verifier that hashed a fixed "ssh:" would fail every signature.
TestKey releaseKey() {
    TestKey k = TestKey::make(true, 1);
    k.application = "ssh:tambrix-update";
    return k;
}

// EXPECT is used because a function that returns a value cannot hold a fatal ASSERT. After a
// failure the caller goes on with a default key, and the message shows the line that did not
// parse.
tbx::upd::PubKey pub(const TestKey& k) {
    tbx::upd::PubKey p;
    EXPECT_TRUE(tbx::upd::parsePubKey(k.line(), p)) << k.line();
    return p;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // Binary mode keeps the bytes as they are; a signature covers every one of them, line ends
    // included.
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

// ssh-keygen's verdict on a signature, with `keyLine` the one allowed signer.
bool referenceAccepts(const std::string& keyLine, const std::string& ns, const std::string& armoured,
                      const std::string& message) {
    // A new directory for every call, so no file of an earlier case can take part in the verdict.
    tbxtest::TempDir dir;
    writeFile(dir.path / "allowed", "tambrix " + keyLine + "\n");
    writeFile(dir.path / "message", message);
    writeFile(dir.path / "message.sig", armoured);
    const auto r = tbxtest::shell(tbxtest::quoted(SSH_KEYGEN_PATH) + " -Y verify -f " +
                                  tbxtest::quoted((dir.path / "allowed").string()) + " -I tambrix -n " +
                                  tbxtest::quoted(ns) + " -s " + tbxtest::quoted((dir.path / "message.sig").string()) +
                                  " < " + tbxtest::quoted((dir.path / "message").string()) + " 2>&1");
    return r.status == 0;
}

// The armour around a body given as text.
std::string armourText(const std::string& body) {
    // The body is set in unchanged and on one line, which lets a case place characters there that
    // an encoder would never write.
    return std::string(ssh::kBegin) + "\n" + body + "\n" + ssh::kEnd + "\n";
}

// Options changed from the defaults by `change`.
template <class F>
SignOptions opts(F change) {
    // Each call starts from fresh defaults, so a case states only what it changes.
    SignOptions o;
    change(o);
    return o;
}

std::string counterBytes(uint32_t v) {
    std::string out;
    ssh::putU32(out, v);
    return out;
}

std::string stripPadding(std::string b64) {
    while (!b64.empty() && b64.back() == '=') b64.pop_back();
    return b64;
}

// One signature and the result verify must give for it. The message and the namespace default to
// the ones signed, so most rows list only the first three fields.
struct Case {
    std::string name;
    std::string armoured;
    Sig want;
    std::string message = kMsg;
    std::string ns = tbx::upd::kReleaseNamespace;
    // Where ssh-keygen judges by other rules than ours, the case says why
    // and its verdict is not compared.
    const char* referenceDiffers = nullptr;
};

// Builds the table for the security key. There are two ways to go wrong: options passed to the
// signer give a signature that truly covers the odd value, while edits to the finished blob leave
// the signature behind. The first kind tests the verifier's rules, the second its check equation
// and its reading of lengths.
std::vector<Case> releaseKeyCases() {
    const TestKey key = releaseKey();
    const TestKey other = TestKey::make(true, 2);
    const TestKey plain = TestKey::make(false, 3);
    const std::string good = tbxtest::signArmoured(key, kMsg);
    const std::string blob = tbxtest::signBlob(key, kMsg);
    const std::string body = ssh::base64(blob);
    std::string changed = kMsg;
    // Turns the r of "product" into an s, so the length stays the same and only the content
    // differs.
    changed[3] ^= 1;

    auto with = [&](auto change) { return tbxtest::signArmoured(key, kMsg, opts(change)); };
    // A blob whose inner signature is `inner`, all else as signed.
    auto withInner = [&](const std::string& inner) { return ssh::armour(ssh::sigBlob(key.blob(), {}, inner)); };
    // A raw signature over some other text is enough here. The rows that use it expect the shape
    // to be refused, which must happen before the signature is checked against the message.
    const std::string rawSig = ssh::ed25519Sign(key, "anything");

    std::string crlf;
    for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::string nsLengthHuge = blob;  // the namespace's length field, right after the key
    // The fields before it are the 6 bytes of the magic, a version of 4 bytes, the 4-byte length
    // of the key, and the key itself.
    const size_t nsAt = 6 + 4 + 4 + key.blob().size();
    // The length becomes 4294967295. Added to a 32-bit position it would wrap to one below where
    // it started, so a reader has to compare it with the bytes left rather than with a sum.
    nsLengthHuge.replace(nsAt, 4, "\xff\xff\xff\xff");
    std::string keyWithTail = key.blob() + '\0';
    std::string skNoApplication = ssh::str(ssh::kSkEd25519) + ssh::str(std::string(reinterpret_cast<const char*>(key.pk), 32));
    // The application is present and in place, so the key being 31 bytes long instead of 32 is the
    // only fault.
    std::string shortKey = ssh::str(ssh::kSkEd25519) + ssh::str(std::string(31, 'k')) + ssh::str(key.application);
    std::string sNotCanonical = blob;  // S + the group order: the same point, another encoding
    {
        static const uint8_t order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                          0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0,
                                          0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10};
        // The inner signature is the last string of the blob and ends with one byte of flags and
        // four of counter. S is the 32 bytes before those five, so it starts 37 bytes from the
        // end.
        const size_t s = sNotCanonical.size() - 5 - 32;  // before the flags and counter
        unsigned carry = 0;
        // Adds the order to S with the lowest byte first, passing the carry upward: 0x20 + 0xed =
        // 0x10d stores 0x0d and carries 1. The cast to uint8_t is needed because char may be
        // signed, and a negative byte would spoil the sum. S is below the order, so the result
        // still fits in 32 bytes.
        for (size_t i = 0; i < 32; ++i) {
            carry += uint8_t(sNotCanonical[s + i]) + order[i];
            sNotCanonical[s + i] = char(carry & 0xff);
            carry >>= 8;
        }
    }
    std::string flippedS = blob;
    // This is the last byte of S, just before the flags. Flags and counter stay as signed.
    flippedS[flippedS.size() - 5 - 1] ^= 0x01;

    const SignOptions otherNs = opts([](SignOptions& o) { o.ns = "file"; });
    // Fills the armour up to exactly 65536 bytes. The subtraction is unsigned, so it needs the
    // plain armour to be shorter than that.
    const std::string pad(65536 - good.size(), ' ');
    // The rows run from the armour inwards: markers, base64, blob layout, key type, key,
    // namespace, and at last the signature and the presence flag. Where two things are wrong, the
    // expected value shows which check comes first. The row with changed flags writes 0x05, which
    // still has the presence bit 0x01 set, so only the check equation can refuse it. The last row
    // uses the same key pair under another application and must count as another key, because the
    // application is part of the key blob.
    return {
        {"good", good, Sig::ok},
        {"sha256 digest", with([](SignOptions& o) { o.hash = "sha256"; }), Sig::ok},
        {"reserved field signed as it stands", with([](SignOptions& o) { o.reserved = "future"; }), Sig::ok, kMsg,
         tbx::upd::kReleaseNamespace, "it signs an empty reserved field whatever the blob holds"},
        {"other flag bits and any counter", with([](SignOptions& o) { o.flags = 0x05; o.counter = 0xFFFFFFFF; }),
         Sig::ok},
        {"CRLF line ends", crlf, Sig::ok, kMsg, tbx::upd::kReleaseNamespace, "its armour reader wants LF line ends"},
        {"text around the armour", "Signed by the release key.\n" + good + "-- \nend of mail\n", Sig::ok, kMsg,
         tbx::upd::kReleaseNamespace, "its armour must open the file"},
        {"armour exactly at the size limit", good + pad, Sig::ok},
        {"armour one byte over the limit", good + pad + " ", Sig::notASignature, kMsg, tbx::upd::kReleaseNamespace,
         "it has no size limit"},
        {"no armour", body, Sig::notASignature},
        {"another armour", "-----BEGIN PGP SIGNATURE-----\n" + body + "\n-----END PGP SIGNATURE-----\n",
         Sig::notASignature},
        {"END before BEGIN", std::string(ssh::kEnd) + "\n" + body + "\n" + ssh::kBegin + "\n", Sig::notASignature},
        {"END before BEGIN, and another after", std::string(ssh::kEnd) + "\n" + good, Sig::notASignature},
        {"END inside BEGIN", "-----BEGIN SSH SIGNATURE-----END SSH SIGNATURE-----\n", Sig::notASignature},
        {"character outside base64", armourText(body.substr(0, 40) + "." + body.substr(40)), Sig::notASignature},
        {"base64 after padding", armourText(stripPadding(body) + "==" + "AAAA"), Sig::notASignature},
        {"three padding characters", armourText(stripPadding(body) + "= = ="), Sig::notASignature},
        {"two padding characters apart", armourText(stripPadding(body) + "=\n="), Sig::ok},
        {"padding left out", armourText(stripPadding(body)), Sig::ok, kMsg, tbx::upd::kReleaseNamespace,
         "its base64 wants padding to whole groups"},
        {"empty body", armourText(""), Sig::malformed},
        {"magic only", ssh::armour("SSHSIG"), Sig::malformed},
        {"wrong magic", ssh::armour("SSHSIX" + blob.substr(6)), Sig::malformed},
        {"version 2", ssh::armour(ssh::sigBlob(key.blob(), {}, ssh::innerSignature(key, kMsg, {}), 2)),
         Sig::malformed},
        {"truncated by one byte", ssh::armour(blob.substr(0, blob.size() - 1)), Sig::malformed},
        {"one byte too many", ssh::armour(blob + '\0'), Sig::malformed},
        {"a length past the end", ssh::armour(nsLengthHuge), Sig::malformed},
        {"sha384 refused", with([](SignOptions& o) { o.hash = "sha384"; }), Sig::malformed},
        {"raw signature of 63 bytes",
         withInner(ssh::str(ssh::kSkEd25519) + ssh::str(rawSig.substr(0, 63)) + '\1' + counterBytes(7)),
         Sig::malformed},
        {"no flags", withInner(ssh::str(ssh::kSkEd25519) + ssh::str(rawSig)), Sig::malformed},
        {"short counter", withInner(ssh::str(ssh::kSkEd25519) + ssh::str(rawSig) + '\1' + counterBytes(7).substr(1)),
         Sig::malformed},
        {"extensions after the counter", with([](SignOptions& o) { o.extensions = ssh::str("ext"); }), Sig::malformed},
        {"signature type of a plain key", with([](SignOptions& o) { o.sigType = ssh::kEd25519; }), Sig::malformed},
        {"key with a byte left over", ssh::armour(ssh::sigBlob(keyWithTail, {}, ssh::innerSignature(key, kMsg, {}))),
         Sig::unknownKeyType},
        {"security key without application",
         ssh::armour(ssh::sigBlob(skNoApplication, {}, ssh::innerSignature(key, kMsg, {}))), Sig::unknownKeyType},
        {"key of 31 bytes", ssh::armour(ssh::sigBlob(shortKey, {}, ssh::innerSignature(key, kMsg, {}))),
         Sig::unknownKeyType},
        // The key decides before the namespace.
        {"unknown key, other namespace",
         ssh::armour(ssh::sigBlob(keyWithTail, otherNs, ssh::innerSignature(key, kMsg, otherNs))),
         Sig::unknownKeyType},
        {"other key of the same type", tbxtest::signArmoured(other, kMsg), Sig::otherKey},
        {"other key, other namespace", tbxtest::signArmoured(other, kMsg, otherNs), Sig::otherKey},
        {"a plain key", tbxtest::signArmoured(plain, kMsg), Sig::otherKey},
        {"other namespace", with([](SignOptions& o) { o.ns = "file"; }), Sig::otherNamespace},
        {"namespace differs only in length", with([](SignOptions& o) { o.ns = "tambrix-updates"; }),
         Sig::otherNamespace},
        {"without user presence", with([](SignOptions& o) { o.flags = 0; }), Sig::noUserPresence, kMsg,
         tbx::upd::kReleaseNamespace, "it does not ask for the user-presence flag"},
        // The check equation comes before the flag.
        {"without user presence, message changed", with([](SignOptions& o) { o.flags = 0; }), Sig::mismatch, changed},
        {"message changed", good, Sig::mismatch, changed},
        {"message with a byte more", good, Sig::mismatch, kMsg + " "},
        {"flags changed after signing", ssh::armour(blob.substr(0, blob.size() - 5) + '\x05' + blob.substr(blob.size() - 4)),
         Sig::mismatch},
        {"counter changed after signing", ssh::armour(blob.substr(0, blob.size() - 1) + '\x08'), Sig::mismatch},
        {"S changed", ssh::armour(flippedS), Sig::mismatch},
        {"S not canonical", ssh::armour(sNotCanonical), Sig::mismatch, kMsg, tbx::upd::kReleaseNamespace,
         "its Ed25519 takes an S at or above the group order"},
        {"application changed", tbxtest::signArmoured(TestKey::make(true, 1), kMsg), Sig::otherKey},
    };
}

TEST(Verify, ReleaseKeyCasesGiveTheirResultAndAgreeWithSshKeygen) {
    const TestKey key = releaseKey();
    const tbx::upd::PubKey expected = pub(key);
    for (const Case& c : releaseKeyCases()) {
        SCOPED_TRACE(c.name);
        const Sig got = tbx::upd::verify(c.armoured, c.message, c.ns, expected);
        // The enum is compared as int, so a failure prints numbers; the name of the result is
        // added to make them readable.
        EXPECT_EQ(int(got), int(c.want)) << tbx::upd::sigName(got);
        if (!c.referenceDiffers) {
            // Only acceptance can be compared, since ssh-keygen has no counterpart to the single
            // Sig values.
            EXPECT_EQ(referenceAccepts(key.line(), c.ns, c.armoured, c.message), got == Sig::ok);
        }
    }
}

// A plain Ed25519 key: the signature is over the signed data itself and
// carries nothing after it. Whether such a key may be trusted is the
// manifest check's business, not the verifier's.
TEST(Verify, PlainEd25519Signatures) {
    const TestKey key = TestKey::make(false, 3);
    const tbx::upd::PubKey expected = pub(key);
    const std::string blob = tbxtest::signBlob(key, kMsg);
    std::string changed = kMsg;
    // Replaces the final line end with a tab, so the length stays the same.
    changed.back() = '\t';
    // Flags and a counter belong to security keys only. After a plain signature they are bytes
    // left over, and the blob is malformed whatever the signature covers.
    const std::string withFlags = ssh::armour(
        ssh::sigBlob(key.blob(), {}, ssh::str(ssh::kEd25519) + ssh::str(ssh::ed25519Sign(key, "x")) + '\1' + counterBytes(7)));
    const std::string skType = tbxtest::signArmoured(key, kMsg, opts([](SignOptions& o) { o.sigType = ssh::kSkEd25519; }));
    const Case cases[] = {
        {"good", tbxtest::signArmoured(key, kMsg), Sig::ok},
        {"sha256", tbxtest::signArmoured(key, kMsg, opts([](SignOptions& o) { o.hash = "sha256"; })), Sig::ok},
        {"message changed", tbxtest::signArmoured(key, kMsg), Sig::mismatch, changed},
        {"bytes after the signature", withFlags, Sig::malformed},
        {"signature type of a security key", skType, Sig::malformed},
        {"the release key's signature", tbxtest::signArmoured(releaseKey(), kMsg), Sig::otherKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sig got = tbx::upd::verify(c.armoured, c.message, c.ns, expected);
        EXPECT_EQ(int(got), int(c.want)) << tbx::upd::sigName(got);
        // No row here sets referenceDiffers, so every one of them is compared.
        EXPECT_EQ(referenceAccepts(key.line(), c.ns, c.armoured, c.message), got == Sig::ok);
    }
}

// Keys and signatures made by ssh-keygen itself, so our reader is held to
// the real tool's output and not only to our own signer's.
class SshKeygenMade : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new tbxtest::TempDir;
        writeFile(dir_->path / "message", kMsg);
        for (const char* spec : {"ed25519", "rsa -b 2048", "ecdsa -b 256"}) {
            // Takes the type word as the file name: "rsa -b 2048" gives "rsa". In "ed25519" no
            // blank is found, and substr then keeps the whole text.
            const std::string name = std::string(spec).substr(0, std::string(spec).find(' '));
            const fs::path key = dir_->path / name;
            // The empty passphrase given with -N keeps ssh-keygen from asking for one, which would
            // stop an unattended run.
            ASSERT_EQ(run("-q -t " + std::string(spec) + " -N '' -C maker@host -f " + tbxtest::quoted(key.string())), 0);
            for (const char* hash : {"sha512", "sha256"}) {
                ASSERT_EQ(run("-Y sign -O hashalg=" + std::string(hash) + " -n tambrix-update -f " +
                              tbxtest::quoted(key.string()) + " " + tbxtest::quoted((dir_->path / "message").string())),
                          0);
                // ssh-keygen names its output after the message, so each signature is moved away
                // before the next one is written to the same name.
                fs::rename(dir_->path / "message.sig", dir_->path / (name + "-" + hash + ".sig"));
            }
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static int run(const std::string& args) {
        return tbxtest::shell(tbxtest::quoted(SSH_KEYGEN_PATH) + " " + args + " 2>&1").status;
    }
    static std::string text(const std::string& name) { return tbxtest::fileText(dir_->path / name); }
    // A pointer, so that the directory is made and removed with the suite and does not live from
    // program start to exit.
    static tbxtest::TempDir* dir_;
};
tbxtest::TempDir* SshKeygenMade::dir_ = nullptr;

TEST_F(SshKeygenMade, Ed25519SignaturesVerify) {
    const std::string line = text("ed25519.pub");
    tbx::upd::PubKey key;
    ASSERT_TRUE(tbx::upd::parsePubKey(line, key)) << line;
    EXPECT_EQ(key.type, tbx::upd::kEd25519Type);
    for (const char* hash : {"sha512", "sha256"}) {
        SCOPED_TRACE(hash);
        const std::string sig = text(std::string("ed25519-") + hash + ".sig");
        // Makes sure a real signature was read before its results are judged.
        ASSERT_NE(sig.find(ssh::kBegin), std::string::npos);
        EXPECT_EQ(tbx::upd::verify(sig, kMsg, "tambrix-update", key), Sig::ok);
        EXPECT_EQ(tbx::upd::verify(sig, kMsg, "file", key), Sig::otherNamespace);
        // One more line end is enough for a mismatch: the message is not trimmed before it is
        // checked.
        EXPECT_EQ(tbx::upd::verify(sig, kMsg + "\n", "tambrix-update", key), Sig::mismatch);
        EXPECT_EQ(tbx::upd::verify(sig, kMsg, "tambrix-update", pub(releaseKey())), Sig::otherKey);
    }
}

// Both signatures are well formed, and ssh-keygen made them, but the verifier reads only the two
// Ed25519 types. The result must be unknownKeyType and not otherKey, although the key differs from
// the expected one as well.
TEST_F(SshKeygenMade, RsaAndEcdsaSignaturesAreOfAnUnknownKeyType) {
    const tbx::upd::PubKey expected = pub(releaseKey());
    for (const char* name : {"rsa", "ecdsa"}) {
        SCOPED_TRACE(name);
        tbx::upd::PubKey parsed;
        EXPECT_FALSE(tbx::upd::parsePubKey(text(std::string(name) + ".pub"), parsed));
        const std::string sig = text(std::string(name) + "-sha512.sig");
        ASSERT_NE(sig.find(ssh::kBegin), std::string::npos);
        EXPECT_EQ(tbx::upd::verify(sig, kMsg, "tambrix-update", expected), Sig::unknownKeyType);
        // The key is looked at before the namespace.
        EXPECT_EQ(tbx::upd::verify(sig, kMsg, "file", expected), Sig::unknownKeyType);
    }
}

TEST(ParsePubKey, ReadsTheLineAndChecksTheBlob) {
    const TestKey sk = releaseKey();
    const TestKey plain = TestKey::make(false, 3);
    const std::string skBlob = ssh::base64(sk.blob());
    // No string of a blob may be longer than 64 KiB.
    TestKey longest = sk, tooLong = sk;
    // 65536 bytes is the longest string allowed and 65537 the first one refused; the two keys
    // differ in nothing else.
    longest.application.assign(65536, 'a');
    tooLong.application.assign(65537, 'a');
    struct LineCase {
        const char* name;
        std::string line;
        bool ok;
    };
    // The type is written twice, as the first word of the line and inside the blob, and both must
    // agree in full. The blob must also hold exactly the strings of its type: a plain key with an
    // application has too many, a security key without one too few. What follows the blob is a
    // comment and is not judged.
    const LineCase cases[] = {
        {"security key with comment", sk.line("release"), true},
        {"security key without comment", sk.line(""), true},
        {"comment of several words", sk.line("release key 2024"), true},
        {"plain key", plain.line(), true},
        {"line end after the blob", sk.line("") + "\n", true},
        {"type word of a plain key on a security-key blob", std::string(ssh::kEd25519) + " " + skBlob, false},
        {"type word longer than the blob's", std::string(ssh::kSkEd25519) + "x " + skBlob, false},
        {"no blank", std::string(ssh::kSkEd25519), false},
        {"no blob", std::string(ssh::kSkEd25519) + " ", false},
        {"blob not base64", std::string(ssh::kSkEd25519) + " " + skBlob.substr(0, 20) + "*" + skBlob.substr(20), false},
        {"blob with a byte more", std::string(ssh::kSkEd25519) + " " + ssh::base64(sk.blob() + '\0'), false},
        {"security key without application",
         std::string(ssh::kSkEd25519) + " " + ssh::base64(ssh::str(ssh::kSkEd25519) + ssh::str(std::string(32, 'k'))),
         false},
        {"plain key with an application",
         std::string(ssh::kEd25519) + " " +
             ssh::base64(ssh::str(ssh::kEd25519) + ssh::str(std::string(32, 'k')) + ssh::str("ssh:")),
         false},
        {"key of 33 bytes",
         std::string(ssh::kEd25519) + " " + ssh::base64(ssh::str(ssh::kEd25519) + ssh::str(std::string(33, 'k'))),
         false},
        {"application of 64 KiB", longest.line(), true},
        {"application one byte longer", tooLong.line(), false},
        {"another type", "ssh-dss " + ssh::base64(ssh::str("ssh-dss") + ssh::str(std::string(32, 'k'))), false},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        tbx::upd::PubKey key;
        EXPECT_EQ(tbx::upd::parsePubKey(c.line, key), c.ok);
    }
}

// The whole blob is kept beside its parts because later comparisons of keys use it.
TEST(ParsePubKey, FillsEveryField) {
    const TestKey sk = releaseKey();
    tbx::upd::PubKey key;
    ASSERT_TRUE(tbx::upd::parsePubKey(sk.line(), key));
    const std::string blob = sk.blob();
    EXPECT_EQ(std::string(key.blob.begin(), key.blob.end()), blob);
    EXPECT_EQ(key.type, tbx::upd::kSkEd25519Type);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(key.key), 32), std::string(reinterpret_cast<const char*>(sk.pk), 32));
    EXPECT_EQ(std::string(key.application.begin(), key.application.end()), "ssh:tambrix-update");

    // A failed parse leaves what was there.
    const tbx::upd::PubKey before = key;
    // The blob is a good one, but the type word in front is that of a plain key. The parse fails
    // only after there was something to read, and key must still hold the earlier result.
    EXPECT_FALSE(tbx::upd::parsePubKey("ssh-ed25519 " + ssh::base64(blob), key));
    EXPECT_EQ(key.blob, before.blob);
    EXPECT_EQ(key.type, before.type);
}

// Every character gives six bits, and only whole bytes come out: "TWE" has 18 bits, so two bytes
// and two bits dropped, while "T" has six bits and gives no byte at all. Up to two padding
// characters may follow, needed or not, and after the first one only blanks or more padding may
// come.
TEST(Base64Decode, Rules) {
    struct B64Case {
        std::string text;
        bool ok;
        std::string bytes;
    };
    const B64Case cases[] = {
        {"", true, ""},
        {"TWFu", true, "Man"},
        {"TWE=", true, "Ma"},
        {"TQ==", true, "M"},
        {"TWE", true, "Ma"},                // padding may be left out
        {"TQ", true, "M"},
        {"T", true, ""},                    // left-over bits are dropped
        {"TQ=", true, "M"},                 // short padding
        {"==", true, ""},
        {" T\tW\r\nF u ", true, "Man"},     // blanks, tabs and line ends anywhere
        {"TQ= \n=", true, "M"},             // also between padding characters
        {"/+8A", true, std::string("\xff\xef\x00", 3)},
        {"AAECAwQFBgcICQoLDA0ODw==", true, std::string("\0\1\2\3\4\5\6\7\10\11\12\13\14\15\16\17", 16)},
        {"TQ===", false, ""},               // three padding characters
        {"=\n=\n=", false, ""},
        {"TQ==TQ==", false, ""},            // a value after padding
        {"TW=E", false, ""},
        {"TW-u", false, ""},                // the URL-safe alphabet is not ours
        {"TW_u", false, ""},
        {"TWFu.", false, ""},
        {std::string("TW\0u", 4), false, ""},
        {"TW\vu", false, ""},               // only the four blanks listed are skipped
        {"T\xc3\xa9", false, ""},
    };
    for (const B64Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts with content, so a decoder that appended to the vector instead of replacing it
        // would fail.
        std::vector<uint8_t> out = {9, 9, 9};
        ASSERT_EQ(tbx::upd::base64Decode(c.text, out), c.ok);
        // After a refusal the content of the vector is left open, so callers must not use it.
        if (c.ok) {
            EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes);
        }
    }
}

TEST(Base64Decode, RoundTripsEveryByteValue) {
    std::string all;
    for (int i = 0; i < 256; ++i) all += char(i);
    for (size_t len : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(254), size_t(255), size_t(256)}) {
        // Takes the last len bytes, so a length of 1 tests 0xff and 254 starts at value 2. The
        // lengths leave every remainder modulo 3, at both ends of the range, and so cover each
        // padding case.
        const std::string bytes = all.substr(256 - len);
        std::vector<uint8_t> out;
        ASSERT_TRUE(tbx::upd::base64Decode(ssh::base64(bytes), out)) << len;
        EXPECT_EQ(std::string(out.begin(), out.end()), bytes) << len;
    }
}

// The numbers are cast to Sig, so the order of the enum is pinned together with the texts. Values
// outside it, here 8 and -1, must give "?" and not read past a table.
TEST(SigName, TextsOfTheResults) {
    const std::pair<int, const char*> names[] = {
        {0, "ok"},
        {1, "not a signature"},
        {2, "malformed signature"},
        {3, "signature for another purpose"},
        {4, "unknown key type"},
        {5, "signed by another key"},
        {6, "signed without touching the key"},
        {7, "signature does not match"},
        {8, "?"},
        {-1, "?"},
    };
    for (const auto& [value, text] : names) EXPECT_STREQ(tbx::upd::sigName(Sig(value)), text) << value;
}

// A build configured without a key trusts nothing; one with a key trusts it
// only when it is a security key.
TEST(TrustedKey, FollowsTheBuildsLine) {
    tbx::upd::PubKey key;
    const std::string line = tbx::upd::buildKeyLine();
    if (line.empty()) {
        EXPECT_FALSE(tbx::upd::trustedKey(key));
    } else {
        tbx::upd::PubKey parsed;
        // The type is looked at only after a successful parse. A line that does not parse, or one
        // with a plain key, must leave the build without a trusted key.
        const bool isSk = tbx::upd::parsePubKey(line, parsed) && parsed.type == tbx::upd::kSkEd25519Type;
        EXPECT_EQ(tbx::upd::trustedKey(key), isSk);
        if (isSk) {
            EXPECT_EQ(key.blob, parsed.blob);
        }
    }
}

}  // namespace
