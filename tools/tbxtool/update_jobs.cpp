// The controller's update jobs driven from the command line: the same
// workers, result slots and sentences as the program, with the server, key
// and folders given as options.

#include "update_jobs.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>

#include "ctl.h"
#include "plugin/controller.h"
#include "update/version.h"

namespace tbxtool {

// Runs an update check or an update install on a locally built controller and turns its state into
// printed lines and an exit code. Both commands fill a ControllerSetup from the options, build the
// controller from it, load the prefs if a path is set, and then start the job. The check waits for
// its result through ctl::settle, while the install runs its own loop that calls Housekeeping,
// prints status changes and passes on an interrupt.
const char kUpdateCheckUsage[] = "update check --server HOST[:PORT] [--ca FILE] [--prefs FILE]";
const char kUpdateInstallUsage[] =
    "update install --server HOST[:PORT] [--ca FILE] [--key LINE] [--highest-signed VERSION]\n"
    "               [--open-with PROGRAM] [--tmp DIR] [--prefs FILE]";

namespace {

// The signal handler does no more than set this flag; the install loop polls it and asks the
// worker to cancel from ordinary code.
std::atomic<bool> interrupted{false};

extern "C" void onInterrupt(int) { interrupted.store(true); }

// The options both jobs share; false on a usage error.
bool takeSetup(Args& args, tbx::ControllerSetup& setup) {
    setup.start = false;
    std::string value;
    if (!takeOption(args, "--server", value) || value.empty()) return false;
    setup.updateServer.host = value;
    // Emptied first so that a default in ControllerSetup cannot stand in for a missing --ca.
    setup.updateServer.caFile.clear();
    if (takeOption(args, "--ca", value)) setup.updateServer.caFile = value;
    if (takeOption(args, "--prefs", value)) setup.prefsPath = value;
    return true;
}

}  // namespace

int updateCheck(Args args) {
    tbx::ControllerSetup setup;
    if (!takeSetup(args, setup) || !args.empty()) return usageError(kUpdateCheckUsage);
    tbx::Tambrix c(setup);
    if (!setup.prefsPath.empty()) c.LoadPrefs();
    // Read after LoadPrefs, so that a time taken from the prefs is part of the baseline. An
    // unchanged value after the wait means that the check brought no result.
    const double before = c.lastCheck;
    std::printf("running version: %s\n", tbx::kVersion);
    c.StartUpdateCheck();
    if (!c.UpdateCheckStarted()) {
        std::printf("no check: %s\n", !c.updates ? "update checks are off"
                                                 : "the last check is less than 12 hours old");
        return kOk;
    }
    // The check is adopted by housekeeping once its worker is joined.
    // A check ends within its fetch limit of 8 s, so this never waits long.
    ctl::settle(c, [](const tbx::Tambrix& p) { return !p.UpdateCheckPending(); }, 60.0);
    if (c.lastCheck == before) {
        std::printf("the check failed: no manifest from %s (nothing is stored; the next start checks again)\n",
                    shown(setup.updateServer.host).c_str());
        return kRefused;
    }
    if (c.latest.empty()) {
        std::printf("no newer version\n");
    } else {
        std::printf("newer version: %s\n", c.latest.c_str());
        if (!c.latestNotes.empty()) std::printf("notes: %s\n", c.latestNotes.c_str());
    }
    return kOk;
}

int updateInstall(Args args) {
    tbx::ControllerSetup setup;
    if (!takeSetup(args, setup)) return usageError(kUpdateInstallUsage);
    std::string value;
    std::string highest;
    // Kept apart from the text so that an explicitly empty version still replaces the loaded one,
    // while a missing option leaves it alone.
    const bool haveHighest = takeOption(args, "--highest-signed", highest);
    if (takeOption(args, "--key", value)) setup.updateKeyLine = value;
    if (takeOption(args, "--open-with", value)) setup.revealProgram = value;
    if (takeOption(args, "--tmp", value)) setup.updateTempRoot = value;
    if (!args.empty()) return usageError(kUpdateInstallUsage);
    // Refused before anything is fetched; the download's own folder is made in it.
    if (!setup.updateTempRoot.empty()) {
        if (const std::string why = folderRefusal(setup.updateTempRoot); !why.empty()) return refuse(why);
    }

    tbx::Tambrix c(setup);
    if (!setup.prefsPath.empty()) c.LoadPrefs();
    if (haveHighest) c.highestSigned = highest;
    // Cleared before the handler is installed, and the handler is installed before the job starts,
    // so an early Ctrl-C is kept and becomes a cancel request on the first pass of the loop.
    interrupted.store(false);
    std::signal(SIGINT, onInterrupt);
    c.StartUpdateInstall();
    const bool tty = isatty(STDERR_FILENO) != 0;
    std::string said;
    // UINT64_MAX means that no progress line is on screen. It differs from a real byte count, so
    // even a count of 0 gets drawn, and a status line erases the progress only when there is some.
    uint64_t shownBytes = UINT64_MAX;
    while (true) {
        c.Housekeeping();
        if (interrupted.load()) c.installCancel.store(true);
        if (c.installStatus != said) {
            if (tty && shownBytes != UINT64_MAX) std::fputs("\r\033[K", stderr);
            said = c.installStatus;
            std::printf("%s\n", said.c_str());
            std::fflush(stdout);
            shownBytes = UINT64_MAX;
        }
        if (tty && c.installStage == 2 && c.bytesDone.load() != shownBytes) {
            shownBytes = c.bytesDone.load();
            std::fprintf(stderr, "\rdownloading %llu/%llu bytes", static_cast<unsigned long long>(shownBytes),
                         static_cast<unsigned long long>(c.bytesTotal.load()));
        }
        // Both conditions are needed: the stage must be final and the worker finished. A cancel
        // does not leave the loop by itself. The test comes after the status print, so a final
        // sentence seen in this pass is still shown. Of the final stages, 3 is success and
        // anything higher is refused below.
        if (c.installStage >= 3 && !c.installBusy.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (tty && shownBytes != UINT64_MAX) std::fputs("\n", stderr);
    std::signal(SIGINT, SIG_DFL);
    if (c.installStage != 3) return kRefused;
    std::printf("installer: %s\n", shown(c.InstallerPath()).c_str());
    std::printf("highest signed version: %s\n", c.highestSigned.c_str());
    return kOk;
}

}  // namespace tbxtool
