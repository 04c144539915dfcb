#include "library/indexing.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "library/audio_file.h"
#include "library/import_analysis.h"
#include "library/names.h"

namespace tbx {

namespace {

namespace fs = std::filesystem;

constexpr int32_t kReadyConfidence = 70;
constexpr std::size_t kListedReasons = 6;

struct Collected {
    fs::path path;
    std::string text;
    uint64_t size = 0;
    int64_t mtime = 0;
};

void publish(std::atomic<std::size_t>* counter, std::size_t value) {
    if (counter) counter->exchange(value);
}

bool isAudioName(const std::string& name) {
    const std::string e = ext(name);
    return e == ".wav" || e == ".wave" || e == ".aif" || e == ".aiff";
}

// The folder as an absolute path without "." or ".." steps or a trailing
// separator, so that the paths stored in the index do not depend on the
// working folder of the run that wrote them.
fs::path fullFolder(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::absolute(folder, ec);
    if (ec) p = folder;
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

// The walk over every chosen folder, depth first, each folder's entries in
// byte order of their names: the order of the index, and which files a limit
// cuts off, are then the same on any file system.
class Walker {
public:
    Walker(const IndexLimits& limits, IndexReport& report, const std::atomic<bool>* stop)
        : limits_(limits), report_(report), stop_(stop) {}

    std::vector<Collected> files;

    // False when the run must end here (stopped or a limit reached).
    bool walk(const fs::path& root) {
        struct Frame {
            std::vector<fs::path> entries;
            std::size_t next = 0;
            int depth = 0;  // depth of the entries
        };
        std::vector<Frame> stack;
        stack.push_back({list(root), 0, 0});
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next == top.entries.size()) {
                stack.pop_back();
                continue;
            }
            const fs::path path = std::move(top.entries[top.next++]);
            const int depth = top.depth;

            ++looked_;
            if (looked_ > limits_.maxEntries || files.size() >= limits_.maxFiles) {
                report_.limitReached = true;
                return false;
            }
            if (stop_ && stop_->load()) {
                report_.stopped = true;
                return false;
            }
            std::error_code ec;
            const fs::file_status st = fs::symlink_status(path, ec);
            if (ec || fs::is_symlink(st)) continue;  // links lead out of, or around, what was chosen
            const std::string name = path.filename().string();
            const bool hidden = !name.empty() && name[0] == '.';
            if (fs::is_directory(st)) {
                if (depth < limits_.maxDepth && !hidden) stack.push_back({list(path), 0, depth + 1});
                continue;  // `top` may be gone now
            }
            if (!fs::is_regular_file(st) || hidden || !isAudioName(name)) continue;

            const uintmax_t size = fs::file_size(path, ec);
            if (ec || size < 44 || size > limits_.maxFileBytes) {
                ++report_.skipped;
                continue;
            }
            if (bytes_ + size > limits_.maxTotalBytes) {
                report_.limitReached = true;
                return false;
            }
            std::string text = path.string();
            // A name that is not UTF-8 cannot be stored in the index as it is:
            // it would come back changed and never match its file again.
            if (!isStrictUtf8(text)) {
                ++report_.skipped;
                continue;
            }
            if (!seen_.insert(text).second) continue;  // chosen folders that overlap
            Collected c;
            c.path = path;
            c.text = std::move(text);
            uint64_t statSize = 0;
            indexStamp(path, statSize, c.mtime);
            c.size = size;
            files.push_back(std::move(c));
            bytes_ += size;
        }
        return true;
    }

private:
    // The entries of a folder sorted by name; none when it cannot be read.
    // A folder larger than the entries still allowed is listed only that
    // far: the walk ends inside it anyway.
    std::vector<fs::path> list(const fs::path& dir) const {
        std::vector<fs::path> out;
        const std::size_t budget = looked_ < limits_.maxEntries ? limits_.maxEntries - looked_ + 1 : 1;
        std::error_code ec;
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
            out.push_back(it->path());
            if (out.size() >= budget) break;
        }
        if (ec) return {};
        std::sort(out.begin(), out.end(),
                  [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
        return out;
    }

    const IndexLimits& limits_;
    IndexReport& report_;
    const std::atomic<bool>* stop_;
    std::size_t looked_ = 0;
    uint64_t bytes_ = 0;
    std::unordered_set<std::string> seen_;
};

std::string lowerShort(const std::string& reason) {
    const std::size_t cut = reason.find(" (");
    return lowerAscii(cut == std::string::npos ? reason : reason.substr(0, cut));
}

std::string summary(const IndexReport& r, const std::string& notSaved) {
    std::string t = std::to_string(r.ready) + " one-shots ready, " + std::to_string(r.unsure) + " unsure, " +
                    std::to_string(r.loops) + " loops";
    if (r.leftOut > 0) {
        std::vector<std::pair<std::string, int>> reasons(r.leftOutReasons.begin(), r.leftOutReasons.end());
        std::stable_sort(reasons.begin(), reasons.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        t += ", " + std::to_string(r.leftOut) + " left out (";
        for (std::size_t i = 0; i < reasons.size() && i < kListedReasons; ++i) {
            if (i > 0) t += ", ";
            t += std::to_string(reasons[i].second) + " " + lowerShort(reasons[i].first);
        }
        t += ")";
    }
    if (r.stopped) t += " (stopped)";
    else if (r.limitReached) t += " (limit reached)";
    if (!notSaved.empty()) t += "; the index was not saved: " + notSaved;
    return t;
}

}  // namespace

bool isStrictUtf8(const std::string& text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;  // no overlong forms
            if (c == 0xED) hi = 0x9F;  // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            return false;
        }
        if (i + len > n) return false;
        if (s[i + 1] < lo || s[i + 1] > hi) return false;
        for (std::size_t k = 2; k < len; ++k)
            if (s[i + k] < 0x80 || s[i + k] > 0xBF) return false;
        i += len;
    }
    return true;
}

std::vector<IndexEntry> indexLibraries(const std::vector<fs::path>& folders, const Rules& rules,
                                       const Catalog* catalog, const fs::path& cachePath, const IndexLimits& limits,
                                       IndexReport& report, const std::atomic<bool>* stop,
                                       std::atomic<std::size_t>* done, std::atomic<std::size_t>* total,
                                       int threads) {
    report = IndexReport{};

    // The walk.
    Walker walker(limits, report, stop);
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) continue;
        if (!walker.walk(fullFolder(folder))) break;
    }
    const std::vector<Collected>& files = walker.files;
    report.found = files.size();
    publish(total, files.size());

    // Reuse what is known; analyse the rest.
    std::vector<IndexEntry> old;
    const IndexCacheState oldState = readIndexCache(cachePath, old);
    std::unordered_map<std::string, const IndexEntry*> byPath;
    for (const IndexEntry& e : old) byPath[e.path] = &e;  // a path listed twice: the later entry counts

    std::vector<IndexEntry> result;
    std::vector<const Collected*> toAnalyse;
    for (const Collected& c : files) {
        const auto it = byPath.find(c.text);
        if (it != byPath.end() && it->second->current && it->second->size == c.size && it->second->mtime == c.mtime) {
            result.push_back(*it->second);
            ++report.reused;
        } else {
            toAnalyse.push_back(&c);
        }
    }
    publish(done, result.size());

    if (!toAnalyse.empty() && !report.stopped) {
        std::vector<fs::path> paths;
        paths.reserve(toAnalyse.size());
        for (const Collected* c : toAnalyse) paths.push_back(c->path);
        const std::size_t base = result.size();
        const auto progress = [&](std::size_t analysedSoFar) {
            publish(done, base + analysedSoFar);
            return !(stop && stop->load());
        };
        const std::vector<ImportItem> items = analyseFiles(paths, rules, catalog, progress, threads);
        if (items.size() < paths.size()) report.stopped = true;
        for (std::size_t i = 0; i < items.size(); ++i) {
            const ImportItem& item = items[i];
            const Collected& c = *toAnalyse[i];
            IndexEntry e;
            e.path = c.text;
            e.size = c.size;
            e.mtime = c.mtime;
            e.ok = item.ok;
            e.loop = item.isLoop;
            e.category = item.category;
            e.group = item.group;
            e.problem = item.problem;
            e.confidence = item.confidence;
            e.bpm = item.bpm;
            e.length_ms = static_cast<float>(item.lengthMs);
            e.hash = 0;
            e.left_out = item.leftOut;
            e.current = true;
            result.push_back(std::move(e));
            ++report.analysed;
        }
    }

    // Closing.
    std::unordered_set<std::string> kept;
    for (const IndexEntry& e : result) kept.insert(e.path);
    // A stopped run keeps the old entries it did not get to, as long as their
    // files are there: stopping a run must not take sounds indexed before out
    // of the library. A run that ended by itself holds exactly its own files.
    std::vector<IndexEntry> written;
    for (const IndexEntry& e : old) {
        if (kept.count(e.path)) continue;
        std::error_code ec;
        const fs::file_status st = fs::status(e.path, ec);
        if (ec || st.type() == fs::file_type::not_found) ++report.missing;
        else if (report.stopped && kept.insert(e.path).second) written.push_back(e);
    }
    for (const IndexEntry& e : result) {
        if (!e.left_out.empty() && !e.loop) {
            ++report.leftOut;
            ++report.leftOutReasons[e.left_out];
        }
        if (e.loop) ++report.loops;
        else if (e.ok && e.confidence < kReadyConfidence) ++report.unsure;
        else if (e.ok) ++report.ready;
    }

    std::string notSaved;
    if (oldState == IndexCacheState::unreadable) {
        notSaved = "the old index could not be read";
    } else if (oldState == IndexCacheState::notIndex) {
        notSaved = "the file in its place is not an index";
    } else {
        if (written.empty()) {
            notSaved = writeIndexCache(cachePath, result);
        } else {
            written.insert(written.begin(), result.begin(), result.end());
            notSaved = writeIndexCache(cachePath, written);
        }
    }
    report.saved = notSaved.empty();
    publish(done, result.size());
    report.text = summary(report, notSaved);
    return result;
}

std::vector<fs::path> suggestedLibraryFolders(const fs::path& home) {
    std::vector<fs::path> out;
    if (home.empty()) return out;
    const std::vector<fs::path> candidates = {
        "/Applications/FL Studio 2024.app/Contents/Resources/FL/Data/Patches/Packs",
        "/Applications/FL Studio 21.app/Contents/Resources/FL/Data/Patches/Packs",
        "/Applications/FL Studio 20.app/Contents/Resources/FL/Data/Patches/Packs",
        home / "Documents" / "Image-Line" / "FL Studio" / "Data" / "Patches" / "Packs",
        home / "Music" / "Ableton" / "User Library",
        home / "Music" / "Ableton" / "Factory Packs",
        home / "Documents" / "Native Instruments",
        home / "Music" / "Samples",
        home / "Splice" / "sounds",
        home / "Documents" / "Splice",
        home / "Music" / "Splice",
        home / "Documents" / "Samples",
        home / "Documents" / "Sample Packs",
    };
    for (const fs::path& c : candidates) {
        std::error_code ec;
        if (!fs::is_directory(c, ec)) continue;
        if (std::find(out.begin(), out.end(), c) == out.end()) out.push_back(c);
    }
    return out;
}

}  // namespace tbx
