#include "library/dedup.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "library/catalog.h"
#include "library/links.h"
#include "library/names.h"
#include "library/sha2.h"
#include "model/byte_order.h"
#include "model/file_io.h"
#include "rules/rules.h"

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

namespace {

// One sound of the library as the copy must hold it: its place, and the file
// that holds its bytes (itself, or for a sound the library already holds as
// a link, the linked audio).
struct Source {
    std::string rel;
    fs::path from;
    bool linked = false;
};

std::string sha256Of(const fs::path& file) {
    Sha256 sha;
    const FileStatus st = streamFile(file, kMaxHashedFile, [&](const char* p, size_t n) {
        sha.update(p, n);
        return true;
    });
    if (!st.ok()) return {};
    uint8_t digest[32];
    sha.final(digest);
    return toHex(digest, sizeof digest);
}

// The sounds that the library's own "links.json" places, checked as the scan
// checks them; false with the line that ends the run when one cannot be
// carried into the copy (the copy would lack it).
bool carryLinks(const fs::path& library, const std::string& libDir, std::vector<Source>& sounds,
                std::string& problem) {
    std::vector<std::string> problems;
    const std::vector<LibraryLink> links = readLibraryLinks(library, &problems);
    if (!problems.empty()) {
        problem = problems.front();
        return false;
    }
    std::map<std::string, size_t> present;  // rel -> index in sounds
    for (size_t i = 0; i < sounds.size(); ++i) present.emplace(sounds[i].rel, i);
    for (const LibraryLink& l : links) {
        // The scan ignores a link whose place already holds a file, and a
        // second link to the same place.
        if (present.count(l.path) != 0) continue;
        const fs::path audio = library / l.audio;
        const std::string head = "cannot carry the link " + l.path + ": its audio " + l.audio;
        std::error_code ec;
        if (fs::symlink_status(audio, ec).type() != fs::file_type::regular) {
            problem = head + " is missing";
            return false;
        }
        const std::string real = fs::canonical(audio, ec).string();
        if (ec || real.compare(0, libDir.size(), libDir) != 0) {
            problem = head + " is outside the library";
            return false;
        }
        if (sha256Of(audio) != l.sha256) {
            problem = head + " is another file";
            return false;
        }
        present.emplace(l.path, sounds.size());
        sounds.push_back({l.path, audio, true});
    }
    return true;
}

bool onlyIdenticalProblems(const std::vector<std::string>& lines, const Catalog& master, const Catalog& copy) {
    const ScanReport& a = master.report;
    const ScanReport& b = copy.report;
    const bool sameProblems = a.unreadable == b.unreadable && a.unnamed == b.unnamed && a.counts == b.counts;
    for (const std::string& line : lines) {
        const bool problemLine = line.rfind("master: scan problems", 0) == 0 || line.rfind("copy: scan problems", 0) == 0;
        if (!problemLine || !sameProblems) return false;
    }
    return true;
}

}  // namespace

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
    // the library, folder links not entered. A folder that cannot be read
    // ends the run: its sounds would be missing from the copy.
    std::vector<Source> sounds;
    bool marker = false;
    {
        fs::recursive_directory_iterator it(library, fs::directory_options::none, ec);
        const fs::recursive_directory_iterator end;
        if (ec) return fail("cannot list " + library.string());
        fs::path entering = library;
        for (; it != end; it.increment(ec)) {
            if (ec) return fail("cannot list " + entering.string());
            const fs::directory_entry& entry = *it;
            std::error_code tec;
            const bool link = entry.is_symlink(tec);
            if (tec) return fail("cannot list " + library.string());
            const fs::file_status st = entry.status(tec);
            if (link && st.type() == fs::file_type::not_found) continue;  // a dangling link is no file
            if (tec) return fail("cannot list " + library.string());
            if (st.type() == fs::file_type::directory && !link) entering = entry.path();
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
            if (isWavName(name)) sounds.push_back({rel, library / rel, false});
        }
        if (ec) return fail("cannot list " + entering.string());
    }
    report.wavFiles = static_cast<int>(sounds.size());
    for (const Source& s : sounds) report.wavBytes += sizeOf(s.from);

    // A library that is itself a deduplicated copy keeps its linked sounds.
    {
        std::string problem;
        if (!carryLinks(library, libDir, sounds, problem)) return fail(problem);
    }
    std::sort(sounds.begin(), sounds.end(), [](const Source& a, const Source& b) { return a.rel < b.rel; });

    std::vector<const Source*> toCopy;
    std::map<std::string, std::vector<const Source*>> groups;  // audio key -> sounds, byte order
    for (const Source& s : sounds) {
        std::string fmt, data;
        if (!wavAudioKey(s.from, fmt, data))
            toCopy.push_back(&s);
        else
            groups[audioGroupKey(fmt, data)].push_back(&s);
    }

    std::vector<LibraryLink> links;
    for (const auto& [key, members] : groups) {
        const Source& keeper = *members.front();
        toCopy.push_back(&keeper);
        if (members.size() == 1) continue;  // nothing to compare its bytes with
        std::string kfmt, kdata;
        const bool keeperRead = wavAudioKey(keeper.from, kfmt, kdata);
        bool linked = false;
        for (size_t i = 1; i < members.size(); ++i) {
            std::string fmt, data;
            // Equal keys are not proof: only equal bytes make a link.
            if (keeperRead && wavAudioKey(members[i]->from, fmt, data) && fmt == kfmt && data == kdata) {
                links.push_back({members[i]->rel, keeper.rel, {}});
                linked = true;
            } else {
                toCopy.push_back(members[i]);
            }
        }
        if (linked) ++report.duplicateGroups;
    }
    std::sort(toCopy.begin(), toCopy.end(), [](const Source* a, const Source* b) { return a->rel < b->rel; });
    std::sort(links.begin(), links.end(), [](const LibraryLink& a, const LibraryLink& b) { return a.path < b.path; });

    // Every link is settled before the first file is copied: a name that
    // cannot be linked ends the run with nothing written.
    std::map<std::string, const Source*> byRel;
    for (const Source* s : toCopy) byRel.emplace(s->rel, s);
    std::map<std::string, std::string> shaOf;  // keeper -> hex, computed once
    for (LibraryLink& l : links) {
        auto found = shaOf.find(l.audio);
        if (found == shaOf.end()) found = shaOf.emplace(l.audio, sha256Of(byRel.at(l.audio)->from)).first;
        l.sha256 = found->second;
        if (l.sha256.empty() || !safeLibraryPath(l.path) || !safeLibraryPath(l.audio) || !jsonText(l.path) ||
            !jsonText(l.audio))
            return fail("cannot link " + l.path);
    }

    // The copy is made under a temporary name beside its place and moved
    // there only when it scans exactly like the library.
    FolderBuild build;
    if (!build.begin(copy)) return fail("cannot create " + copy.string());
    const fs::path out = build.path();
    for (const Source* s : toCopy) {
        const fs::path to = out / s->rel;
        std::error_code cec;
        fs::create_directories(to.parent_path(), cec);
        if (cec || !fs::copy_file(s->from, to, fs::copy_options::overwrite_existing, cec) || cec)
            return fail("cannot copy " + s->rel);
        report.copiedBytes += sizeOf(to);
    }
    if (marker) {
        std::error_code cec;
        if (!fs::copy_file(library / "library.json", out / "library.json", fs::copy_options::overwrite_existing,
                           cec) ||
            cec)
            return fail("cannot copy library.json");
    }
    if (!links.empty()) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const LibraryLink& l : links) {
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
        if (!writeFileAtomic(out / kLinksFile, doc.dump(1) + "\n", false).empty())
            return fail("cannot write links.json");
    }

    {
        const Rules& rules = Rules::embedded();
        const auto masterCat = Catalog::scan(library.string(), rules, "");
        const auto copyCat = Catalog::scan(out.string(), rules, "");
        const std::vector<std::string> lines = compareCatalogs(*masterCat, *copyCat);
        if (!onlyIdenticalProblems(lines, *masterCat, *copyCat))
            return fail("the copy does not scan like the library: " + lines.front());
    }
    if (!build.commit()) return fail("cannot create " + copy.string() + ": " + build.error());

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
    if (master.samples().size() != copy.samples().size())
        lines.push_back("sounds " + std::to_string(master.samples().size()) + " vs " +
                        std::to_string(copy.samples().size()));
    const size_t n = std::min(master.samples().size(), copy.samples().size());
    for (size_t i = 0; i < n; ++i) {
        const Sample& a = master.samples()[i];
        const Sample& b = copy.samples()[i];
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
        // Where each sound stands: a linked sound at its link's place, in
        // the master as in the copy (a master may itself be a copy).
        const std::string where = fs::path(b.linkPath.empty() ? b.path : b.linkPath)
                                      .lexically_relative(copy.root)
                                      .generic_string();
        const std::string was = fs::path(a.linkPath.empty() ? a.path : a.linkPath)
                                    .lexically_relative(master.root)
                                    .generic_string();
        if (where != was) lines.push_back("sound " + a.id + ": path " + where);
    }
    return lines;
}

}  // namespace tbx
