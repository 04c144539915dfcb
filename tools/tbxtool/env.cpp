// What tbxtool takes from its surroundings: the user's folders and whether a
// person is watching stderr.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli.h"
#include "plugin/folders.h"
#include "model/file_io.h"

namespace tbxtool {

std::string documentsDir() {
    if (const char* d = std::getenv("TBX_DOCUMENTS"); d != nullptr && *d != '\0') return d;
    // The program's own rule, so that what the tool writes is where the
    // program looks.
    return tbx::userDocumentsDir().string();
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
