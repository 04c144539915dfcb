// The user's folders: HOME and the XDG configuration folders, with the
// variables set, empty, relative or missing.

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "../common/env_var.h"
#include "plug/paths.h"

namespace {

using tbxtest::EnvVar;

// Each table row sets the environment through EnvVar, then compares what UserHomePath and
// AppSupportPath write into a string with that row's expectation. The rows that expect the
// fallback take their folder from the password database entry of the current user, read here
// without looking at HOME, so the expected value never depends on the variable under test. An
// empty result means there is no entry or no folder in it.
std::string accountHome() {
    const passwd* pw = ::getpwuid(::getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
}

TEST(Paths, HomeAndSettingsFolderFollowHomeAndXdgConfigHome) {
    const std::string account = accountHome();
    ASSERT_FALSE(account.empty()) << "the test account has no home folder";
    const std::optional<std::string> unset;
    const struct {
        std::optional<std::string> home, xdg;
        std::string expectHome, expectConfig;
    } cases[] = {
        {"/home/tester", unset, "/home/tester", "/home/tester/.config"},
        {"/home/tester/", "", "/home/tester", "/home/tester/.config"},  // empty counts as unset
        {"/home/tester", "/xdg/cfg/", "/home/tester", "/xdg/cfg"},
        {"/home/tester", "relative/cfg", "/home/tester", "/home/tester/.config"},  // relative: ignored
        {"/home//a/./b", unset, "/home/a/b", "/home/a/b/.config"},
        {unset, unset, account, account + "/.config"},  // the account's home
        {"tester", unset, account, account + "/.config"},
        {"", "/xdg", account, "/xdg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("HOME=" + c.home.value_or("(unset)") + " XDG_CONFIG_HOME=" + c.xdg.value_or("(unset)"));
        // Both variables are set for each row, unset included, so no row depends on what the
        // test's own environment holds.
        EnvVar home("HOME", c.home);
        EnvVar xdg("XDG_CONFIG_HOME", c.xdg);
        // The stale text shows that the call replaces the string instead of adding to it; the
        // second call then starts from the home path.
        std::string path = "stale";
        EXPECT_TRUE(iplug::UserHomePath(path));
        // The account's folder comes as the system has it written, so the expectation is
        // normalised too; the literal rows are already in that form.
        EXPECT_EQ(path, std::filesystem::path(c.expectHome).lexically_normal().string());
        EXPECT_TRUE(iplug::AppSupportPath(path, false));
        EXPECT_EQ(path, std::filesystem::path(c.expectConfig).lexically_normal().string());
        // What the controller makes of it: its own folder joined on.
        EXPECT_EQ((std::filesystem::path(path) / "Tambrix").string(),
                  std::filesystem::path(c.expectConfig).lexically_normal().string() + "/Tambrix");
    }
}

// Entries are taken from left to right: "relative::/etc/b" gives a relative entry, then an empty
// one, and both are passed over for /etc/b. If no entry is absolute, the answer is /etc/xdg.
TEST(Paths, SystemSettingsFolderIsTheFirstAbsoluteXdgConfigDir) {
    const struct {
        std::optional<std::string> dirs;
        std::string expect;
    } cases[] = {
        {std::nullopt, "/etc/xdg"},
        {"", "/etc/xdg"},
        {"/etc/a/:/etc/b", "/etc/a"},
        {"relative::/etc/b", "/etc/b"},
        {"relative", "/etc/xdg"},
    };
    for (const auto& c : cases) {
        EnvVar dirs("XDG_CONFIG_DIRS", c.dirs);
        std::string path;
        EXPECT_TRUE(iplug::AppSupportPath(path, true));
        EXPECT_EQ(path, c.expect) << c.dirs.value_or("(unset)");
    }
}

}  // namespace
