// The main of every test program. Under ctest the run's folders are set
// already (tests/run_folder.cmake); a program started by hand makes a private
// folder of the same shape, points the same variables into it and removes it
// at the end, so that no test reads or writes the user's own home, settings,
// library or temporary folder either way.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "model/file_io.h"

namespace {

namespace fs = std::filesystem;

// "VARIABLE=folder,..." as tests/run_folder.cmake lists them.
constexpr std::string_view kFolders = TBX_TEST_FOLDERS;

// A new folder in the temporary folder or, when that cannot take one
// (read-only, say), in /tmp; empty when neither can.
fs::path makeRunFolder() {
    for (const fs::path& base : {tbx::tempFolder(), fs::path("/tmp")}) {
        std::string pattern = (base / "tbx-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    return {};
}

class PrivateRun {
public:
    PrivateRun() : root_(makeRunFolder()) {
        if (root_.empty()) return;
        // Open to other users below it, as ctest's folder is: a test runs
        // tbxtool as another user on a folder of its own. The runtime folder
        // stays the owner's alone, as the XDG rules want.
        if (::chmod(root_.c_str(), 0755) != 0) {
            failed_ = root_.string();
            return;
        }
        for (size_t at = 0; at < kFolders.size();) {
            const size_t end = std::min(kFolders.find(',', at), kFolders.size());
            const std::string_view entry = kFolders.substr(at, end - at);
            const size_t eq = entry.find('=');
            const std::string variable(entry.substr(0, eq));
            const fs::path folder = root_ / entry.substr(eq + 1);
            std::error_code ec;
            fs::create_directories(folder, ec);
            if (ec || (variable == "XDG_RUNTIME_DIR" && ::chmod(folder.c_str(), 0700) != 0)) {
                failed_ = folder.string();
                return;
            }
            ::setenv(variable.c_str(), folder.c_str(), 1);
            at = end + 1;
        }
        ::setenv("TBX_TEST_RUN", root_.c_str(), 1);
        ::unsetenv("TBX_DOCUMENTS");
    }
    ~PrivateRun() {
        std::error_code ec;
        if (!root_.empty()) fs::remove_all(root_, ec);
    }
    PrivateRun(const PrivateRun&) = delete;
    PrivateRun& operator=(const PrivateRun&) = delete;

    // Why the folder could not be made; empty when it was.
    std::string error() const {
        if (root_.empty()) return "no folder could be made in " + tbx::tempFolder().string() + " or /tmp";
        return failed_.empty() ? "" : "could not make " + failed_;
    }

private:
    fs::path root_;
    std::string failed_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<PrivateRun> run;
    const char* given = std::getenv("TBX_TEST_RUN");
    if (given == nullptr || *given == '\0') {
        run.emplace();
        if (const std::string why = run->error(); !why.empty()) {
            std::fprintf(stderr, "tests: %s\n", why.c_str());
            return 1;
        }
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
