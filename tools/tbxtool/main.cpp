// tbxtool: the developer's command line over the engine.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "cli.h"

namespace tbxtool {

namespace {
std::map<std::string, Command>& table() {
    static std::map<std::string, Command> commands;
    return commands;
}

void printHelp(std::FILE* to) {
    std::fprintf(to, "tbxtool: the Tambrix developer tool\n\ncommands:\n");
    for (const auto& [name, cmd] : table()) std::fprintf(to, "  tbxtool %s\n", cmd.usage);
}
}  // namespace

bool registerCommand(const Command& command) {
    table().emplace(command.name, command);
    return true;
}

int usageError(const char* usage) {
    std::fprintf(stderr, "usage: tbxtool %s\n", usage);
    return kUsage;
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "tbxtool: %s\n", message.c_str());
    return kRefused;
}

bool readFile(const std::string& path, std::string& out, std::string& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (in.bad()) {
        err = path + ": read error";
        return false;
    }
    return true;
}

bool readBytes(const std::string& path, std::vector<uint8_t>& out, std::string& err) {
    std::string text;
    if (!readFile(path, text, err)) return false;
    out.assign(text.begin(), text.end());
    return true;
}

bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& err) {
    std::ofstream o(path, std::ios::binary | std::ios::trunc);
    if (!o) {
        err = path + ": " + std::strerror(errno);
        return false;
    }
    o.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!o) {
        err = path + ": write error";
        return false;
    }
    return true;
}

bool parseInt(const std::string& word, long lo, long hi, int& out) {
    if (word.empty()) return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(word.c_str(), &end, 10);
    if (errno != 0 || end == nullptr || *end != '\0' || v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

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
