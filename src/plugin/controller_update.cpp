// The update check and the update install: two workers, their result slots,
// and what the main thread does with them.

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "plugin/controller.h"
#include "plugin/folders.h"
#include "update/manifest.h"
#include "update/signature.h"
#include "update/transport.h"
#include "update/version.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

constexpr double kCheckIntervalSec = 43200.0;  // 12 hours

double secondsSince1970() {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// The sentence the user sees when the manifest was refused.
std::string refusedSentence(const std::string& reason) {
    if (reason == "no newer version") return "You already have the newest TAMBRIX.";
    return "This update can't be installed automatically (" + reason + "). Get it from the page.";
}

}  // namespace

bool Tambrix::FileIdentity::read(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    dev = static_cast<uint64_t>(st.st_dev);
    ino = static_cast<uint64_t>(st.st_ino);
    size = static_cast<uint64_t>(st.st_size);
    mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

void Tambrix::SetUpdateResult(const std::string& latestVersion, const std::string& notes) {
    const std::string version = tbxupd::cleanVersion(latestVersion);
    if (!version.empty() && tbxupd::compareVersions(version, kVersion) > 0) {
        latest = version;
        latestNotes = tbxupd::cleanNotes(notes);
        if (!skipVersion.empty() && tbxupd::compareVersions(skipVersion, latest) == 0) noticeDismissed = true;
    } else {
        // A stored offer the running version has caught up with is forgotten.
        latest.clear();
        latestNotes.clear();
    }
}

void Tambrix::DismissUpdate(bool skip) {
    noticeDismissed = true;
    if (skip && !latest.empty()) {
        skipVersion = latest;
        SavePrefs();
    }
}

// ---------------------------------------------------------------------------
// The check

void Tambrix::StartUpdateCheck() {
    if (!updates || checkBusy_.load() || checkDone_.load()) return;
    // A build that names no server never reaches out.
    if (updateServer.host.empty()) return;
    const double now = secondsSince1970();
    if (lastCheck > 0 && lastCheck <= now && now - lastCheck < kCheckIntervalSec) return;
    if (checkThread_.joinable()) checkThread_.join();
    checkBusy_.store(true);
    checkThread_ = std::thread([this, server = updateServer] {
        std::string manifest, version, notes;
        const bool ok = tbxupd::fetchManifest(server, manifest) && tbxupd::parseManifest(manifest, version, notes);
        checkOk_ = ok;
        checkedVersion_ = ok ? version : std::string();
        checkedNotes_ = ok ? notes : std::string();
        checkDone_.store(true);
        checkBusy_.store(false);
    });
}

void Tambrix::adoptUpdateCheck() {
    if (!checkDone_.load() || !checkThread_.joinable()) return;
    checkThread_.join();
    // A failed check stores nothing, so the next run tries again; checkDone_
    // stays up, so this run does not.
    if (!checkOk_) return;
    lastCheck = secondsSince1970();
    SetUpdateResult(checkedVersion_, checkedNotes_);
    SavePrefs();
}

// ---------------------------------------------------------------------------
// The install

bool Tambrix::StartUpdateInstall() {
    // The hand-over of the previous install belongs to that install.
    if (installBusy.load() || reveal_.pending()) return true;
    if (installThread_.joinable()) installThread_.join();
    installCancel.store(false);
    bytesDone.store(0);
    bytesTotal.store(0);
    installStage = 1;
    installStatus = "Checking the update ...";
    // The key is settled here, so that a build without one says so before
    // anything reaches out.
    tbx::upd::PubKey key;
    const bool haveKey = updateKeyLine.empty()
                             ? tbx::upd::trustedKey(key)
                             : tbx::upd::parsePubKey(updateKeyLine, key) && key.type == tbx::upd::kSkEd25519Type;
    installBusy.store(true);
    if (!haveKey) {
        installThread_ = std::thread([this] {
            installOk_ = false;
            installError_ = refusedSentence("no update key in this build");
            installBusy.store(false);
        });
        return false;
    }
    std::string oldFolder = downloadFolder_;
    downloadFolder_.clear();
    installThread_ = std::thread(&Tambrix::installWorker, this, highestSigned, std::move(oldFolder), std::move(key));
    return false;
}

void Tambrix::installWorker(std::string highest, std::string oldFolder, tbx::upd::PubKey key) {
    installOk_ = false;
    installError_.clear();
    installerPath_.clear();
    installVersion_.clear();
    installFolder_.clear();
    installerIdentity_ = {};
    const auto finish = [this](std::string error) {
        installError_ = std::move(error);
        installBusy.store(false);
    };

    if (updateServer.host.empty()) return finish("This build names no update server. Get the update from the page.");
    std::string manifest, signature;
    if (!tbxupd::fetchPath(updateServer, tbxupd::kManifestPath, manifest, tbxupd::kManifestLimit) ||
        !tbxupd::fetchPath(updateServer, tbxupd::kSignaturePath, signature, tbxupd::kSignatureLimit)) {
        return finish("Could not reach " + updateServer.host +
                      ". Check the connection, or get the update from the page.");
    }
    tbx::upd::Offer offer;
    std::string reason;
    if (!tbx::upd::checkManifest(manifest, signature, tbx::upd::kThisPlatform, kVersion, highest, offer, reason,
                                 key)) {
        return finish(refusedSentence(reason));
    }
    installVersion_ = offer.version;
    bytesTotal.store(offer.bytes);

    // A folder of our own, readable by nobody else, made fresh for every
    // install: nobody can put a file there or swap the folder, and nothing
    // left by an earlier attempt can reach the user. The previous one goes.
    if (!oldFolder.empty()) {
        std::error_code ec;
        fs::remove_all(oldFolder, ec);
    }
    const fs::path root = updateTempRoot.empty() ? tempDir() : fs::path(updateTempRoot);
    std::string pattern = (root / "TAMBRIX update-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return finish("Could not prepare a folder for the download.");
    installFolder_ = pattern;

    const fs::path final = fs::path(installFolder_) / offer.file;
    const std::string part = final.string() + ".part";
    if (!tbxupd::downloadFile(updateServer, tbx::upd::downloadPath(offer), part, offer.bytes, bytesDone,
                              installCancel, reason)) {
        return finish(reason == "cancelled" ? "Update cancelled." : "The download failed: " + reason + ".");
    }
    if (!tbx::upd::fileMatches(part, offer, reason)) {
        std::error_code ec;
        fs::remove(part, ec);
        return finish("The downloaded file did not match the signed release (" + reason + "). Nothing was opened.");
    }
    std::error_code ec;
    fs::rename(part, final, ec);
    if (ec || !tbx::upd::fileMatches(final.string(), offer, reason)) {
        return finish("The downloaded file changed on disk. Nothing was opened.");
    }
    FileIdentity id;
    if (!id.read(final.string())) {
        return finish("The downloaded file changed on disk. Nothing was opened.");
    }
    installerIdentity_ = id;
    installerPath_ = final.string();
    installOk_ = true;
    finish({});
}

void Tambrix::UpdateInstallHousekeeping() {
    // A hand-over in progress: the file manager was asked to show the folder.
    std::string why;
    switch (reveal_.poll(why)) {
        case tbxupd::InstallerReveal::State::shown:
            installStage = 3;
            installStatus = "The checked installer is shown in its folder. Close your DAW, install it, "
                            "then open the DAW again.";
            break;
        case tbxupd::InstallerReveal::State::failed:
            installStage = 4;
            installStatus = "The update is downloaded and checked, but its folder did not open: " + why +
                            ". The installer is " + revealedPath_ + ".";
            break;
        case tbxupd::InstallerReveal::State::idle:
        case tbxupd::InstallerReveal::State::running:
            break;
    }

    if (installBusy.load()) {
        if (installStage == 1 && bytesTotal.load() != 0) {
            installStage = 2;
            installStatus = "Downloading ...";
        }
        return;
    }
    if (!installThread_.joinable()) return;
    installThread_.join();
    if (!installFolder_.empty()) downloadFolder_ = installFolder_;
    if (!installOk_) {
        installStage = 4;
        installStatus = installError_;
        return;
    }
    // Saved before the hand-over, also when the folder then fails to open:
    // a lower version can no longer be offered as an update.
    if (highestSigned.empty() || tbxupd::compareVersions(installVersion_, highestSigned) > 0) {
        highestSigned = installVersion_;
        SavePrefs();
    }
    // The worker checked this very file; make sure it is still that file.
    FileIdentity now;
    if (!now.read(installerPath_) || !(now == installerIdentity_)) {
        installStage = 4;
        installStatus = "The downloaded file changed on disk. Nothing was opened.";
        return;
    }
    revealedPath_ = installerPath_;
    if (!reveal_.start(revealProgram, revealedPath_, why)) {
        installStage = 4;
        installStatus = "The update is downloaded and checked, but its folder did not open: " + why +
                        ". The installer is " + installerPath_ + ".";
        return;
    }
    installStatus = "Showing the installer ...";
}

}  // namespace tbx
