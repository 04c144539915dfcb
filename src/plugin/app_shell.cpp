/*
 * Turns the standalone program's argument list into options and builds the screenshot's file name
 * and the texts shown to the user. Nothing here reads the clock, writes a file or opens a box: the
 * time and the folder come in as arguments.
 */
#include "plugin/app_shell.h"

#include <cstdio>

#include "update/version.h"

namespace tbx {

ShellOptions parseShellOptions(const std::vector<std::string>& args) {
    ShellOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        // The path is consumed by the ++i, so the next word is taken as it is, even one like
        // --help. When the option repeats, the last path wins.
        if (args[i] == "--screenshot" && i + 1 < args.size())
            o.screenshotPath = args[++i];
        else if (args[i] == "--no-io")
            o.noIO = true;
        else if (args[i] == "--help" || args[i] == "-h")
            o.help = true;
        else if (args[i] == "--version")
            o.version = true;
    }
    return o;
}

std::filesystem::path manualScreenshotPath(const std::filesystem::path& folder, const std::tm& when) {
    char stamp[32];
    // std::tm counts years from 1900 and months from 0: tm_year 125 with tm_mon 0 prints 202501.
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d_%02d%02d%02d", when.tm_year + 1900, when.tm_mon + 1,
                  when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
    // Joined, never pasted: a folder without its final slash is still the
    // folder the file goes into.
    return folder / ("TAMBRIX_screenshot_" + std::string(stamp) + ".png");
}

std::string screenshotSavedText(const std::filesystem::path& path) {
    return "Screenshot saved to:\n" + path.string() + "\n\nOpen it?";
}

std::string usageText() {
    return "usage: tambrix [--no-io] [--screenshot PATH]\n"
           "  --no-io            run without audio and MIDI devices\n"
           "  --screenshot PATH  write the window's picture to PATH half a second after it opens, then quit\n"
           "                     (works without a display)\n"
           "  --version          print the version\n"
           "  --help             print this\n";
}

std::string versionText() { return std::string("tambrix ") + kVersion + "\n"; }

std::string aboutText() { return std::string("Tambrix, made by the Tambrix developers\nBuilt on ") + __DATE__; }

}  // namespace tbx
