// The update install end to end, on loopback only: a real HTTPS server with a
// test CA, a security-key signature made here, the controller's install job
// with its sentences, the private download folder and the hand-over to the
// file manager (a stand-in that records what it was given).

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "../common/files.h"
#include "../common/loopback_https.h"
#include "../common/shell.h"
#include "../common/sshsig_signer.h"
#include "../common/temp_dir.h"
#include "plugin/controller.h"
#include "plugin/prefs.h"
#include "library/sha2.h"
#include "update/manifest.h"

namespace {

namespace fs = std::filesystem;
using tbx::Tambrix;

// The version these tests offer unless they name another. It is above the running 0.9.10 and below
// the 0.9.13 that one case sets as already seen, so the same release can be accepted or refused as
// too old.
const char kNewVersion[] = "0.9.12";

// Repeatable filler that is not constant: the bytes start 7, 138, 18 and the pattern comes round
// again after 251 bytes. No random source is involved, so size and hash are the same on each run.
std::string installerBytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
    return s;
}

// Hash and size are computed from the bytes passed in, so a manifest agrees with its installer
// until a case changes one of them afterwards. The returned text is what gets signed, byte for
// byte; dumping it again with another indent would break the signature.
std::string manifestFor(const std::string& version, const std::string& installer,
                        const std::string& product = "tambrix") {
    nlohmann::json entry = {{"file", tbx::upd::installerName(tbx::upd::Platform::linux, version)},
                            {"sha256", tbx::Sha256::hex(installer.data(), installer.size())},
                            {"bytes", installer.size()}};
    nlohmann::json m = {{"product", product}, {"version", version}, {"notes", "Tighter swing."}, {"linux", entry}};
    return m.dump(2);
}

// A server offering `version`, signed by `key`, with the installer in place.
struct Release {
    tbxtest::LoopbackHttps https;
    // The seed 41 sets this key apart from the one made with 42, which plays the foreign signer
    // below.
    tbxtest::TestKey key = tbxtest::TestKey::make(true, 41);
    std::string installer = installerBytes(300000);
    std::string manifest;

    // The manifest must be built before it is signed, because the signature covers its exact text.
    // The text stays in the member so that a case can alter a copy and serve it beside the old
    // signature. Calling this again puts the three paths back to a consistent release.
    void publish(const std::string& version = kNewVersion, const tbxtest::SignOptions& sign = {}) {
        manifest = manifestFor(version, installer);
        https.put(tbxupd::kManifestPath, manifest);
        https.put(tbxupd::kSignaturePath, tbxtest::signArmoured(key, manifest, sign));
        https.put("/downloads/" + tbx::upd::installerName(tbx::upd::Platform::linux, version), installer);
    }
    std::string installerPath(const std::string& version = kNewVersion) const {
        return "/downloads/" + tbx::upd::installerName(tbx::upd::Platform::linux, version);
    }
};

// Where the controller downloads, its preferences, and a file manager
// stand-in that writes the folder it was asked to show.
struct Desk {
    // Must stay the first member: the paths below are initialised from it, and members are
    // initialised in the order they are declared.
    tbxtest::TempDir dir;
    fs::path tmp = dir.path / "tmp";
    fs::path prefs = dir.path / "prefs.json";
    fs::path shownLog = dir.path / "shown.txt";
    fs::path opener = dir.path / "show-folder";

    // The script writes each argument it receives on a line of its own, so the log shows both how
    // many there were and what they said. The stream is a temporary that closes at the end of its
    // statement, so the script is complete before it is made executable and run.
    Desk() {
        fs::create_directories(tmp);
        std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << shownLog.string() << "'\n";
        fs::permissions(opener, fs::perms::owner_all);
    }

    // Points a controller at this desk's folders and at the given server and key. It returns a
    // fresh value, so a test can change a single field, such as the key line or the reveal
    // program, before building its controller.
    tbx::ControllerSetup setup(const Release& r) const {
        tbx::ControllerSetup s;
        s.start = false;
        s.prefsPath = prefs.string();
        s.updateServer = r.https.server();
        s.updateKeyLine = r.key.line("release");
        s.updateTempRoot = tmp.string();
        s.revealProgram = opener.string();
        return s;
    }
};

// Runs one install to its end (stage 3 or 4), raising cancel once the
// download is under way when asked to.
void install(Tambrix& t, bool cancelDuringDownload = false) {
    // The result is false for installs that succeed and for those that are refused alike; the
    // outcome is read from installStage and installStatus instead.
    EXPECT_FALSE(t.StartUpdateInstall());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        // The install only gets on while this is called, so the loop stands in for the host's
        // regular calls.
        t.Housekeeping();
        // Waiting for stage 2 and a first counted byte makes sure the cancel lands inside the
        // download and not before it. Raising it again on later rounds changes nothing.
        if (cancelDuringDownload && t.installStage == 2 && t.bytesDone.load() > 0) t.installCancel.store(true);
        // Both conditions are needed: the stage gives the result, and the cleared busy flag says
        // the job is over, so the caller may read the status or start another install.
        if (t.installStage >= 3 && !t.installBusy.load()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // This failure does not stop the test; the caller's own stage check runs next and fails as
    // well.
    ADD_FAILURE() << "the install did not end; status: " << t.installStatus;
}

// The fixed sentence around a refusal, so the cases below spell out just the reason in brackets.
std::string refused(const std::string& reason) {
    return "This update can't be installed automatically (" + reason + "). Get it from the page.";
}

TEST(UpdateInstall, AGoodUpdateIsDownloadedIntoAPrivateFolderCheckedAndShown) {
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    r.publish();
    Desk desk;
    // Declared after the release and the desk, so it is destroyed before them, while the server
    // and the folders still exist.
    Tambrix t(desk.setup(r));
    install(t);

    // Stops here on failure, since the checks below need a real installer path.
    ASSERT_EQ(t.installStage, 3) << t.installStatus;
    EXPECT_EQ(t.installStatus,
              "The checked installer is shown in its folder. Close your DAW, install it, then open the DAW again.");
    EXPECT_EQ(t.bytesTotal.load(), r.installer.size());
    EXPECT_EQ(t.bytesDone.load(), r.installer.size());

    const fs::path file = t.InstallerPath();
    // Written out in full instead of built with installerName, so a change to the naming shows up
    // here.
    EXPECT_EQ(file.filename(), "Tambrix-0.9.12-linux-amd64.deb");
    EXPECT_EQ(tbxtest::fileText(file.string()), r.installer);
    // Its folder is new, ours and closed to everyone else, inside the
    // temporary folder; nothing else was left there.
    struct stat st {};
    // lstat does not follow links, so a symbolic link to a folder would fail the S_ISDIR check.
    ASSERT_EQ(lstat(file.parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, getuid());
    EXPECT_EQ(file.parent_path().parent_path(), desk.tmp);
    EXPECT_EQ(file.parent_path().filename().string().rfind("TAMBRIX update-", 0), 0u);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++entries;
    EXPECT_EQ(entries, 1u);
    // The file manager was given the folder, one argument, not the file.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tbxtest::fileText(desk.shownLog.string()), file.parent_path().string() + "\n");
    // The version is remembered as signed before anything was shown.
    EXPECT_EQ(t.highestSigned, kNewVersion);
    // Read back from the file, which shows the version was saved and not just held in memory.
    EXPECT_EQ(tbx::readPrefs(desk.prefs, 0).highestSigned, kNewVersion);

    // The same release again (equal to the highest signed one, so it
    // passes) goes into a new folder, and the first one is gone.
    const fs::path first = file.parent_path();
    fs::remove(desk.shownLog);
    install(t);
    ASSERT_EQ(t.installStage, 3) << t.installStatus;
    EXPECT_NE(fs::path(t.InstallerPath()).parent_path(), first);
    EXPECT_FALSE(fs::exists(first));
}

// Each case begins with a good release and spoils one thing, so the sentence it ends with can be
// put down to that one change.
TEST(UpdateInstall, EveryFailureEndsInItsSentenceAndNothingIsShown) {
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    const std::string host = r.https.server().host;
    // Shared by the 404, the redirect, the oversized manifest and the silent server: the user is
    // told the same in all four.
    const std::string unreachable =
        "Could not reach " + host + ". Check the connection, or get the update from the page.";

    struct Case {
        const char* what;
        // Runs after the release is published and the controller exists, so it can change what is
        // served or what the controller remembers.
        std::function<void(Release&, Tambrix&)> arrange;
        std::string sentence;
        bool cancel = false;
    };
    const std::string other = r.https.otherHost();
    const Case cases[] = {
        {"manifest 404", [](Release& x, Tambrix&) { x.https.behave(tbxupd::kManifestPath, {{"status", 404}}); },
         unreachable},
        {"manifest redirected to another host",
         [](Release& x, Tambrix&) {
             x.https.behave(tbxupd::kManifestPath,
                            {{"redirect", "https://127.0.0.1:{port}/downloads/tambrix.json"}});
         },
         unreachable},
        {"manifest one byte over its limit",
         [](Release& x, Tambrix&) {
             // Spaces go in before the closing brace, where JSON allows them, so the text still
             // parses and only its length is wrong. The count added is the limit plus one less the
             // present size, which brings the total to exactly one byte too many.
             std::string big = x.manifest;
             big.insert(big.size() - 1, std::string(tbxupd::kManifestLimit + 1 - big.size(), ' '));
             x.https.put(tbxupd::kManifestPath, big);
         },
         unreachable},
        {"silent server", [](Release& x, Tambrix&) { x.https.behave(tbxupd::kSignaturePath, {{"silent", true}}); },
         unreachable},
        {"cancel during the download",
         [](Release& x, Tambrix&) { x.https.behave(x.installerPath(), {{"slow", 40000}}); }, "Update cancelled.",
         true},
        {"installer one byte different",
         [](Release& x, Tambrix&) {
             // Flipping one bit in the middle keeps the size at 300000 bytes, so the size check
             // passes and only the hash can tell.
             std::string bad = x.installer;
             bad[bad.size() / 2] ^= 1;
             x.https.put(x.installerPath(), bad);
         },
         "The downloaded file did not match the signed release (download checksum does not match the signed "
         "one). Nothing was opened."},
        {"installer larger than its signed size",
         [](Release& x, Tambrix&) { x.https.behave(x.installerPath(), {{"extra", 1}}); },
         "The download failed: the file is larger than the signed size."},
        {"manifest older than the highest signed version",
         [](Release&, Tambrix& t) { t.highestSigned = "0.9.13"; }, refused("older than a version already offered")},
        {"tampered signature",
         [](Release& x, Tambrix&) {
             // Both words have seven characters, so the manifest keeps its length and stays valid
             // JSON; only the signature can notice.
             std::string m = x.manifest;
             m.replace(m.find("Tighter"), 7, "Looser!");
             x.https.put(tbxupd::kManifestPath, m);
         },
         refused("manifest signature: signature does not match")},
        {"signed by another key",
         [](Release& x, Tambrix&) {
             // The signature itself is good for this manifest. What is wrong is the signer, whose
             // key is not the one in the controller's setup.
             x.https.put(tbxupd::kSignaturePath,
                         tbxtest::signArmoured(tbxtest::TestKey::make(true, 42), x.manifest));
         },
         refused("manifest signature: signed by another key")},
        {"signed without touching the key",
         [](Release& x, Tambrix&) {
             // Right key and right text, but the flags no longer say that the key was touched.
             tbxtest::SignOptions o;
             o.flags = 0;
             x.https.put(tbxupd::kSignaturePath, tbxtest::signArmoured(x.key, x.manifest, o));
         },
         refused("manifest signature: signed without touching the key")},
        {"not newer than the running version", [](Release& x, Tambrix&) { x.publish(tbx::kVersion); },
         "You already have the newest TAMBRIX."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clearing the behaviours and publishing again undoes what the previous case did to the
        // shared server.
        r.https.clearBehaviours();
        r.publish();
        Desk desk;
        Tambrix t(desk.setup(r));
        c.arrange(r, t);
        // Taken after arrange, because one case sets this value itself and that must not count as
        // a change.
        const std::string highestBefore = t.highestSigned;
        // The server's list keeps growing from case to case, so only entries from this index on
        // belong to this install.
        const size_t requestsBefore = r.https.requests().size();
        install(t, c.cancel);
        EXPECT_EQ(t.installStage, 4);
        EXPECT_EQ(t.installStatus, c.sentence);
        EXPECT_FALSE(fs::exists(desk.shownLog)) << "something was shown";
        EXPECT_EQ(t.InstallerPath(), "");
        // Nothing but our own folder, and no installer or partial file in it.
        for (const auto& e : fs::recursive_directory_iterator(desk.tmp))
            EXPECT_TRUE(e.is_directory()) << e.path();
        // The other host is never asked for anything.
        const std::vector<std::string> requests = r.https.requests();
        for (size_t i = requestsBefore; i < requests.size(); ++i)
            EXPECT_EQ(requests[i].rfind(other, 0), std::string::npos) << requests[i];
        // This also covers cases with a good signature whose download then fails: a version is not
        // remembered on the strength of its manifest alone.
        EXPECT_EQ(t.highestSigned, highestBefore);
    }
}

TEST(UpdateInstall, ABuildWithoutAKeyRefusesWithoutReachingTheServer) {
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    // A complete, properly signed release is on offer, so the refusal can come only from the
    // missing key.
    r.publish();
    Desk desk;
    tbx::ControllerSetup s = desk.setup(r);
    s.updateKeyLine.clear();  // the build's key: none in a test build
    Tambrix t(s);
    install(t);
    EXPECT_EQ(t.installStage, 4);
    EXPECT_EQ(t.installStatus, refused("no update key in this build"));
    // No request at all, not even for the manifest: the key is looked at before the network is
    // used.
    EXPECT_TRUE(r.https.requests().empty());
}

TEST(UpdateInstall, AFileManagerThatFailsIsReportedAndTheVersionIsStillRemembered) {
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    r.publish();
    Desk desk;
    // Two ways to fail: a program that starts and reports failure, and one that cannot be started.
    for (const char* opener : {"/bin/false", "/nonexistent/show-folder"}) {
        SCOPED_TRACE(opener);
        tbx::ControllerSetup s = desk.setup(r);
        s.revealProgram = opener;
        Tambrix t(s);
        install(t);
        ASSERT_EQ(t.installStage, 4);
        const std::string prefix = "The update is downloaded and checked, but its folder did not open: ";
        // Only the beginning is compared, because the reason that follows differs between the two
        // programs.
        EXPECT_EQ(t.installStatus.rfind(prefix, 0), 0u) << t.installStatus;
        EXPECT_NE(t.installStatus.find("Tambrix-0.9.12-linux-amd64.deb."), std::string::npos) << t.installStatus;
        EXPECT_EQ(t.highestSigned, kNewVersion);
        // Both rounds share one desk. Without this the second controller could read the version
        // saved by the first, and its check would prove nothing.
        fs::remove(desk.prefs);
    }
}

TEST(UpdateCheck, ReadsTheManifestUnsignedAndRemembersTheOffer) {
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    r.publish("0.9.13");
    Desk desk;
    Tambrix t(desk.setup(r));
    t.StartUpdateCheck();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // If time runs out the loop just ends, and the expectations below fail on the missing offer.
    while (t.UpdateCheckPending() && std::chrono::steady_clock::now() < end) {
        t.Housekeeping();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(t.latest, "0.9.13");
    EXPECT_EQ(t.latestNotes, "Tighter swing.");
    EXPECT_GT(t.lastCheck, 0.0);
    const tbx::Prefs p = tbx::readPrefs(desk.prefs, 0);
    EXPECT_EQ(p.latest, "0.9.13");
    // Compared exactly: the time must come back from the preferences file as the same number.
    EXPECT_EQ(p.lastCheck, t.lastCheck);
}

TEST(UpdateTool, ChecksAndInstallsFromTheCommandLine) {
    Release r;
    ASSERT_TRUE(r.https.ok()) << r.https.error();
    r.publish();
    Desk desk;
    const tbxupd::Server server = r.https.server();
    const std::string where = " --server " + server.host + " --ca " + tbxtest::quoted(server.caFile);

    const tbxtest::Shell check = tbxtest::tbxtool("update check" + where, false);
    EXPECT_EQ(check.status, 0) << check.out;
    EXPECT_EQ(check.out, "running version: 0.9.10\nnewer version: 0.9.12\nnotes: Tighter swing.\n");

    // The key line contains spaces and the paths may too, so each is quoted for the shell.
    const std::string installCmd = "update install" + where + " --key " + tbxtest::quoted(r.key.line("release")) +
                                   " --tmp " + tbxtest::quoted(desk.tmp.string()) + " --open-with " +
                                   tbxtest::quoted(desk.opener.string());
    const tbxtest::Shell ok = tbxtest::tbxtool(installCmd, false);
    EXPECT_EQ(ok.status, 0) << ok.out;
    EXPECT_NE(ok.out.find("Checking the update ...\n"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("The checked installer is shown in its folder."), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("installer: " + desk.tmp.string() + "/TAMBRIX update-"), std::string::npos) << ok.out;

    // The same command and the same release, but 1.0 is above 0.9.12, so the offer now counts as
    // old and the exit status becomes 1.
    const tbxtest::Shell older = tbxtest::tbxtool(installCmd + " --highest-signed 1.0", false);
    EXPECT_EQ(older.status, 1) << older.out;
    EXPECT_NE(older.out.find(refused("older than a version already offered")), std::string::npos) << older.out;
}

}  // namespace
