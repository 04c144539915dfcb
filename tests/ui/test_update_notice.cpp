// The update notice on the in-process test driver, against a real HTTPS
// server on the loopback interface with a security-key signature made here:
// the offer with its buttons, an install clicked through its stages to the
// folder shown, Cancel during the download, and the ways an install fails
// (a stalling server, a redirect to another host, a tampered manifest), each
// ending in its sentence while the window keeps drawing and answering. The
// two-line breaking of long sentences, and the pictures of the offer and of
// a download under way.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/files.h"
#include "../common/gen_fixture.h"
#include "../common/golden.h"
#include "../common/loopback_https.h"
#include "../common/sshsig_signer.h"
#include "../common/temp_dir.h"
#include "library/sha2.h"
#include "ui/fonts.h"
#include "ui/palette.h"
#include "ui/ui.h"
#include "ui_rig.h"
#include "update/manifest.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using Call = ScriptedPlatform::Call;

constexpr char kNew[] = "0.9.12";
// Handed to the root as its product page and only compared as text with the recorded OpenURL
// calls.
constexpr char kPage[] = "https://get.tambrix.test/download";

// The notice's box in the 1280 x 760 window and its buttons.
constexpr float L = 390.f, T = 265.f, R = 890.f, B = 495.f;
// The rectangles are compared exactly with the hit regions, so the sums must follow the layout to
// the pixel: with L = 390 and B = 495 this one spans 418 to 560 across and 437 to 471 down.
const IRECT kUpdateNow(L + 28.f, B - 58.f, L + 170.f, B - 24.f);
const IRECT kLater(L + 180.f, B - 58.f, L + 256.f, B - 24.f);
const IRECT kSkip(L + 266.f, B - 58.f, L + 412.f, B - 24.f);
const IRECT kPageButton(L + 420.f, B - 58.f, R - 28.f, B - 24.f);
// Shares its right edge, 862, with kPageButton and overlaps kSkip, which is harmless because the
// two sets of buttons belong to different stages.
const IRECT kRight(R - 128.f, B - 58.f, R - 28.f, B - 24.f);  // Cancel, or Close
const IRECT kGetIt(L + 28.f, B - 58.f, L + 230.f, B - 24.f);

// Repeatable filler that is not all one value: the bytes start 7, 138, 18 (2 * 131 + 7 = 269, less
// 251) and repeat every 251.
std::string installerBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

// A server offering kNew, signed by a key the controller trusts.
struct Release {
    tbxtest::LoopbackHttps https;
    tbxtest::TestKey key = tbxtest::TestKey::make(true, 41);
    std::string installer = installerBytes(300000);
    std::string manifest;
    std::string installerPath = "/downloads/" + tbx::upd::installerName(tbx::upd::Platform::linux, kNew);

    // May be called again to undo a case that replaced the manifest. Hash and length are taken
    // from the installer at this moment, so a change to `installer` needs a new publish before a
    // download can match.
    void publish() {
        const nlohmann::json entry = {{"file", tbx::upd::installerName(tbx::upd::Platform::linux, kNew)},
                                      {"sha256", tbx::Sha256::hex(installer.data(), installer.size())},
                                      {"bytes", installer.size()}};
        // The dumped text is kept in `manifest` because the signature covers these exact bytes;
        // serving a second dump with other spacing would not match it.
        manifest = nlohmann::json{{"product", "tambrix"}, {"version", kNew}, {"notes", "Tighter swing."},
                                  {"linux", entry}}
                       .dump(2);
        https.put(tbxupd::kManifestPath, manifest);
        https.put(tbxupd::kSignaturePath, tbxtest::signArmoured(key, manifest));
        https.put(installerPath, installer);
    }
};

// A user's window whose controller downloads from the release into a folder
// of the test's and shows folders through a stand-in that writes them down.
struct Window {
    // Declared first, so the folder outlives the controller and the driver, and `tmp` and
    // `shownLog` can be built from its path.
    tbxtest::TempDir dir;
    fs::path tmp = dir.path / "tmp";
    fs::path shownLog = dir.path / "shown.txt";
    std::unique_ptr<tbx::Tambrix> core;
    TestDriver driver;
    tbxui::Root* root = nullptr;

    // Without a release there is no server and no key, which suits the tests that set the offer
    // and the stages by hand. The catalog and the loop come before the interface, so the first
    // frame already has a library to show.
    explicit Window(const Release* release = nullptr) {
        fs::create_directories(tmp);
        const fs::path opener = dir.path / "show-folder";
        // The script writes each argument on a line of its own and replaces the log on each run.
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it can be run.
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << shownLog.string() << "'\n";
        // A newly written file has no execute permission, and the controller could not start the
        // script without it.
        fs::permissions(opener, fs::perms::owner_all);
        tbx::ControllerSetup s;
        s.start = false;
        s.prefsPath = (dir.path / "prefs.json").string();
        s.updateServer = release != nullptr ? release->https.server() : tbxupd::Server{};
        s.updateKeyLine = release != nullptr ? release->key.line("release") : "";
        s.updateTempRoot = tmp.string();
        s.revealProgram = opener.string();
        core = std::make_unique<tbx::Tambrix>(iplug::InstanceInfo{}, s);
        // With a library present and this false, the guided tour would start and leave only its
        // own two buttons answering, which breaks the checks that the screen answers again after
        // the notice.
        core->tipsSeen = true;
        core->seedSource = [n = uint64_t{0x1234}]() mutable {  // the same loop every run
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
        core->SetCatalog(tbxtest::fullCatalog(tbxtest::rules3()));
        core->Build("tech_house", 0.f);
        tbx::TambrixUI::Build(*core, &driver.Graphics());
        root = static_cast<tbx::TambrixUI*>(core->ui)->root;
        root->productPage = kPage;
        // The callback holds `this`, so a Window must stay where it was built; its destructor and
        // the unique_ptr rule out copies and moves.
        driver.SetIdle([this] { root->Tick(); });
        driver.Render();
    }
    // Runs before the members are destroyed, so the controller lets go of the interface while the
    // driver and its graphics still exist.
    ~Window() { core->OnUIClose(); }
    tbx::Tambrix& t() { return *core; }

    // Puts the result of an update check straight into the controller, then draws, because the hit
    // regions belong to the last frame.
    void offer(const std::string& notes = "Tighter swing.") {
        t().SetUpdateResult(kNew, notes);
        driver.Render();
    }
    // In the order the buttons were added while drawing; the vector comparisons in the tests
    // depend on that order too.
    std::vector<IRECT> regions() const {
        std::vector<IRECT> out;
        for (const tbxui::Hit& h : root->hits) out.push_back(h.rect);
        return out;
    }
    void click(const IRECT& r) {
        driver.Click(r.MW(), r.MH());
        driver.Render();
    }
    // Frames and housekeeping until `done` holds or 60 s pass; every frame
    // is drawn while the install works, as in the program.
    bool runUntil(const std::function<bool()>& done) {
        // The steady clock keeps the limit right if the system time is changed meanwhile.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            t().Housekeeping();
            driver.Tick();
            driver.Render();
            // Asked after drawing, so `done` may look at the regions of the current stage and even
            // click. It is asked at least once.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Stage 3 is the installer shown, 4 a failure or a cancel. The busy flag is needed as well, so
    // that no check runs while the work is still finishing.
    bool ended() { return t().installStage >= 3 && !t().installBusy.load(); }
};

TEST(UpdateNotice, TheOfferAndItsButtons) {
    struct Case {
        const char* what;
        IRECT button;
        bool dismissed, skipped, pageOpened;
    };
    const Case cases[] = {
        {"Later", kLater, true, false, false},
        {"Skip this version", kSkip, true, true, false},
        {"Page", kPageButton, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new window for each case, since dismissing or skipping in one would hide the notice in
        // the next.
        Window w;
        w.offer();
        EXPECT_EQ(w.regions(), (std::vector<IRECT>{kUpdateNow, kLater, kSkip, kPageButton}));
        // Nothing under the notice answers.
        w.click(IRECT(100.f, 100.f, 102.f, 102.f));
        EXPECT_FALSE(w.t().noticeDismissed);
        w.click(c.button);
        EXPECT_EQ(w.t().noticeDismissed, c.dismissed);
        EXPECT_EQ(w.t().skipVersion, c.skipped ? kNew : "");
        const auto urls = w.driver.Platform().CallsOf(Call::Kind::OpenURL);
        EXPECT_EQ(urls.size(), c.pageOpened ? 1u : 0u);
        if (c.pageOpened) {
            EXPECT_EQ(urls.front().text, kPage);
            // Opening the page leaves the same four buttons, unlike the button shown after a
            // failure, which also closes the notice.
            EXPECT_EQ(w.regions().size(), 4u) << "the notice stays";
        } else {
            EXPECT_GT(w.regions().size(), 4u) << "the screen answers again";
        }
    }
    // A skipped version stays away in the next run.
    Window w;
    // Nothing is clicked in this window, so the remembered version alone keeps the notice away.
    w.t().skipVersion = kNew;
    w.offer();
    EXPECT_GT(w.regions().size(), 4u);
}

TEST(UpdateNotice, ABuildWithoutAPageOffersNone) {
    Window w;
    w.root->productPage.clear();
    w.offer();
    EXPECT_EQ(w.regions(), (std::vector<IRECT>{kUpdateNow, kLater, kSkip}));
    // No install runs here; the stage is set by hand to reach the failed state, where a missing
    // page leaves Close as the only button.
    w.t().installStage = 4;
    w.t().installStatus = "Update cancelled.";
    w.driver.Render();
    EXPECT_EQ(w.regions(), (std::vector<IRECT>{kRight}));
}

TEST(UpdateNotice, UpdateNowRunsTheStagesToTheFolderShown) {
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    r.publish();
    r.https.behave(r.installerPath, {{"slow", 200000}});  // long enough to see it under way
    // Declared after the release and so destroyed before it: the server outlasts the controller
    // downloading from it.
    Window w(&r);
    w.offer();
    w.click(kUpdateNow);
    EXPECT_EQ(w.t().installStage, 1);
    EXPECT_EQ(w.regions(), (std::vector<IRECT>{kRight})) << "Cancel alone";
    // Later frames pass through the download to the installer shown.
    bool sawDownload = false;
    ASSERT_TRUE(w.runUntil([&] {
        // Stage 2 is sampled once a turn and remembered, as it has passed by the time the wait
        // ends.
        sawDownload = sawDownload || w.t().installStage == 2;
        // The end of the install does not prove that the script has run, so its log is waited for
        // too.
        return w.ended() && fs::exists(w.shownLog);
    })) << w.t().installStatus;
    EXPECT_TRUE(sawDownload);
    EXPECT_EQ(w.t().installStage, 3) << w.t().installStatus;
    EXPECT_EQ(w.regions(), (std::vector<IRECT>{kRight})) << "Close alone";
    // One line means one argument: the folder holding the installer, not the installer itself.
    EXPECT_EQ(tbxtest::fileText(w.shownLog.string()), fs::path(w.t().InstallerPath()).parent_path().string() + "\n");
    w.click(kRight);
    EXPECT_TRUE(w.t().noticeDismissed);
    EXPECT_GT(w.regions().size(), 1u);
}

TEST(UpdateNotice, EveryFailureEndsInItsSentenceWithTheWindowAnswering) {
    struct Case {
        const char* what;
        std::function<void(Release&)> arrange;
        std::string sentence;
        bool cancel = false;
    };
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    // Built from the running server's host, so the whole sentence can be compared.
    const std::string unreachable = "Could not reach " + r.https.server().host +
                                    ". Check the connection, or get the update from the page.";
    const Case cases[] = {
        {"a stalling server", [](Release& x) { x.https.behave(tbxupd::kSignaturePath, {{"silent", true}}); },
         unreachable},
        {"a redirect to another host",
         [](Release& x) {
             // The target is still on this machine, so following the redirect by mistake would
             // reach nothing outside.
             x.https.behave(tbxupd::kManifestPath, {{"redirect", "https://127.0.0.1:{port}/downloads/tambrix.json"}});
         },
         unreachable},
        {"a tampered manifest",
         [](Release& x) {
             std::string m = x.manifest;
             // Both words have seven characters and the JSON stays valid, so only the signature,
             // still that of the original text, can object.
             m.replace(m.find("Tighter"), 7, "Looser!");
             x.https.put(tbxupd::kManifestPath, m);
         },
         "This update can't be installed automatically (manifest signature: signature does not match). Get it "
         "from the page."},
        {"Cancel during the download", [](Release& x) { x.https.behave(x.installerPath, {{"slow", 40000}}); },
         "Update cancelled.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server is shared by the cases, so the order matters: old behaviours go, publishing
        // restores the manifest a case may have altered, and only then is the new fault arranged.
        // Publishing last would overwrite the tampered manifest.
        r.https.clearBehaviours();
        r.publish();
        c.arrange(r);
        Window w(&r);
        w.offer();
        w.click(kUpdateNow);
        bool cancelled = false;
        ASSERT_TRUE(w.runUntil([&] {
            // Waits for the first bytes, so the cancel interrupts a real transfer, and clicks once
            // only: the same place later holds Close, which would dismiss the notice before its
            // sentence is checked.
            if (c.cancel && !cancelled && w.t().installStage == 2 && w.t().bytesDone.load() > 0) {
                EXPECT_EQ(w.regions(), (std::vector<IRECT>{kRight}));
                w.click(kRight);  // Cancel
                cancelled = true;
            }
            return w.ended();
        }));
        EXPECT_EQ(w.t().installStage, 4);
        EXPECT_EQ(w.t().installStatus, c.sentence);
        // No folder may open after a failure or a cancel.
        EXPECT_FALSE(fs::exists(w.shownLog));
        // "Get it on" and the host of the page, and Close.
        EXPECT_EQ(w.regions(), (std::vector<IRECT>{kGetIt, kRight}));
        w.click(kGetIt);
        EXPECT_EQ(w.driver.Platform().CallsOf(Call::Kind::OpenURL).size(), 1u);
        EXPECT_TRUE(w.t().noticeDismissed);
        EXPECT_GT(w.regions().size(), 2u);
    }
}

TEST(UpdateNotice, SentencesBreakAfterABlankIntoTwoLines) {
    Window w;
    const IGraphics& g = w.driver.Graphics();
    const auto width = [&](const std::string& s) {
        // Measures in the notice's own size against 444, the box's 500 less a margin of 28 on each
        // side.
        return g.MeasureText(tbxui::textStyle(tbxui::kFont400, 12.f, tbxui::kInk), s);
    };
    const std::string shortText = "Update cancelled.";
    EXPECT_EQ(tbxui::Root::noticeLines(g, shortText), std::make_pair(shortText, std::string()));

    const std::string longText =
        "The update is downloaded and checked, but its folder did not open: no file manager. The installer is "
        "/tmp/TAMBRIX update-abcdef/a/very/long/path/that/goes/on/and/on/Tambrix-0.9.12-linux-amd64.deb.";
    const auto [first, second] = tbxui::Root::noticeLines(g, longText);
    EXPECT_LE(width(first), 444.f);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.back(), ' ') << "cut just after a blank";
    // The first line is an unchanged start of the text, with its closing blank kept, so the second
    // can go on from there.
    EXPECT_EQ(longText.compare(0, first.size(), first), 0);
    EXPECT_LE(width(second), 444.f);
    // The rest is too long for one line as well, so it is shortened and ends in dots.
    EXPECT_EQ(second.substr(second.size() - 3), "...");
    // The longest first line: one more word would not fit.
    const size_t nextBlank = longText.find(' ', first.size());
    // The search began after the first line's own blank, so this piece is that line plus the next
    // word and its blank.
    EXPECT_GT(width(longText.substr(0, nextBlank + 1)), 444.f);

    const std::string oneWord(120, 'x');
    // With no blank there is nowhere to break, so the word comes back whole and without dots.
    EXPECT_EQ(tbxui::Root::noticeLines(g, oneWord), std::make_pair(oneWord, std::string()));
}

TEST(UpdateNotice, Pictures) {
    Window w;
    w.offer("Tighter swing, a new tape genre and faster loading of large sample folders on slow disks.");
    // Parks the pointer in the corner, away from the notice, so that it cannot affect how a button
    // is drawn.
    w.driver.MoveTo(1270.f, 750.f);
    EXPECT_TRUE(tbxtest::matchesGolden(w.driver.Render(), "update_notice_offer_scale1"));
    w.t().installStage = 2;
    w.t().installStatus = "Downloading ...";
    w.t().bytesTotal.store(1000);
    // 375 of 1000 bytes gives the picture a fixed progress of 37.5 percent.
    w.t().bytesDone.store(375);
    EXPECT_TRUE(tbxtest::matchesGolden(w.driver.Render(), "update_notice_download_scale1"));
    w.t().installStage = 0;  // the download was only staged here
}

}  // namespace
