// ctl script words for the preferences, the library folder and the indexer.

#include <cstdio>
#include <string>

#include "cli.h"
#include "ctl.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

constexpr double kIndexSec = 600.0;
constexpr double kLoadSec = 300.0;

// prefs folders DIR... | prefs use-libraries on|off | prefs tips on|off | prefs save
std::string prefs(tbx::Tambrix& plug, const Words& a) {
    const char* usage = "prefs folders DIR... | prefs use-libraries on|off | prefs tips on|off | prefs save";
    if (a.empty()) return usage;
    bool on = false;
    if (a[0] == "folders") {
        plug.libraryFolders.assign(a.begin() + 1, a.end());
        plug.SavePrefs();
    } else if (a[0] == "use-libraries" && a.size() == 2 && wordBool(a[1], on)) {
        plug.useLibraries = on;
        plug.SavePrefs();
    } else if (a[0] == "tips" && a.size() == 2 && wordBool(a[1], on)) {
        plug.tipsSeen = on;
        plug.SavePrefs();
    } else if (a[0] == "save" && a.size() == 1) {
        plug.SavePrefs();
    } else {
        return usage;
    }
    return {};
}

// library choose DIR | library status | library reload
std::string library(tbx::Tambrix& plug, const Words& a) {
    const char* usage = "library choose DIR | library status | library reload";
    if (a.size() == 2 && a[0] == "choose") {
        plug.ChooseLibrary(a[1]);
        settle(plug, loadsIdle, kLoadSec);
    } else if (a.size() == 1 && a[0] == "status") {
        plug.status = plug.LibraryStatus();
    } else if (a.size() == 1 && a[0] == "reload") {
        plug.LoadLibraryAsync(plug.libraryPath);
        settle(plug, loadsIdle, kLoadSec);
    } else {
        return usage;
    }
    return {};
}

// index: indexes the preference's folders and waits for the catalog that
// takes their sounds.
std::string index(tbx::Tambrix& plug, const Words& a) {
    if (!a.empty()) return "index";
    plug.StartIndexing();
    settle(plug, [](const tbx::Tambrix& p) { return !p.indexBusy.load() && !p.indexThread.joinable(); }, kIndexSec);
    settle(plug, loadsIdle, kLoadSec);
    return {};
}

// indexed-loops N: prints the loops offered for tempo matching.
std::string indexedLoops(tbx::Tambrix& plug, const Words& a) {
    int n = 0;
    if (a.size() != 1 || !wordInt(a[0], 1, 1000, n)) return "indexed-loops N";
    for (const auto& [label, path] : plug.IndexedLoops(static_cast<size_t>(n)))
        std::printf("  %s\n", shown(label).c_str());
    return {};
}

const bool registered = registerCtl({"prefs", "prefs folders DIR... | use-libraries on|off | tips on|off | save",
                                     &prefs}) &&
                        registerCtl({"library", "library choose DIR | status | reload", &library}) &&
                        registerCtl({"index", "index   the preferred folders, then the catalog with them", &index}) &&
                        registerCtl({"indexed-loops", "indexed-loops N", &indexedLoops});

}  // namespace

}  // namespace tbxtool::ctl
