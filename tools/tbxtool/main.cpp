// tbxtool: the developer's command line over the engine.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "cli.h"
#include "model/file_io.h"

namespace tbxtool {

namespace {
// Keeps the map from command names to commands and holds the argument, file and refusal helpers
// that commands share. The map is a function-local static, built at first use, so entries can be
// added before main starts, whatever the initialisation order between sources. main looks up the
// first argument, passes the words after it to the command's run, and returns the result as exit
// code.
std::map<std::string, Command>& table() {
    static std::map<std::string, Command> commands;
    return commands;
}

void printHelp(std::FILE* to) {
    std::fprintf(to, "tbxtool: the Tambrix developer tool\n\ncommands:\n");
    for (const auto& [name, cmd] : table()) std::fprintf(to, "  tbxtool %s\n", cmd.usage);
}
}  // namespace

// Returns true even when emplace adds nothing: the first command under a name stays and a later
// duplicate is dropped.
bool registerCommand(const Command& command) {
    table().emplace(command.name, command);
    return true;
}

int usageError(const char* usage) {
    std::fprintf(stderr, "usage: tbxtool %s\n", usage);
    return kUsage;
}

int refuse(const std::string& message) {
    // Messages quote names from disk and readers' words about input bytes.
    std::fprintf(stderr, "tbxtool: %s\n", shown(message).c_str());
    return kRefused;
}

bool readFile(const std::string& path, std::string& out, std::string& err, std::size_t maxBytes, bool allowStdin) {
    tbx::FileRead r = allowStdin && path == "-" ? tbx::readStdinCapped(maxBytes) : tbx::readFileCapped(path, maxBytes);
    if (!r.ok()) {
        err = path + ": " + r.status.message();
        return false;
    }
    out = std::move(r.bytes);
    return true;
}

bool readBytes(const std::string& path, std::vector<uint8_t>& out, std::string& err, std::size_t maxBytes) {
    std::string text;
    if (!readFile(path, text, err, maxBytes)) return false;
    out.assign(text.begin(), text.end());
    return true;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& err) {
    const std::string why =
        tbx::writeFileAtomic(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!why.empty()) {
        err = path + ": " + why;
        return false;
    }
    return true;
}

std::string folderRefusal(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) return "";
    return "not a folder: " + path;
}

std::string folderListRefusal(const std::vector<std::string>& paths) {
    for (const std::string& p : paths)
        if (std::string why = folderRefusal(p); !why.empty()) return why;
    return "";
}

// Takes a whole decimal word from lo to hi; on failure out is untouched. With 1 and 10, "7" gives
// 7, "7x" fails at the x and "11" is out of range. Both bounds must fit an int for the cast to be
// exact.
bool parseInt(const std::string& word, long lo, long hi, int& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so a stale value would reject a good
    // number.
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

// A name standing last has no value, so it stays in args, where a caller's check for leftover
// words can reject it. A repeated option stays too, as one pair is removed per call.
bool takeOption(Args& args, const std::string& name, std::string& value) {
    for (size_t i = 0; i + 1 < args.size(); ++i) {
        if (args[i] == name) {
            value = args[i + 1];
            args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return true;
        }
    }
    return false;
}

bool takeFlag(Args& args, const std::string& name) {
    const auto it = std::find(args.begin(), args.end(), name);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

}  // namespace tbxtool

int main(int argc, char** argv) {
    using namespace tbxtool;
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        printHelp(argc < 2 ? stderr : stdout);
        return argc < 2 ? kUsage : kOk;
    }
    auto it = table().find(argv[1]);
    if (it == table().end()) {
        std::fprintf(stderr, "tbxtool: unknown command \"%s\"\n", argv[1]);
        printHelp(stderr);
        return kUsage;
    }
    Args args(argv + 2, argv + argc);
    return it->second.run(args);
}
