#pragma once
// What the standalone program adds to its window host that needs no window:
// its command line, the name of a screenshot the user saves and the texts of
// its message boxes. The window host itself lives with the platform layer;
// this is kept apart so that the rules are the same in tests and the program.

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tbx {

struct ShellOptions {
    bool help = false;           // print the usage and exit
    bool version = false;        // print the version and exit
    bool noIO = false;           // run without audio and MIDI devices
    std::string screenshotPath;  // not empty: screenshot mode (implies noIO)
    bool screenshotMode() const { return !screenshotPath.empty(); }
    bool devices() const { return !noIO && !screenshotMode(); }
};

// The arguments after the program's name: "--screenshot PATH", "--no-io",
// "--help" (or "-h") and "--version" in any order; anything else, a final
// "--screenshot" without its path included, is ignored (a desktop may pass
// words of its own).
ShellOptions parseShellOptions(const std::vector<std::string>& args);

// What "--help" prints, and "--version".
std::string usageText();
std::string versionText();

// Where "Save Screenshot" writes: "TAMBRIX_screenshot_YYYYMMDD_HHMMSS.png"
// of the local time `when`, in the temporary folder `folder`.
std::filesystem::path manualScreenshotPath(const std::filesystem::path& folder, const std::tm& when);

// The texts of the program's message boxes.
inline constexpr const char* kScreenshotSavedTitle = "Screenshot Saved";
inline constexpr const char* kScreenshotFailedTitle = "Error";
inline constexpr const char* kScreenshotFailedText = "Failed to save screenshot";
inline constexpr const char* kAboutTitle = "TAMBRIX";
// "Screenshot saved to:\n<path>\n\nOpen it?"
std::string screenshotSavedText(const std::filesystem::path& path);
// The owner line, then "Built on " and the build date.
std::string aboutText();

}  // namespace tbx
