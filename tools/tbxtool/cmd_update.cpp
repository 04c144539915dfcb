// tbxtool update: check a manifest's signature as the program would, and the
// update check and install jobs (update_jobs.cpp) run from the command line.

#include <cstddef>
#include <cstdio>
#include <string>

#include "cli.h"
#include "update/signature.h"
#include "update_jobs.h"

namespace {

const char kVerifyUsage[] = "update verify MANIFEST SIG [--key LINE]";

// One usage text for the three: verify's on the first line, the jobs' below.
const std::string kUsage = std::string(kVerifyUsage) +
                           "   the signature's result code and text; exit 0 only for \"0 ok\"\n"
                           "  tbxtool " + tbxtool::kUpdateCheckUsage + "\n"
                           "  tbxtool " + tbxtool::kUpdateInstallUsage;

// Neither file may be larger than the verifier reads: the manifest's own
// limit, and the signature's armour limit, both 64 KiB.
constexpr std::size_t kMaxFileBytes = 65536;

int verify(tbxtool::Args args) {
    std::string keyLine;
    const bool haveKey = tbxtool::takeOption(args, "--key", keyLine);
    if (args.size() != 2) return tbxtool::usageError(kVerifyUsage);

    tbx::upd::PubKey key;
    if (haveKey) {
        // Any key the verifier reads, so a developer can try a plain key of
        // their own; only the program insists on a security key.
        if (!tbx::upd::parsePubKey(keyLine, key)) return tbxtool::refuse("--key: not a public-key line we read");
    } else if (!tbx::upd::trustedKey(key)) {
        return tbxtool::refuse("no update key in this build");
    }

    std::string manifest, signature, err;
    if (!tbxtool::readFile(args[0], manifest, err, kMaxFileBytes) ||
        !tbxtool::readFile(args[1], signature, err, kMaxFileBytes))
        return tbxtool::refuse(tbxtool::shown(err));

    const tbx::upd::Sig result = tbx::upd::verify(signature, manifest, tbx::upd::kReleaseNamespace, key);
    std::printf("%d %s\n", int(result), tbx::upd::sigName(result));
    return result == tbx::upd::Sig::ok ? tbxtool::kOk : tbxtool::kRefused;
}

int run(const tbxtool::Args& all) {
    if (all.empty()) return tbxtool::usageError(kUsage.c_str());
    const tbxtool::Args rest(all.begin() + 1, all.end());
    if (all[0] == "verify") return verify(rest);
    if (all[0] == "check") return tbxtool::updateCheck(rest);
    if (all[0] == "install") return tbxtool::updateInstall(rest);
    return tbxtool::usageError(kUsage.c_str());
}

const bool registered = tbxtool::registerCommand({"update", kUsage.c_str(), &run});

}  // namespace
