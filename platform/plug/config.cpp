/*
 * Converts two compact configuration values: channel counts from text, and a packed version to
 * text.
 */
#include "plug/config.h"

#include <cstdio>

namespace iplug {

namespace {

// Digits from `p` up to the first non-digit: 0..64, at least one digit.
bool readCount(const char*& p, int& out) {
    if (*p < '0' || *p > '9') return false;
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        // Checked after each digit, so v never exceeds 649 and a long digit run cannot overflow.
        if (v > 64) return false;
        ++p;
    }
    out = v;
    return true;
}

}  // namespace

bool ParseChannelIO(const std::string& text, int& inputs, int& outputs) noexcept {
    const char* p = text.c_str();
    // Parsed into locals, so a failure leaves the caller's values alone.
    int in = 0, out = 0;
    if (!readCount(p, in) || *p++ != '-' || !readCount(p, out) || *p != '\0') return false;
    inputs = in;
    outputs = out;
    return true;
}

std::string VersionString(int vendorVersion) {
    // Unsigned, so a set top bit is not shifted in as a sign.
    const unsigned v = static_cast<unsigned>(vendorVersion);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u", v >> 16, (v >> 8) & 0xFFu, v & 0xFFu);
    return buf;
}

}  // namespace iplug
