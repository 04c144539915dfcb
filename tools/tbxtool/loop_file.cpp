// Loop files as every command that takes one reads them, so that a refusal
// reads the same whichever command was given the file.

#include <string>

#include "cli.h"
#include "model/loop.h"

namespace tbxtool {

bool readLoop(const std::string& path, tbx::Loop& loop, std::string& err) {
    std::string text;
    if (!readFile(path, text, err)) return false;
    if (!tbx::Loop::fromJson(text, loop, &err)) {
        err = path + ": " + err;
        return false;
    }
    return true;
}

}  // namespace tbxtool
