// The update offer and the check's timing, without a server: what is
// offered, remembered, skipped and forgotten, and when a check may start.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "../common/sshsig_signer.h"
#include "../common/temp_dir.h"
#include "plugin/controller.h"
#include "plugin/prefs.h"
#include "settle.h"

namespace {

using tbx::Tambrix;

tbx::ControllerSetup quietSetup(const std::string& prefs = "") {
    tbx::ControllerSetup s;
    s.start = false;
    s.prefsPath = prefs;
    // Nothing listens on port 1: a check fails at once, without the network.
    s.updateServer = {"127.0.0.1:1", ""};
    return s;
}

double secondsSince1970() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

TEST(UpdateOffer, OnlyANewerCleanVersionIsOfferedAndASkippedOneKeepsTheNoticeClosed) {
    struct Case {
        const char* version;
        const char* skipped;
        const char* offered;
        bool dismissed;
    };
    const Case cases[] = {
        {"0.9.11", "", "0.9.11", false},
        {"0.10", "", "0.10", false},         // numbers, not text: 10 > 9
        {"0.9.10", "", "", false},           // the running version itself
        {"0.9.9", "", "", false},
        {"1.0.0.0.1", "", "", false},        // five groups is not a version
        {"v1.0", "", "", false},
        {"1.0.0", "1.0.0", "1.0.0", true},
        {"1.0", "1.0.0", "1.0", true},       // the same version written shorter
        {"1.0.1", "1.0.0", "1.0.1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        Tambrix t(quietSetup());
        t.latest = "2.0";
        t.latestNotes = "old notes";
        t.skipVersion = c.skipped;
        t.SetUpdateResult(c.version, "Faster\tand\nlouder\x07 \xc3\xa9");
        EXPECT_EQ(t.latest, c.offered);
        EXPECT_EQ(t.latestNotes, t.latest.empty() ? "" : "Faster and louder ");
        EXPECT_EQ(t.noticeDismissed, c.dismissed);
    }
}

TEST(UpdateOffer, SkippingIsSavedAndHoldsAtTheNextStartWhileANewerVersionShowsAgain) {
    tbxtest::TempDir dir;
    const std::string prefs = (dir.path / "prefs.json").string();
    {
        Tambrix t(quietSetup(prefs));
        t.SetUpdateResult("1.0.0", "notes");
        t.DismissUpdate(false);
        EXPECT_TRUE(t.noticeDismissed);
        EXPECT_EQ(t.skipVersion, "");
        t.DismissUpdate(true);
        EXPECT_EQ(t.skipVersion, "1.0.0");
    }
    tbx::Prefs p = tbx::readPrefs(prefs, 0);
    EXPECT_EQ(p.skipVersion, "1.0.0");

    // The next start finds the same offer stored, the notice stays closed.
    p.latest = "1.0.0";
    ASSERT_TRUE(tbx::writePrefs(prefs, p, nullptr));
    {
        Tambrix t(quietSetup(prefs));
        t.LoadPrefs();
        EXPECT_EQ(t.latest, "1.0.0");
        EXPECT_TRUE(t.noticeDismissed);
        // A check that then finds 1.0.1 offers it; this run the notice stays closed.
        t.SetUpdateResult("1.0.1", "");
        EXPECT_EQ(t.latest, "1.0.1");
        EXPECT_TRUE(t.noticeDismissed);
    }
    // A stored offer the running version has reached is forgotten.
    p.latest = tbx::kVersion;
    ASSERT_TRUE(tbx::writePrefs(prefs, p, nullptr));
    Tambrix t(quietSetup(prefs));
    t.LoadPrefs();
    EXPECT_EQ(t.latest, "");
    EXPECT_FALSE(t.noticeDismissed);
}

TEST(UpdateCheck, StartsAtMostOncePerRunAndOnlyTwelveHoursAfterTheLastGoodOne) {
    struct Case {
        const char* what;
        double hoursAgo;  // NaN: never checked
        bool enabled;
        bool starts;
    };
    const double never = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"never checked", never, true, true},
        {"10 hours ago", 10, true, false},
        {"13 hours ago", 13, true, true},
        {"in the future", -5, true, true},
        {"checks off", never, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tambrix t(quietSetup());
        t.updates = c.enabled;
        const double last = std::isnan(c.hoursAgo) ? 0.0 : secondsSince1970() - c.hoursAgo * 3600.0;
        t.lastCheck = last;
        t.StartUpdateCheck();
        EXPECT_EQ(t.UpdateCheckStarted(), c.starts);
        ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& x) { return !x.UpdateCheckPending(); }, 30.0));
        // Nothing answered: nothing is stored, so the next run checks again.
        EXPECT_EQ(t.lastCheck, last);
        EXPECT_EQ(t.latest, "");
        // And never a second check in the same run.
        t.StartUpdateCheck();
        EXPECT_FALSE(t.UpdateCheckPending());
    }
}

TEST(UpdateCheck, ABuildThatNamesNoServerNeverStartsOne) {
    tbx::ControllerSetup s = quietSetup();
    s.updateServer = {};
    Tambrix t(s);
    t.StartUpdateCheck();
    EXPECT_FALSE(t.UpdateCheckStarted());
}

TEST(UpdateInstall, WithoutAKeyRefusesBeforeReachingOutAndAStartWhileRunningDoesNothing) {
    tbx::ControllerSetup s = quietSetup();
    s.updateKeyLine = "";  // the test build carries no release key
    Tambrix t(s);
    EXPECT_FALSE(t.StartUpdateInstall());
    EXPECT_EQ(t.installStage, 1);
    EXPECT_EQ(t.installStatus, "Checking the update ...");
    ASSERT_TRUE(tbxtest::settle(t, [](const Tambrix& x) { return x.installStage == 4; }, 30.0));
    EXPECT_EQ(t.installStatus,
              "This update can't be installed automatically (no update key in this build). Get it from the page.");
    EXPECT_EQ(t.highestSigned, "");

    // A key line of the plain Ed25519 type is not a release key either.
    s.updateKeyLine = tbxtest::TestKey::make(false, 3).line("plain");
    tbx::upd::PubKey parsed;
    ASSERT_TRUE(tbx::upd::parsePubKey(s.updateKeyLine, parsed));
    Tambrix plain(s);
    plain.StartUpdateInstall();
    ASSERT_TRUE(tbxtest::settle(plain, [](const Tambrix& x) { return x.installStage == 4; }, 30.0));
    EXPECT_NE(plain.installStatus.find("no update key in this build"), std::string::npos);

    // While an install runs, "Update now" changes nothing.
    Tambrix busy(quietSetup());
    busy.installBusy.store(true);
    busy.installStage = 2;
    EXPECT_TRUE(busy.StartUpdateInstall());
    EXPECT_EQ(busy.installStage, 2);
    busy.installBusy.store(false);
}

}  // namespace
