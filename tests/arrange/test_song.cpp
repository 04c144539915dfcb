// The song form: which parts each section keeps, the riser, the phrase and
// section-end figures, the crashes, the drift, and the packages' checks over
// the whole song.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "../common/gen_fixture.h"
#include "arrange/arrange.h"
#include "arrange/bars34.h"
#include "arrange/fill.h"
#include "arrange/song.h"
#include "arrange_fixture.h"
#include "fill_fixture.h"
#include "generator/gates.h"
#include "generator/generate.h"
#include "generator/rng.h"
#include "model/loop.h"
#include "packages/snare_roll.h"
#include "rules/packages.h"
#include "rules/rules.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Track;

constexpr int kSongBars = 52;
// First bar of each section: Intro, Groove, Break, Build, Drop.
constexpr int kGroove = 8, kBreak = 24, kBuild = 32, kDrop = 36;

Loop loopOf(int version, int bars = 1, int spb = 16, int beat = 4) {
    Loop l;
    l.genre = "";
    l.seed = 42;
    l.rules_version = version;
    l.bars = bars;
    l.steps_per_bar = spb;
    l.beat_steps = beat;
    l.bpm = 120.0f;
    return l;
}

Track& add(Loop& l, Role role, const std::string& id, std::vector<Note> notes = {}) {
    Track t;
    t.id = id;
    t.role = role;
    t.notes = std::move(notes);
    l.tracks.push_back(std::move(t));
    return l.tracks.back();
}

std::vector<Note> hitsAt(std::initializer_list<int> steps, int vel = 100) {
    std::vector<Note> v;
    for (int s : steps) v.push_back(tbx::plainHit(s, vel));
    return v;
}

std::vector<Note> inBar(const Track& t, int bar, int spb) {
    std::vector<Note> v;
    for (const Note& n : t.notes)
        if (n.step >= bar * spb && n.step < (bar + 1) * spb) v.push_back(n);
    return v;
}

// The bars (as a 52-character string of 0 and 1) in which the track has a
// note for which `hit` holds.
template <class Pred>
std::string barsWhere(const Track& t, int spb, Pred hit) {
    std::string out(kSongBars, '0');
    for (const Note& n : t.notes)
        if (hit(n) && n.step >= 0 && n.step / spb < kSongBars) out[static_cast<size_t>(n.step / spb)] = '1';
    return out;
}

// "11111111 0000..." with the section gaps removed.
std::string bars(std::string spaced) {
    spaced.erase(std::remove(spaced.begin(), spaced.end(), ' '), spaced.end());
    return spaced;
}

using arrangetest::stepsOf;
using filltest::sameNotes;

TEST(Song, TheFormIsFixed) {
    const std::vector<tbx::SongSection> s = tbx::songSections(Loop{});
    const std::vector<std::pair<std::string, int>> want = {
        {"Intro", 8}, {"Groove", 16}, {"Break", 8}, {"Build", 4}, {"Drop", 16}};
    ASSERT_EQ(s.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(s[i].name, want[i].first);
        EXPECT_EQ(s[i].bars, want[i].second);
    }
}

TEST(Song, AGridTooFineForTheSongPlaysTheLoopUnchanged) {
    const struct {
        int spb;
        bool built;
    } cases[] = {{16, true}, {32, true}, {39, true}, {40, false}, {64, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spb);
        Loop l = loopOf(8, 1, c.spb, 4);
        add(l, Role::Kick, "kick", hitsAt({0, c.spb / 2}));
        const Loop song = tbx::songFrom(l);
        if (c.built) {
            EXPECT_EQ(song.bars, kSongBars);
            EXPECT_EQ(song.steps_per_bar, c.spb);
            EXPECT_GT(song.tracks[0].notes.size(), 2u);
        } else {
            EXPECT_EQ(song.toJson(-1), l.toJson(-1));
        }
    }
}

// Every section counts the loop's bars from its own first bar: with a 3-bar
// loop, song bar 8 (the Groove's first) plays bar 1 of the loop, not bar 3.
TEST(Song, EachSectionStartsTheLoopAgain) {
    Loop l = loopOf(1, 3);
    add(l, Role::ClosedHat, "hat", hitsAt({0, 16 + 1, 32 + 2}));
    const Loop song = tbx::songFrom(l);
    const Track& hat = song.tracks[0];
    ASSERT_EQ(hat.notes.size(), static_cast<size_t>(kSongBars));
    const int starts[] = {0, kGroove, kBreak, kBuild, kDrop, kSongBars};
    for (int s = 0; s + 1 < 6; ++s)
        for (int bar = starts[s]; bar < starts[s + 1]; ++bar) {
            SCOPED_TRACE(bar);
            const std::vector<Note> notes = inBar(hat, bar, 16);
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_EQ(notes[0].step % 16, (bar - starts[s]) % 3);
        }
}

// Which part plays in which bar: a copied note (velocity 33 at the second
// sixteenth, where no figure of the song writes that velocity) per bar.
TEST(Song, SectionsKeepTheirParts) {
    const struct {
        Role role;
        const char* bars;  // Intro, Groove, Break, Build, Drop
    } cases[] = {
        {Role::Kick, "11111111 1111111111111111 00000000 1110 1111111111111111"},
        {Role::Snare, "00000000 1111111111111111 11111111 0000 1111111111111111"},
        {Role::Clap, "00000000 1111111111111111 11111111 0000 1111111111111111"},
        {Role::Rim, "00000000 1111111111111111 11111111 0000 1111111111111111"},
        {Role::ClosedHat, "11111111 1111111111111111 11111111 1111 1111111111111111"},
        {Role::OpenHat, "00000000 1111111111111111 11111100 1111 1111111111111111"},
        {Role::Shaker, "11111111 1111111111111111 11111111 1111 1111111111111111"},
        {Role::Ride, "00000000 1111111111111111 11111111 1111 1111111111111111"},
        {Role::Crash, "00000000 1111111111111111 11111111 0000 1111111111111111"},
        {Role::PercLow, "11111111 1111111111111111 00000000 1111 1111111111111111"},
        {Role::PercMid, "00000000 1111111111111111 11111111 1111 1111111111111111"},
        {Role::Tom, "00000000 1111111111111111 00000000 1111 1111111111111111"},
        {Role::ReverseClap, "00000000 1111111111111111 11111111 1111 1111111111111111"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(tbx::roleKey(c.role));
        Loop l = loopOf(1);
        add(l, c.role, "part", hitsAt({1}, 33));
        const Loop song = tbx::songFrom(l);
        EXPECT_EQ(barsWhere(song.tracks[0], 16, [](const Note& n) { return n.step % 16 == 1 && n.vel <= 33; }),
                  bars(c.bars));
    }
}

TEST(Song, TheIntroFadesInExceptTheKick) {
    const struct {
        Role role;
        int vel;
        int first4;  // velocity in the Intro's first four bars
    } cases[] = {
        {Role::ClosedHat, 100, 75}, {Role::Shaker, 127, 95}, {Role::PercLow, 1, 1}, {Role::ClosedHat, 2, 1},
        {Role::Kick, 100, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(tbx::roleKey(c.role)) + " " + std::to_string(c.vel));
        Loop l = loopOf(1);
        add(l, c.role, "part", hitsAt({2}, c.vel));
        const Loop song = tbx::songFrom(l);
        const Track& t = song.tracks[0];
        for (int bar = 0; bar < kGroove + 1; ++bar) {
            const std::vector<Note> n = inBar(t, bar, 16);
            ASSERT_EQ(n.size(), 1u) << bar;
            EXPECT_EQ(n[0].vel, bar < 4 ? c.first4 : c.vel) << bar;
        }
    }
}

TEST(Song, TheBuildRisesOnTheFirstSnareElseClapElseRim) {
    const struct {
        std::vector<Role> roles;
        int target;  // index of the part that gets the riser; -1 none
    } cases[] = {
        {{Role::Kick, Role::Clap, Role::Snare}, 2},
        {{Role::Rim, Role::Clap}, 1},
        {{Role::Rim}, 0},
        {{Role::Kick, Role::ClosedHat}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Loop l = loopOf(1);
        for (size_t i = 0; i < c.roles.size(); ++i) {
            Track& t = add(l, c.roles[i], "p" + std::to_string(i));
            // Muted and locked parts still carry the riser.
            t.mute = true;
            t.lock_midi = true;
        }
        const Loop song = tbx::songFrom(l);
        for (size_t i = 0; i < song.tracks.size(); ++i) {
            size_t inBuild = 0;
            for (int bar = kBuild; bar < kDrop; ++bar) inBuild += inBar(song.tracks[i], bar, 16).size();
            EXPECT_EQ(inBuild, static_cast<int>(i) == c.target ? 4u + 8u + 16u + 16u : 0u) << i;
        }
    }
}

TEST(Song, TheRiserGoesFromQuartersToSixteenthsOnEveryGrid) {
    const struct {
        int spb, beat;
        int perBar[4];
        int last;  // velocity of the last hit
    } cases[] = {
        {16, 4, {4, 8, 16, 16}, 119},
        {12, 3, {4, 12, 12, 12}, 118},
        {24, 6, {4, 8, 24, 24}, 119},
        {32, 8, {4, 8, 32, 32}, 119},
        {18, 2, {9, 18, 18, 18}, 119},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spb);
        Loop l = loopOf(1, 1, c.spb, c.beat);
        add(l, Role::Snare, "snare");
        const Loop song = tbx::songFrom(l);
        const Track& t = song.tracks[0];
        int prev = 0;
        for (int j = 0; j < 4; ++j) {
            const std::vector<Note> n = inBar(t, kBuild + j, c.spb);
            ASSERT_EQ(n.size(), static_cast<size_t>(c.perBar[j])) << j;
            for (const Note& x : n) {
                EXPECT_GE(x.vel, prev);
                prev = x.vel;
                EXPECT_EQ(x.swing, (x.step % c.spb) % 2 == 1);
            }
        }
        EXPECT_EQ(inBar(t, kBuild, c.spb).front().vel, 58);
        EXPECT_EQ(prev, c.last);
    }
    // The first bar of 16: quarters at 58, 61, 65, 69.
    Loop l = loopOf(1);
    add(l, Role::Snare, "snare");
    const std::vector<Note> first = inBar(tbx::songFrom(l).tracks[0], kBuild, 16);
    std::vector<int> vels;
    for (const Note& n : first) vels.push_back(n.vel);
    EXPECT_EQ(stepsOf(first), (std::vector<int>{512, 516, 520, 524}));
    EXPECT_EQ(vels, (std::vector<int>{58, 61, 65, 69}));
}

// Rules version 1: beat-long rolls close the Groove's and the Drop's
// eight-bar phrases, pick-ups on a free tom or percussion part lead into the
// others.
TEST(Song, OldestSongsRollAndPickUp) {
    const struct {
        const char* name;
        std::vector<Role> roles;
        std::vector<bool> locked;
        int rollOn, pickupOn;  // part index, -1 none
        std::vector<int> rollBars, pickupBars;
    } cases[] = {
        {"snare and tom", {Role::Snare, Role::Tom}, {false, false}, 0, 1, {15, 23, 43, 51}, {11, 19, 39, 47}},
        {"locked snare: the clap rolls", {Role::Snare, Role::Clap, Role::Tom}, {true, false, false}, 1, 2,
         {15, 23, 43, 51}, {11, 19, 39, 47}},
        {"locked tom: low percussion picks up", {Role::Tom, Role::PercLow}, {true, false}, -1, 1, {},
         {11, 15, 19, 23, 39, 43, 47, 51}},
        {"nothing free", {Role::Snare, Role::Tom, Role::Kick}, {true, true, false}, -1, -1, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = loopOf(1);
        for (size_t i = 0; i < c.roles.size(); ++i) add(l, c.roles[i], "p" + std::to_string(i)).lock_midi = c.locked[i];
        const Loop song = tbx::songFrom(l);
        for (size_t i = 0; i < song.tracks.size(); ++i) {
            SCOPED_TRACE(i);
            std::vector<int> rolls, pickups;
            for (int bar = 0; bar < kSongBars; ++bar) {
                if (bar >= kBuild && bar < kDrop) continue;  // the riser
                const std::vector<Note> n = inBar(song.tracks[i], bar, 16);
                if (n.empty()) continue;
                if (n.size() == 4) {
                    rolls.push_back(bar);
                    const int b = bar * 16;
                    EXPECT_EQ(stepsOf(n), (std::vector<int>{b + 12, b + 13, b + 14, b + 15}));
                    EXPECT_EQ(n[0].vel, 64);
                    EXPECT_EQ(n[1].vel, 80);
                    EXPECT_EQ(n[2].vel, 96);
                    EXPECT_EQ(n[3].vel, 112);
                    EXPECT_TRUE(n[1].swing && n[3].swing && !n[0].swing && !n[2].swing);
                } else {
                    pickups.push_back(bar);
                    ASSERT_EQ(n.size(), 2u);
                    EXPECT_EQ(n[0].step, bar * 16 + 13);
                    EXPECT_EQ(n[0].vel, 80);
                    EXPECT_EQ(n[1].step, bar * 16 + 15);
                    EXPECT_EQ(n[1].vel, 96);
                    EXPECT_TRUE(n[0].swing && n[1].swing);
                }
            }
            EXPECT_EQ(rolls, static_cast<int>(i) == c.rollOn ? c.rollBars : std::vector<int>{});
            EXPECT_EQ(pickups, static_cast<int>(i) == c.pickupOn ? c.pickupBars : std::vector<int>{});
        }
    }
}

TEST(Song, RollsAndPickUpsRespectHitsAlreadyThere) {
    Loop l = loopOf(1);
    add(l, Role::Snare, "snare", {tbx::plainHit(12, 100), tbx::plainHit(14, 70)});
    add(l, Role::Tom, "tom", {tbx::plainHit(15, 40)});
    const Loop song = tbx::songFrom(l);
    // The roll raises what is there to its own level, never lowers it.
    const std::vector<Note> roll = inBar(song.tracks[0], 15, 16);
    ASSERT_EQ(stepsOf(roll), (std::vector<int>{252, 253, 254, 255}));
    EXPECT_EQ(roll[0].vel, 100);
    EXPECT_EQ(roll[1].vel, 80);
    EXPECT_EQ(roll[2].vel, 96);
    EXPECT_EQ(roll[3].vel, 112);
    // A pick-up never doubles a hit.
    const std::vector<Note> pickup = inBar(song.tracks[1], 11, 16);
    ASSERT_EQ(stepsOf(pickup), (std::vector<int>{11 * 16 + 13, 11 * 16 + 15}));
    EXPECT_EQ(pickup[1].vel, 40);
}

// Each fill of the song is drawn from its own stream, named after its bar or
// its section, and written into a bar that held the plain copy: replaying the
// same draws on a copy of the stream over the bar before (which, in a
// one-bar loop, holds the same copy) gives the same bar.
TEST(Song, FillsComeFromTheirOwnStreams) {
    const struct {
        int bar;
        const char* stream;
        tbx::FillSpot spot;
    } fills[] = {
        {7, "song:fill:Intro", tbx::FillSpot::IntroEnd}, {15, "song:fill:15", tbx::FillSpot::Phrase},
        {23, "song:fill:Groove", tbx::FillSpot::GrooveEnd}, {31, "song:fill:Break", tbx::FillSpot::BreakEnd},
        {43, "song:fill:43", tbx::FillSpot::Phrase}, {51, "song:fill:51", tbx::FillSpot::Phrase},
    };
    const tbx::Style* style = tbxtest::rules3().style("funk");
    ASSERT_NE(style, nullptr);
    for (const int version : {2, 3}) {
        SCOPED_TRACE(version);
        Loop l = loopOf(version);
        l.genre = "funk";
        l.energy = 80;
        add(l, Role::Kick, "kick", hitsAt({0, 4, 8, 12}));
        add(l, Role::Snare, "snare", hitsAt({4, 12}));
        add(l, Role::ClosedHat, "hat", hitsAt({0, 2, 4, 6, 8, 10, 12, 14}, 80));
        add(l, Role::OpenHat, "open", hitsAt({6, 14}, 90));
        const Loop song = tbx::songFrom(l);
        int changed = 0;
        for (const auto& f : fills) {
            SCOPED_TRACE(f.bar);
            Loop scratch = song;
            for (Track& t : scratch.tracks) {
                std::vector<Note> notes;
                for (const Note& n : t.notes)
                    if (n.step / 16 != f.bar) notes.push_back(n);
                for (Note n : inBar(t, f.bar - 1, 16)) {
                    n.step += 16;
                    notes.push_back(n);
                }
                tbx::sortNotes(notes);
                t.notes = notes;
            }
            const Loop plain = scratch;
            tbx::Rng stream = tbx::Rng::sub(l.key(), f.stream);
            tbx::Fill kind;
            if (tbx::chooseFill(scratch, style, f.spot, l.energy, stream, kind))
                tbx::applyFill(scratch, kind, f.bar * 16, l.energy, stream);
            for (size_t i = 0; i < song.tracks.size(); ++i) {
                std::vector<Note> want = inBar(scratch.tracks[i], f.bar, 16);
                tbx::sortNotes(want);
                EXPECT_TRUE(sameNotes(inBar(song.tracks[i], f.bar, 16), want)) << song.tracks[i].id;
                if (!sameNotes(want, inBar(plain.tracks[i], f.bar, 16))) ++changed;
            }
        }
        EXPECT_GT(changed, 3);
    }
}

TEST(Song, NoFillsBeforeRulesVersionTwo) {
    Loop l = loopOf(1);
    add(l, Role::Kick, "kick", hitsAt({0, 4, 8, 12}));
    add(l, Role::ClosedHat, "hat", hitsAt({0, 2, 4, 6, 8, 10, 12, 14}));
    const Loop song = tbx::songFrom(l);
    for (int bar = 0; bar < kSongBars; ++bar) {
        const bool noKick = (bar >= kBreak && bar < kBuild) || bar == kDrop - 1;
        EXPECT_EQ(inBar(song.tracks[0], bar, 16).size(), noKick ? 0u : 4u) << bar;
        EXPECT_EQ(inBar(song.tracks[1], bar, 16).size(), 8u) << bar;
    }
}

TEST(Song, TheDropOpensWithACrashOnEveryCrashPart) {
    const struct {
        int version;
        int vel;  // 0: the style's drop velocity
        uint8_t mark;
    } cases[] = {{1, 120, 0}, {4, 120, 0}, {5, 120, 2}, {8, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        Loop l = loopOf(c.version);
        l.genre = "tech_house";
        add(l, Role::Crash, "c1").mute = true;
        add(l, Role::Crash, "c2").lock_midi = true;
        add(l, Role::Kick, "kick", hitsAt({0}));
        Loop song = tbx::songFrom(l);
        const int want = c.vel != 0 ? c.vel : tbx::p27DropCrashVel(l, kDrop * 16);
        // The crash budget keeps one crash per four bars: the second part's
        // crash on the same step goes from wp3 on.
        for (size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i);
            std::vector<Note> n;
            for (const Note& x : song.tracks[i].notes)
                if (x.step == kDrop * 16) n.push_back(x);
            if (c.version >= 5 && i == 1) {
                EXPECT_TRUE(n.empty());
                continue;
            }
            ASSERT_EQ(n.size(), 1u);
            EXPECT_EQ(n[0].step, kDrop * 16);
            EXPECT_EQ(n[0].vel, want);
            EXPECT_EQ(n[0].mark, c.mark);
            EXPECT_FALSE(n[0].swing);
        }
    }
}

// The accents of the crash phrase: on the first bar of every four in the
// Groove, the Break and the Drop (bit 1), two bars later as well (bits 8 and
// 2), never in the Intro and the Build.
TEST(Song, PhraseAccentsFollowTheCrashCode) {
    const std::string starts = "00000000 1000100010001000 10001000 0000 1000100010001000";
    const std::string seconds = "00000000 0010001000100010 00100010 0000 0010001000100010";
    const std::string both = "00000000 1010101010101010 10101010 0000 1010101010101010";
    const std::string none(kSongBars, '0');
    const struct {
        int version;
        int phrase;
        std::string accents;
    } cases[] = {
        {5, 1, starts}, {5, 1 | 8 | 2, both}, {8, 8 | 2, seconds}, {5, 2, none}, {5, 8, none}, {4, 1, none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.phrase));
        Loop l = loopOf(c.version);
        l.genre = "tech_house";
        add(l, Role::Crash, "crash").phrase = c.phrase;
        add(l, Role::Kick, "kick", hitsAt({0, 4, 8, 12}));
        const Loop song = tbx::songFrom(l);
        const Track& k = song.tracks[0];
        EXPECT_EQ(barsWhere(k, 16, [](const Note& n) { return n.mark == 1 && n.step % 16 == 0; }), bars(c.accents));
        for (const Note& n : k.notes)
            if (n.mark == 1) {
                EXPECT_EQ(n.vel, tbx::p27AccentVel(l, n.step)) << n.step;
            }
    }
}

// The user turned the loop's first accent (or the one two bars in) off: the
// song leaves every accent of that place off too, in every rules version.
TEST(Song, AnAccentTheUserTurnedOffStaysOff) {
    const std::string starts = "00000000 1000100010001000 10001000 0000 1000100010001000";
    const std::string seconds = "00000000 0010001000100010 00100010 0000 0010001000100010";
    const std::string both = "00000000 1010101010101010 10101010 0000 1010101010101010";
    const struct {
        int version;
        tbx::FillEdit edit;
        std::string accents;
        bool dropCrash;  // the Drop still opens on the fill crash
    } cases[] = {
        {5, {"crash", 0, true, 100, 1}, seconds, true},
        {8, {"crash", 0, true, 100, 1}, seconds, true},
        {8, {"crash", 32, true, 100, 1}, starts, false},
        {8, {"crash", 0, false, 50, 1}, both, false},
        {8, {"kick", 0, true, 100, 1}, both, false},
        {8, {"crash", 16, true, 100, 1}, both, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + c.edit.track + " " + std::to_string(c.edit.step));
        Loop l = loopOf(c.version, 4);
        l.genre = "tech_house";
        add(l, Role::Crash, "crash").phrase = 1 | 8 | 2;
        add(l, Role::Kick, "kick", hitsAt({0, 4, 8, 12}));
        l.fill_edits.push_back(c.edit);
        const Loop song = tbx::songFrom(l);
        const Track& k = song.tracks[0];
        EXPECT_EQ(barsWhere(k, 16, [](const Note& n) { return n.mark == 1; }), bars(c.accents));
        const bool drop = std::any_of(k.notes.begin(), k.notes.end(),
                                      [](const Note& n) { return n.step == kDrop * 16 && n.mark == 2; });
        EXPECT_EQ(drop, c.dropCrash);
    }
}

TEST(Song, CrashesOfTheLoopArePlacedAnew) {
    Loop l = loopOf(5);
    l.genre = "tech_house";
    Track& k = add(l, Role::Crash, "crash", {tbx::plainHit(0, 99), tbx::plainHit(8, 77)});
    k.phrase = 1;
    k.notes[0].mark = 1;  // the loop's own accent
    const Loop song = tbx::songFrom(l);
    for (const Note& n : song.tracks[0].notes) EXPECT_NE(n.vel, 99) << n.step;
    // A pattern crash on a phrase start keeps its place and velocity; the
    // accent steps aside.
    Loop own = loopOf(5);
    own.genre = "tech_house";
    add(own, Role::Crash, "crash", hitsAt({0}, 77)).phrase = 1;
    const Loop ownSong = tbx::songFrom(own);
    const Track& c = ownSong.tracks[0];
    const std::vector<Note> groove = inBar(c, kGroove, 16);
    ASSERT_EQ(groove.size(), 1u);
    EXPECT_EQ(groove[0].vel, 77);
    EXPECT_EQ(groove[0].mark, 0);
}

// A crash that a fill writes on a phrase start is a fill crash: the accent
// takes its place there.
TEST(Song, FillCrashesGiveWayToTheAccents) {
    // Only a cymbal swell can play: it may end on a crash at the next bar.
    const auto songOf = [](uint64_t seed, int phrase) {
        Loop l = loopOf(5);
        l.seed = seed;
        add(l, Role::Crash, "crash").phrase = phrase;
        add(l, Role::OpenHat, "open", hitsAt({2, 6, 10, 14}));
        return tbx::songFrom(l);
    };
    int checked = 0;
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const Loop plain = songOf(seed, -1);
        const Loop accented = songOf(seed, 1);
        for (const int bar : {kGroove, kBreak}) {
            const std::vector<Note> fill = inBar(plain.tracks[0], bar, 16);
            if (fill.empty()) continue;
            ++checked;
            ASSERT_EQ(fill.size(), 1u);
            EXPECT_EQ(fill[0].mark, 2);
            const std::vector<Note> n = inBar(accented.tracks[0], bar, 16);
            ASSERT_EQ(n.size(), 1u);
            EXPECT_EQ(n[0].mark, 1);
            EXPECT_EQ(n[0].vel, 112);
        }
    }
    EXPECT_GT(checked, 3);
}

// The drift thins and fills the top parts more with every eight-bar phrase,
// each decision from the stream of its part, phrase and step.
TEST(Song, TheDriftDrawsFromTheStreamsOfEachHit) {
    Loop l = loopOf(1);
    l.mutate = 100;
    add(l, Role::Kick, "kick", hitsAt({0, 4, 8, 12}));
    Track& hat = add(l, Role::ClosedHat, "hat", hitsAt({0, 2, 3, 4, 6, 8, 10, 11, 12, 14}));
    hat.variation = 100;
    Loop still = l;
    still.mutate = 0;
    const Loop base = tbx::songFrom(still);
    const Loop song = tbx::songFrom(l);
    EXPECT_TRUE(sameNotes(song.tracks[0].notes, base.tracks[0].notes));

    const int p8 = 8 * 16;
    const double pDrop = 0.06, pAdd = 0.03;
    std::vector<Note> want;
    std::set<int> had, kept;
    for (const Note& n : base.tracks[1].notes) {
        had.insert(n.step);
        const int phrase = n.step / p8;
        if (phrase != 0 && n.step % 4 != 0) {
            tbx::Rng r = tbx::Rng::sub(l.key(), "hat:song:mutate:" + std::to_string(phrase) + ":" +
                                                    std::to_string(n.step % p8));
            if (r.uniform() < std::min(1.0, phrase * pDrop * 100 / 50)) continue;
        }
        want.push_back(n);
        kept.insert(n.step);
    }
    for (int s = p8 + 1; s < kSongBars * 16; s += 2) {
        tbx::Rng r = tbx::Rng::sub(l.key(), "hat:song:add:" + std::to_string(s));
        const double u = r.uniform();
        if (u < std::min(0.5, s / p8 * pAdd * 100 / 50) && !kept.count(s) && had.count(s - 1))
            want.push_back(tbx::plainHit(s, 50, true));
    }
    tbx::sortNotes(want);
    EXPECT_TRUE(sameNotes(song.tracks[1].notes, want));
    // It did change something, never in the first phrase, never on a beat.
    EXPECT_FALSE(sameNotes(song.tracks[1].notes, base.tracks[1].notes));
    for (int bar = 0; bar < 8; ++bar)
        EXPECT_TRUE(sameNotes(inBar(song.tracks[1], bar, 16), inBar(base.tracks[1], bar, 16))) << bar;
    std::set<int> played;
    for (const Note& n : song.tracks[1].notes) played.insert(n.step);
    for (const Note& n : base.tracks[1].notes)
        if (n.step % 4 == 0) {
            EXPECT_EQ(played.count(n.step), 1u) << n.step;
        }
}

TEST(Song, WhatNeverDrifts) {
    const struct {
        const char* name;
        int mutate;
        int variation;
        bool locked;
        Role role;
    } cases[] = {
        {"no mutate", 0, 100, false, Role::ClosedHat},
        {"variation 0", 100, 0, false, Role::ClosedHat},
        {"negative variation", 100, -5, false, Role::Shaker},
        {"locked rhythm", 100, 100, true, Role::Ride},
        {"a kick", 100, 100, false, Role::Kick},
        {"a clap", 100, 100, false, Role::Clap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = loopOf(1);
        Track& t = add(l, c.role, "part", hitsAt({0, 2, 4, 6, 8, 10, 12, 14}));
        t.variation = c.variation;
        t.lock_midi = c.locked;
        Loop still = l;
        still.mutate = 0;
        l.mutate = c.mutate;
        EXPECT_TRUE(sameNotes(tbx::songFrom(l).tracks[0].notes, tbx::songFrom(still).tracks[0].notes));
    }
}

// The bank checks compare the song's hits with the loop's rhythm at the same
// place of the loop: a heavy hat that plays the loop's rhythm keeps every
// hit in every bar, however many the bank allows per bar for added hits.
TEST(Song, TheBankChecksSeeTheLoopRepeated) {
    const tbx::Wp2Global& g = tbx::wp2Global();
    if (!g.loaded || g.closed_heavy_max_per_bar >= 16) GTEST_SKIP() << "no heavy-hat limit in this rulebook";
    Loop l = loopOf(4, 2);
    Track& hat = add(l, Role::ClosedHat, "hat");
    hat.group = g.closed_heavy_bank;
    hat.lock_midi = true;  // no fill clears it
    for (int s = 0; s < 32; ++s) hat.notes.push_back(tbx::plainHit(s, 90));
    const Loop song = tbx::songFrom(l);
    for (int bar = 0; bar < kSongBars; ++bar) {
        EXPECT_EQ(inBar(song.tracks[0], bar, 16).size(), 16u) << bar;
    }
}

// From rules version 6 a reverse clap keeps only the hits of its clap: in the
// Build, where the clap is silent, so is the reverse clap.
TEST(Song, AReverseClapFollowsItsClapThroughTheSong) {
    for (const int version : {5, 6, 8}) {
        SCOPED_TRACE(version);
        Loop l = loopOf(version);
        add(l, Role::Snare, "snare", hitsAt({4, 12}));
        add(l, Role::Clap, "clap", hitsAt({4, 12}));
        add(l, Role::ReverseClap, "rc", hitsAt({4, 12})).parent = "clap";
        const Loop song = tbx::songFrom(l);
        size_t inBuild = 0;
        for (int bar = kBuild; bar < kDrop; ++bar) inBuild += inBar(song.tracks[2], bar, 16).size();
        EXPECT_EQ(inBuild, version >= 6 ? 0u : 8u);
        if (version < 6) continue;
        std::set<int> clap;
        for (const Note& n : song.tracks[1].notes) clap.insert(n.step);
        for (const Note& n : song.tracks[2].notes) EXPECT_EQ(clap.count(n.step), 1u) << n.step;
    }
}

// Loops a file or a hand can hold that no generator makes: the song is still
// whole, sorted and inside its length.
TEST(Song, OddLoopsStillGiveASong) {
    const auto dense = [](int steps, int ratchet) {
        std::vector<Note> v;
        for (int s = 0; s < steps; ++s) {
            Note n = tbx::plainHit(s, 100, (s & 1) != 0);
            n.ratchet = ratchet;
            n.prob = 60;
            v.push_back(n);
        }
        return v;
    };
    const struct {
        const char* name;
        int bars, spb, beat, version;
        std::vector<Note> notes;
        bool arrangeFirst;
    } cases[] = {
        {"128 steps, ratchet 4 everywhere", 4, 32, 8, 8, dense(128, 4), true},
        {"a grid of 20 in beats of 5", 2, 20, 5, 8, dense(40, 1), true},
        {"a grid of 18 in beats of 2", 1, 18, 2, 3, dense(18, 2), true},
        {"hits before and after the loop", 1, 16, 4, 8, hitsAt({-3, 0, 15, 16, 40, 1000}), false},
        {"a beat longer than the bar", 1, 12, 16, 8, hitsAt({0, 5, 11}), false},
        {"no grid at all", 0, 0, 0, 8, hitsAt({0, 1, 2}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Loop l = loopOf(c.version, c.bars, c.spb, c.beat);
        l.genre = "tech_house";
        l.mutate = 100;
        l.song_mode = true;
        l.length_bars = 4;
        for (const Role r : {Role::Kick, Role::Snare, Role::ClosedHat, Role::Crash, Role::Tom, Role::ReverseClap}) {
            Track& t = add(l, r, tbx::roleKey(r), c.notes);
            t.variation = 100;
            t.phrase = r == Role::Crash ? 15 : -1;
            t.parent = r == Role::ReverseClap ? "snare" : "";
            t.length_steps = r == Role::Tom ? 200 : 0;
        }
        l.fill_edits.push_back({"nobody", 0, true, 100, 1});
        l.fill_edits.push_back({"crash", 0, true, 100, 1});
        const Loop song = c.arrangeFirst ? tbx::playable(l) : tbx::songFrom(l);
        EXPECT_EQ(song.toJson(-1), (c.arrangeFirst ? tbx::playable(l) : tbx::songFrom(l)).toJson(-1));
        EXPECT_EQ(song.bars, kSongBars);
        if (c.spb < 1) continue;
        for (const Track& t : song.tracks) {
            EXPECT_TRUE(std::is_sorted(t.notes.begin(), t.notes.end(),
                                       [](const Note& a, const Note& b) { return a.step < b.step; }))
                << t.id;
            for (const Note& n : t.notes) {
                EXPECT_GE(n.step, 0) << t.id;
                EXPECT_LT(n.step, kSongBars * c.spb) << t.id;
            }
        }
    }
}

// Generated loops of a few styles and grids, as song mode plays them.
TEST(Song, GeneratedLoopsUnfoldIntoWholeSongs) {
    const tbx::Rules& rules = tbxtest::rules3();
    const auto catalog = tbxtest::fullCatalog(rules);
    int built = 0;
    for (const char* id : {"tech_house", "funk", "jungle", "afro_6_8", "turkish_9_8"}) {
        if (rules.style(id) == nullptr) continue;
        const tbx::Ctx ctx = tbxtest::ctxFor(rules, id, *catalog);
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            SCOPED_TRACE(std::string(id) + " " + std::to_string(seed));
            Loop loop = tbx::generate(ctx, seed, 0);
            // A new loop is not in song mode: what is played is the arranged loop.
            EXPECT_FALSE(loop.song_mode);
            EXPECT_EQ(tbx::playable(loop).toJson(-1), tbx::arrange(loop, nullptr).toJson(-1));
            loop.song_mode = true;
            loop.mutate = 60;
            loop.length_bars = seed == 2 ? 4 : 0;
            const Loop arranged = tbx::arrange(loop, nullptr);
            const Loop song = tbx::playable(loop);
            ++built;
            EXPECT_EQ(song.toJson(-1), tbx::songFrom(arranged).toJson(-1));
            EXPECT_EQ(song.toJson(-1), tbx::playable(loop).toJson(-1));
            EXPECT_EQ(song.bars, kSongBars);
            EXPECT_EQ(song.steps_per_bar, loop.steps_per_bar);
            ASSERT_EQ(song.tracks.size(), loop.tracks.size());
            const int total = kSongBars * song.steps_per_bar;
            size_t notes = 0;
            for (size_t i = 0; i < song.tracks.size(); ++i) {
                const Track& t = song.tracks[i];
                EXPECT_EQ(t.id, loop.tracks[i].id);
                EXPECT_TRUE(std::is_sorted(t.notes.begin(), t.notes.end(),
                                           [](const Note& a, const Note& b) { return a.step < b.step; }))
                    << t.id;
                for (const Note& n : t.notes) {
                    EXPECT_GE(n.step, 0) << t.id;
                    EXPECT_LT(n.step, total) << t.id;
                    EXPECT_GE(n.vel, 1) << t.id;
                    EXPECT_LE(n.vel, 127) << t.id;
                }
                notes += t.notes.size();
            }
            // More than the loop: the song repeats it for 52 bars.
            size_t loopNotes = 0;
            for (const Track& t : arranged.tracks) loopNotes += t.notes.size();
            EXPECT_GT(notes, loopNotes * 5) << loopNotes;
        }
    }
    EXPECT_GE(built, 9);
}

}  // namespace
