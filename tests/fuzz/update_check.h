#pragma once
// What must hold for any bytes handed to the update's readers: the signature
// verifier (the bytes as armoured text, as a raw signature blob and as the
// signed message), the public-key line, base64, and the manifest's two
// readers. Shared by the fuzz target and the replay of its saved cases.
// Returns "" or what broke.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../common/sshsig_signer.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/transport.h"
#include "update/version.h"

namespace tbxfuzz {

// The message the fixed signatures cover: a manifest with an offer for this
// system, so the saved cases also reach the offer reader's checks.
inline const std::string kUpdateMessage =
    "{\"product\":\"tambrix\",\"version\":\"1.0.0\",\"notes\":\"Faster kits.\",\"linux\":{\"file\":"
    "\"Tambrix-1.0.0-linux-amd64.deb\",\"sha256\":"
    "\"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08\",\"bytes\":1234}}\n";

// The keys the saved cases are signed with; the same seeds on every run.
inline tbxtest::TestKey updateFuzzKey(bool securityKey) {
    tbxtest::TestKey k = tbxtest::TestKey::make(securityKey, securityKey ? 1 : 3);
    k.application = "ssh:tambrix-update";
    return k;
}

namespace detail {

struct UpdateFixture {
    tbx::upd::PubKey sk, plain;
    std::string skSig, skSig256, plainSig;
    UpdateFixture() {
        const tbxtest::TestKey k = updateFuzzKey(true), p = updateFuzzKey(false);
        tbx::upd::parsePubKey(k.line(), sk);
        tbx::upd::parsePubKey(p.line(), plain);
        skSig = tbxtest::signArmoured(k, kUpdateMessage);
        tbxtest::SignOptions o;
        o.hash = "sha256";
        skSig256 = tbxtest::signArmoured(k, kUpdateMessage, o);
        plainSig = tbxtest::signArmoured(p, kUpdateMessage);
    }
};

inline const UpdateFixture& updateFixture() {
    static const UpdateFixture f;
    return f;
}

inline bool known(tbx::upd::Sig s) { return int(s) >= 0 && int(s) <= 7; }

// The checks on one armoured text against one key.
inline std::string checkArmoured(const std::string& armoured, const tbx::upd::PubKey& key, bool bodyIsBase64) {
    using tbx::upd::Sig;
    const Sig s = tbx::upd::verify(armoured, kUpdateMessage, tbx::upd::kReleaseNamespace, key);
    if (!known(s)) return "result outside the table";
    if (tbx::upd::sigName(s)[0] == '?') return "result without a text";
    if (bodyIsBase64 && armoured.size() <= 65536 && s == Sig::notASignature)
        return "well-formed armour called not a signature";
    // Whatever passed the check equation passed it for this message only.
    if (s == Sig::ok || s == Sig::noUserPresence || s == Sig::mismatch) {
        const Sig other = tbx::upd::verify(armoured, kUpdateMessage + "x", tbx::upd::kReleaseNamespace, key);
        if (other != Sig::mismatch) return "a changed message did not give a mismatch";
        if (tbx::upd::verify(armoured, kUpdateMessage, "file", key) != Sig::otherNamespace)
            return "a signature of the key passed another namespace";
    }
    return {};
}

}  // namespace detail

inline std::string checkUpdateInput(const uint8_t* data, size_t size) {
    using tbx::upd::Sig;
    const detail::UpdateFixture& f = detail::updateFixture();
    const std::string text(reinterpret_cast<const char*>(data), size);

    // The bytes as a signature file, and as the blob inside one.
    for (const tbx::upd::PubKey* key : {&f.sk, &f.plain}) {
        std::string fault = detail::checkArmoured(text, *key, false);
        if (!fault.empty()) return "as armour: " + fault;
        const std::string wrapped = tbxtest::ssh::armour(text);
        fault = detail::checkArmoured(wrapped, *key, true);
        if (!fault.empty()) return "as blob: " + fault;
        const Sig s = tbx::upd::verify(wrapped, kUpdateMessage, tbx::upd::kReleaseNamespace, *key);
        const std::string longer = tbxtest::ssh::armour(text + '\0');
        if ((s == Sig::ok || s == Sig::noUserPresence || s == Sig::mismatch) && longer.size() <= 65536) {
            if (tbx::upd::verify(longer, kUpdateMessage, tbx::upd::kReleaseNamespace, *key) != Sig::malformed)
                return "as blob: a byte appended was not malformed";
        }
    }

    // The bytes as the signed message: only the very message verifies.
    for (const std::string* sig : {&f.skSig, &f.skSig256}) {
        const Sig s = tbx::upd::verify(*sig, text, tbx::upd::kReleaseNamespace, f.sk);
        if (s != (text == kUpdateMessage ? Sig::ok : Sig::mismatch)) return "as message: wrong result";
    }
    if (tbx::upd::verify(f.plainSig, text, tbx::upd::kReleaseNamespace, f.plain) !=
        (text == kUpdateMessage ? Sig::ok : Sig::mismatch))
        return "as message: wrong result for the plain key";

    // The bytes as a public-key line: what parses names its own type and
    // reads back from its own blob.
    {
        tbx::upd::PubKey key;
        if (tbx::upd::parsePubKey(text, key)) {
            if (key.type != tbx::upd::kSkEd25519Type && key.type != tbx::upd::kEd25519Type)
                return "key line: unknown type accepted";
            if (text.compare(0, key.type.size() + 1, key.type + " ") != 0)
                return "key line: type word differs from the blob's";
            if (key.type == tbx::upd::kEd25519Type && !key.application.empty())
                return "key line: plain key with an application";
            const std::string blob(key.blob.begin(), key.blob.end());
            tbx::upd::PubKey again;
            if (!tbx::upd::parsePubKey(key.type + " " + tbxtest::ssh::base64(blob), again) || again.blob != key.blob ||
                again.type != key.type || again.application != key.application ||
                std::memcmp(again.key, key.key, 32) != 0)
                return "key line: its own blob does not read back the same";
        }
    }

    // The bytes as base64: what decodes encodes back to itself, and only
    // the alphabet, blanks and at most two padding characters get through.
    {
        std::vector<uint8_t> out;
        if (tbx::upd::base64Decode(text, out)) {
            if (out.size() > size * 3 / 4 + 1) return "base64: more bytes than the text holds";
            int padding = 0;
            for (char c : text) {
                const bool value = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                   c == '+' || c == '/';
                if (c == '=') ++padding;
                else if (value && padding > 0) return "base64: a value after padding accepted";
                else if (!value && c != ' ' && c != '\t' && c != '\n' && c != '\r')
                    return "base64: a character outside the alphabet accepted";
            }
            if (padding > 2) return "base64: more than two padding characters accepted";
            std::vector<uint8_t> back;
            if (!tbx::upd::base64Decode(tbxtest::ssh::base64(std::string(out.begin(), out.end())), back) || back != out)
                return "base64: decoded bytes do not round-trip";
        }
    }

    // The bytes as a manifest: an offer read is a clean, complete offer for
    // this system; the unsigned reading gives a clean version.
    {
        tbx::upd::Offer offer;
        std::string err;
        if (tbx::upd::parseOffer(text, tbx::upd::Platform::linux, offer, err)) {
            if (offer.version.empty() || tbxupd::cleanVersion(offer.version) != offer.version)
                return "offer: version not clean";
            if (tbxupd::cleanNotes(offer.notes) != offer.notes) return "offer: notes not clean";
            if (offer.file != tbx::upd::installerName(tbx::upd::Platform::linux, offer.version))
                return "offer: installer name not the version's";
            if (offer.sha256.size() != 64) return "offer: digest not 64 digits";
            for (char c : offer.sha256)
                if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return "offer: digest not lower-case hex";
            if (offer.bytes < 1 || offer.bytes > tbx::upd::kMaxInstallerBytes) return "offer: size out of range";
        } else if (err.empty()) {
            return "offer: refused without a reason";
        }
        std::string version = "x", notes = "x";
        if (tbxupd::parseManifest(text, version, notes)) {
            if (version.empty() || tbxupd::cleanVersion(version) != version) return "manifest: version not clean";
            if (tbxupd::cleanNotes(notes) != notes) return "manifest: notes not clean";
        }
    }
    return {};
}

}  // namespace tbxfuzz
