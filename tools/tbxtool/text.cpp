// Text that tbxtool prints but did not write itself (names on disk, ids,
// blob contents) is shown, not obeyed.

#include <cstdio>
#include <string>

#include "cli.h"

namespace tbxtool {

std::string shown(const std::string& bytes, bool keepLines) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (keepLines && (c == '\n' || c == '\t')) {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c == '\\' && !keepLines) {
            // Doubled so that a name holding "\x1B" as text reads apart from an escaped byte.
            out += "\\\\";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace tbxtool
