#pragma once
// tbxtool's command table and the small helpers its commands share.
// Every command prints plain, stable text; exit 0 on success, 1 when a reader
// refuses its input (with the reader's own message), 2 on a usage error.

#include <cstdint>
#include <string>
#include <vector>

namespace tbxtool {

inline constexpr int kOk = 0;
inline constexpr int kRefused = 1;
inline constexpr int kUsage = 2;

using Args = std::vector<std::string>;
using RunFn = int (*)(const Args& args);

struct Command {
    const char* name;   // first word after "tbxtool"
    const char* usage;  // one or more lines, shown by "tbxtool help"
    RunFn run;          // receives the words after the name
};

// Called from a static object in each command's file.
bool registerCommand(const Command& command);

// Prints "usage: tbxtool <usage>" to stderr and returns kUsage.
int usageError(const char* usage);
// Prints "tbxtool: <message>" to stderr and returns kRefused.
int refuse(const std::string& message);

bool readFile(const std::string& path, std::string& out, std::string& err);
bool readBytes(const std::string& path, std::vector<uint8_t>& out, std::string& err);
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& err);

// A whole word as a decimal integer within [lo, hi] (strtol's grammar).
bool parseInt(const std::string& word, long lo, long hi, int& out);

// Value of "--name VALUE" in args (removed from args), or false when absent.
bool takeOption(Args& args, const std::string& name, std::string& value);

}  // namespace tbxtool
