/*
 * Turns a list of audio files into import items, each typed and usable or carrying the reason it
 * is not. analyseFiles first gathers hashes and vote references from the catalog, then works
 * through the list in batches. Within a batch the files may run side by side through
 * analyseGuarded and analyseOne, sharing one read-only Context and writing only their own Outcome.
 * A second pass in list order then applies the duplicate test and the progress callback, so the
 * thread count does not change the result. The loop, tempo and genre helpers work from their
 * arguments alone.
 */
#include "library/import_analysis.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <map>
#include <new>
#include <system_error>
#include <unordered_map>
#include <utility>

#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/features.h"
#include "library/name_category.h"
#include "library/names.h"
#include "library/parallel.h"
#include "library/recogniser.h"
#include "library/single_hit.h"
#include "library/wav.h"
#include "rules/rules.h"

namespace tbx {

namespace {

namespace fs = std::filesystem;

constexpr size_t kVoteNeighbours = 5;
constexpr size_t kGenreLimit = 200;

// What every file of one call is compared with, built once per call.
struct Context {
    // Both rulebooks are held by reference, so they must outlive every worker that uses this
    // Context.
    const Rules& rules;
    SoundRecogniser recogniser;
    const Rules& guard;  // the compiled-in rulebook's one-shot guard
};

// One file's analysis before the duplicate test of the whole list is applied:
// the files of one call may be analysed side by side, but which of two equal
// sounds counts as the duplicate depends on their order.
struct Outcome {
    ImportItem item;
    bool hashed = false;  // reached the duplicate test
    uint64_t hash = 0;
};

// A missing or shorter right channel falls back to the left, so the mix (l + l) * 0.5 is the mono
// signal at its own level. The right channel comes first in the argument list, unlike in the
// callers.
float sampleAt(const std::vector<float>& right, const std::vector<float>& left, size_t i) {
    return i < right.size() ? right[i] : left[i];
}

// The heaviest key, the first in key order on equal weights; empty when none.
std::string heaviest(const std::map<std::string, double>& weights, double* weight = nullptr) {
    std::string best;
    double bestW = 0;
    // Lets the first key win whatever its weight, even zero. After that only a strictly larger
    // weight replaces it: {a: 2, b: 2} gives a.
    bool any = false;
    for (const auto& [key, w] : weights)
        if (!any || w > bestW) {
            best = key;
            bestW = w;
            any = true;
        }
    if (weight) *weight = bestW;
    return best;
}

bool guardLists(const Rules& guard, const std::string& group) {
    return guard.tonal_banks.count(group) > 0 || guard.body_kick_banks.count(group) > 0 ||
           guard.clip_banks.count(group) > 0 || guard.max_length_ms.count(group) > 0;
}

// Category from the folder that holds the file, else from its parent. A
// folder of loops names no type for the hits in it.
std::string categoryFromFolders(const fs::path& file, std::string& group, const Rules& rules) {
    fs::path dir = file.parent_path();
    // For x/y/hit.wav this tries y, then x. A name containing "loop" ends the walk at once, so the
    // folder above it is not tried either.
    for (int level = 0; level < 2; ++level) {
        const std::string name = dir.filename().string();
        if (name.empty()) break;
        if (lowerAscii(name).find("loop") != std::string::npos) break;
        const std::string category = categoryFromName(name, group, rules);
        if (!category.empty()) return category;
        dir = dir.parent_path();
    }
    // A lookup that found no category may still have written to group; the caller must not take
    // that for a group named in text.
    group.clear();
    return {};
}

struct Type {
    std::string category;
    std::string group;
    std::string source;
    int32_t confidence = 0;
    bool groupFromText = false;  // the name or a folder named the group
};

// Text outranks sound: the file name gives confidence 80, a folder 70, and a vote that only fills
// in the group adds 10. A category found by vote alone gets at most 85 percent of its share. An
// empty category means nothing decided.
Type decideType(const fs::path& file, const std::string& name, const Sample& sound, const Context& cx) {
    Type t;
    t.category = categoryFromName(name, t.group, cx.rules);
    if (!t.category.empty()) {
        t.source = "name";
        t.confidence = 80;
    } else {
        t.category = categoryFromFolders(file, t.group, cx.rules);
        if (!t.category.empty()) {
            t.source = "folder";
            t.confidence = 70;
        }
    }
    // Without references, as with a null catalog, there is nothing to vote with, and a type can
    // come only from text.
    const bool canVote = !cx.recogniser.refs.empty();
    if (!t.category.empty()) {
        if (!t.group.empty()) {
            t.groupFromText = true;
        } else if (canVote) {
            const Features f = features(sound);
            // The category from the text is passed as the only one allowed, so the sound chooses a
            // group but cannot overrule the name or folder.
            const std::vector<std::string> only{t.category};
            std::map<std::string, double> votes;
            const double total = cx.recogniser.knn(f, &only, votes, kVoteNeighbours);
            const std::string group = heaviest(votes);
            if (!group.empty() && total > 0) {
                t.group = group;
                t.source += " + sound";
                t.confidence += 10;
            }
        }
        return t;
    }
    if (!canVote) return t;

    const Features f = features(sound);
    std::map<std::string, double> votes;
    const double total = cx.recogniser.knn(f, nullptr, votes, kVoteNeighbours);
    // Group votes are added up per category before choosing, so two groups of 2 in one category
    // beat a single group of 3 in another.
    std::map<std::string, double> byCategory;
    for (const auto& [group, w] : votes) byCategory[cx.rules.categoryOf(group)] += w;
    double weight = 0;
    const std::string category = heaviest(byCategory, &weight);
    // The negated test also rejects a NaN total, and it protects the division below from zero.
    if (category.empty() || !(total > 0)) return t;
    t.category = category;
    // A weight of 4 out of a total of 7 gives 57.14 * 0.85 = 48.6, stored as 49, just short of the
    // 50 that ticks a file.
    t.confidence = static_cast<int32_t>(std::lround(weight * 100 / total * 0.85));
    t.source = "sound";
    const std::vector<std::string> only{category};
    std::map<std::string, double> groupVotes;
    // Votes afresh within the winning category, so its group is not picked from the mixed vote
    // above.
    cx.recogniser.knn(f, &only, groupVotes, kVoteNeighbours);
    t.group = heaviest(groupVotes);
    return t;
}

// Each failed check returns early with problem set and ok still false. The order matters: cheap
// tests come first, and what is already filled in, such as length and tempo, stays on a rejected
// item.
Outcome analyseOne(const fs::path& file, const Context& cx) {
    Outcome o;
    ImportItem& it = o.item;
    it.path = file.string();
    it.name = file.filename().string();

    std::error_code ec;
    // Checked before decoding, so an oversized file is refused without being loaded.
    const uintmax_t size = fs::file_size(file, ec);
    if (ec) {
        it.problem = "cannot read";
        return o;
    }
    if (size > kMaxAudioFileBytes) {
        it.problem = "file over 64 MB";
        return o;
    }
    Sample sound;
    std::string error;
    if (!decodeAudio(it.path, sound, error)) {
        it.problem = error;
        it.leftOut = kLeftCorrupt;
        return o;
    }
    analyse(sound);
    const NameInfo info = parseName(file.stem().string());
    sound.preMs = info.preMs;
    sound.note = info.note;
    sound.noteClass = info.noteClass;
    sound.shaker = info.shaker;
    it.lengthMs = sound.lengthMs;
    it.bpm = bpmFromName(it.name);
    const std::string key = keyFromName(it.name);

    // Returns before hashing, so two silent files are both reported as silent, not as copies of
    // each other.
    if (double(sound.peak) <= 0.00001) {
        it.problem = "silent";
        it.leftOut = kLeftSilent;
        return o;
    }
    // Set before the loop, length and type checks, so a file that fails those still takes part in
    // the duplicate test.
    o.hashed = true;
    o.hash = audioHash(sound);

    // Sounds of up to 2 seconds skip the loop test. For a loop, a tempo in the name wins and the
    // estimate only fills a gap.
    if (it.lengthMs > 2000 && soundsLikeLoop(sound.left, sound.right, sound.rate, sound.peak)) {
        it.isLoop = true;
        it.note = key;
        if (it.bpm == 0) it.bpm = estimateLoopTempo(sound.left, sound.right, sound.rate);
        it.problem = "a loop - TAMBRIX uses single hits";
        it.leftOut = kLeftLoop;
        return o;
    }
    if (it.lengthMs > 12000) {
        it.problem = "longer than 12 s - not a single hit";
        it.leftOut = kLeftTooLong;
        return o;
    }

    const Type type = decideType(file, it.name, sound, cx);
    if (type.category.empty()) {
        // The single-hit test runs without a category here, and its reason, if any, replaces the
        // request to rename. With no reason canOverride becomes true, so the user can still supply
        // the type.
        const std::string reason = leftOutReason(sound, "", nullptr, 120);
        it.leftOut = reason;
        it.problem = reason.empty() ? "type unknown - rename it (kick, clap, hat ...)" : reason;
        it.canOverride = reason != kLeftCorrupt;
        return o;
    }
    it.category = type.category;
    it.group = type.group;
    it.source = type.source;
    it.confidence = type.confidence;
    // With no group from text or vote, the first inventory entry of the category stands in; a
    // category without entries leaves the group empty.
    if (it.group.empty()) {
        const auto inv = cx.rules.inventory.find(it.category);
        if (inv != cx.rules.inventory.end() && !inv->second.empty()) it.group = inv->second.begin()->first;
    }
    // Other categories keep a pitch of 0, for which noteName gives an empty string, so their note
    // can come only from the file name.
    if (it.category == "KICK" || it.category == "TOM" || it.category == "PERC" || it.category == "SNARE")
        it.pitchHz = estimatePitch(sound);
    it.note = !key.empty() ? key : noteName(it.pitchHz);
    it.genres = suggestGenres(cx.rules, it.category, it.group, kGenreLimit);

    // A guard bank's allowances (a longer limit, clipping, a pitch) are
    // earned by a name that says so, not by a vote or a default.
    sound.group = it.group;
    // Only the copy that the test reads is cleared; the item keeps its group.
    if (!type.groupFromText && guardLists(cx.guard, sound.group)) sound.group.clear();
    const std::string reason = leftOutReason(sound, it.category, nullptr, 120);
    if (!reason.empty()) {
        it.leftOut = reason;
        it.problem = reason;
        it.canOverride = reason != kLeftCorrupt;
        return o;
    }
    it.ok = true;
    // Types from a name or folder always reach 50. A pure sound vote needs a little over 58
    // percent of the total weight.
    it.checked = it.confidence >= 50;
    return o;
}

Outcome analyseGuarded(const fs::path& file, const Context& cx) {
    try {
        return analyseOne(file, cx);
    } catch (const std::exception&) {
        // Only memory exhaustion is expected here: one file too large to hold
        // fails alone rather than the whole list.
        Outcome o;
        o.item.path = file.string();
        o.item.name = file.filename().string();
        // The fresh Outcome has hashed false, so the duplicate pass leaves this item alone.
        o.item.problem = "cannot read";
        return o;
    }
}

}  // namespace

// Compares the peaks of successive 10 ms frames of the mono mix and stops at the fourth onset.
// Rates below 100 Hz and sounds shorter than one frame give false.
bool soundsLikeLoop(const std::vector<float>& left, const std::vector<float>& right, int32_t rate, float peak) {
    if (rate <= 0) return false;
    const size_t hop = static_cast<size_t>(rate / 100);
    if (hop == 0 || left.size() < hop) return false;
    // A frame must exceed 30 percent of the peak: 0.15 for a peak of 0.5. The floor keeps the
    // threshold above zero.
    const double threshold = std::max(double(peak), 0.000001) * 0.3;
    double previous = 0;
    int counted = 0;
    size_t last = 0;
    for (size_t k = 0; (k + 1) * hop <= left.size(); ++k) {
        double m = 0;
        for (size_t i = k * hop; i < (k + 1) * hop; ++i)
            m = std::max(m, double(std::fabs((left[i] + sampleAt(right, left, i)) * 0.5f)));
        // An onset must also be more than double the frame before it, so a slow swell does not
        // count. Spacing runs from the last counted onset: after one at frame 0, a jump at frame 5
        // is ignored and one at frame 8 counts.
        if (m > threshold && m > 2 * previous && (counted == 0 || k - last >= 8)) {
            ++counted;
            last = k;
            if (counted >= 4) return true;
        }
        previous = m;
    }
    return false;
}

// Builds an RMS envelope at about 200 frames a second, keeps only its rises, and looks for the
// beat length at which those rises best line up with themselves.
float estimateLoopTempo(const std::vector<float>& left, const std::vector<float>& right, int32_t rate) {
    if (rate <= 0) return 0;
    const size_t hop = static_cast<size_t>(rate / 200);
    if (hop == 0) return 0;
    const size_t frames = left.size() / hop;
    std::vector<float> e(frames);
    for (size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (size_t i = f * hop; i < (f + 1) * hop; ++i) {
            const float m = (left[i] + sampleAt(right, left, i)) * 0.5f;
            sum += double(m) * double(m);
        }
        e[f] = static_cast<float>(std::sqrt(sum / double(hop)));
    }
    std::vector<float> d(frames, 0.0f);
    // Falls in level become 0, so decaying tails do not add to the match.
    for (size_t i = 1; i < frames; ++i) d[i] = std::max(e[i] - e[i - 1], 0.0f);

    // A lag as long as the sound or longer leaves no pairs and scores 0.
    const auto lagScore = [&](long lag) {
        double s = 0;
        if (lag < 0) return s;
        for (size_t j = 0; j + size_t(lag) < frames; ++j) s += double(d[j]) * double(d[j + size_t(lag)]);
        return s;
    };
    double best = 0;
    float tempo = 0;
    for (int b = 70; b <= 180; ++b) {
        // Beat length in envelope frames: 120 BPM gives 60 / 120 * 200 = 100. Scoring two beats
        // (200) as well favours a pulse that carries on.
        const double lag = 60.0 / double(b) * 200.0;
        const double score = lagScore(std::lround(lag)) + lagScore(std::lround(2 * lag));
        // Strictly greater, so on equal scores the slower tempo stays, and 0 is returned when
        // nothing scores.
        if (score > best) {
            best = score;
            tempo = static_cast<float>(b);
        }
    }
    return tempo;
}

// A style's score is the larger of its family weight for the group and the highest weight any of
// its parts gives that group. Styles scoring 0 are dropped.
std::vector<std::string> suggestGenres(const Rules& rules, const std::string& category, const std::string& group,
                                       std::size_t limit) {
    std::vector<std::pair<std::string, double>> kept;
    for (const std::string& id : rules.style_order) {
        const Style* style = rules.style(id);
        if (style == nullptr) continue;
        double score = 0;
        const auto cat = style->sample_family_weights_pct_if_role_selected.find(category);
        if (cat != style->sample_family_weights_pct_if_role_selected.end()) {
            const auto g = cat->second.find(group);
            if (g != cat->second.end()) score = g->second;
        }
        for (const Part& part : style->parts) {
            const auto g = part.families.find(group);
            if (g != part.families.end()) score = std::max(score, g->second);
        }
        if (score > 0) kept.emplace_back(id, score);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    for (size_t i = 0; i < kept.size() && i < limit; ++i) out.push_back(kept[i].first);
    return out;
}

std::vector<ImportItem> analyseFiles(const std::vector<fs::path>& files, const Rules& rules, const Catalog* catalog,
                                     const AnalysisProgress& progress, int threads) {
    // References of the vote: the library's sounds and the user's confirmed
    // ones, never sounds from the indexed folders (they were typed by this
    // very analysis) nor hidden legacy sounds. Duplicates are looked for among
    // every resident or measured sound.
    std::vector<SoundRecogniser::Ref> refs;
    std::unordered_map<uint64_t, std::string> seen;
    if (catalog) {
        for (const Sample& s : catalog->samples()) {
            if ((s.left.empty() && s.frames == 0) || s.indexed || s.legacyHidden) continue;
            // With equal hashes in the catalog, emplace keeps the first id. This comes before the
            // confirmation test, so an unconfirmed user sound still exposes duplicates without
            // voting.
            if (const uint64_t hash = audioHash(s); hash != 0) seen.emplace(hash, s.id);
            if (s.user && !s.confirmed) continue;
            refs.push_back({features(s), s.category, s.group});
        }
    }
    const Rules& embedded = Rules::embedded();
    const Context cx{rules, SoundRecogniser(std::move(refs)),
                     embedded.library3_rules ? *embedded.library3_rules : embedded};

    std::vector<ImportItem> out;
    out.reserve(files.size());
    const int workers = std::max(1, threads);
    // One worker takes one file at a time, so a stop wastes no work. Four workers take eight, and
    // a stop inside a batch discards the results already computed after it.
    const size_t batch = workers == 1 ? 1 : size_t(workers) * 2;
    std::vector<Outcome> outcomes;
    for (size_t first = 0; first < files.size();) {
        const size_t n = std::min(batch, files.size() - first);
        if (first > 0 && progress && !progress(out.size())) return out;
        // All slots exist before the workers start, and each writes only its own index, so no lock
        // is needed.
        outcomes.assign(n, Outcome{});
        parallelFor(n, workers, [&](size_t k) { outcomes[k] = analyseGuarded(files[first + k], cx); });
        // seen is read and extended only in this ordered pass, which makes the earlier file in the
        // list the original.
        for (size_t k = 0; k < n; ++k) {
            if (k > 0 && progress && !progress(out.size())) return out;
            Outcome& o = outcomes[k];
            // 0 is no hash: audio whose channels cancel in the mono mix has
            // none, and two such sounds are not the same sound.
            if (o.hashed && o.hash != 0) {
                const auto hit = seen.find(o.hash);
                if (hit != seen.end()) {
                    // A duplicate gets a new item without type, group or genres. Its tempo is read
                    // from the name again, which leaves out any estimate made for a loop.
                    ImportItem dup;
                    dup.path = std::move(o.item.path);
                    dup.name = std::move(o.item.name);
                    dup.lengthMs = o.item.lengthMs;
                    dup.bpm = bpmFromName(dup.name);
                    dup.sameAs = hit->second;
                    dup.problem = "the same sound as " + hit->second;
                    out.push_back(std::move(dup));
                    continue;
                }
                // Duplicates skip this line, so a third copy also names the first file. The name
                // must be copied here, before the item is moved out below.
                seen.emplace(o.hash, o.item.name);
            }
            out.push_back(std::move(o.item));
        }
        first += n;
    }
    return out;
}

}  // namespace tbx
