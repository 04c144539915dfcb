#include "analysis/import_commit.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "library/audio_file.h"
#include "library/name_category.h"
#include "library/names.h"
#include "library/wav.h"
#include "model/file_io.h"
#include "rules/rules.h"

namespace tbx {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr const char* kListName = "imported.json";
// The catalog scan reads no larger list.
constexpr std::size_t kMaxListBytes = 67108864;
constexpr int64_t kFirstNumber = 1001;

// Each call numbers files and rewrites the list from what it read at its
// start, so two calls must never interleave: the import job and the kit job
// of one controller, and several plug-in instances of one host, share this
// lock.
std::mutex& commitMutex() {
    static std::mutex m;
    return m;
}

// The same between processes (the standalone program and a plug-in may both
// add to one folder): an advisory lock on the folder itself, so no lock file
// ever appears in it. Where the file system has no such locks the call goes
// on with the process lock alone.
class FolderLock {
public:
    explicit FolderLock(const fs::path& folder) {
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

std::string sysText(int e) { return std::strerror(e); }

// Moves `from` to `to` only when `to` does not exist; 0 or the errno.
int moveNoReplace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    // File systems without that flag: a hard link is just as exclusive.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return errno;
    // Nor links (FAT): the locks keep our own calls apart; the rename is the
    // best left.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::atomic<uint64_t> gTempCounter{0};

// Writes `bytes` as the new file `target`, which must not exist: under a
// hidden temporary name beside it, every write, the flush to disk and the
// close checked, then given its name only while that is still free. So the
// folder never shows a half-written sound to a catalog load running
// meanwhile, and an existing sound is never replaced. "" or the reason.
std::string writeNewFile(const fs::path& target, std::string_view bytes) {
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%ld-%llu.tmp", long(::getpid()),
                  static_cast<unsigned long long>(gTempCounter.fetch_add(1)));
    const fs::path temp = target.parent_path() / ("." + target.filename().string() + tail);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return sysText(errno);
    int err = 0;
    bool ok = writeAll(fd, bytes.data(), bytes.size(), err);
    if (ok && ::fsync(fd) != 0) {
        err = errno;
        ok = false;
    }
    // The close reports what network and quota-bound file systems could not
    // store earlier.
    if (::close(fd) != 0 && ok) {
        err = errno;
        ok = false;
    }
    if (ok) err = moveNoReplace(temp, target);
    if (!ok || err != 0) {
        ::unlink(temp.c_str());
        return sysText(err);
    }
    return {};
}

// The sound's bytes as they go into the folder: a WAV as it is, whatever its
// format, anything else decoded and written as 24-bit stereo WAV.
std::string copyInto(const ImportItem& item, const fs::path& target) {
    std::error_code ec;
    if (fs::symlink_status(target, ec).type() != fs::file_type::not_found && !ec) return sysText(EEXIST);
    const std::string e = ext(item.path);
    if (e == ".wav" || e == ".wave") {
        const FileRead r = readFileCapped(item.path, kMaxAudioFileBytes);
        if (!r.ok()) return r.status.message();
        return writeNewFile(target, r.bytes);
    }
    Sample sound;
    std::string error;
    if (!decodeAudio(item.path, sound, error)) return error;
    if (sound.left.empty()) return "no audio";
    const std::vector<uint8_t> bytes = wav24Bytes(sound);
    if (bytes.empty()) return "write failed";
    return writeNewFile(target, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A name that stays one entry of the folder it is put in.
bool plainName(const std::string& s) {
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
           s.find('\0') == std::string::npos;
}

// The number after "<group>_" at the start of `rest`; 0 without a digit or
// when it is larger than any the import writes.
int64_t numberAt(std::string_view rest) {
    int64_t n = 0;
    for (char c : rest) {
        if (!isDigit(c)) break;
        n = n * 10 + (c - '0');
        if (n > kMaxImportNumber) return 0;
    }
    return n;
}

// Next number per group: one above the highest found anywhere below the
// folder, at least 1001.
std::map<std::string, int64_t> countersIn(const fs::path& folder, const Rules& rules) {
    std::map<std::string, int64_t> counter;
    const std::vector<std::string> groups = rules.prefixesLongestFirst();
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return counter;
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const std::string name = it->path().filename().string();
        const std::string group = matchPrefix(groups, name);
        if (group.empty() || name.size() <= group.size() + 1) continue;
        const int64_t n = numberAt(std::string_view(name).substr(group.size() + 1));
        const auto slot = counter.try_emplace(group, kFirstNumber).first;
        slot->second = std::max(slot->second, n + 1);
    }
    return counter;
}

// The objects of a damaged list that can still be read on their own: a list
// cut short by a full disk, or a hand edit with one bad entry, keeps the rest
// of its records. Tracks strings and nesting to find where each top-level
// entry ends.
json salvage(const std::string& text) {
    json kept = json::array();
    std::size_t i = text.find_first_not_of(" \t\r\n");
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = text.find_first_not_of(" \t\r\n", 3);
    if (i == std::string::npos || text[i] != '[') return kept;
    ++i;
    while (i < text.size()) {
        const std::size_t start = i;
        int depth = 0;
        bool inString = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (inString) {
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    inString = false;
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (depth == 0) break;
                --depth;
            } else if (c == ',' && depth == 0) {
                break;
            }
        }
        json entry = json::parse(text.substr(start, std::min(i, text.size()) - start), nullptr, false);
        if (entry.is_object()) kept.push_back(std::move(entry));
        if (i >= text.size() || text[i] == ']') break;
        ++i;  // past the comma
    }
    return kept;
}

struct List {
    json entries = json::array();
    bool damaged = false;  // a file is there that is not a readable list
};

List loadList(const fs::path& file) {
    List list;
    const FileRead r = readFileCapped(file, kMaxListBytes);
    if (!r.ok()) {
        // Missing is the normal start; anything else under that name is
        // someone's data and is kept aside before a new list replaces it.
        if (r.status.error != FileError::notFound) list.damaged = true;
        return list;
    }
    json parsed = json::parse(r.bytes, nullptr, false);
    if (parsed.is_array()) {
        list.entries = std::move(parsed);
        return list;
    }
    list.damaged = true;
    if (parsed.is_discarded()) list.entries = salvage(r.bytes);
    return list;
}

// "imported.json.broken-20260101-120000", "-2", "-3" ... when taken: an
// earlier backup is never replaced.
std::string setAside(const fs::path& file, const std::tm& now, fs::path& backup) {
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &now);
    const std::string base = file.filename().string() + ".broken-" + stamp;
    int err = EEXIST;
    for (int k = 1; k <= 100 && err == EEXIST; ++k) {
        const fs::path to = file.parent_path() / (k == 1 ? base : base + "-" + std::to_string(k));
        err = moveNoReplace(file, to);
        if (err == 0) {
            backup = to;
            return {};
        }
    }
    return sysText(err);
}

json recordOf(const ImportItem& item, const std::string& date) {
    json r = json::object();
    r["added"] = date;
    r["bpm"] = double(item.bpm);
    r["category"] = item.category;
    if (item.source == "you") r["confirmed"] = true;
    r["file"] = item.savedAs;
    if (item.genresEdited) r["genres"] = item.genres;
    r["group"] = item.group;
    r["note"] = item.note;
    r["original"] = item.name;
    return r;
}

int32_t importLocked(std::vector<ImportItem>& items, const fs::path& folder, const Rules& rules,
                     std::string& message, ImportCommitReport& rep) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder, ec)) {
        message = "Cannot create " + folder.string();
        return 0;
    }
    rep.folderReady = true;
    const FolderLock folderLock(folder);

    std::map<std::string, int64_t> counter = countersIn(folder, rules);
    const fs::path listFile = folder / kListName;
    List list = loadList(listFile);

    const std::time_t t = std::time(nullptr);
    std::tm now{};
    gmtime_r(&t, &now);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &now);

    for (ImportItem& item : items) {
        if (!item.ok || !item.checked || item.group.empty() || rules.categoryOf(item.group) != item.category)
            continue;
        try {
            int64_t& next = counter[item.group];
            if (next < kFirstNumber) next = kFirstNumber;
            const std::string label = categoryLabel(item.category);
            std::string why;
            fs::path target;
            if (!plainName(label) || !plainName(item.group)) {
                why = "not a file name";
            } else if (next > kMaxImportNumber) {
                why = "no number left for " + item.group;
            } else {
                const fs::path sub = folder / label;
                std::error_code sec;
                fs::create_directories(sub, sec);  // a failure shows in the copy
                target = sub / (item.group + "_" + std::to_string(next) + ".wav");
                why = copyInto(item, target);
            }
            if (!why.empty()) {
                item.problem = "copy failed: " + why;
                ++rep.failed;
                continue;
            }
            ++next;
            item.savedAs = target.filename().string();
            list.entries.push_back(recordOf(item, date));
            ++rep.added;
        } catch (const std::exception& e) {
            // Memory ran out for this one item; the others go on.
            item.problem = std::string("copy failed: ") + e.what();
            ++rep.failed;
        }
    }

    if (rep.added > 0) {
        try {
            std::string why;
            if (list.damaged) why = setAside(listFile, now, rep.backup);
            if (why.empty()) {
                const std::string text = list.entries.dump(2, ' ', false, json::error_handler_t::replace);
                why = writeFileAtomic(listFile, text);
            } else {
                why = "cannot set the damaged list aside: " + why;
            }
            rep.listWritten = why.empty();
            rep.listError = why;
        } catch (const std::exception& e) {
            rep.listError = e.what();
        }
    }

    message = std::to_string(rep.added) + (rep.added == 1 ? " sound added" : " sounds added");
    if (rep.failed > 0) message += ", " + std::to_string(rep.failed) + " failed";
    if (!rep.listError.empty()) message += std::string(", ") + kListName + " not saved: " + rep.listError;
    return rep.added;
}

// "Kick_House_Classic" as "House Classic": the category's word goes, the
// other underscores become blanks.
std::string groupShown(const std::string& group) {
    const std::size_t cut = group.find('_');
    std::string s = cut == std::string::npos ? group : group.substr(cut + 1);
    std::replace(s.begin(), s.end(), '_', ' ');
    return s;
}

}  // namespace

int32_t importItems(std::vector<ImportItem>& items, const fs::path& folder, const Rules& rules,
                    std::string& message, ImportCommitReport* report) {
    ImportCommitReport local;
    ImportCommitReport& rep = report ? *report : local;
    rep = ImportCommitReport{};
    try {
        const std::lock_guard<std::mutex> lock(commitMutex());
        return importLocked(items, folder, rules, message, rep);
    } catch (const std::exception& e) {
        message = std::to_string(rep.added) + (rep.added == 1 ? " sound added" : " sounds added") + ", " + e.what();
        return rep.added;
    }
}

std::vector<std::string> importSummary(const std::vector<ImportItem>& items) {
    std::map<std::string, std::map<std::string, int>> byCategory;
    for (const ImportItem& item : items)
        if (item.ok) ++byCategory[item.category][item.group];
    std::vector<std::string> lines;
    for (const auto& [category, groups] : byCategory) {
        std::vector<std::pair<std::string, int>> order(groups.begin(), groups.end());
        std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        int total = 0;
        for (const auto& g : order) total += g.second;
        std::string line = std::to_string(total) + " " + lowerAscii(categoryLabel(category)) + ":";
        for (std::size_t i = 0; i < order.size() && i < 4; ++i)
            line += (i == 0 ? " " : ", ") + std::to_string(order[i].second) + " " + groupShown(order[i].first);
        if (order.size() > 4) line += ", ...";
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace tbx
