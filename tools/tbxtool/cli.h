#pragma once
// tbxtool's command table and the small helpers its commands share.
// Every command prints plain, stable text; exit 0 on success, 1 when a reader
// refuses its input (with the reader's own message), 2 on a usage error.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tbx {
struct Loop;
}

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

// Ceilings of the files the commands read whole.
inline constexpr std::size_t kMaxTextFileBytes = 67108864;  // loops, rulebooks, state blobs

// The whole file (regular files only, at most `maxBytes`); false with
// "<path>: <reason>" in `err`. "-" reads standard input where `allowStdin`.
bool readFile(const std::string& path, std::string& out, std::string& err,
              std::size_t maxBytes = kMaxTextFileBytes, bool allowStdin = false);
bool readBytes(const std::string& path, std::vector<uint8_t>& out, std::string& err,
               std::size_t maxBytes = kMaxTextFileBytes);
// Replaces the file at `path` only once the new one is complete; false with
// "<path>: <reason>" in `err`.
bool writeBytes(const std::string& path, const std::vector<uint8_t>& bytes, std::string& err);

// A folder named on the command line that is to be read: "not a folder:
// <path>" when it does not exist or is no folder (a link to one is one), as
// a file that is not there is refused; empty when it is one. Folders a
// command makes (an export, --out) are not checked.
std::string folderRefusal(const std::string& path);
// The first of `paths` that folderRefusal refuses, as its message; empty
// when every one is a folder.
std::string folderListRefusal(const std::vector<std::string>& paths);

// A loop file, read as readFile reads and parsed; false with
// "<path>: <reason>" in `err`, whether the file or its JSON was refused.
bool readLoop(const std::string& path, tbx::Loop& loop, std::string& err);

// Text from a file, a name on disk or a blob, made safe to print: control
// bytes (terminal escapes, line breaks, tabs) and 0x7F are shown as \xHH and
// a backslash is doubled, so no name can forge or colour a line of output.
// `keepLines` leaves line breaks and tabs as they are and backslashes single,
// for multi-line text such as a loop's JSON.
std::string shown(const std::string& bytes, bool keepLines = false);

// A column of a printed row: the text as shown, or "-" when it is empty.
inline std::string shownField(const std::string& text) { return text.empty() ? "-" : shown(text); }

// A whole word as a decimal integer within [lo, hi] (strtol's grammar).
bool parseInt(const std::string& word, long lo, long hi, int& out);

// Value of "--name VALUE" in args (removed from args), or false when absent.
bool takeOption(Args& args, const std::string& name, std::string& value);
// Whether the word `name` is in args (removed from args).
bool takeFlag(Args& args, const std::string& name);

// "rules audit": the share of generated loops that carry each style's
// defining figures.
int rulesAudit(Args args);

// The user's documents folder: $TBX_DOCUMENTS, else the XDG documents folder
// (user-dirs.dirs), else $HOME/Documents.
std::string documentsDir();

// "label done/total" on stderr, rewritten in place, only when stderr is a
// terminal; stdout stays comparable between runs.
class Progress {
public:
    Progress(const char* label, std::size_t total);
    void advance();
    void done();

private:
    const char* label_;
    std::size_t total_;
    std::size_t count_ = 0;
    bool shown_ = false;
    long long lastMs_ = 0;
};

}  // namespace tbxtool
