#pragma once
// The demo-library maker: synthesised one-shots for every bank of a
// rulebook's inventory, laid out as a sample library of version 2 or 3 with
// its marker, a user-sounds folder with "imported.json", and a folder of
// AIFF/AIFC files such as a user's other sample folders hold. The same
// rulebook, options and seed give byte-identical files.

#include <cstdint>
#include <string>
#include <vector>

namespace tbx {
struct Rules;
}

namespace tbxdemo {

struct DemoOptions {
    int version = 3;       // 2 or 3
    std::string out;       // new or empty folder
    int perGroup = 0;      // 0: each bank's inventory count
    uint64_t seed = 1;
    int threads = 0;       // 0: every core
};

struct DemoSummary {
    std::string libraryDir;  // out/Library
    std::string userDir;     // out/My Sounds
    std::string otherDir;    // out/Other Samples
    int banks = 0;
    int librarySounds = 0;   // bank sounds, shown legacy sounds included
    int legacySounds = 0;    // files of the legacy folder
    int hiddenLegacy = 0;
    int userSounds = 0;      // user files the scan will place
    int userFiles = 0;       // every file of the user folder
    int otherFiles = 0;
    uint64_t bytes = 0;
    std::vector<std::string> skippedBanks;  // version 3: banks no folder rule can hold
};

// Writes the demo library. False with a short reason when `out` is not new or
// empty or a file cannot be written.
bool makeDemoLibrary(const tbx::Rules& rules, const DemoOptions& options, DemoSummary& summary, std::string& error);

// A small rulebook with a version-2 inventory and a version-3 variant (folder
// rules, prefixes, legacy sounds, aliases, ignored folders, two styles), for
// tests and benchmarks. `scale` multiplies every bank's count.
tbx::Rules fixtureRules(int scale = 1);

}  // namespace tbxdemo
