// The standalone program's command line and the name of a saved screenshot.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/app_shell.h"

namespace {

using tbx::parseShellOptions;

TEST(AppShell, CommandLineTakesItsOptionsInAnyOrderAndIgnoresTheRest) {
    struct Case {
        std::vector<std::string> args;
        bool noIO;
        std::string shot;
        // Expected result of `devices()`: in these rows it is true only where `noIO` is false and
        // `shot` is empty, so either option alone turns it off.
        bool devices;
        // Rows that stop after `devices` leave both false, so they also check that neither flag is
        // raised by accident.
        bool help = false, version = false;
    };
    const Case cases[] = {
        {{}, false, "", true},
        {{"--screenshot"}, false, "", true},  // no path: ignored, devices as usual
        {{"--screenshot", "a.png", "--no-io"}, true, "a.png", false},
        {{"--no-io", "--screenshot", "a.png"}, true, "a.png", false},
        {{"--screenshot", "a.png"}, false, "a.png", false},  // screenshot mode touches no device
        {{"--no-io"}, true, "", false},
        {{"-psn_0_1", "--screenshot", "--no-io"}, false, "--no-io", false},  // the word after is the path
        {{"--verbose", "x", "--no-io", "--screenshot"}, true, "", false},
        {{"--help"}, false, "", true, true, false},
        {{"-h", "--version"}, false, "", true, true, true},
    };
    for (const Case& c : cases) {
        // The joined arguments go into the trace, so a failed expectation names the command line
        // that caused it.
        std::string shown;
        for (const auto& a : c.args) shown += a + " ";
        SCOPED_TRACE(shown);
        const tbx::ShellOptions o = parseShellOptions(c.args);
        EXPECT_EQ(o.noIO, c.noIO);
        EXPECT_EQ(o.screenshotPath, c.shot);
        EXPECT_EQ(o.devices(), c.devices);
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.version, c.version);
    }
}

TEST(AppShell, AManualScreenshotIsNamedByTheLocalTimeInTheTemporaryFolder) {
    std::tm when{};
    when.tm_year = 2026 - 1900;
    // `tm_mon` counts from 0, so 11 is December and must appear as 12 in the name; `tm_year`
    // counts from 1900.
    when.tm_mon = 11;
    when.tm_mday = 15;
    when.tm_hour = 4;
    when.tm_min = 30;
    when.tm_sec = 5;
    EXPECT_EQ(tbx::manualScreenshotPath("/var/tmp/", when), "/var/tmp/TAMBRIX_screenshot_20261215_043005.png");
    // A folder without its trailing slash must give the same path as one with it, and 4:30:05 is
    // zero-padded to 043005.
    EXPECT_EQ(tbx::manualScreenshotPath("/var/tmp", when), "/var/tmp/TAMBRIX_screenshot_20261215_043005.png");
    EXPECT_EQ(tbx::screenshotSavedText("/tmp/x.png"), "Screenshot saved to:\n/tmp/x.png\n\nOpen it?");
}

}  // namespace
