#pragma once
// Version texts: the running version, what counts as a clean version, how two
// versions compare, and release notes made safe to show. Everything that
// stores, offers or compares a version goes through these, so a stored
// preference, a fetched manifest and the running build agree.

#include <string>

namespace tbx {

// The version of this build. Every comparison with the running version and
// every text that shows it uses this one constant.
inline constexpr char kVersion[] = "0.9.10";

}  // namespace tbx

namespace tbxupd {

// `text` itself when it is 1 to 16 characters of 2 to 4 groups of decimal
// digits joined by single dots ("0.9.10", "1.02"); else "". Never rewritten.
std::string cleanVersion(const std::string& text);

// -1, 0 or 1 as `a` is older than, equal to or newer than `b`. Each
// dot-separated piece counts as the number its leading digits give (0
// without any); the first four numbers decide, missing ones being 0, so
// "1.02" equals "1.2" and "1.2.3.4.9" equals "1.2.3.4". Callers clean the
// texts first; an unclean text still compares without failing.
int compareVersions(const std::string& a, const std::string& b);

// Notes reduced to printable ASCII: tab and line feed become a blank, every
// other byte outside 32..126 is dropped, and the result stops at 160
// characters.
std::string cleanNotes(const std::string& text);

}  // namespace tbxupd

namespace tbx::upd {

// The same rules for the manifest checker; one implementation serves both.
inline std::string cleanVersion(const std::string& text) { return tbxupd::cleanVersion(text); }
inline int compareVersions(const std::string& a, const std::string& b) { return tbxupd::compareVersions(a, b); }

}  // namespace tbx::upd
