// What tbxtool takes from its surroundings: the user's folders and whether a
// person is watching stderr.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "model/file_io.h"

namespace tbxtool {

std::string documentsDir() {
    if (const char* d = std::getenv("TBX_DOCUMENTS"); d != nullptr && *d != '\0') return d;
    const char* homeEnv = std::getenv("HOME");
    const std::string home = homeEnv != nullptr ? homeEnv : "";
    const char* configEnv = std::getenv("XDG_CONFIG_HOME");
    const std::string config = configEnv != nullptr && *configEnv != '\0' ? configEnv : home + "/.config";
    std::string text;
    if (tbx::readFile(config + "/user-dirs.dirs", text, 65536)) {
        // XDG_DOCUMENTS_DIR="$HOME/Documents"
        const std::string key = "XDG_DOCUMENTS_DIR=\"";
        size_t at = 0;
        while ((at = text.find(key, at)) != std::string::npos) {
            if (at == 0 || text[at - 1] == '\n') {
                const size_t start = at + key.size();
                const size_t end = text.find('"', start);
                if (end == std::string::npos) break;
                std::string value = text.substr(start, end - start);
                if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
                if (!value.empty() && value[0] == '/') return value;
                break;
            }
            at += key.size();
        }
    }
    return home + "/Documents";
}

namespace {
long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

Progress::Progress(const char* label, std::size_t total) : label_(label), total_(total) {
    shown_ = ::isatty(STDERR_FILENO) == 1;
}

void Progress::advance() {
    ++count_;
    if (!shown_) return;
    const long long t = nowMs();
    if (t - lastMs_ < 100 && count_ != total_) return;
    lastMs_ = t;
    std::fprintf(stderr, "\r%s %zu/%zu", label_, count_, total_);
    std::fflush(stderr);
}

void Progress::done() {
    if (shown_) std::fprintf(stderr, "\r%s %zu/%zu\n", label_, count_, total_);
}

}  // namespace tbxtool
