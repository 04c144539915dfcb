// The second half of loop to kit: the classified hits become the kit. Hits of
// one class are grouped by how alike their attacks sound, each group is named
// by nearest-neighbour votes against the user's library, open hats are told
// from closed hats by how fast their top bands fall and where they stand, and
// every group becomes a part with a clean hit cut from the loop, its rhythm
// and its velocities.
//
// As in the first half, every order and tie-break below is part of the result:
// ordered maps, first-of-equal scans and tbx::dm keep the kit the same on
// every machine.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "analysis/loop_kit_detail.h"
#include "analysis/loop_kit_signal.h"
#include "library/single_hit.h"
#include "model/dm.h"
#include "rules/rules.h"

namespace tbx::loopkit {

namespace {

// Two attacks closer than this are one sound; a lone hit closer than the
// wider limit to a sound heard several times is a variation of it rather than
// a sound of its own.
constexpr double kMergeDistance = 18;
constexpr double kAbsorbDistance = 45;

// Hats part into closed and open ones only when the fast-falling set's
// median fall is at least this many times the ringing set's. On the training
// kits most kits' closed hats fall 3 to 6 times as fast as their open hats
// (about 1.5 to 3 dB per 10 ms against 0.3 to 0.7); 2 and 3 both did a little
// worse there than 2.5.
constexpr double kHatFallRatio = 2.5;

struct Group {
    HitClass hitClass = HitClass::Percussion;
    std::vector<size_t> members;  // event indices
};

struct Named {
    HitClass hitClass = HitClass::Percussion;
    std::string category;
    std::string group;
    int confidence = 0;
    std::vector<size_t> members;
    std::map<std::string, double> categoryScores;
    std::map<std::string, double> groupScores;
    double sustain = -1;  // upper bands' tail over attack; -1 unknown
};

int classIndex(HitClass c) { return static_cast<int>(c); }

bool isOpenOrCrash(const std::string& category) { return category == "OPEN_HAT" || category == "CRASH"; }

bool offBeatEighth(int step) { return step % 4 == 2; }

// The library's word on a group: the category of its first template.
const LoopKitRef::Tpl* templateOfGroup(const LoopKitRef& ref, const std::string& group) {
    for (const LoopKitRef::Tpl& t : ref.templates)
        if (t.group == group) return &t;
    return nullptr;
}

std::string firstGroupOfCategory(const LoopKitRef& ref, const std::string& category) {
    for (const LoopKitRef::Tpl& t : ref.templates)
        if (t.category == category) return t.group;
    return {};
}

std::string categoryOfGroup(const LoopKitRef& ref, const std::string& group) {
    const LoopKitRef::Tpl* t = templateOfGroup(ref, group);
    return t ? t->category : std::string();
}

// The best-voted library group of `category`; a category no vote went to
// borrows the library's first group of it, so the part still sounds like one.
std::string chooseGroup(const LoopKitRef& ref, const Named& n, const std::string& category) {
    const std::string* best = nullptr;
    double bestScore = 0;
    for (const auto& [group, score] : n.groupScores) {
        if (categoryOfGroup(ref, group) != category) continue;
        if (!best || score > bestScore) {
            best = &group;
            bestScore = score;
        }
    }
    return best ? *best : firstGroupOfCategory(ref, category);
}

// The median of how loud the upper bands still ring after the attack, over
// the members whose picture measured both halves cleanly. An open hat rings
// on; a closed hat or shaker is gone.
double sustainOf(const std::vector<Event>& events, const std::vector<size_t>& members) {
    std::vector<double> ratios;
    for (size_t m : members) {
        const Event& e = events[m];
        if (e.noTail) continue;
        bool clean = true;
        for (size_t j = 8; j < 16 && clean; ++j) clean = e.passed[j] && e.passed[j + 16];
        if (!clean) continue;
        double attack = 0, tail = 0;
        for (size_t j = 8; j < 16; ++j) attack += double(e.profile[j]) / 15;
        if (!(attack > 0)) continue;
        for (size_t j = 24; j < 32; ++j) tail += double(e.profile[j]) / 30;
        ratios.push_back(tail / attack);
    }
    if (ratios.empty()) return -1;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

// A hat the votes called open that does not behave like one: the closer of
// closed hat and shaker by the same votes.
void closedOrShaker(const LoopKitRef& ref, Named& n) {
    const auto scoreOf = [&](const char* c) {
        const auto it = n.categoryScores.find(c);
        return it == n.categoryScores.end() ? 0.0 : it->second;
    };
    const double closed = scoreOf("CLOSED_HAT"), shaker = scoreOf("SHAKER");
    n.category = shaker > closed ? "SHAKER" : "CLOSED_HAT";
    double sum = 0;
    for (const auto& [c, score] : n.categoryScores) sum += score;
    n.confidence = sum > 0 ? int(std::lround(std::max(closed, shaker) * 100 / sum)) : 0;
    n.group = chooseGroup(ref, n, n.category);
}

size_t offBeatCount(const std::vector<Event>& events, const std::vector<size_t>& members) {
    size_t count = 0;
    for (size_t m : members) count += offBeatEighth(events[m].step);
    return count;
}

// How each hit sounds. The description looks only as far as the gap
// to the next hit allows, so that a choked hat is compared with short
// references and never carries the next hit in its tail.
void describeHits(HitScan& scan) {
    const double rate = scan.rate;
    const uint64_t n = scan.frames;
    std::vector<Event>& events = scan.events;
    for (size_t i = 0; i < events.size(); ++i) {
        Event& e = events[i];
        const uint64_t next = i + 1 < events.size() ? std::min(n, events[i + 1].start) : n;
        const double gapMs = (double(next) - double(e.start)) * 1000 / rate;
        e.cutIndex = gapMs >= 400 ? 3 : gapMs >= 200 ? 2 : gapMs >= 100 ? 1 : 0;
        const auto cutTo = [&](uint64_t length) {
            return cut(scan.copy, size_t(e.start), size_t(std::min(e.start + length, n)));
        };
        e.features = features(cutTo(uint64_t(std::floor(kCutMs[e.cutIndex] * rate / 1000))));
        e.attackFeatures = e.cutIndex > 0 ? features(cutTo(uint64_t(std::floor(rate * 0.05)))) : e.features;
    }
}

// How fast a hit's top bands fall after their peak, in dB per 10 ms, over
// at most 40 ms: up to just before the next hit, or before the top bands
// rise again (a hat the onset search missed). -1 when the gap leaves too
// little to measure. A closed hat is gone within a few tens of ms; an open
// hat keeps ringing until the next hit cuts it. The hit's start may lie
// well before the hat itself (a loud low sound before it), so the peak is
// sought over the first 40 ms.
double topBandFall(const std::vector<double>& top, uint64_t start, uint64_t nextStart, double rate) {
    const long count = long(top.size());
    const auto smooth = [&](long j) {
        return (top[size_t(std::max(j - 1, 0L))] + top[size_t(j)] + top[size_t(std::min(j + 1, count - 1))]) / 3;
    };
    const long onset = long(std::floor(double(start) * 1000 / rate));
    const long end = std::min(long(std::floor(double(nextStart) * 1000 / rate)) - 2, count - 1);
    if (onset < 0 || onset >= end) return -1;
    long peak = onset;
    for (long j = onset; j < std::min(onset + 40, end); ++j)
        if (smooth(j) > smooth(peak)) peak = j;
    if (!(smooth(peak) > 0)) return -1;
    long last = std::min(peak + 40, end);
    double lowest = smooth(peak);
    for (long j = peak + 1; j <= last; ++j) {
        const double level = smooth(j);
        if (j - peak > 3 && level > 4 * lowest) {
            last = j - 2;
            break;
        }
        lowest = std::min(lowest, level);
    }
    if (last - peak < 12) return -1;
    double tail = 0;
    for (long j = last - 4; j <= last; ++j) tail += smooth(j) / 5;
    const double drop = 10 * dm::log10(smooth(peak) / std::max(tail, 1e-20 * smooth(peak)));
    return std::max(0.0, drop) * 10 / double(last - 2 - peak);
}

// Where the fall of hit `i`'s top bands must stop measuring: the next hit's
// start, passing over the faint hats kept only for their place in the bars.
// Such a hat may be a louder hat's own ring, and where it is not, its rise
// ends the measure anyway; its own fall is left unmeasured, so that what is
// barely heard does not part the hats into closed and open ones.
uint64_t nextMeasuredStart(const HitScan& scan, size_t i) {
    for (size_t j = i + 1; j < scan.events.size(); ++j)
        if (!scan.events[j].inHatPlace) return scan.events[j].start;
    return scan.frames;
}

// The category and library group the members' votes point to.
Named nameGroup(const LoopKitRef& ref, const std::vector<Event>& events, const Group& g) {
    Named n;
    n.hitClass = g.hitClass;
    n.members = g.members;
    n.sustain = sustainOf(events, g.members);
    const std::vector<std::string>& allowed = classCats(g.hitClass);

    for (size_t m : g.members) {
        const Event& e = events[m];
        std::map<std::string, double> votes;
        const double total = ref.recognisers[size_t(e.cutIndex)]->knn(e.features, &allowed, votes, 5);
        if (total > 0 && !votes.empty())
            for (const auto& [group, vote] : votes) n.groupScores[group] += vote / total;
    }

    double total = 0;
    for (const auto& [group, score] : n.groupScores) {
        std::string c = categoryOfGroup(ref, group);
        if (c.empty()) c = allowed[0];
        n.categoryScores[c] += score;
        total += score;
    }

    const std::pair<const std::string, double>* won = nullptr;
    for (const auto& entry : n.categoryScores)
        if (!won || entry.second > won->second) won = &entry;
    n.category = won ? won->first : allowed[0];
    n.group = chooseGroup(ref, n, n.category);
    n.confidence = total > 0 && won ? int(std::lround(won->second * 100 / total)) : 0;
    return n;
}

// A group the votes call open yet heard on most steps is usually a
// closed hat that some open hits joined; the off-beat eighths are where the
// open ones stand.
void splitBusyOpenHats(const LoopKitRef& ref, const std::vector<Event>& events, std::vector<Named>& named,
                       int steps) {
    for (size_t i = 0; i < named.size(); ++i) {
        if (named[i].hitClass != HitClass::Hats || !isOpenOrCrash(named[i].category)) continue;
        std::vector<int> occupied;
        for (size_t m : named[i].members) occupied.push_back(events[m].step);
        std::sort(occupied.begin(), occupied.end());
        occupied.erase(std::unique(occupied.begin(), occupied.end()), occupied.end());
        if (double(occupied.size()) < 0.45 * steps) continue;

        std::vector<size_t> open, rest;
        for (size_t m : named[i].members) (offBeatEighth(events[m].step) ? open : rest).push_back(m);
        if (10 * open.size() < 6 * size_t(std::max(1, steps / 4)) || rest.empty()) {
            closedOrShaker(ref, named[i]);
            continue;
        }
        Named openPart = named[i];
        openPart.members = std::move(open);
        openPart.sustain = sustainOf(events, openPart.members);
        named[i].members = std::move(rest);
        named[i].sustain = sustainOf(events, named[i].members);
        closedOrShaker(ref, named[i]);
        named.push_back(std::move(openPart));
    }
}

// A loop rarely has two open hats. The keeper is the one standing on
// the off-beats, or failing a clear one, the one that rings longest; the
// others of its category that neither stand there nor ring like it are
// closed hats or shakers.
void oneOpenHat(const LoopKitRef& ref, const std::vector<Event>& events, std::vector<Named>& named) {
    std::vector<size_t> open;
    for (size_t i = 0; i < named.size(); ++i)
        if (named[i].hitClass == HitClass::Hats && isOpenOrCrash(named[i].category)) open.push_back(i);
    if (open.size() < 2) return;

    const auto shareOf = [&](size_t i) {
        const auto& members = named[i].members;
        return members.empty() ? 0.0 : double(offBeatCount(events, members)) / double(members.size());
    };
    size_t keeper = open[0];
    double bestShare = shareOf(keeper);
    for (size_t i : open)
        if (shareOf(i) > bestShare) {
            keeper = i;
            bestShare = shareOf(i);
        }
    const bool byPlace = bestShare >= 0.6;
    if (!byPlace) {
        keeper = open[0];
        for (size_t i : open)
            if (named[i].sustain > named[keeper].sustain) keeper = i;
    }

    const double s = named[keeper].sustain;
    const std::string keptCategory = named[keeper].category;
    for (size_t i : open) {
        if (i == keeper || named[i].category != keptCategory) continue;
        const auto& members = named[i].members;
        if (!members.empty() && 2 * offBeatCount(events, members) >= members.size()) continue;
        const double own = named[i].sustain;
        const bool closed =
            own < 0 || (byPlace ? (s < 0 || own < 0.8 * s) : (own < 0.5 * s && s > 0.3));
        if (closed) closedOrShaker(ref, named[i]);
    }
}

// The fall that parts a loop's hats into a fast-falling and a ringing set:
// the split of the sorted log falls with the largest spread between its
// sides, kept only when both sides have two hits or more and the fast side's
// median falls kHatFallRatio times as fast as the ringing side's. 0 when the
// hats all fall alike, -1 when fewer than four hits could be measured.
double hatFallSplit(std::vector<double> falls) {
    std::sort(falls.begin(), falls.end());
    const size_t n = falls.size();
    if (n < 4) return -1;
    std::vector<double> logs(n);
    for (size_t i = 0; i < n; ++i) logs[i] = dm::log(std::max(falls[i], 0.05));
    double total = 0;
    for (double v : logs) total += v;
    size_t best = 0;
    double bestSpread = 0, below = 0;
    for (size_t k = 1; k < n; ++k) {
        below += logs[k - 1];
        const double m0 = below / double(k), m1 = (total - below) / double(n - k);
        const double spread = double(k) * double(n - k) * (m1 - m0) * (m1 - m0);
        if (falls[k] > falls[k - 1] && spread > bestSpread) {
            best = k;
            bestSpread = spread;
        }
    }
    if (best < 2 || n - best < 2) return 0;
    const double slow = falls[best / 2], fast = falls[best + (n - best) / 2];
    if (!(fast >= kHatFallRatio * slow)) return 0;
    return std::sqrt(std::max(falls[best - 1], 0.05) * falls[best]);
}

// Whether the hits ringing on past `split` stand where open hats do: more
// than half of them on the off-beat eighths. A ringing set on the beats or on
// most steps is a snare taken for a hat, or a ringing kit's hats with a few
// short ones among them, and parting there would make the closed hats open.
// The bars' first steps are left out: a crash rings there.
bool ringingStandsOffBeat(const std::vector<double>& fall, double split, const std::vector<Event>& events,
                          const std::vector<Named>& named) {
    size_t ringing = 0, offBeat = 0;
    for (const Named& n : named) {
        if (n.hitClass != HitClass::Hats || n.category == "SHAKER") continue;
        for (size_t m : n.members) {
            if (!(fall[m] >= 0 && fall[m] < split) || events[m].step % 16 == 0) continue;
            ++ringing;
            offBeat += offBeatEighth(events[m].step);
        }
    }
    return 2 * offBeat > ringing;
}

// The votes' share for `category`, its group and the name itself.
void renameHat(const LoopKitRef& ref, Named& n, const std::string& category) {
    double sum = 0;
    for (const auto& [c, score] : n.categoryScores) sum += score;
    const auto it = n.categoryScores.find(category);
    n.confidence = sum > 0 && it != n.categoryScores.end() ? int(std::lround(it->second * 100 / sum)) : 0;
    n.category = category;
    n.group = chooseGroup(ref, n, category);
}

// A crash marks a bar's first step; hats that fall alike and were grouped
// with one play off those steps too, and are closed hats. The crash keeps its
// hits on the bars' first steps.
void closedHatsOfCrash(const LoopKitRef& ref, const std::vector<Event>& events, Named& n,
                       std::vector<Named>& keptCrashes) {
    std::vector<size_t> onStarts, off;
    for (size_t m : n.members) (events[m].step % 16 == 0 ? onStarts : off).push_back(m);
    if (off.empty()) return;
    if (!onStarts.empty()) {
        Named kept = n;
        kept.members = std::move(onStarts);
        keptCrashes.push_back(std::move(kept));
    }
    n.members = std::move(off);
    renameHat(ref, n, "CLOSED_HAT");
}

// Open hats told from closed hats by how fast each hit's top bands fall
// before the next hit: the names the library's neighbours give acoustic hats
// (often "Ride") and the sustain of busy hats (unknown when the next hit
// comes before the tail) do not tell them apart. When the hats part into a
// fast-falling and a ringing set, the fast ones are closed hats and the
// ringing ones open hats, provided the ringing ones stand where open hats do;
// when they all fall alike, or ring in other places, they are one closed hat.
// Too few measured hits change nothing. Shakers keep their name; a crash
// keeps it on the bars' first steps, its hits there when the hats fall alike
// and its ringing ones there when they part. `fall` holds topBandFall per event, -1
// where unmeasured.
void hatsByFall(const LoopKitRef& ref, const std::vector<double>& fall, const std::vector<Event>& events,
                std::vector<Named>& named) {
    std::vector<double> measured;
    for (const Named& n : named)
        if (n.hitClass == HitClass::Hats)
            for (size_t m : n.members)
                if (fall[m] >= 0) measured.push_back(fall[m]);
    double split = hatFallSplit(measured);
    if (split < 0) return;
    if (split > 0 && !ringingStandsOffBeat(fall, split, events, named)) split = 0;
    std::vector<Named> ringing, keptCrashes;
    for (Named& n : named) {
        if (n.hitClass != HitClass::Hats || n.category == "SHAKER") continue;
        if (split == 0) {
            if (n.category != "CRASH") renameHat(ref, n, "CLOSED_HAT");
            else closedHatsOfCrash(ref, events, n, keptCrashes);
            continue;
        }
        std::vector<size_t> fast, slow, unknown;
        for (size_t m : n.members) (fall[m] < 0 ? unknown : fall[m] >= split ? fast : slow).push_back(m);
        // A crash that rings on the bars' first steps is what it was named.
        if (n.category == "CRASH") {
            std::vector<size_t> crash, rest;
            for (size_t m : slow) (events[m].step % 16 == 0 ? crash : rest).push_back(m);
            if (!crash.empty()) {
                Named kept = n;
                kept.members = std::move(crash);
                keptCrashes.push_back(std::move(kept));
                slow = std::move(rest);
            }
        }
        // Hits too closely followed to measure go with most of their sound;
        // a faint hat kept for its place, with the last hat's ring in its
        // cut, sounds like what rang before it, and is a closed hat.
        std::vector<size_t>& most = fast.size() >= slow.size() ? fast : slow;
        for (size_t m : unknown) (events[m].inHatPlace ? fast : most).push_back(m);
        if (!slow.empty()) {
            Named open = n;
            open.members = std::move(slow);
            renameHat(ref, open, "OPEN_HAT");
            ringing.push_back(std::move(open));
        }
        n.members = std::move(fast);
        renameHat(ref, n, "CLOSED_HAT");
    }
    named.erase(std::remove_if(named.begin(), named.end(), [](const Named& n) { return n.members.empty(); }),
                named.end());
    for (Named& n : ringing) named.push_back(std::move(n));
    for (Named& n : keptCrashes) named.push_back(std::move(n));
}

// Two groups the kit would play with one drum role are one part.
void oneRolePerPart(const Rules& rules, std::vector<Named>& named) {
    for (size_t i = 0; i < named.size(); ++i) {
        const Role role = roleForGroup(rules, named[i].group);
        for (size_t j = i + 1; j < named.size();) {
            if (named[j].hitClass != named[i].hitClass || roleForGroup(rules, named[j].group) != role) {
                ++j;
                continue;
            }
            const double ni = double(named[i].members.size()), nj = double(named[j].members.size());
            if (ni + nj > 0)
                named[i].confidence =
                    int(std::lround((named[j].confidence * nj + named[i].confidence * ni) / (ni + nj)));
            named[i].members.insert(named[i].members.end(), named[j].members.begin(), named[j].members.end());
            named.erase(named.begin() + std::ptrdiff_t(j));
        }
    }
}

double cutSeconds(HitClass c, const std::string& category) {
    if (c == HitClass::Kick) return 0.45;
    if (category == "OPEN_HAT" || category == "CRASH" || category == "RIDE") return 0.6;
    if (c == HitClass::Hats) return 0.15;
    return 0.35;
}

// The member to cut is well explained, long enough to ring out,
// mostly of its own class and loud.
size_t bestMember(const std::vector<Event>& events, const std::vector<size_t>& members, int c, double rate,
                  double length) {
    double top = 0;
    for (size_t m : members) top = std::max(top, events[m].amplitude[size_t(c)]);
    size_t best = members[0];
    double bestScore = 0;
    for (size_t k = 0; k < members.size(); ++k) {
        const Event& e = events[members[k]];
        double weights = 0;
        for (double w : e.weight) weights += w;
        const double share = weights > 0 ? e.weight[size_t(c)] / weights : 0.0;
        const double lvl = top > 0 ? 0.4 + 0.6 * std::sqrt(std::max(0.0, e.amplitude[size_t(c)] / top)) : 0.4;
        const double seconds = (double(e.end) - double(e.start)) / rate;
        const double score = (1 - 0.5 * std::min(e.unexplained, 1.0)) * (0.3 + 0.7 * std::min(1.0, seconds / length)) *
                             share * share * lvl;
        if (k == 0 || score > bestScore) {
            best = members[k];
            bestScore = score;
        }
    }
    return best;
}

// A voice, a riser or a melody cut into the loop is no drum; the
// majority of up to five hits spread over the part decides.
std::string leftOutOf(const HitScan& scan, const std::vector<size_t>& members, const std::string& category) {
    const double rate = scan.rate;
    const uint64_t shortest = uint64_t(std::floor(0.1 * rate)), longest = uint64_t(std::floor(0.4 * rate));
    const size_t tested = std::min<size_t>(5, members.size());
    int vocal = 0, fx = 0, tonal = 0;
    for (size_t k = 0; k < tested; ++k) {
        const Event& e = scan.events[members[(7 * k) % members.size()]];
        const uint64_t span = e.end > e.start ? e.end - e.start : 0;
        const uint64_t length = std::clamp(span, shortest, longest);
        const Sample excerpt = cut(scan.copy, size_t(e.start), size_t(std::min(e.start + length, uint64_t(scan.frames))));
        const std::string verdict = leftOutReason(excerpt, category, nullptr, 60);
        vocal += verdict == kLeftVocal;
        fx += verdict == kLeftFx;
        tonal += verdict == kLeftTonal;
    }
    const auto most = [&](int count) { return 2 * size_t(count) > tested; };
    if (most(vocal)) return kLeftVocal;
    if (most(fx)) return kLeftFx;
    if (most(tonal)) return kLeftTonal;
    return {};
}

// A snare or clap heard only under the kicks of two and four has no clean
// hit of its own. A kit with no snare or clap part gets one named by how
// those kicks sound among the library's snares and claps, with their rhythm
// but no sound: any cut of it would carry the kick, which the user would not
// want added as a clap. The kick's own part keeps the hits.
void backbeatPartFromKicks(const HitScan& scan, const LoopKitRef& ref, std::vector<KitPart>& parts) {
    if (std::any_of(parts.begin(), parts.end(), [](const KitPart& p) { return p.hitClass == HitClass::Backbeat; }))
        return;
    Group kicks;
    kicks.hitClass = HitClass::Backbeat;
    for (size_t i = 0; i < scan.events.size(); ++i)
        if (scan.events[i].backbeatUnder) kicks.members.push_back(i);
    if (kicks.members.empty()) return;
    const Named n = nameGroup(ref, scan.events, kicks);
    KitPart part;
    part.hitClass = HitClass::Backbeat;
    part.category = n.category;
    part.group = n.group;
    part.confidence = n.confidence;
    part.useSound = false;
    parts.push_back(std::move(part));
}

bool stepsWithin(const std::vector<int>& inner, const std::vector<int>& outer) {
    return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

std::string summaryOf(const LoopKit& kit, const LoopKitLimits& limits, int fileBars, int sounds) {
    const char* cutNote = limits.maxBars < fileBars ? " (the first of the file)"
                          : kit.wholeBars           ? ""
                                                    : " (not cut to whole bars)";
    char feel[32];
    if (kit.swing <= 0.505)
        std::snprintf(feel, sizeof feel, "straight");
    else
        std::snprintf(feel, sizeof feel, "swing %ld%%", std::lround((kit.swing - 0.5) * 4 * 100));
    char text[200];
    std::snprintf(text, sizeof text, "%.1f BPM, %d %s%s, %s - %zu hits, %d %s", double(kit.bpm), kit.bars,
                  kit.bars == 1 ? "bar" : "bars", cutNote, feel, kit.hits.size(), sounds,
                  sounds == 1 ? "sound" : "sounds");
    return text;
}

// The closed hat part of most hits, -1 when the kit has none. A hat heard
// under a kick or a snare goes to it rather than to the kit's busiest hat
// part: an open hat stands between the kicks and snares, and where the loop
// plays more open hats than lone closed ones, the open hat would otherwise
// take every beat.
int closedHatPart(const std::vector<KitPart>& parts) {
    int best = -1;
    for (size_t p = 0; p < parts.size(); ++p)
        if (parts[p].hitClass == HitClass::Hats && parts[p].category == "CLOSED_HAT" &&
            (best < 0 || parts[p].hitCount > parts[size_t(best)].hitCount))
            best = int(p);
    return best;
}

}  // namespace

std::vector<std::vector<size_t>> groupByDistance(const std::vector<double>& distance, size_t n) {
    std::vector<std::vector<size_t>> clusters;
    for (size_t i = 0; i < n; ++i) clusters.push_back({i});
    const auto link = [&](const std::vector<size_t>& a, const std::vector<size_t>& b) {
        double sum = 0;
        for (size_t x : a)
            for (size_t y : b) sum += distance[x * n + y];
        return sum / double(a.size() * b.size());
    };

    // The cluster distances, kept between merges: only the row of a cluster
    // that grew changes, and it is measured again from its members. A merged
    // cluster is marked gone rather than erased, so the rest keep their
    // places and their order.
    std::vector<double> linkage(distance.begin(), distance.begin() + std::ptrdiff_t(n * n));
    std::vector<bool> gone(n, false);
    for (size_t left = n; left >= 2; --left) {
        size_t bi = n, bj = n;
        for (size_t i = 0; i < n; ++i) {
            if (gone[i]) continue;
            for (size_t j = i + 1; j < n; ++j)
                if (!gone[j] && (bi == n || linkage[i * n + j] < linkage[bi * n + bj])) {
                    bi = i;
                    bj = j;
                }
        }
        if (!(linkage[bi * n + bj] <= kMergeDistance)) break;
        clusters[bi].insert(clusters[bi].end(), clusters[bj].begin(), clusters[bj].end());
        gone[bj] = true;
        for (size_t k = 0; k < n; ++k)
            if (!gone[k] && k != bi) linkage[bi * n + k] = linkage[k * n + bi] = link(clusters[bi], clusters[k]);
    }
    std::vector<std::vector<size_t>> kept;
    for (size_t i = 0; i < n; ++i)
        if (!gone[i]) kept.push_back(std::move(clusters[i]));
    clusters = std::move(kept);

    for (size_t i = 0; i < clusters.size() && clusters.size() >= 2;) {
        if (clusters[i].size() != 1) {
            ++i;
            continue;
        }
        size_t nearest = clusters.size();
        double best = 0;
        for (size_t k = 0; k < clusters.size(); ++k) {
            if (clusters[k].size() < 2) continue;
            const double d = link(clusters[i], clusters[k]);
            if (nearest == clusters.size() || d < best) {
                nearest = k;
                best = d;
            }
        }
        if (nearest == clusters.size() || !(best < kAbsorbDistance)) {
            ++i;
            continue;
        }
        clusters[nearest].push_back(clusters[i][0]);
        clusters.erase(clusters.begin() + std::ptrdiff_t(i));
    }
    return clusters;
}

void namedParts(HitScan& scan, const LoopKitRef& ref, const LoopKitLimits& limits) {
    LoopKit& kit = scan.kit;
    std::vector<Event>& events = scan.events;
    const double rate = scan.rate;
    const int steps = kit.bars * 16;

    describeHits(scan);

    // Grouping, class by class, on the attacks alone: the tails differ with
    // whatever follows a hit in the loop.
    std::vector<Group> groups;
    const SoundRecogniser& measure = *ref.recognisers[0];
    for (int c = 0; c < 4; ++c) {
        std::vector<size_t> ofClass;
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].hitClass == c) ofClass.push_back(i);
        const size_t n = ofClass.size();
        std::vector<double> distance(n * n, 0.0);
        for (size_t a = 0; a < n; ++a)
            for (size_t b = a + 1; b < n; ++b)
                distance[a * n + b] = distance[b * n + a] =
                    measure.distance(events[ofClass[a]].attackFeatures, events[ofClass[b]].attackFeatures);
        for (const auto& cluster : groupByDistance(distance, n)) {
            Group g;
            g.hitClass = HitClass(c);
            for (size_t k : cluster) g.members.push_back(ofClass[k]);
            groups.push_back(std::move(g));
        }
    }

    // Limit: the rarest sounds give way; their hits go to their class's most
    // played sound, or leave the kit when their class has no other.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const Group& a, const Group& b) { return a.members.size() > b.members.size(); });
    while (groups.size() > limits.maxSounds) {
        Group last = std::move(groups.back());
        groups.pop_back();
        const auto into = std::find_if(groups.begin(), groups.end(),
                                       [&](const Group& g) { return g.hitClass == last.hitClass; });
        if (into != groups.end())
            into->members.insert(into->members.end(), last.members.begin(), last.members.end());
        else
            for (size_t m : last.members) kit.trace.dropped.emplace_back(events[m].step, "sound limit");
    }

    std::vector<Named> named;
    for (const Group& g : groups) named.push_back(nameGroup(ref, events, g));
    splitBusyOpenHats(ref, events, named, steps);
    oneOpenHat(ref, events, named);
    // The votes and the places above, checked against how fast each hat
    // hit's top bands fall before the next hit.
    {
        const std::vector<double>& top = scan.topBands;
        std::vector<double> fall(events.size(), -1.0);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].hitClass == classIndex(HitClass::Hats) && !events[i].inHatPlace)
                fall[i] = topBandFall(top, events[i].start, nextMeasuredStart(scan, i), rate);
        hatsByFall(ref, fall, events, named);
    }
    // The catalog's own rulebook: the base one knows only version-2 banks and
    // would take every version-3 bank for one and the same percussion role.
    oneRolePerPart(ref.rules ? *ref.rules : Rules::embedded(), named);

    std::vector<int> eventPart(events.size(), -1);
    std::vector<KitPart>& parts = kit.parts;
    parts.clear();
    for (const Named& n : named) {
        KitPart part;
        part.hitClass = n.hitClass;
        part.category = n.category;
        part.group = n.group;
        part.confidence = n.confidence;
        part.hitCount = int(n.members.size());
        const int c = classIndex(n.hitClass);
        const double length = cutSeconds(n.hitClass, n.category);
        if (!n.members.empty()) {
            const Event& best = events[bestMember(events, n.members, c, rate, length)];
            const uint64_t end = std::min(best.start + uint64_t(std::floor(2 * length * rate)), best.end);
            part.sound = cut(scan.copy, size_t(best.start), size_t(end));
            part.sound.category = part.category;
            part.sound.group = part.group;
            part.leftOut = leftOutOf(scan, n.members, n.category);
        }
        if (!part.leftOut.empty()) {
            part.sound = Sample();
            part.useGroove = false;
            part.useSound = false;
        }
        for (size_t m : n.members) eventPart[m] = int(parts.size());
        parts.push_back(std::move(part));
    }

    backbeatPartFromKicks(scan, ref, parts);

    // Hits, and the level every part reaches on each step it sounds at,
    // played or heard under another part's hit.
    std::vector<std::map<int, double>> levels(parts.size());
    const auto raise = [&](size_t p, int step, double level) {
        const auto [it, added] = levels[p].emplace(step, level);
        if (!added && level > it->second) it->second = level;
    };
    const auto partForClass = [&](int h) {
        if (h == classIndex(HitClass::Hats))
            if (const int closed = closedHatPart(parts); closed >= 0) return closed;
        int best = -1;
        for (size_t p = 0; p < parts.size(); ++p)
            if (classIndex(parts[p].hitClass) == h && (best < 0 || parts[p].hitCount > parts[size_t(best)].hitCount))
                best = int(p);
        if (best >= 0) return best;
        // A drum heard only under other hits: a part of its own with a
        // rhythm but no sound, since no clean hit of it exists in the loop.
        KitPart part;
        part.hitClass = HitClass(h);
        part.category = classCats(part.hitClass).front();
        part.group = firstGroupOfCategory(ref, part.category);
        part.useSound = false;
        parts.push_back(std::move(part));
        levels.emplace_back();
        return int(parts.size() - 1);
    };
    kit.hits.clear();
    for (size_t i = 0; i < events.size(); ++i) {
        if (eventPart[i] < 0) continue;
        const Event& e = events[i];
        KitHit hit;
        hit.time = double(e.start) / rate;
        hit.step = e.step;
        hit.part = eventPart[i];
        hit.level = float(std::sqrt(std::max(e.amplitude[size_t(e.hitClass)], 0.0)));
        for (int h = 0; h < 4; ++h) {
            if (h == e.hitClass || !e.classFlags[size_t(h)]) continue;
            const int p = partForClass(h);
            if (p == hit.part) continue;
            hit.layers.push_back(p);
            ++parts[size_t(p)].underCount;
            raise(size_t(p), e.step, std::sqrt(std::max(e.amplitude[size_t(h)], 0.0)));
        }
        raise(size_t(hit.part), e.step, double(hit.level));
        kit.hits.push_back(std::move(hit));
    }

    // Rhythms: velocity follows the cube root of energy, the way loudness does.
    for (size_t p = 0; p < parts.size(); ++p) {
        KitPart& part = parts[p];
        double top = 0;
        for (const auto& [step, level] : levels[p]) top = std::max(top, level);
        for (const auto& [step, level] : levels[p]) {
            part.steps.push_back(step);
            part.velocities.push_back(
                top > 0 ? std::clamp(int(std::lround(dm::pow(level / top, 2.0 / 3.0) * 120)), 20, 127) : 100);
        }
        if (part.sound.left.empty()) part.useSound = false;
    }

    // A drum heard only under a left-out sound is part of that sound.
    for (size_t s = 0; s < parts.size(); ++s) {
        if (parts[s].leftOut.empty()) continue;
        for (size_t p = 0; p < parts.size(); ++p) {
            KitPart& q = parts[p];
            if (p == s || q.hitCount != 0 || !q.leftOut.empty() || q.steps.empty()) continue;
            if (!stepsWithin(q.steps, parts[s].steps)) continue;
            q.leftOut = parts[s].leftOut;
            q.useGroove = false;
            q.useSound = false;
        }
    }

    // Hat spill: a low drum heard only under most of the hats is the hats'
    // own body, not a drum the loop plays.
    for (size_t s = 0; s < parts.size(); ++s) {
        const KitPart& hats = parts[s];
        if (hats.hitClass != HitClass::Hats || !hats.leftOut.empty() || hats.steps.empty()) continue;
        for (size_t p = 0; p < parts.size(); ++p) {
            KitPart& q = parts[p];
            if (p == s || q.hitClass == HitClass::Hats || q.hitCount != 0 || !q.leftOut.empty() || q.steps.empty())
                continue;
            if (stepsWithin(q.steps, hats.steps) && hats.steps.size() <= 2 * q.steps.size()) {
                q.useGroove = false;
                q.useSound = false;
            }
        }
    }

    // Sounds the user has already, in the library or earlier in this kit.
    std::map<uint64_t, std::string> seen;
    for (KitPart& part : parts) {
        if (part.sound.left.empty()) continue;
        const uint64_t h = audioHash(part.sound);
        if (const auto known = ref.soundByHash.find(h); known != ref.soundByHash.end())
            part.sameAs = known->second;
        else if (const auto earlier = seen.find(h); earlier != seen.end())
            part.sameAs = earlier->second;
        else
            seen.emplace(h, part.label());
        if (!part.sameAs.empty()) part.useSound = false;
    }

    kit.ok = !parts.empty();
    if (!kit.ok) {
        kit.message = "No drum sounds found";
        return;
    }
    const bool played = std::any_of(parts.begin(), parts.end(),
                                    [](const KitPart& p) { return p.hitCount > 0 && p.leftOut.empty(); });
    if (!played) {
        kit.ok = false;
        kit.message = "No drum sounds found - Loop to kit needs a drum loop";
        return;
    }
    int sounds = 0;
    for (const KitPart& p : parts) sounds += !p.sound.left.empty();
    kit.message = summaryOf(kit, limits, scan.fileBars, sounds);
}

}  // namespace tbx::loopkit
