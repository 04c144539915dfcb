// tbxtool update verify: the verifier's result for a manifest and its
// signature file, on one line, and exit 0 only for a good signature.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/shell.h"
#include "../common/sshsig_signer.h"
#include "../common/temp_dir.h"
#include "update/settings.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

TEST(TbxtoolUpdateVerify, PrintsTheResultAndExitsZeroOnlyWhenGood) {
    tbxtest::TempDir dir;
    const std::string manifest = "{\"product\":\"tambrix\",\"version\":\"1.0.0\"}\n";
    const tbxtest::TestKey key = tbxtest::TestKey::make(true, 11);
    const tbxtest::TestKey other = tbxtest::TestKey::make(true, 12);
    tbxtest::SignOptions noTouch;
    noTouch.flags = 0;
    tbxtest::SignOptions otherNs;
    otherNs.ns = "file";
    write(dir.path / "tambrix.json", manifest);
    write(dir.path / "changed.json", manifest + " ");
    write(dir.path / "big.json", std::string(65537, ' '));
    write(dir.path / "good.sig", tbxtest::signArmoured(key, manifest));
    write(dir.path / "other.sig", tbxtest::signArmoured(other, manifest));
    write(dir.path / "notouch.sig", tbxtest::signArmoured(key, manifest, noTouch));
    write(dir.path / "filens.sig", tbxtest::signArmoured(key, manifest, otherNs));
    ASSERT_EQ(::mkfifo((dir.path / "pipe").c_str(), 0600), 0);

    struct Case {
        const char* manifest;
        const char* sig;
        std::string key;
        int status;
        std::string out;  // the whole output, or a part of it where it ends in "..."
    };
    const Case cases[] = {
        {"tambrix.json", "good.sig", key.line(), 0, "0 ok\n"},
        {"tambrix.json", "good.sig", key.line(""), 0, "0 ok\n"},
        {"changed.json", "good.sig", key.line(), 1, "7 signature does not match\n"},
        {"tambrix.json", "other.sig", key.line(), 1, "5 signed by another key\n"},
        {"tambrix.json", "notouch.sig", key.line(), 1, "6 signed without touching the key\n"},
        // The release namespace is the one asked for.
        {"tambrix.json", "filens.sig", key.line(), 1, "3 signature for another purpose\n"},
        {"tambrix.json", "tambrix.json", key.line(), 1, "1 not a signature\n"},
        {"big.json", "good.sig", key.line(), 1, "is larger than 65536 bytes..."},
        {"tambrix.json", "pipe", key.line(), 1, "not a regular file..."},
        {"tambrix.json", "missing.sig", key.line(), 1, "missing.sig: No such file or directory..."},
        {"tambrix.json", "good.sig", "ssh-ed25519 AAAA", 1, "--key: ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manifest) + " " + c.sig + " " + c.key);
        const auto r = tbxtest::shell("timeout -s KILL 20 " + quoted(TBXTOOL_PATH) + " update verify " +
                                      quoted((dir.path / c.manifest).string()) + " " +
                                      quoted((dir.path / c.sig).string()) + " --key " + quoted(c.key) + " 2>&1");
        EXPECT_EQ(r.status, c.status);
        if (c.out.ends_with("...")) {
            EXPECT_NE(r.out.find(c.out.substr(0, c.out.size() - 3)), std::string::npos) << r.out;
            // The verdict line, not the letters: the refusal names its
            // file, and a path may hold "ok" ("/work/smoke/...").
            EXPECT_EQ(r.out.find("0 ok\n"), std::string::npos) << r.out;
        } else {
            EXPECT_EQ(r.out, c.out);
        }
    }
}

// Without --key the build's key is used; a build that has none verifies
// nothing and says so.
TEST(TbxtoolUpdateVerify, WithoutAKeyInTheBuildRefuses) {
    tbxtest::TempDir dir;
    const tbxtest::TestKey key = tbxtest::TestKey::make(true, 11);
    write(dir.path / "tambrix.json", "{}");
    write(dir.path / "good.sig", tbxtest::signArmoured(key, "{}"));
    const auto r = tbxtest::tbxtool("update verify " + quoted((dir.path / "tambrix.json").string()) + " " +
                                    quoted((dir.path / "good.sig").string()));
    EXPECT_EQ(r.status, 1);
    if (std::string(tbx::upd::buildKeyLine()).empty()) {
        EXPECT_NE(r.out.find("no update key in this build"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("0 ok"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out, "5 signed by another key\n");  // a build with a key: the test key is not it
    }
}

TEST(TbxtoolUpdateVerify, UsageErrors) {
    for (const char* args : {"update", "update verify", "update verify one", "update verify a b c", "update sign a b"}) {
        SCOPED_TRACE(args);
        const auto r = tbxtest::tbxtool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("usage: tbxtool update"), std::string::npos) << r.out;
    }
}

}  // namespace
