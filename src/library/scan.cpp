// The library scan: a library folder and the user's sound folder become a new
// catalog. Naming, grouping and every report line are decided in path order on
// the calling thread; only decoding and analysis, which depend on nothing but
// the file, run on a pool of workers and are placed back by index, so the
// catalog is the same for any number of threads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "library/catalog.h"
#include "library/links.h"
#include "library/names.h"
#include "library/sha2.h"
#include "library/wav.h"
#include "rules/rules.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

// The largest audio file the scan reads, library links included; the same
// ceiling the import and the indexer put on any audio file.
constexpr uintmax_t kMaxAudioFileBytes = 67108864;
constexpr const char* kTooLarge = "file over 64 MB";
constexpr size_t kMaxImportedBytes = 67108864;

struct Candidate {
    fs::path path;   // where the sound stands in the folder
    fs::path audio;  // the file holding its audio (a link's target), else empty
};

// A candidate that reached decoding, and what its worker made of it.
struct Job {
    size_t candidate = 0;
    std::string id;
    std::string group;
    const LegacySound* legacy = nullptr;
    NameInfo name;
    bool ok = false;
    std::string error;
    Sample sample;
};

int workerCount(int threads) {
    if (threads > 0) return threads;
    const unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : static_cast<int>(n);
}

// Runs f(0) .. f(n-1) on up to `threads` threads; each index exactly once.
template <class F>
void parallelFor(size_t n, int threads, F&& f) {
    const size_t workers = std::min<size_t>(static_cast<size_t>(threads), n);
    if (workers <= 1) {
        for (size_t i = 0; i < n; ++i) f(i);
        return;
    }
    std::atomic<size_t> next{0};
    std::mutex failMutex;
    std::exception_ptr failure;
    const auto loop = [&] {
        try {
            for (size_t i = next.fetch_add(1); i < n; i = next.fetch_add(1)) f(i);
        } catch (...) {
            // Only memory exhaustion gets here; it leaves the scan on the
            // calling thread once every worker has stopped.
            std::lock_guard<std::mutex> lock(failMutex);
            if (!failure) failure = std::current_exception();
            next.store(n);
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (size_t w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(loop);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running do the work
        }
    }
    loop();
    for (std::thread& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
}

bool sizeAbove(const fs::path& file, uintmax_t limit) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    return !ec && size > limit;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "lib<digits>:" at the start of a name, as a stored id's library mark reads.
bool reservedName(const std::string& name, std::string& mark) {
    if (name.compare(0, 3, "lib") != 0) return false;
    size_t i = 3;
    while (i < name.size() && isDigit(name[i])) ++i;
    if (i == 3 || i >= name.size() || name[i] != ':') return false;
    mark = name.substr(0, i + 1);
    return true;
}

std::string lookup(const std::map<std::string, std::string>& m, const std::string& key) {
    const auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

std::vector<Candidate> collect(const fs::path& folder, bool user, const int threads, ScanReport& report) {
    std::vector<Candidate> out;
    std::error_code ec;
    // Not a folder (an empty path included, which must not read the working
    // directory's files): nothing to scan, no message.
    if (!fs::is_directory(folder, ec)) return out;
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    const fs::recursive_directory_iterator end;
    while (!ec && it != end) {
        std::error_code tec;
        if (it->is_regular_file(tec)) out.push_back({it->path(), {}});
        it.increment(ec);
    }
    if (user) return out;

    const std::vector<LibraryLink> links = readLibraryLinks(folder, &report.unreadable);
    if (links.empty()) return out;

    // Hash each linked audio file once, on the pool; decide in link order.
    std::set<fs::path> taken;
    for (const Candidate& c : out) taken.insert(c.path);
    enum class Audio { missing, outside, tooLarge, unreadable, read };
    struct Check {
        Audio state = Audio::missing;
        std::string sha;
    };
    std::map<std::string, Check> checks;
    for (const LibraryLink& l : links)
        if (taken.count(folder / l.path) == 0) checks.emplace(l.audio, Check{});
    std::vector<std::pair<const std::string, Check>*> todo;
    for (auto& entry : checks) todo.push_back(&entry);
    // The walk does not follow links to folders; neither does a library link:
    // its audio must lie inside the library once every link is resolved.
    std::error_code cec;
    const std::string inside = fs::canonical(folder, cec).string() + "/";
    parallelFor(todo.size(), threads, [&](size_t i) {
        const fs::path a = folder / todo[i]->first;
        Check& c = todo[i]->second;
        std::error_code sec;
        if (fs::symlink_status(a, sec).type() != fs::file_type::regular) return;
        const std::string real = fs::canonical(a, sec).string();
        if (sec || cec || real.compare(0, inside.size(), inside) != 0) {
            c.state = Audio::outside;
            return;
        }
        if (sizeAbove(a, kMaxAudioFileBytes)) {
            c.state = Audio::tooLarge;
            return;
        }
        std::string data;
        if (!readFile(a, data, kMaxAudioFileBytes)) {
            c.state = Audio::unreadable;
            return;
        }
        c.sha = Sha256::hex(data.data(), data.size());
        c.state = Audio::read;
    });

    for (const LibraryLink& l : links) {
        const fs::path p = folder / l.path;
        if (taken.count(p) != 0) continue;
        const Check& c = checks.at(l.audio);
        const std::string head = l.path + ": its audio " + l.audio;
        switch (c.state) {
            case Audio::missing: report.unreadable.push_back(head + " is missing"); break;
            case Audio::outside: report.unreadable.push_back(head + " is outside the library"); break;
            case Audio::tooLarge: report.unreadable.push_back(head + " is over 64 MB"); break;
            case Audio::unreadable: report.unreadable.push_back(head + " cannot be read"); break;
            case Audio::read:
                if (c.sha == l.sha256) {
                    out.push_back({p, folder / l.audio});
                    taken.insert(p);
                } else {
                    report.unreadable.push_back(head + " is another file");
                }
                break;
        }
    }
    return out;
}

void decodeJob(Job& job, const Candidate& cand, const Rules& rules, bool user) {
    const fs::path& source = cand.audio.empty() ? cand.path : cand.audio;
    if (sizeAbove(source, kMaxAudioFileBytes)) {
        job.error = kTooLarge;
        return;
    }
    Sample& s = job.sample;
    if (!decodeWav(source.string(), s, job.error)) return;
    analyse(s);
    s.id = job.id;
    s.group = job.group;
    s.category = job.legacy != nullptr ? job.legacy->category : rules.categoryOf(job.group);
    if (job.legacy != nullptr && job.legacy->bank.empty()) {
        s.legacyHidden = true;
        s.home = job.legacy->home;
    }
    s.path = source.string();
    if (!cand.audio.empty()) s.linkPath = cand.path.string();
    s.user = user;
    s.preMs = job.name.preMs;
    s.note = job.name.note;
    s.noteClass = job.name.noteClass;
    s.shaker = job.name.shaker;
    if (s.rms > 1e-6f)
        s.gain = static_cast<float>(std::clamp(0.2 / static_cast<double>(s.rms), 0.05, 20.0));
    else
        s.gain = 1.0f;
    lazySample(s);
    job.ok = true;
}

void scanInto(Catalog& catalog, const fs::path& folder, const std::vector<std::string>& groups,
              const Rules& rules, bool user, int threads, std::unordered_set<std::string>& ids) {
    ScanReport& report = catalog.report;
    std::vector<Candidate> cands = collect(folder, user, threads, report);
    std::sort(cands.begin(), cands.end(), [](const Candidate& a, const Candidate& b) { return a.path < b.path; });

    const bool layout3 = !user && rules.library_version >= 3;
    std::vector<Job> jobs;
    for (size_t i = 0; i < cands.size(); ++i) {
        const fs::path& path = cands[i].path;
        const std::string fileName = path.filename().string();
        if (!isWavName(fileName) || fileName.front() == '.') continue;
        const std::string folderName = path.parent_path().filename().string();
        if (!user && std::find(rules.ignored_folders.begin(), rules.ignored_folders.end(), folderName) !=
                         rules.ignored_folders.end())
            continue;
        std::string mark;
        if (reservedName(fileName, mark)) {
            report.notes.push_back(fileName + ": rename it (\"" + mark + "\" is reserved)");
            continue;
        }
        const std::string stem = fileName.substr(0, fileName.size() - 4);
        Job job;
        job.candidate = i;
        job.name = parseName(stem);

        if (layout3) {
            const fs::path rel = path.lexically_relative(folder);
            if (!rel.empty() && rel.begin()->string() == rules.legacy_folder) {
                const auto it = rules.legacy.find(stem);
                if (it == rules.legacy.end()) {
                    report.unnamed.push_back(rules.legacy_folder + "/" + fileName);
                    continue;
                }
                job.group = it->second.bank.empty() ? std::string("Legacy") : it->second.bank;
                job.legacy = &it->second;
            } else {
                const auto rule = rules.folders.find(Rules::normFolder(rel.parent_path().generic_string()));
                if (rule != rules.folders.end()) job.group = folderRuleBank(rule->second, job.name.prefix.empty() ? stem : job.name.prefix);
                if (job.group.empty()) {
                    report.unnamed.push_back(rel.generic_string());
                    continue;
                }
            }
        }
        if (job.group.empty() && !user) job.group = lookup(rules.folder_banks, folderName);
        if (job.group.empty()) job.group = matchPrefix(groups, fileName);
        if (job.group.empty() && !job.name.prefix.empty())
            job.group = lookup(rules.name_aliases, lowerAscii(job.name.prefix));
        if (job.group.empty() && !user) {
            job.group = lookup(rules.group_folders, folderName);
            if (!job.group.empty()) report.notes.push_back(fileName + ": placed by its folder");
        }
        if (job.group.empty()) {
            if (!user) report.unnamed.push_back(fileName);
            continue;
        }
        if (job.name.preOver) report.notes.push_back(fileName + ": pre-transient over 500 ms, not applied");
        job.id = stem;
        // A sound the catalog already holds from an earlier folder is never
        // decoded; repeats within this folder are settled after decoding,
        // since a repeat stands in when the first of its id cannot be read.
        if (ids.count(job.id) != 0) continue;
        jobs.push_back(std::move(job));
    }

    parallelFor(jobs.size(), threads, [&](size_t j) { decodeJob(jobs[j], cands[jobs[j].candidate], rules, user); });

    for (Job& job : jobs) {
        if (ids.count(job.id) != 0) continue;
        if (!job.ok) {
            report.unreadable.push_back(cands[job.candidate].path.filename().string() + ": " + job.error);
            continue;
        }
        Sample& s = job.sample;
        if (user)
            ++report.userSounds;
        else if (s.legacyHidden)
            ++report.legacyHidden;
        else
            ++report.groups[s.group];
        if (!user && job.legacy != nullptr && !s.legacyHidden) ++report.legacyShown;
        ids.insert(job.id);
        catalog.samples.push_back(std::move(s));
    }
}

// The user's choices recorded at import: confirmation and allowed styles.
void readImported(Catalog& catalog, const fs::path& userFolder, const Rules& rules) {
    std::string text;
    if (!readFile(userFolder / "imported.json", text, kMaxImportedBytes)) return;
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_array()) return;
    std::set<std::string> confirmed;
    std::map<std::string, std::vector<std::string>> genres;
    for (const nlohmann::json& e : root) {
        if (!e.is_object()) continue;
        const auto file = e.find("file");
        if (file == e.end() || !file->is_string()) continue;
        const std::string& name = file->get_ref<const std::string&>();
        const auto conf = e.find("confirmed");
        if (conf != e.end() && conf->is_boolean() && conf->get<bool>()) confirmed.insert(name);
        const auto list = e.find("genres");
        if (list != e.end() && list->is_array()) {
            std::vector<std::string> kept;
            for (const nlohmann::json& g : *list)
                if (g.is_string() && rules.style(g.get_ref<const std::string&>()) != nullptr)
                    kept.push_back(g.get<std::string>());
            genres[name] = std::move(kept);
        }
    }
    for (Sample& s : catalog.samples) {
        if (!s.user) continue;
        const std::string name = fs::path(s.path).filename().string();
        if (confirmed.count(name) != 0) s.confirmed = true;
        const auto it = genres.find(name);
        if (it != genres.end()) {
            s.genres = it->second;
            s.genresSet = true;
        }
    }
}

fs::path canonicalOrSelf(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

std::string folderRuleBank(const FolderRule& rule, const std::string& prefix) {
    std::string key = lowerAscii(prefix);
    std::replace(key.begin(), key.end(), '-', '_');
    std::replace(key.begin(), key.end(), ' ', '_');
    const std::pair<const std::string, std::string>* chosen = nullptr;
    for (const auto& entry : rule.prefixes) {
        const std::string& k = entry.first;
        const bool fits = key == k || (key.size() > k.size() && key.compare(0, k.size(), k) == 0 && key[k.size()] == '_');
        if (fits && (chosen == nullptr || k.size() > chosen->first.size())) chosen = &entry;
    }
    if (chosen != nullptr && !chosen->second.empty()) return chosen->second;
    return rule.bank;
}

std::shared_ptr<Catalog> Catalog::scan(const std::string& libraryFolder, const Rules& rules,
                                       const std::string& userFolder, int threads) {
    const auto start = std::chrono::steady_clock::now();
    const int workers = workerCount(threads);
    auto catalog = std::make_shared<Catalog>();
    catalog->root = libraryFolder;
    const Rules& use =
        libraryVersionAt(libraryFolder) > 2 && rules.library3_rules ? *rules.library3_rules : rules;
    catalog->version = use.library_version > 2 ? 3 : 2;
    const std::vector<std::string> groups = use.prefixesLongestFirst();

    std::unordered_set<std::string> ids;
    scanInto(*catalog, fs::path(libraryFolder), groups, use, false, workers, ids);
    if (!userFolder.empty() && canonicalOrSelf(userFolder) != canonicalOrSelf(libraryFolder)) {
        scanInto(*catalog, fs::path(userFolder), groups, use, true, workers, ids);
        readImported(*catalog, fs::path(userFolder), use);
    }

    ScanReport& report = catalog->report;
    report.total = static_cast<int32_t>(catalog->samples.size());
    for (const auto& [category, inGroups] : use.inventory)
        for (const auto& [group, expected] : inGroups) {
            const int32_t found = report.groups[group];
            if (found != expected)
                report.counts.push_back(group + " expected " + std::to_string(expected) + ", found " +
                                        std::to_string(found));
        }
    if (use.library_version > 2 && report.legacyHidden != use.legacy_hidden_total)
        report.counts.push_back("Legacy expected " + std::to_string(use.legacy_hidden_total) + " hidden, found " +
                                std::to_string(report.legacyHidden));
    makeLazy(*catalog);
    catalog->reindex();
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return catalog;
}

}  // namespace tbx
