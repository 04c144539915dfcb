// The library scan: a library folder and the user's sound folder become a new
// catalog. Naming, grouping and every report line are decided in path order on
// the calling thread; only decoding and analysis, which depend on nothing but
// the file, run on a pool of workers and are placed back by index, so the
// catalog is the same for any number of threads.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "library/catalog.h"
#include "library/links.h"
#include "library/names.h"
#include "library/parallel.h"
#include "library/sha2.h"
#include "library/wav.h"
#include "model/file_io.h"
#include "rules/rules.h"

namespace tbx {

namespace fs = std::filesystem;

namespace {

// The scan's words for a file over kMaxAudioFileBytes, library links included.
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

bool sizeAbove(const fs::path& file, uintmax_t limit) {
    std::error_code ec;
    const uintmax_t size = fs::file_size(file, ec);
    return !ec && size > limit;
}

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

// Every regular file below `folder` (file links followed, folder links not
// entered, folders that may not be read skipped).
std::vector<Candidate> walkFolder(const fs::path& folder) {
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
    return out;
}

enum class LinkAudio { missing, outside, tooLarge, unreadable, read };

struct LinkCheck {
    LinkAudio state = LinkAudio::missing;
    std::string sha;
};

// The state and SHA-256 of one link's audio file. The walk does not follow
// links to folders; neither does a library link: its audio must lie inside
// the library once every link is resolved (`inside` is the library's
// canonical path with a final "/", empty when it has none).
LinkCheck checkLinkAudio(const fs::path& audio, const std::string& inside) {
    LinkCheck c;
    std::error_code ec;
    if (fs::symlink_status(audio, ec).type() != fs::file_type::regular) return c;
    const std::string real = fs::canonical(audio, ec).string();
    if (ec || inside.empty() || real.compare(0, inside.size(), inside) != 0) {
        c.state = LinkAudio::outside;
        return c;
    }
    if (sizeAbove(audio, kMaxAudioFileBytes)) {
        c.state = LinkAudio::tooLarge;
        return c;
    }
    Sha256 sha;
    const FileStatus st = streamFile(audio, kMaxAudioFileBytes, [&](const char* p, size_t n) {
        sha.update(p, n);
        return true;
    });
    if (!st.ok()) {
        c.state = st.error == FileError::tooLarge ? LinkAudio::tooLarge : LinkAudio::unreadable;
        return c;
    }
    uint8_t digest[32];
    sha.final(digest);
    c.sha = toHex(digest, sizeof digest);
    c.state = LinkAudio::read;
    return c;
}

// The sounds that "links.json" places in the library: each link whose place
// holds no file yet and whose audio is the file it names. Each audio file is
// hashed once, on the pool; what is taken is decided in link order.
void addLinkedCandidates(const fs::path& folder, int threads, std::vector<Candidate>& out, ScanReport& report) {
    const std::vector<LibraryLink> links = readLibraryLinks(folder, &report.unreadable);
    if (links.empty()) return;
    std::set<fs::path> taken;
    for (const Candidate& c : out) taken.insert(c.path);
    std::map<std::string, LinkCheck> checks;
    for (const LibraryLink& l : links)
        if (taken.count(folder / l.path) == 0) checks.emplace(l.audio, LinkCheck{});
    std::vector<std::pair<const std::string, LinkCheck>*> todo;
    for (auto& entry : checks) todo.push_back(&entry);
    std::error_code ec;
    const fs::path canon = fs::canonical(folder, ec);
    const std::string inside = ec ? std::string() : canon.string() + "/";
    parallelFor(todo.size(), threads,
                [&](size_t i) { todo[i]->second = checkLinkAudio(folder / todo[i]->first, inside); });

    for (const LibraryLink& l : links) {
        const fs::path p = folder / l.path;
        if (taken.count(p) != 0) continue;
        const LinkCheck& c = checks.at(l.audio);
        const std::string head = l.path + ": its audio " + l.audio;
        switch (c.state) {
            case LinkAudio::missing: report.unreadable.push_back(head + " is missing"); break;
            case LinkAudio::outside: report.unreadable.push_back(head + " is outside the library"); break;
            case LinkAudio::tooLarge: report.unreadable.push_back(head + " is over 64 MB"); break;
            case LinkAudio::unreadable: report.unreadable.push_back(head + " cannot be read"); break;
            case LinkAudio::read:
                if (c.sha == l.sha256) {
                    out.push_back({p, folder / l.audio});
                    taken.insert(p);
                } else {
                    report.unreadable.push_back(head + " is another file");
                }
                break;
        }
    }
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
    std::vector<Candidate> cands = walkFolder(folder);
    if (!user) addLinkedCandidates(folder, threads, cands, report);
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
        catalog.addSample(std::move(s));
    }
}

// The user's choices recorded at import: which files came in through it, their
// confirmation and allowed styles.
void readImported(Catalog& catalog, const fs::path& userFolder, const Rules& rules) {
    std::string text;
    if (!readFile(userFolder / "imported.json", text, kMaxImportedBytes)) return;
    const nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
    if (!root.is_array()) return;
    std::set<std::string> listed, confirmed;
    std::map<std::string, std::vector<std::string>> genres;
    for (const nlohmann::json& e : root) {
        if (!e.is_object()) continue;
        const auto file = e.find("file");
        if (file == e.end() || !file->is_string()) continue;
        const std::string& name = file->get_ref<const std::string&>();
        listed.insert(name);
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
    catalog.editSamples([&](std::vector<Sample>& samples) {
        for (Sample& s : samples) {
            if (!s.user) continue;
            const std::string name = fs::path(s.path).filename().string();
            if (listed.count(name) != 0) s.listed = true;
            if (confirmed.count(name) != 0) s.confirmed = true;
            const auto it = genres.find(name);
            if (it != genres.end()) {
                s.genres = it->second;
                s.genresSet = true;
            }
        }
    });
}

fs::path canonicalOrSelf(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p.lexically_normal() : c;
}

}  // namespace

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
    report.total = static_cast<int32_t>(catalog->samples().size());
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
    report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return catalog;
}

}  // namespace tbx
