/*
 * Builds a library of synthesised drum sounds on disk from a set of rules. makeDemoLibrary first
 * turns the inventory, the legacy names and some user files into a list of jobs, then creates the
 * folders, renders the jobs in parallel, adds the JSON and text files and moves the finished tree
 * into place. Random choices come from seeds made of the caller's seed and a name, so the result
 * does not depend on which thread runs a job or when. fixtureRules supplies a small version-2 rule
 * set with a version-3 set attached, which can serve as input.
 */
#include "demolib/demolib.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include <nlohmann/json.hpp>

#include "demolib/synth.h"
#include "demolib/wavwrite.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/names.h"
#include "library/parallel.h"
#include "library/sample.h"
#include "model/dm.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace tbxdemo {

namespace fs = std::filesystem;

namespace {

// Indexed by note class, with C as 0, the same numbering noteHz uses.
const char* const kNotes[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};

// One file to write: where, what to render, in which format.
struct FileJob {
    // Lies inside the temporary build folder, not under the final output folder.
    fs::path path;
    // Together these choose the voice. The bank is also searched for words such as "fast" or
    // "reverb", so jobs without a real bank put their file name here.
    std::string category, bank;
    uint64_t seed = 0;
    // -1 means no pitch; 0 cannot, because it is the note C.
    int noteClass = -1;  // tonal kick
    double preMs = 0;
    bool aiff = false;
    tbxdemo::AiffKind aiffKind = AiffKind::aiff;
    int aiffBits = 16;
    // Takes precedence: when set, the AIFF and WAV settings are ignored.
    bool writer24 = false;  // through the library's own 24-bit writer
    int rate = 44100;
    bool stereo = true;
    // Used only when neither writer24 nor aiff is set.
    WavFormat wav;
};

// Raises the first letter and each letter after `sep`, a slash or a space, and leaves the rest
// alone, separators included. "kick/kick bass" becomes "Kick/Kick Bass", while "clap hh" becomes
// "Clap Hh", not "Clap HH".
std::string titleWords(const std::string& s, char sep) {
    std::string out = s;
    bool start = true;
    for (char& c : out) {
        if (start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        start = c == sep || c == '/' || c == ' ';
    }
    return out;
}

std::string folderOfCategory(const std::string& category) {
    static const std::map<std::string, std::string> names = {
        {"KICK", "Kick"},   {"SNARE", "Snare"},         {"CLAP", "Clap"},         {"SNAP", "Snap"},
        {"RIDE", "Ride"},   {"CLOSED_HAT", "Closed Hat"}, {"OPEN_HAT", "Open Hat"}, {"CRASH", "Crash"},
        {"TOM", "Tom"},     {"SHAKER", "Shaker"},       {"PERC", "Perc"},
    };
    const auto it = names.find(category);
    if (it != names.end()) return it->second;
    // A category outside the table gets its own words: LOW_DRUM would become "Low Drum".
    std::string s = tbx::lowerAscii(category);
    std::replace(s.begin(), s.end(), '_', ' ');
    return titleWords(s, ' ');
}

// The width follows the size of the group, so names sort in number order: 7 of 40 is "07", 7 of
// 120 is "007". It is a minimum, so 100 in a group of 99 still prints in full.
std::string number(int i, int count) {
    char buf[16];
    std::snprintf(buf, sizeof buf, count >= 100 ? "%03d" : "%02d", i);
    return buf;
}

// A folder (relative, as on disk) and a file-name prefix under which the
// version-3 rules place a bank; false when no folder rule can hold it.
bool placeBank3(const tbx::Rules& rules, const std::string& bank, fs::path& folder, std::string& prefix) {
    for (const auto& [key, rule] : rules.folders) {
        // The bank's own name is tried first, then the rule's prefixes that lead to this bank,
        // with their words capitalised: "clave" is tried as "Clave".
        std::vector<std::string> tries = {bank};
        for (const auto& [k, b] : rule.prefixes)
            if (b == bank) tries.push_back(titleWords(k, '_'));
        // The library's own lookup decides whether a name fits, so a prefix returned here is known
        // to lead back to the bank. The first fit wins, and the outputs are left untouched when
        // there is none.
        for (const std::string& t : tries)
            if (tbx::folderRuleBank(rule, t) == bank) {
                folder = fs::path(titleWords(key, ' '));
                prefix = t;
                return true;
            }
    }
    return false;
}

// The folder a version-2 bank lives in: the folder name the rules map to it,
// else the bank's words.
fs::path placeBank2(const tbx::Rules& rules, const std::string& category, const std::string& bank) {
    // With the fixture rules, Clap_Dub_Bass is found under its mapped name and goes to "Clap/Clap
    // Dub & Bass"; Kick_Sub has no entry and falls through to "Kick/Kick Sub".
    for (const auto& [name, group] : rules.folder_banks)
        if (group == bank) return fs::path(folderOfCategory(category)) / name;
    std::string name = bank;
    std::replace(name.begin(), name.end(), '_', ' ');
    const auto mapped = rules.folder_banks.find(name);
    const bool ignored = std::find(rules.ignored_folders.begin(), rules.ignored_folders.end(), name) !=
                         rules.ignored_folders.end();
    // The bank's words may happen to be an ignored folder, or one mapped to a different bank. The
    // sounds would then be passed over or counted elsewhere, so the added word makes it a
    // different folder name.
    if (ignored || (mapped != rules.folder_banks.end() && mapped->second != bank)) name += " Demo";
    return fs::path(folderOfCategory(category)) / name;
}

// Takes two numbers from the generator, so a seed leads to the same format each time. Adding or
// moving rows in the table changes the formats that existing seeds get.
void pickFormat(FileJob& j, tbxdemo::SplitMix& r) {
    static const struct {
        int bits;
        bool isFloat, extensible, stereo;
        int rate;
    } kFormats[] = {
        {16, false, false, true, 44100}, {24, false, false, true, 44100}, {16, false, false, false, 44100},
        {24, false, false, true, 48000}, {32, true, false, true, 44100},  {24, false, true, true, 48000},
        {16, false, false, false, 48000}, {32, true, true, false, 44100}, {16, false, false, true, 48000},
        {24, false, false, false, 44100},
    };
    const auto& f = kFormats[r.next() % (sizeof kFormats / sizeof kFormats[0])];
    // The last setting is on for about one file in seven.
    j.wav = {f.bits, f.isFloat, f.extensible, r.next() % 7 == 0};
    j.stereo = f.stereo;
    j.rate = f.rate;
}

// Inside a folder that is moved into place only when complete, so no file
// needs to reach the disk before the next is written.
std::string writeAll(const fs::path& file, const std::vector<uint8_t>& bytes) {
    // The bytes are viewed as characters without being copied. An empty result means success;
    // otherwise it holds the reason.
    return tbx::writeFileAtomic(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                false);
}

std::string writeText(const fs::path& file, const std::string& text) {
    return tbx::writeFileAtomic(file, text, false);
}

double noteHz(int noteClass) {
    // Octave 1 (C1 = MIDI 24): the body of a tonal kick.
    return 440.0 * tbx::dm::pow(2.0, (24 + noteClass - 69) / 12.0);
}

// Runs on several threads at once, so it writes only to its own file and to the two references it
// is given.
bool renderJob(const FileJob& j, uint64_t& bytes, std::string& error) {
    const Voice voice = voiceFor(j.category, j.bank);
    const std::string b = tbx::lowerAscii(j.bank + " " + j.path.filename().string());
    // "fast" is looked for before "open", so a name with both counts as fast. Shaker_Open gives 2,
    // and a name with neither gives 0.
    const int shakerKind = b.find("fast") != std::string::npos ? 1 : b.find("open") != std::string::npos ? 2 : 0;
    const bool reverb = b.find("reverb") != std::string::npos;
    const Sound s = render(voice, j.rate, j.stereo, j.seed, j.noteClass >= 0 ? noteHz(j.noteClass) : 0.0, j.preMs,
                           reverb, shakerKind);
    if (j.writer24) {
        tbx::Sample sample;
        sample.rate = j.rate;
        sample.left = s.left;
        // A mono sound has an empty right channel. The sample is given two channels in either
        // case, and the size below relies on that.
        sample.right = s.right.empty() ? s.left : s.right;
        if (!tbx::writeWav24(j.path.string(), sample, error)) {
            // The path must come first in the message: makeDemoLibrary later replaces the build
            // folder at its start with the output folder.
            error = j.path.string() + ": " + error;
            return false;
        }
        // Worked out, not read back: a 44-byte header, then two channels of three bytes for each
        // frame. 44100 frames make 44 + 264600 = 264644 bytes.
        bytes = 44 + uint64_t(sample.left.size()) * 6;
        return true;
    }
    const std::vector<uint8_t> data = j.aiff ? aiffBytes(s, j.rate, j.aiffBits, j.aiffKind) : wavBytes(s, j.rate, j.wav);
    if (const std::string why = writeAll(j.path, data); !why.empty()) {
        error = j.path.string() + ": " + why;
        return false;
    }
    bytes = data.size();
    return true;
}

// Mixing in a hash of the name gives each file a seed that does not depend on its place in the
// list. Adding a bank therefore leaves the sounds of the others as they were.
uint64_t seedFor(uint64_t seed, const std::string& what) {
    SplitMix r{seed ^ tbx::fnv1a64(what)};
    return r.next();
}

}  // namespace

// Returns false with `error` set when something fails; the summary may then be partly filled, so
// its counts are valid only after true.
bool makeDemoLibrary(const tbx::Rules& base, const DemoOptions& o, DemoSummary& sum, std::string& error) {
    sum = DemoSummary{};
    if (o.version != 2 && o.version != 3) {
        error = "version must be 2 or 3";
        return false;
    }
    const fs::path out(o.out);
    std::error_code ec;
    // A path that does not exist or an empty folder is accepted; a file, or a folder with
    // something in it, is refused before anything is written.
    if (o.out.empty() || (fs::exists(out, ec) && (!fs::is_directory(out, ec) || !fs::is_empty(out, ec)))) {
        error = "the output folder must be new or empty: " + o.out;
        return false;
    }
    // When version 3 is asked for but no version-3 rules are attached, the base rules are used as
    // they are.
    const tbx::Rules& rules = o.version == 3 && base.library3_rules ? *base.library3_rules : base;
    // These name the final places under `out`, although the files are first written below the
    // build folder.
    sum.libraryDir = (out / "Library").string();
    sum.userDir = (out / "My Sounds").string();
    sum.otherDir = (out / "Other Samples").string();
    // Everything is written into a folder beside `out` and moved there once
    // complete: a run that fails leaves nothing a scan could take for sounds.
    tbx::FolderBuild build;
    if (!build.begin(out)) {
        error = "cannot create " + o.out + ": " + build.error();
        return false;
    }
    const fs::path root = build.path();
    const fs::path lib = root / "Library", user = root / "My Sounds", other = root / "Other Samples";

    std::vector<FileJob> jobs;
    // Shown legacy sounds count towards their bank: write that many fewer.
    std::map<std::string, int> shownLegacy;
    if (o.version == 3)
        for (const auto& [stem, entry] : rules.legacy)
            if (!entry.bank.empty()) ++shownLegacy[entry.bank];

    for (const auto& [category, banks] : rules.inventory)
        for (const auto& [bank, count] : banks) {
            // Only placeBank3 may change the prefix; version-2 names start with the bank itself.
            fs::path folder;
            std::string prefix = bank;
            if (o.version == 3) {
                if (!placeBank3(rules, bank, folder, prefix)) {
                    // A bank without a fitting folder is reported, not treated as an error, and
                    // does not count in sum.banks.
                    sum.skippedBanks.push_back(bank);
                    continue;
                }
            } else {
                folder = placeBank2(rules, category, bank);
            }
            ++sum.banks;
            // A fixed count per group overrides the inventory, and legacy sounds are then not
            // subtracted. Otherwise, with the fixture at scale 1, Kick_House_Classic has 5 sounds,
            // one of them legacy, so 4 are written. The lower bound of 0 covers a bank with more
            // legacy sounds than its count.
            const int n = o.perGroup > 0 ? o.perGroup : std::max(0, count - shownLegacy[bank]);
            // Runs apart from `i`: `i` counts sounds and feeds the seed, while `k` is the number
            // in the name and can jump ahead.
            int k = 0;
            for (int i = 1; i <= n; ++i) {
                FileJob j;
                j.category = category;
                j.bank = bank;
                // Seeded from `i`, so a number passed over below changes a file's name but not its
                // sound.
                j.seed = seedFor(o.seed, bank + "#" + std::to_string(i));
                SplitMix r{j.seed};
                std::string suffix;
                // Kicks 2, 5, 8 and so on get a pitch, and a name ending such as "_(F#)" that
                // states it.
                if (category == "KICK" && i % 3 == 2) {
                    j.noteClass = int(r.next() % 12);
                    suffix = std::string("_(") + kNotes[j.noteClass] + ")";
                } else if ((category == "CLAP" || category == "SNARE") && i % 4 == 3) {
                    // Claps and snares 3, 7, 11 and so on get 5 to 34 ms, and the name states the
                    // same figure.
                    j.preMs = double(5 + r.next() % 30);
                    suffix = "_(" + std::to_string(int(j.preMs)) + "ms)";
                }
                // A name a legacy sound already has would make the scan skip
                // one of the two: pass over that number.
                std::string name;
                // With 5 to write and number 02 taken, the names run 01, 03, 04, 05, 06.
                do {
                    name = prefix + "_" + number(++k, n) + suffix;
                } while (o.version == 3 && rules.legacy.count(name) != 0);
                // Draws from the same generator as the note and the milliseconds above, so moving
                // this line would change both.
                pickFormat(j, r);
                j.path = lib / folder / (name + ".wav");
                jobs.push_back(j);
                ++sum.librarySounds;
            }
        }

    if (o.version == 3)
        for (const auto& [stem, entry] : rules.legacy) {
            FileJob j;
            j.category = entry.category;
            // An entry without a bank is hidden from the counts but still needs a sound, so its
            // home bank supplies the voice.
            j.bank = entry.bank.empty() ? entry.home : entry.bank;
            j.seed = seedFor(o.seed, "legacy#" + stem);
            SplitMix r{j.seed};
            pickFormat(j, r);
            // The stem is used exactly as the rules spell it, with no number added, because it is
            // the key the entry is found by.
            j.path = lib / rules.legacy_folder / (stem + ".wav");
            jobs.push_back(j);
            ++sum.legacySounds;
            if (entry.bank.empty())
                ++sum.hiddenLegacy;
            else
                ++sum.librarySounds;
        }

    // Files the scan passes over: a texture in an ignored folder.
    if (!rules.ignored_folders.empty()) {
        // Keeps the default WAV format and is left out of the counts of sounds; only its size is
        // added to the total.
        FileJob j;
        j.category = "PERC";
        j.bank = "Texture";
        j.seed = seedFor(o.seed, "ignored");
        j.path = lib / rules.ignored_folders.front() / "Texture_01.wav";
        jobs.push_back(j);
    }

    // The user's own sounds: a few named by the grammar (imported sounds are
    // written by the 24-bit writer), one misspelt alias, one the scan cannot
    // place.
    std::vector<std::string> userFiles;
    // The order matters: the position in this list later decides an entry's genres and whether it
    // is confirmed.
    std::vector<std::pair<std::string, std::string>> userPlaced;  // file, category
    for (const auto& [category, banks] : rules.inventory) {
        // Takes the first bank of each of the first four categories that have any.
        if (userPlaced.size() >= 4 || banks.empty()) continue;
        const std::string& bank = banks.begin()->first;
        userPlaced.push_back({bank + "_901.wav", category});
    }
    if (!rules.name_aliases.empty()) {
        const auto& [alias, bank] = *rules.name_aliases.begin();
        // An alias whose bank has no category is left out, so this list holds at most five files.
        const std::string category = rules.categoryOf(bank);
        if (!category.empty()) userPlaced.push_back({alias + "_902.wav", category});
    }
    for (const auto& [file, category] : userPlaced) {
        FileJob j;
        j.category = category;
        // The whole file name serves as the bank, so words in it such as "reverb" still shape the
        // sound.
        j.bank = file;
        j.seed = seedFor(o.seed, "user#" + file);
        j.writer24 = true;
        j.rate = 44100;
        j.path = user / file;
        jobs.push_back(j);
        userFiles.push_back(file);
    }
    sum.userSounds = int(userPlaced.size());
    {
        FileJob j;
        // Has no bank and is not in userPlaced, so it gets no entry in imported.json. That is why
        // the file count below is one more than the sound count.
        j.category = "KICK";
        j.seed = seedFor(o.seed, "user#mykick");
        j.writer24 = true;
        j.path = user / "mykick.wav";
        jobs.push_back(j);
    }
    sum.userFiles = sum.userSounds + 1;

    // A user's other sample folder: AIFF and AIFC files named the way people
    // name them, for the indexer and the name readers.
    const struct {
        const char* rel;
        const char* category;
        AiffKind kind;
        int bits, rate;
        bool stereo;
    } kOther[] = {
        {"Deep Afro Kick F#m 124bpm.aif", "KICK", AiffKind::aiff, 24, 44100, true},
        {"Conga Low 01.aiff", "PERC", AiffKind::aiff, 16, 44100, false},
        {"Cowbell Phonk.aifc", "PERC", AiffKind::aifcSowt, 16, 44100, true},
        {"OH Dusty.aif", "OPEN_HAT", AiffKind::aiff, 16, 48000, true},
        {"Rim Trap.aifc", "SNARE", AiffKind::aifcFloat, 32, 44100, false},
        {"Shaker Open 02.aif", "SHAKER", AiffKind::aiff, 24, 48000, true},
        {"Snare Trap 128 BPM.aiff", "SNARE", AiffKind::aiff, 16, 44100, true},
        {"Crash Light.aifc", "CRASH", AiffKind::aifcFloat, 32, 48000, true},
        {"Tambourine Reverb.aif", "PERC", AiffKind::aiff, 16, 44100, true},
        {"More/Hat 1.aif", "CLOSED_HAT", AiffKind::aiff, 24, 44100, false},
    };
    for (const auto& f : kOther) {
        FileJob j;
        j.category = f.category;
        // The name doubles as the bank, so "Shaker Open 02" gets the open shaker and "Tambourine
        // Reverb" the reverb.
        j.bank = f.rel;
        j.seed = seedFor(o.seed, std::string("other#") + f.rel);
        j.aiff = true;
        j.aiffKind = f.kind;
        j.aiffBits = f.bits;
        j.rate = f.rate;
        j.stereo = f.stereo;
        j.path = other / f.rel;
        jobs.push_back(j);
        ++sum.otherFiles;
    }

    // Folders first, on this thread; then the sounds on every core.
    std::vector<fs::path> dirs = {lib, user, other};
    // Repeated folders do no harm, since creating one that exists is not an error. The three top
    // folders are listed separately so that they exist whatever the jobs contain.
    for (const FileJob& j : jobs) dirs.push_back(j.path.parent_path());
    for (const fs::path& d : dirs) {
        fs::create_directories(d, ec);
        if (ec) {
            error = "cannot create " + (out / d.lexically_relative(root)).string();
            return false;
        }
    }
    // One slot per job, sized before the threads start. Each job writes only its own slot and
    // neither vector grows meanwhile, so no lock is needed.
    std::vector<uint64_t> sizes(jobs.size(), 0);
    std::vector<std::string> errors(jobs.size());
    tbx::parallelFor(jobs.size(), tbx::workerCount(o.threads),
                     [&](size_t i) { renderJob(jobs[i], sizes[i], errors[i]); });
    // Reasons name the files where they will stand, not the temporary folder.
    const auto shown = [&](const std::string& e) {
        const std::string r = root.string() + "/";
        // A message that does not begin with the build folder is returned unchanged.
        return e.compare(0, r.size(), r) == 0 ? (out / e.substr(r.size())).string() : e;
    };
    // Read after the parallel run, in job order, so when several files fail the first in the list
    // is reported, whichever thread failed first.
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (!errors[i].empty()) {
            error = shown(errors[i]);
            return false;
        }
        sum.bytes += sizes[i];
    }

    nlohmann::json marker = {{"product", "tambrix-library"}, {"library", o.version}};
    nlohmann::json imported = nlohmann::json::array();
    std::vector<std::string> styles;
    for (const auto& [id, style] : rules.styles) styles.push_back(id);
    for (size_t i = 0; i < userPlaced.size(); ++i) {
        const auto& [file, category] = userPlaced[i];
        // The last four characters are ".wav", which each name in userPlaced ends with.
        const tbx::NameInfo name = tbx::parseName(file.substr(0, file.size() - 4));
        nlohmann::json genres = nlohmann::json::array();
        // The entries differ on purpose: the first has one known style and one unknown, the second
        // has none, and later ones have the full list.
        if (i == 0) {
            if (!styles.empty()) genres.push_back(styles.front());
            genres.push_back("not_a_style");
        } else if (i >= 2) {
            for (const std::string& s : styles) genres.push_back(s);
        }
        // An alias is looked up in lower case and replaced by the bank it stands for; other names
        // keep their prefix as the group. Only the second entry is unconfirmed, and the fixed date
        // keeps the file the same from run to run.
        imported.push_back({{"file", file},
                            {"original", file.substr(0, file.size() - 4) + ".aif"},
                            {"category", category},
                            {"group", rules.name_aliases.count(tbx::lowerAscii(name.prefix)) != 0
                                          ? rules.name_aliases.at(tbx::lowerAscii(name.prefix))
                                          : name.prefix},
                            {"note", ""},
                            {"bpm", 0},
                            {"added", "2026-01-01"},
                            {"genres", genres},
                            {"confirmed", i != 1}});
    }
    const std::pair<fs::path, std::string> texts[] = {
        {lib / "library.json", marker.dump(2) + "\n"},
        {lib / "Read Me.txt", "Demo library: synthesised one-shots.\n"},
        {user / "imported.json", imported.dump(2) + "\n"},
    };
    for (const auto& [file, text] : texts)
        if (const std::string why = writeText(file, text); !why.empty()) {
            error = shown(file.string() + ": " + why);
            return false;
        }
    // Has to come after the last file: returning earlier skips the move, so a failed run does not
    // reach the output folder.
    if (!build.commit()) {
        error = "cannot create " + o.out + ": " + build.error();
        return false;
    }
    return true;
}

// `scale` multiplies the sound counts: Kick_House_Classic has 6 in version 2, or 18 at scale 3.
// Zero and negative scales act as 1.
tbx::Rules fixtureRules(int scale) {
    const auto n = [scale](int c) { return c * std::max(1, scale); };
    tbx::Rules v2;
    v2.library_version = 2;
    v2.inventory = {
        {"KICK", {{"Kick_House_Classic", n(6)}, {"Kick_Sub", n(4)}, {"Kick_Big_Room", n(3)}}},
        {"SNARE", {{"Snare_Main", n(4)}, {"Snare_Rimshot", n(2)}}},
        {"CLAP", {{"Clap_Main", n(4)}, {"Clap_Dub_Bass", n(2)}}},
        {"SNAP", {{"Snap", n(2)}, {"Snap_Reverb", n(2)}}},
        {"CLOSED_HAT", {{"Hat_Closed_Basic", n(4)}}},
        {"OPEN_HAT", {{"Hat_Open_Basic", n(3)}}},
        {"RIDE", {{"Ride_Main", n(2)}}},
        {"CRASH", {{"Crash_Main", n(2)}}},
        {"SHAKER", {{"Shaker_Fast", n(3)}, {"Shaker_Open", n(2)}}},
        {"TOM", {{"Tom_EDM", n(3)}}},
        {"PERC", {{"Perc_Wood", n(2)}, {"Perc_Cowbell_Main", n(2)}, {"Perc_High_Tamb", n(2)}, {"Perc_Low", n(2)}}},
    };
    // The "&" cannot be derived from the bank's name, so this folder is found only through the
    // map.
    v2.folder_banks = {{"Clap Dub & Bass", "Clap_Dub_Bass"}};
    v2.group_folders = {{"Misc Perc", "Perc_Low"}};
    // Misspelt on purpose: makeDemoLibrary writes a user file under this spelling and lists it
    // with the correct bank as its group.
    v2.name_aliases = {{"kick_hosue_classic", "Kick_House_Classic"}};
    v2.ignored_folders = {"zfx_textures"};
    v2.styles = {{"deep_house", {}}, {"tech_house", {}}};

    // Starts as a copy, so whatever is not replaced or cleared below, such as the styles, is the
    // same in both versions.
    tbx::Rules v3 = v2;
    v3.library_version = 3;
    v3.inventory = {
        {"KICK", {{"Kick_House_Classic", n(5)}, {"Kick_Bass", n(3)}, {"Kick_World_Asian", n(2)}}},
        {"SNARE", {{"Snare_Main", n(3)}, {"Snare_Rimshot", n(2)}, {"Snare_Trap_Short", n(2)}}},
        {"CLAP", {{"Clap_HH_Classic", n(3)}}},
        {"SNAP", {{"Snap", n(2)}}},
        {"CLOSED_HAT", {{"Hat_Closed_Basic", n(3)}}},
        {"OPEN_HAT", {{"Hat_Open_Basic", n(2)}}},
        {"RIDE", {{"Ride_Main", n(2)}}},
        {"CRASH", {{"Crash_Main", n(2)}, {"Crash_Light", n(1)}}},
        {"SHAKER", {{"Shaker_Shell_Soft_Fast", n(2)}, {"Shaker_Shell_Soft_Open", n(2)}}},
        {"TOM", {{"Tom_EDM", n(2)}}},
        {"PERC", {{"Perc_Wood", n(2)}, {"Perc_Cowbell_Main", n(2)}, {"Perc_High_Clave", n(2)}}},
    };
    // Without these two lines the folder maps of version 2 would carry over from the copy.
    v3.group_folders.clear();
    v3.folder_banks.clear();
    v3.name_aliases = {{"cloased_hat_basic", "Hat_Closed_Basic"}};
    v3.ignored_folders = {"zfx_textures"};
    // The bank is the folder's own; the prefixes name the exceptions inside it. Rules with an
    // empty bank rely on their prefixes alone.
    const auto rule = [](std::string bank, std::map<std::string, std::string> prefixes = {}) {
        return tbx::FolderRule{std::move(bank), std::move(prefixes)};
    };
    // Keys are lower case, with "/" between levels; placeBank3 capitalises them to make the
    // folders on disk. Each bank in the inventory above appears here, either as a folder's bank or
    // behind a prefix.
    v3.folders = {
        {"kick/kick house classic", rule("Kick_House_Classic")},
        {"kick/kick bass", rule("Kick_Bass")},
        {"kick/kick world", rule("", {{"kick_world_asian", "Kick_World_Asian"}})},
        {"snare/snare main", rule("Snare_Main")},
        {"snare/snare rimshot", rule("Snare_Rimshot")},
        {"snare/snare trap", rule("Snare_Trap_Short")},
        {"clap/clap hh & lofi/clap hh classic", rule("Clap_HH_Classic")},
        {"snap", rule("Snap")},
        {"hats/closed hat basic", rule("Hat_Closed_Basic")},
        {"hats/open hat basic", rule("Hat_Open_Basic")},
        {"cymbals/ride", rule("Ride_Main")},
        {"cymbals/crash", rule("Crash_Main", {{"crash_light", "Crash_Light"}})},
        {"shaker/shaker shell soft",
         rule("", {{"shaker_shell_soft_fast", "Shaker_Shell_Soft_Fast"},
                   {"shaker_shell_soft_open", "Shaker_Shell_Soft_Open"}})},
        {"tom/tom edm", rule("Tom_EDM")},
        {"perc/perc wood", rule("Perc_Wood", {{"clave", "Perc_High_Clave"}})},
        {"perc/perc cowbell", rule("Perc_Cowbell_Main")},
    };
    // One entry without a bank, which is hidden, and one shown in Kick_House_Classic, so both
    // branches for legacy sounds are used.
    v3.legacy = {
        {"Clap_Classic_18", {"CLAP", "", "Clap_HH_Classic"}},
        {"Kick_Old_3", {"KICK", "Kick_House_Classic", ""}},
    };
    // Must equal the number of legacy entries above whose bank is empty. It does not grow with the
    // scale, because those entries do not either.
    v3.legacy_hidden_total = 1;
    // The shares given for one old bank add up to 1: 0.375 + 0.625 for the split shaker.
    v3.bank_map_2_to_3 = {{"Clap_Main", {{"Clap_HH_Classic", 1.0}}},
                          {"Snare_Short_Trap", {{"Snare_Trap_Short", 1.0}}},
                          {"Shaker_Shell_Soft", {{"Shaker_Shell_Soft_Fast", 0.375}, {"Shaker_Shell_Soft_Open", 0.625}}}};
    // Done last, because v3 is empty of use once moved. The set is constant and shared, so copies
    // of the returned rules point to the same version-3 rules.
    v2.library3_rules = std::make_shared<const tbx::Rules>(std::move(v3));
    return v2;
}

}  // namespace tbxdemo
