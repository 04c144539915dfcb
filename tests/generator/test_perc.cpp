/*
 * Tests how percussion parts get their rhythm, from the hit range of a track through the mutation
 * of a hit list to the complete pattern. The random stream counts as output here: a test copies
 * it, replays the expected draws on the copy and compares notes and final state. The Perc fixture
 * holds a small rulebook, and workedPerc recomputes a percussion rhythm from it draw by draw. One
 * draw added, dropped or moved shifts the values after it, so maker and replay must change
 * together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "generator/part_patterns.h"
#include "generator/rhythm.h"
#include "library/catalog.h"
#include "rhythm_test_util.h"
#include "rules/rules.h"

namespace {

using tbx::HitList;
using tbx::Loop;
using tbx::Note;
using tbx::Rng;
using tbx::Role;
using tbx::Track;
using tbxtest::advanced;
using tbxtest::note;
using tbxtest::rows;
using tbxtest::track;

// The first matching row decides, so a narrower group needs its row earlier: PercMid gets 2 to 6
// hits for Perc_Wood_Block but 1 to 4 for Perc_Wood.
TEST(HitRange, FirstMatchingRowOfTheTable) {
    struct Case {
        Role role;
        std::string group;
        int lo, hi;
    };
    const Case cases[] = {
        {Role::PercHigh, "Perc_Mids_Sweet", 1, 2},  // the group wins over the role
        {Role::Kick, "Perc_Mids_Sweet", 1, 2},
        {Role::PercLow, "Perc_Low_Conga", 1, 4},
        {Role::PercMid, "Perc_Wood", 1, 4},
        {Role::PercMid, "Perc_Wood_Block", 2, 6},
        {Role::PercLow, "Perc_Wood", 1, 4},
        {Role::PercHigh, "Perc_Wood", 2, 8},
        {Role::Tom, "", 1, 3},
        {Role::Clap, "", 1, 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tbx::hitRange(track("p", c.role, c.group)), std::make_pair(c.lo, c.hi)) << c.group;
    }
}

// A stream whose first shift moves hit 0 one step later (+1) or earlier (+15).
Rng shiftingStream(bool later) {
    // Replays the gate, index and direction draws of a shift. The returned stream is built anew
    // from the seed, so the caller meets those draws from the start. The search has no upper
    // bound.
    for (uint64_t seed = 1;; ++seed) {
        Rng r(seed);
        if (!(r.uniform() * 100 < 45)) continue;
        r.next();
        if ((r.uniform() * 100 < 50) == later) return Rng(seed);
    }
}

TEST(Mutate, ARefusedShiftOntoAQuarterStillTakesItsDraws) {
    struct Case {
        Role role;
        int from;
        bool later;
        int expected;
    };
    const Case cases[] = {
        {Role::Tom, 3, true, 3},        // 4 refused
        {Role::PercLow, 5, false, 5},   // 4 refused
        {Role::PercMid, 3, true, 4},
        {Role::PercHigh, 5, false, 4},
        {Role::PercMid, 15, true, 0},   // wraps in the bar
        {Role::Tom, 2, true, 3},
    };
    for (const Case& c : cases) {
        const Rng s = shiftingStream(c.later);
        Rng r = s;
        // lo = hi = 1: the add and remove steps stop after their first draw.
        const HitList out = tbx::mutate({{c.from, 80}}, r, c.role, 1, 1);
        EXPECT_EQ(out, (HitList{{c.expected, 80}})) << c.from;
        // A refused shift costs the same five draws as one that succeeds, so whatever is drawn
        // next does not depend on the refusal.
        EXPECT_EQ(r.state, advanced(s, 5).state) << "u, index, direction, add u, remove u";
    }
}

TEST(Mutate, AShiftOntoAnOccupiedStepChangesNothing) {
    const Rng s = shiftingStream(true);
    // The shifted hit is M[next() % 2]; whichever it is, its neighbour is taken.
    Rng r = s;
    const HitList out = tbx::mutate({{6, 70}, {7, 90}}, r, Role::PercMid, 2, 2);
    Rng c = s;
    c.uniform();
    const uint64_t k = c.next() % 2;
    // With k = 0, hit 6 aims at 7, which is taken, so the list stays. With k = 1, hit 7 moves to
    // the free step 8, a quarter that PercMid may use.
    const HitList expected = k == 0 ? HitList{{6, 70}, {7, 90}} : HitList{{6, 70}, {8, 90}};
    EXPECT_EQ(out, expected);
}

TEST(Mutate, TopsUpBelowLoFromTheFixedOrderAfterTheQuarterCleanup) {
    struct Case {
        HitList in;
        Role role;
        int lo, hi;
        HitList expected;
    };
    // Streams where neither the add nor the remove step fires.
    const auto quiet = [] {
        // A closed shift gate takes no index or direction draw, so these three uniforms are all
        // that mutate consumes: shift, add and remove.
        for (uint64_t seed = 1;; ++seed) {
            Rng r(seed);
            const double shift = r.uniform();
            if (shift * 100 < 45) continue;
            if (r.uniform() * 100 < 40) continue;
            if (r.uniform() * 100 < 30) continue;
            return Rng(seed);
        }
    }();
    // The Tom case loses 0, 4 and 8 first and is then filled from nothing to lo = 2 with 7 and 15,
    // so the count is taken after the cleanup. Step 3 joins only when lo is 3. In the last case
    // both hits on step 15 stay, ordered by velocity.
    const Case cases[] = {
        {{}, Role::PercMid, 3, 6, {{3, 62}, {7, 62}, {15, 62}}},
        {{{0, 90}, {4, 90}, {8, 90}}, Role::Tom, 2, 3, {{7, 62}, {15, 62}}},
        {{{0, 90}, {7, 40}}, Role::PercLow, 3, 4, {{3, 62}, {7, 40}, {15, 62}}},
        {{{0, 90}, {4, 90}}, Role::PercMid, 1, 6, {{0, 90}, {4, 90}}},  // quarters stay for mid
        {{{15, 70}, {15, 60}, {2, 80}}, Role::PercHigh, 1, 8, {{2, 80}, {15, 60}, {15, 70}}},
    };
    for (const Case& c : cases) {
        Rng r = quiet;
        EXPECT_EQ(tbx::mutate(c.in, r, c.role, c.lo, c.hi), c.expected);
        EXPECT_EQ(r.state, advanced(quiet, 3).state);
    }
}

TEST(Mutate, CutsDownToHiWithOneDrawPerRemovedHit) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        Rng r(seed);
        // Which hits survive depends on the seed, so the checks below hold for any outcome: two
        // hits, in ascending order.
        const HitList out = tbx::mutate({{1, 1}, {2, 2}, {3, 3}, {5, 5}, {6, 6}, {9, 9}}, r, Role::PercMid, 1, 2);
        EXPECT_EQ(out.size(), 2u);
        EXPECT_TRUE(std::is_sorted(out.begin(), out.end()));
    }
}

// A hand-made rulebook: the tests name each percussion family they need.
struct Perc : ::testing::Test {
    tbx::Rules rules;
    tbx::Style style;
    tbx::Catalog catalog;
    Loop loop;

    Perc() {
        style.id = "test_house";
        loop.genre = style.id;
        loop.bpm = 124;
    }
    // The context points into the fixture, so later changes to rules or style show through it,
    // while bpm is copied at the call.
    tbx::Ctx ctx() const {
        tbx::Ctx c;
        c.rules = &rules;
        c.style = &style;
        c.catalog = &catalog;
        c.bpm = loop.bpm;
        return c;
    }
    void family(const std::string& name, std::vector<int> steps, std::vector<int> vels, const std::string& slot) {
        rules.percussion_rhythm_families[name] = {std::move(steps), std::move(vels), slot};
    }
};

// The percussion rhythm worked through step by step on a copy of the stream,
// with the slot's families and their weights as the test states them.
// `twinsAnywhere` drops a repeated note list wherever its twin stands (not the
// rule; used to show the tests tell the two apart).
tbx::Rhythm workedPerc(const tbx::Ctx& ctx, const Loop& loop, const Track& t, Rng& c,
                       const std::vector<std::string>& names, const std::vector<double>& weights,
                       bool twinsAnywhere = false) {
    const auto [lo, hi] = tbx::hitRange(t);
    // Steps beyond the velocity list get 64: {2, 6, 10, 14} with {70, 44} plays 70, 44, 64, 64. A
    // name that was not registered makes at() throw.
    const auto pairs = [&](size_t i) {
        const tbx::PercFamily& f = ctx.rules->percussion_rhythm_families.at(names[i]);
        HitList p;
        for (size_t k = 0; k < f.steps.size(); ++k)
            p.emplace_back(f.steps[k], k < f.velocity_pattern.size() ? f.velocity_pattern[k] : 64);
        return p;
    };
    struct Cand {
        double score;
        std::string name;
        std::vector<Note> notes;
    };
    std::vector<Cand> cands;
    for (int pass = 0; pass < 12; ++pass) {
        const int i = c.weighted(weights);
        if (i < 0) continue;
        HitList m = tbx::mutate(pairs(static_cast<size_t>(i)), c, t.role, lo, hi);
        // Drawn before the branch, so a tom pays for it in the ear-candy case too. Other roles
        // draw nothing, and their 1.0 cannot pass the fill test.
        const double u0 = t.role == Role::Tom ? c.uniform() : 1.0;
        std::vector<Note> notes;
        std::string name = names[static_cast<size_t>(i)];
        if (t.group == "Perc_Mids_Sweet" || name == "high_ear_candy_sparse") {
            if (m.size() > 2) m.resize(2);
            const uint64_t x = c.next();
            // An odd x asks for two hits, an even one for one, capped by what mutate left. A
            // single hit goes to bar 2; two are split over the bars, so 10 and 15 play at 10 and
            // 31.
            const size_t n = std::min<size_t>((x & 1) + 1, m.size());
            for (size_t j = 0; j < n; ++j)
                notes.push_back(note(m[j].first + (n == 1 ? 16 : 16 * static_cast<int>(j)),
                                     tbx::vel(m[j].second, c, 6), m[j].first % 2 == 1));
            name += ":ear_candy";
        } else {
            const bool lastBarFill = t.role == Role::Tom && u0 * 100 < 50;
            if (!lastBarFill)
                for (const auto& [s, v] : m) notes.push_back(note(s, tbx::vel(v, c, 6), s % 2 == 1));
            HitList b;
            bool settled = false;
            // The order of the conditions matters: other genres skip the draw, but the uniform
            // comes before the family count, so a lone family still consumes it.
            if (loop.genre == "afro_house" && c.uniform() * 100 < 45 && names.size() >= 2) {
                // The offset runs from 1 to size - 1, so j differs from i. With three names, i = 2
                // and a remainder of 1, j = (2 + 1 + 1) % 3 = 1.
                const size_t j = (static_cast<size_t>(i) + 1 + c.next() % (names.size() - 1)) % names.size();
                b = tbx::mutate(pairs(j), c, t.role, lo, hi);
                settled = true;
            }
            // An afro_house pass that failed its gate draws again here. From 55 up, bar 2 reuses
            // the hits of m with fresh velocities; below that, m is mutated once more.
            if (!settled) b = c.uniform() * 100 >= 55 ? m : tbx::mutate(m, c, t.role, lo, hi);
            for (const auto& [s, v] : b) notes.push_back(note(s + 16, tbx::vel(v, c, 6), s % 2 == 1));
            if (lastBarFill) name += ":last_bar_fill";
        }
        // Must come before scoring and comparing, since mutate can leave two hits on one step.
        tbx::sortDedup(notes);
        if (notes.empty()) continue;
        Track scored = t;
        scored.rhythm = name;
        cands.push_back({tbx::scorePart(ctx, loop, scored, notes, 60000.0 / loop.bpm * 0.25), name, notes});
    }
    std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) { return a.score > b.score; });
    std::vector<Cand> kept;
    for (const Cand& k : cands) {
        const auto twin = [&](const Cand& o) { return rows(o.notes) == rows(k.notes); };
        // Only the last kept candidate is compared, so in the order A, B, A the second A stays and
        // can take a rank of its own.
        const bool drop = twinsAnywhere ? std::any_of(kept.begin(), kept.end(), twin) : !kept.empty() && twin(kept.back());
        if (!drop) kept.push_back(k);
    }
    if (kept.empty()) return {"none", {}};
    std::vector<double> w{3, 2, 1};
    // Two candidates are drawn at odds of 3 to 2. A single one still goes through weighted, and a
    // negative result falls back to the first.
    w.resize(std::min<size_t>(3, kept.size()));
    const int r = std::max(0, c.weighted(w));
    return {kept[static_cast<size_t>(r)].name, kept[static_cast<size_t>(r)].notes};
}

TEST_F(Perc, NoFamilyOfTheSlotPlaysNothingWithoutADraw) {
    family("low_only", {4, 12}, {70, 70}, "low");
    Rng r = Rng::sub(loop.key(), "perc1:midi:0");
    const Rng start = r;
    const auto [name, notes] = tbx::makePattern(ctx(), loop, track("perc1", Role::PercHigh), r);
    EXPECT_EQ(name, "none");
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(r.state, start.state);
}

TEST_F(Perc, MatchesTheWorkedDrawOrder) {
    family("high_ear_candy_sparse", {10, 15}, {72, 60}, "high");
    family("high_offbeats", {2, 6, 10, 14}, {70, 44}, "high");  // short velocities play 64
    family("mid_garage_rim_shuffle", {3, 6, 9, 14}, {52, 70, 48, 74}, "mid");
    family("wood_call_response", {2, 3, 10, 13}, {70, 52, 72, 56}, "mid");
    family("zz_mid", {7, 15}, {64, 72}, "mid");
    family("tom_answer", {6, 14}, {72, 78}, "tom");
    family("tom_call", {3, 9, 14}, {66, 58, 74}, "tom");
    Track kick = track("kick", Role::Kick);
    for (int s = 0; s < 32; s += 4) kick.notes.push_back(note(s, 120));
    Track clap = track("clap", Role::Clap);
    clap.notes = {note(4, 110), note(12, 110), note(20, 110), note(28, 110)};
    loop.tracks = {kick, clap};

    struct Case {
        std::string genre;
        Track part;
        std::vector<std::string> names;
        std::vector<double> weights;
    };
    // weighted returns an index, so the names must stand in the order in which the maker lists the
    // slot's families, here alphabetical, with the weights in the same order.
    const std::vector<std::string> mids{"mid_garage_rim_shuffle", "wood_call_response", "zz_mid"};
    const std::vector<std::string> highs{"high_ear_candy_sparse", "high_offbeats"};
    const std::vector<std::string> toms{"tom_answer", "tom_call"};
    const Case cases[] = {
        {"garage_uk", track("perc1", Role::PercMid, "Perc_Wood"), mids, {3.0, 4.0, 1.0}},
        {"test_house", track("perc1", Role::PercMid, "Perc_Conga"), mids, {0.8, 0.6, 1.0}},
        {"test_house", track("perc2", Role::PercHigh, "Perc_Mids_Sweet"), highs, {6.0, 1.0}},
        {"test_house", track("perc2", Role::PercHigh, "Perc_Shaker"), highs, {0.35, 1.0}},
        // A tom takes its extra draw on every pass, ear candy included.
        {"test_house", track("perc3", Role::Tom, "Perc_Mids_Sweet"), toms, {1.0, 1.0}},
        {"test_house", track("perc3", Role::Tom, "Tom_Floor"), toms, {1.0, 1.0}},
        {"afro_house", track("perc1", Role::PercMid, "Perc_Conga"), mids, {0.8, 0.6, 1.0}},
    };
    for (const Case& k : cases) {
        loop.genre = k.genre;
        for (uint64_t seed = 1; seed <= 6; ++seed) {
            loop.seed = seed;
            Rng r = Rng::sub(loop.key(), k.part.id + ":midi:0");
            Rng c = r;
            const tbx::Rhythm got = tbx::makePattern(ctx(), loop, k.part, r);
            const tbx::Rhythm expected = workedPerc(ctx(), loop, k.part, c, k.names, k.weights);
            EXPECT_EQ(got.first, expected.first) << k.genre << " " << k.part.group << " seed " << seed;
            EXPECT_EQ(rows(got.second), rows(expected.second));
            // Shows a surplus or missing draw at the very end, which the notes alone would not
            // reveal.
            EXPECT_EQ(r.state, c.state);
        }
    }
}

TEST_F(Perc, OnlyATwinDirectlyAfterItsKeptCopyIsDropped) {
    // A lone part's candidates all score alike and keep their pass order; a
    // velocity far above the top clamps to 127, so one-hit ear candy repeats
    // often, with other candidates between the twins.
    family("mid_one", {6}, {300}, "mid");
    const Track part = track("perc1", Role::PercMid, "Perc_Mids_Sweet");
    int telling = 0;
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        loop.seed = seed;
        Rng r = Rng::sub(loop.key(), "perc1:midi:0");
        Rng c = r;
        Rng alt = r;
        const tbx::Rhythm got = tbx::makePattern(ctx(), loop, part, r);
        const tbx::Rhythm expected = workedPerc(ctx(), loop, part, c, {"mid_one"}, {1.0});
        const tbx::Rhythm other = workedPerc(ctx(), loop, part, alt, {"mid_one"}, {1.0}, true);
        ASSERT_EQ(rows(got.second), rows(expected.second)) << "seed " << seed;
        // Counts seeds where the two readings end in different notes. With none, the comparison
        // above would pass under either rule.
        if (rows(expected.second) != rows(other.second)) ++telling;
    }
    EXPECT_GT(telling, 0) << "no seed where the two readings differ";
}

TEST_F(Perc, AfroHouseWithOneFamilyFallsBackAfterItsDraw) {
    family("mid_only", {3, 7, 11}, {60, 70, 80}, "mid");
    const Track part = track("perc1", Role::PercMid, "Perc_Conga");
    loop.seed = 3;
    // Only afro_house takes the second-family draw. With one family the divisor size - 1 would be
    // 0, so the size test has to stop it, and both genres play mid_only.
    for (const std::string genre : {"afro_house", "deep_house"}) {
        loop.genre = genre;
        Rng r = Rng::sub(loop.key(), "perc1:midi:0");
        Rng c = r;
        const tbx::Rhythm got = tbx::makePattern(ctx(), loop, part, r);
        const tbx::Rhythm expected = workedPerc(ctx(), loop, part, c, {"mid_only"}, {1.0});
        EXPECT_EQ(got.first, "mid_only");
        EXPECT_EQ(rows(got.second), rows(expected.second));
        EXPECT_EQ(r.state, c.state);
    }
}

}  // namespace
