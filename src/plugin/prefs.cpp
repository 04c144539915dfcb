/*
 * Converts preferences between a Prefs and JSON text, reading leniently and replacing the file
 * whole on save. readPrefs() starts from the defaults, and apply() overwrites a field only when
 * its key holds the right type, so one bad entry does not spoil the others. Version texts and
 * notes pass through the tbxupd cleaners on reading; prefsText() writes them as they stand in the
 * struct.
 */
#include "plugin/prefs.h"

#include <cmath>
#include <exception>
#include <system_error>

#include <nlohmann/json.hpp>

#include "model/file_io.h"
#include "update/version.h"

namespace tbx {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;  // objects keep their keys sorted, as the file wants them

// A key holding JSON null still gives a pointer, so callers test the type too. The pointer is
// valid only while `obj` lives.
const Json* member(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

void readString(const Json& obj, const char* key, std::string& out) {
    if (const Json* v = member(obj, key); v && v->is_string()) out = v->get_ref<const std::string&>();
}

void readBool(const Json& obj, const char* key, bool& out) {
    if (const Json* v = member(obj, key); v && v->is_boolean()) out = v->get<bool>();
}

// A stored time that is not finite would be written back as null; 0 means
// "never" to every reader.
double finiteOrZero(double x) { return std::isfinite(x) ? x : 0.0; }

void apply(const Json& j, int64_t now, Prefs& p) {
    readString(j, "highest_signed", p.highestSigned);
    p.highestSigned = tbxupd::cleanVersion(p.highestSigned);
    readString(j, "latest", p.latest);
    p.latest = tbxupd::cleanVersion(p.latest);
    readString(j, "latest_notes", p.latestNotes);
    p.latestNotes = tbxupd::cleanNotes(p.latestNotes);
    readString(j, "skip_version", p.skipVersion);
    p.skipVersion = tbxupd::cleanVersion(p.skipVersion);
    readString(j, "library", p.library);
    readBool(j, "tips_seen", p.tipsSeen);
    readBool(j, "updates", p.updates);
    readBool(j, "use_libraries", p.useLibraries);
    if (const Json* v = member(j, "last_check"); v && v->is_number()) p.lastCheck = v->get<double>();

    if (const Json* v = member(j, "library_folders"); v && v->is_array()) {
        for (const Json& e : *v) {
            // Counts accepted folders, so skipped entries do not use up a place.
            if (p.libraryFolders.size() >= kMaxPrefsFolders) break;
            if (!e.is_string()) continue;
            const auto& s = e.get_ref<const std::string&>();
            // The length is in bytes and the limit is exclusive: 4095 bytes are kept, 4096 are
            // skipped.
            if (s.size() >= kMaxPrefsFolderBytes) continue;
            p.libraryFolders.push_back(s);
        }
    }

    const Json* on = member(j, "host_diagnostics");
    const Json* until = member(j, "host_diagnostics_until");
    if (on && on->is_boolean() && on->get<bool>() && until && until->is_number()) {
        const double u = until->get<double>();
        // Stored even when the window check below leaves recording off.
        p.diagUntil = u;
        const auto n = static_cast<double>(now);
        // A stale or far-future end (a clock set back, an edited file) must
        // not leave recording on for good.
        p.diagOn = n < u && u < n + static_cast<double>(kDiagResumeWindowSeconds);
    }
}

}  // namespace

Prefs readPrefs(const fs::path& path, int64_t nowSeconds) {
    Prefs p;
    if (path.empty()) return p;
    try {
        FileRead file = readFileCapped(path, kMaxPrefsBytes);
        if (!file.ok()) return p;
        const Json j = Json::parse(file.bytes, nullptr, false);
        // Also catches malformed text, which parses to a discarded value here instead of throwing.
        if (!j.is_object()) return p;
        apply(j, nowSeconds, p);
        return p;
    } catch (const std::exception&) {
        // Returns a fresh set, because `p` may be half filled when the exception comes.
        return Prefs{};  // out of memory on a hostile file: as if unreadable
    }
}

std::string prefsText(const Prefs& p) {
    Json j = Json::object();
    j["highest_signed"] = p.highestSigned;
    // Saving with recording off drops both keys, so an old end time in diagUntil does not reach
    // the file.
    if (p.diagOn) {
        j["host_diagnostics"] = true;
        j["host_diagnostics_until"] = finiteOrZero(p.diagUntil);
    }
    j["last_check"] = finiteOrZero(p.lastCheck);
    j["latest"] = p.latest;
    j["latest_notes"] = p.latestNotes;
    j["library"] = p.library;
    j["library_folders"] = p.libraryFolders;
    j["skip_version"] = p.skipVersion;
    j["tips_seen"] = p.tipsSeen;
    j["updates"] = p.updates;
    j["use_libraries"] = p.useLibraries;
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool writePrefs(const fs::path& path, const Prefs& prefs, std::string* err) {
    const auto fail = [&](const std::string& reason) {
        if (err) *err = "Could not save the preferences (" + reason + ").";
        return false;
    };
    if (path.empty()) return fail("no settings folder");
    std::string text;
    try {
        text = prefsText(prefs);
        // A folder that cannot be made shows in the write's own reason.
        std::error_code ec;
        // A bare file name has no parent path, so there is no folder to make.
        if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    } catch (const std::exception&) {
        return fail("out of memory");
    }
    const std::string reason = writeFileAtomic(path, text);
    // An empty reason means the write succeeded.
    if (!reason.empty()) return fail(reason);
    // Cleared on success, so that a sentence from an earlier failed save does not linger.
    if (err) err->clear();
    return true;
}

}  // namespace tbx
