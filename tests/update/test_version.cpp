#include <gtest/gtest.h>

#include <string>

#include "update/version.h"

namespace {

TEST(CleanVersion, KeepsOnlyTwoToFourDigitGroupsUpToSixteenCharacters) {
    struct Case {
        const char* text;
        bool clean;
    };
    const Case cases[] = {
        {"0.9.10", true},
        {"1.02", true},                 // leading zeros allowed, kept as written
        {"1.2.3.4", true},
        {"1234567.123456789", false},   // 17 characters
        {"123456.123456789", true},     // 16
        {"1", false},
        {"1.", false},
        {".1", false},
        {"1..2", false},
        {"1.2.3.4.5", false},
        {"", false},
        {"v1.2", false},
        {"1.2 ", false},
        {"1.2\n", false},
        {"1.-2", false},
        {"\xd9\xa1.2", false},          // a digit of another script
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tbxupd::cleanVersion(c.text), c.clean ? std::string(c.text) : std::string()) << c.text;
        EXPECT_EQ(tbx::upd::cleanVersion(c.text), tbxupd::cleanVersion(c.text)) << c.text;
    }
}

TEST(CompareVersions, ComparesTheFirstFourNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    const Case cases[] = {
        {"0.10", "0.9.10", 1},              // numbers, not text
        {"0.9.11", "0.9.10", 1},
        {"0.9.10", "0.9.10", 0},
        {"0.9.9", "0.9.10", -1},
        {"1.02", "1.2", 0},
        {"1.2", "1.2.0.0", 0},              // missing numbers are 0
        {"1.2.3.4.9", "1.2.3.4", 0},        // a fifth number is not compared
        {"1.2.3.5", "1.2.3.4.9", 1},
        {"", "0.0", 0},
        {"1.x", "1.0", 0},                  // a piece without leading digits counts 0
        {"1.7beta", "1.7", 0},              // only the leading digits count
        {"2", "1.99.99.99", 1},
        // A piece too large for any integer still orders above smaller ones
        // rather than wrapping round.
        {"1.99999999999999999999999999", "1.18446744073709551614", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tbxupd::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        EXPECT_EQ(tbxupd::compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
        EXPECT_EQ(tbx::upd::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    }
}

TEST(CompareVersions, TheRunningVersionIsClean) {
    EXPECT_EQ(tbxupd::cleanVersion(tbx::kVersion), std::string(tbx::kVersion));
    EXPECT_EQ(tbxupd::compareVersions(tbx::kVersion, "0.9.10"), 0);
}

TEST(CleanNotes, PrintableAsciiWithBlanksForTabsAndLineFeedsAtMost160) {
    struct Case {
        std::string text;
        std::string clean;
    };
    const std::string long200(200, 'a');
    const Case cases[] = {
        {"Fixes.\nFaster export.", "Fixes. Faster export."},
        {"a\tb\r\nc", "a b c"},                               // a carriage return is dropped
        {std::string("x\0y\x7f" "z\x1b", 6), "xyz"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf  ok"},           // bytes of other characters are dropped
        {long200, std::string(160, 'a')},
        // The cut counts what is kept, not what was read.
        {std::string(50, '\x01') + long200, std::string(160, 'a')},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tbxupd::cleanNotes(c.text), c.clean) << c.text;
}

}  // namespace
