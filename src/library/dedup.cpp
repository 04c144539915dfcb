#include "library/dedup.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "library/catalog.h"
#include "library/links.h"
#include "library/names.h"
#include "library/sha2.h"
#include "model/byte_order.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxKeyedWav = 1073741824;     // 1 GiB
constexpr std::size_t kMaxHashedFile = 2147483648u;  // 2 GiB
constexpr const char* kLinksNote =
    "TAMBRIX Factory Library: one file per group of exact audio duplicates; each entry is a sound whose audio is in "
    "another file";

uint32_t le32(const std::string& b, size_t at) {
    return bytes::le32(reinterpret_cast<const uint8_t*>(b.data() + at));
}

// The group key of a WAV file's audio: equal format and equal samples, and
// nothing else of the file, give equal keys.
std::string audioGroupKey(const std::string& fmt, const std::string& data) {
    Sha256 sha;
    uint8_t len[8];
    uint64_t n = fmt.size();
    for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(n >> (8 * i));
    sha.update(len, sizeof len);
    sha.update(fmt.data(), fmt.size());
    sha.update(data.data(), data.size());
    uint8_t digest[32];
    sha.final(digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

// A path the canonical text of which begins with `prefix` ("/" appended).
std::string canonicalDir(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    if (ec) c = fs::absolute(p, ec).lexically_normal();
    std::string s = c.string();
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}

// The JSON writer refuses text that is not UTF-8; such a path cannot be
// linked.
bool jsonText(const std::string& s) {
    try {
        (void)nlohmann::json(s).dump();
        return true;
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

uint64_t sizeOf(const fs::path& p) {
    std::error_code ec;
    const uintmax_t n = fs::file_size(p, ec);
    return ec ? 0 : static_cast<uint64_t>(n);
}

}  // namespace

bool wavAudioKey(const fs::path& file, std::string& fmt, std::string& data) {
    fmt.clear();
    data.clear();
    std::string bytes;
    if (!readFile(file, bytes, kMaxKeyedWav)) return false;
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return false;
    bool haveFmt = false, haveData = false;
    size_t at = 12;
    while (bytes.size() - at >= 8) {
        const std::string id = bytes.substr(at, 4);
        const uint64_t size = le32(bytes, at + 4);
        const size_t body = at + 8;
        if (size > bytes.size() - body) return false;
        if (id == "fmt " && !haveFmt) {
            fmt = bytes.substr(body, static_cast<size_t>(size));
            haveFmt = true;
        } else if (id == "data" && !haveData) {
            data = bytes.substr(body, static_cast<size_t>(size));
            haveData = true;
        }
        const uint64_t next = body + size + (size & 1);
        if (next >= bytes.size()) break;
        at = static_cast<size_t>(next);
    }
    return haveFmt && haveData;
}

bool buildDedupLibrary(const fs::path& library, const fs::path& copy, DedupReport& report) {
    report = DedupReport{};
    const auto fail = [&](const std::string& line) {
        report.problems.push_back(line);
        return false;
    };
    std::error_code ec;
    if (!fs::is_directory(library, ec)) return fail("not a folder: " + library.string());
    {
        std::error_code sec;
        const fs::file_status st = fs::status(copy, sec);
        if (st.type() != fs::file_type::not_found) {
            std::error_code eec;
            if (sec || st.type() != fs::file_type::directory || !fs::is_empty(copy, eec) || eec)
                return fail("the copy's folder must be new or empty: " + copy.string());
        }
    }
    const std::string libDir = canonicalDir(library), copyDir = canonicalDir(copy);
    if (libDir.compare(0, copyDir.size(), copyDir) == 0 || copyDir.compare(0, libDir.size(), libDir) == 0)
        return fail("the copy may not be inside the library (or around it)");

    // Walk: regular files, file links followed only while they stay inside
    // the library, folder links not entered.
    const std::string cannotList = "cannot list " + library.string();
    std::vector<std::string> wavs;
    bool marker = false;
    fs::recursive_directory_iterator it(library, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    if (ec) return fail(cannotList);
    for (; it != end; it.increment(ec)) {
        if (ec) return fail(cannotList);
        const fs::directory_entry& entry = *it;
        std::error_code tec;
        const bool link = entry.is_symlink(tec);
        if (tec) return fail(cannotList);
        const fs::file_status st = entry.status(tec);
        if (link && st.type() == fs::file_type::not_found) continue;  // a dangling link is no file
        if (tec) return fail(cannotList);
        if (st.type() != fs::file_type::regular) continue;
        const std::string name = entry.path().filename().string();
        if (name.compare(0, 2, "._") == 0) continue;
        const std::string rel = entry.path().lexically_relative(library).generic_string();
        if (link) {
            std::error_code cec;
            const std::string real = fs::canonical(entry.path(), cec).string();
            if (cec || real.compare(0, libDir.size(), libDir) != 0)
                return fail("a file link leads outside the library: " + rel);
        }
        if (name == "library.json") {
            if (rel == "library.json") marker = true;
            continue;
        }
        if (isWavName(name)) wavs.push_back(rel);
    }
    if (ec) return fail(cannotList);

    std::sort(wavs.begin(), wavs.end());
    report.wavFiles = static_cast<int>(wavs.size());

    std::vector<std::string> toCopy;
    std::map<std::string, std::vector<std::string>> groups;  // audio key -> paths, byte order
    for (const std::string& rel : wavs) {
        std::string fmt, data;
        if (!wavAudioKey(library / rel, fmt, data))
            toCopy.push_back(rel);
        else
            groups[audioGroupKey(fmt, data)].push_back(rel);
    }

    std::vector<LibraryLink> links;
    for (const auto& [key, members] : groups) {
        const std::string& keeper = members.front();
        toCopy.push_back(keeper);
        if (members.size() == 1) continue;  // nothing to compare its bytes with
        std::string kfmt, kdata;
        const bool keeperRead = wavAudioKey(library / keeper, kfmt, kdata);
        bool linked = false;
        for (size_t i = 1; i < members.size(); ++i) {
            std::string fmt, data;
            // Equal keys are not proof: only equal bytes make a link.
            if (keeperRead && wavAudioKey(library / members[i], fmt, data) && fmt == kfmt && data == kdata) {
                links.push_back({members[i], keeper, {}});
                linked = true;
            } else {
                toCopy.push_back(members[i]);
            }
        }
        if (linked) ++report.duplicateGroups;
    }

    std::sort(toCopy.begin(), toCopy.end());
    fs::create_directories(copy, ec);
    if (ec || !fs::is_directory(copy, ec)) return fail("cannot create " + copy.string());
    for (const std::string& rel : toCopy) {
        const fs::path to = copy / rel;
        std::error_code cec;
        fs::create_directories(to.parent_path(), cec);
        if (cec || !fs::copy_file(library / rel, to, fs::copy_options::overwrite_existing, cec) || cec)
            return fail("cannot copy " + rel);
        report.copiedBytes += sizeOf(to);
    }
    for (const std::string& rel : wavs) report.wavBytes += sizeOf(library / rel);

    if (marker) {
        std::error_code cec;
        if (!fs::copy_file(library / "library.json", copy / "library.json", fs::copy_options::overwrite_existing,
                           cec) ||
            cec)
            return fail("cannot copy library.json");
    }

    if (!links.empty()) {
        std::sort(links.begin(), links.end(),
                  [](const LibraryLink& a, const LibraryLink& b) { return a.path < b.path; });
        std::map<std::string, std::string> shaOf;  // keeper -> hex, computed once
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (LibraryLink& l : links) {
            auto found = shaOf.find(l.audio);
            if (found == shaOf.end()) {
                std::string bytes;
                std::string hex;
                if (readFile(copy / l.audio, bytes, kMaxHashedFile)) hex = Sha256::hex(bytes.data(), bytes.size());
                found = shaOf.emplace(l.audio, hex).first;
            }
            l.sha256 = found->second;
            if (l.sha256.empty() || !safeLibraryPath(l.path) || !safeLibraryPath(l.audio) || !jsonText(l.path) ||
                !jsonText(l.audio))
                return fail("cannot link " + l.path);
            nlohmann::ordered_json e;
            e["path"] = l.path;
            e["audio"] = l.audio;
            e["sha256"] = l.sha256;
            list.push_back(std::move(e));
        }
        nlohmann::ordered_json doc;
        doc["schema"] = kLinksSchema;
        doc["note"] = kLinksNote;
        doc["links"] = std::move(list);
        std::ofstream out(copy / kLinksFile, std::ios::binary | std::ios::trunc);
        out << doc.dump(1) << '\n';
        out.flush();
        if (!out) return fail("cannot write links.json");
    }

    report.copiedFiles = static_cast<int>(toCopy.size());
    report.linkCount = static_cast<int>(links.size());
    return true;
}

std::vector<std::string> compareCatalogs(const Catalog& master, const Catalog& copy) {
    std::vector<std::string> lines;
    if (master.version != copy.version) lines.push_back("library version");
    for (const Catalog* c : {&master, &copy}) {
        const ScanReport& r = c->report;
        if (r.unreadable.empty() && r.unnamed.empty() && r.counts.empty()) continue;
        lines.push_back(std::string(c == &master ? "master" : "copy") + ": scan problems (" +
                        std::to_string(r.unreadable.size()) + " unreadable, " + std::to_string(r.unnamed.size()) +
                        " unknown, " + std::to_string(r.counts.size()) + " counts)");
    }
    if (master.samples.size() != copy.samples.size())
        lines.push_back("sounds " + std::to_string(master.samples.size()) + " vs " +
                        std::to_string(copy.samples.size()));
    const size_t n = std::min(master.samples.size(), copy.samples.size());
    for (size_t i = 0; i < n; ++i) {
        const Sample& a = master.samples[i];
        const Sample& b = copy.samples[i];
        // Numbers compare as numbers: a NaN never agrees.
        const bool same = a.id == b.id && a.group == b.group && a.category == b.category &&
                          a.legacyHidden == b.legacyHidden && a.home == b.home && a.user == b.user &&
                          a.preMs == b.preMs && a.note == b.note && a.noteClass == b.noteClass &&
                          a.shaker == b.shaker && a.gain == b.gain && a.frames == b.frames &&
                          a.audioHash == b.audioHash && a.activeLengthMs == b.activeLengthMs &&
                          a.features == b.features && a.rate == b.rate && a.channels == b.channels &&
                          a.bits == b.bits && a.isFloat == b.isFloat && a.lengthMs == b.lengthMs &&
                          a.onsetMs == b.onsetMs && a.tailMs == b.tailMs && a.peak == b.peak && a.rms == b.rms &&
                          a.lowShare == b.lowShare && a.zcr == b.zcr;
        if (!same) {
            lines.push_back("sound " + std::to_string(i) + " " + a.id + " / " + b.id + " differs");
            continue;
        }
        const std::string where = fs::path(b.linkPath.empty() ? b.path : b.linkPath)
                                      .lexically_relative(copy.root)
                                      .generic_string();
        const std::string was = fs::path(a.path).lexically_relative(master.root).generic_string();
        if (where != was) lines.push_back("sound " + a.id + ": path " + where);
    }
    return lines;
}

}  // namespace tbx
