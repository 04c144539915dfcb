/*
 * Checks how an empty snare roll part joins a loop, how its sound is chosen and replaced, and
 * which chance and velocity limits apply to crashes. The roll tests build a world with its own
 * style and catalog, set the p27 style values, run the function on a loop and inspect the part
 * "snare_roll". Random results are predicted by opening the same named Rng::sub stream from the
 * loop key and repeating the draws in the same order, so a renamed stream or an extra draw breaks
 * them. The velocity tests need only a loop. Rules version 7 serves throughout as the case where
 * nothing of this applies.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "generator/rng.h"
#include "library/catalog.h"
#include "package_fixture.h"
#include "packages/snare_roll.h"

namespace {

using pkgtest::loopOf;
using pkgtest::track;
using pkgtest::world;
using tbx::Role;

// Two banks of three sounds with weights 30 and 60, so both the bank choice and the sound choice
// are open. The chance of 100 keeps the percentage draw from hiding the part, and tests that care
// about the chance lower it afterwards.
std::unique_ptr<pkgtest::World> rollWorld() {
    auto w = world(8, {{"Snare_Dance_Main", 3}, {"Snare_Dance_Tight", 3}, {"Snare_Main", 1}});
    w->style().p27.roll_banks = {{"Snare_Dance_Main", 30}, {"Snare_Dance_Tight", 60}};
    w->style().p27.roll_pct = 100;
    return w;
}

// The source part the roll is derived from. Gain and pan are set to recognisable values because
// the roll takes both over, which lets a test tell from the gain alone which part was used.
tbx::Track snarePart(Role role = Role::Snare, const std::string& id = "snare", float gain = 64) {
    tbx::Track t = track(id, role, {4, 12, 20, 28}, "Snare_Main", "Snare_Main_1");
    t.gain_pct = gain;
    t.pan = 0.1f;
    return t;
}

// Null when the loop has no roll part. The pointer leads into the loop's track list, so fetch it
// again after anything that may add tracks.
const tbx::Track* rollOf(const tbx::Loop& l) { return l.track("snare_roll"); }

TEST(SnareRoll, PartOnKnownStreams) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        auto w = rollWorld();
        tbx::Loop l = loopOf(8, seed, {track("kick", Role::Kick, {0}), snarePart()});
        tbx::p27Finish(w->ctx, l, nullptr);

        // Two draws from one stream, bank first and sound second. Swapping them or drawing
        // anything in between would give other sounds for the same seed.
        tbx::Rng rng = tbx::Rng::sub(l.key(), "p27:roll");
        const int bank = rng.weighted({30, 60});  // banks in key order
        const std::string group = bank == 0 ? "Snare_Dance_Main" : "Snare_Dance_Tight";
        // Sound ids count from 1, hence the shift: a draw of 7 gives 7 % 3 = 1 and so the sound
        // ending in _2.
        const std::string sample = group + "_" + std::to_string(1 + rng.next() % 3);

        const tbx::Track* r = rollOf(l);
        ASSERT_NE(r, nullptr) << seed;
        // The roll goes to the end of the list, so the indexes of the existing tracks stay as they
        // were.
        EXPECT_EQ(&l.tracks.back(), r);
        EXPECT_EQ(r->role, Role::SnareFill);
        EXPECT_EQ(r->category, "SNARE");
        EXPECT_EQ(r->rhythm, "snare_roll");
        EXPECT_EQ(r->group, group) << seed;
        EXPECT_EQ(r->sample, sample) << seed;
        EXPECT_EQ(r->gain_pct, 64.0f);
        EXPECT_EQ(r->pan, 0.1f);
        // The part is added without notes. It is still recognised as the roll part by its id, role
        // and the loop's rules version.
        EXPECT_TRUE(r->notes.empty());
        EXPECT_TRUE(tbx::p27RollPart(l, *r));
    }
}

// Each row changes one condition around a setup that would otherwise get a roll. The parts carry
// different gains, so the expected gain names the chosen source: snare before clap, though the
// clap is listed first, and rim when neither is there.
TEST(SnareRoll, SourcePartAndConditions) {
    struct Case {
        const char* what;
        int upTo, rulesVersion;
        std::vector<tbx::Track> parts;
        bool emptyBanks;
        double pct;
        std::map<std::string, double> fillWeights;
        float gain;  // of the added part; 0 for none
    };
    // Gain 50 against the clap's 40 makes a wrongly chosen muted snare visible.
    tbx::Track mutedSnare = snarePart(Role::Snare, "snare", 50);
    mutedSnare.mute = true;
    tbx::Track existing = track("snare_roll", Role::SnareFill);
    const Case cases[] = {
        {"the snare", 8, 8, {snarePart(Role::Clap, "clap", 40), snarePart(Role::Snare, "snare", 50)}, false, 100, {},
         50},
        {"a muted snare gives way to the clap", 8, 8, {mutedSnare, snarePart(Role::Clap, "clap", 40)}, false, 100, {},
         40},
        {"the rim last", 8, 8, {snarePart(Role::Rim, "rim", 30)}, false, 100, {}, 30},
        {"no backbeat part", 8, 8, {mutedSnare, snarePart(Role::Snap, "snap", 30)}, false, 100, {}, 0},
        {"a roll part exists already", 8, 8, {snarePart(), existing}, false, 100, {}, 0},
        {"fill weights without rolls", 8, 8, {snarePart()}, false, 100, {{"tom_run", 5}}, 0},
        {"fill weights with rolls", 8, 8, {snarePart(Role::Snare, "snare", 50)}, false, 100, {{"snare_roll", 1}}, 50},
        {"a zero roll weight", 8, 8, {snarePart()}, false, 100, {{"snare_roll", 0}, {"tom_run", 5}}, 0},
        {"no roll banks", 8, 8, {snarePart()}, true, 100, {}, 0},
        {"no roll chance", 8, 8, {snarePart()}, false, 0, {}, 0},
        {"a rules-7 loop", 8, 7, {snarePart()}, false, 100, {}, 0},
        {"no p27", 7, 8, {snarePart()}, false, 100, {}, 0},
    };
    for (const Case& c : cases) {
        // The world's level and the loop's rules version are separate switches. The rows "a
        // rules-7 loop" and "no p27" turn off one at a time, and either is enough to prevent the
        // roll.
        auto w = c.upTo >= 8 ? rollWorld() : world(c.upTo, {{"Snare_Dance_Main", 3}});
        w->style().p27.roll_banks = {{"Snare_Dance_Main", 30}};
        if (c.emptyBanks) w->style().p27.roll_banks.clear();
        w->style().p27.roll_pct = c.pct;
        // An empty map sets no restriction. Once it has entries, "snare_roll" must be among them
        // with a weight above zero: {tom_run 5} and {snare_roll 0, tom_run 5} both give no part,
        // {snare_roll 1} does.
        w->style().fill_weights = c.fillWeights;
        tbx::Loop l = loopOf(c.rulesVersion, 3, c.parts);
        // Counting tracks, rather than looking for the id, also catches a second roll beside one
        // that already exists.
        const size_t before = l.tracks.size();
        tbx::p27Finish(w->ctx, l, nullptr);
        if (c.gain == 0) {
            EXPECT_EQ(l.tracks.size(), before) << c.what;
        } else {
            ASSERT_EQ(l.tracks.size(), before + 1) << c.what;
            EXPECT_EQ(l.tracks.back().id, "snare_roll") << c.what;
            EXPECT_EQ(l.tracks.back().gain_pct, c.gain) << c.what;
        }
    }
}

// The chance has a stream of its own, apart from "p27:roll", so changing the percentage does not
// shift which sound a loop gets.
TEST(SnareRoll, RollChanceBelowOneHundredDrawsItsOwnStream) {
    int added = 0, skipped = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        auto w = rollWorld();
        w->style().p27.roll_pct = 30;
        tbx::Loop l = loopOf(8, seed, {snarePart()});
        tbx::p27SnareRoll(w->ctx, l);
        const double u = tbx::Rng::sub(l.key(), "p1129:roll:pct").uniform();
        // The comparison is strict: u = 0.25 gives 30 > 25 and adds the part, u = 0.5 gives 30 >
        // 50 and does not. A chance of 0 therefore never passes.
        const bool expected = 30 > u * 100;
        EXPECT_EQ(rollOf(l) != nullptr, expected) << seed;
        (expected ? added : skipped) += 1;
    }
    // Both outcomes must occur among the 40 seeds, or the comparison above would have proved only
    // one side.
    EXPECT_GT(added, 0);
    EXPECT_GT(skipped, 0);
}

// What is done to a sound before the choice. Used differs from the others: it changes the loop,
// giving the sound to the source snare, and leaves the catalog entry alone.
enum class Mark { None, Legacy, Silent, OtherGenre, ThisGenre, Used };

// Sounds within the roll limit are preferred. If none fits, the shortest one up to 250 ms is
// taken, so of 248, 245 and 260 ms at 125 BPM the second wins although it exceeds 240. Above 250
// ms there is no part at all.
TEST(SnareRoll, SoundLengthsAndEligibility) {
    struct Case {
        const char* what;
        float bpm;
        double ms[3];
        Mark mark[3];
        const char* sample;  // "" for no part
    };
    constexpr Mark N = Mark::None;
    // One bank of three sounds; at 125 BPM the roll limit is 240 ms, the
    // longest sound allowed at all 250 ms.
    const Case cases[] = {
        {"every sound too long", 125, {251, 300, 400}, {N, N, N}, ""},
        {"the shortest above the limit", 125, {248, 245, 260}, {N, N, N}, "Snare_Dance_Main_2"},
        {"ties go to the smaller id", 125, {245, 260, 245}, {N, N, N}, "Snare_Dance_Main_1"},
        {"at 60 BPM 250 ms fits", 60, {300, 250, 251}, {N, N, N}, "Snare_Dance_Main_2"},
        {"legacy, silent and foreign-genre sounds", 125, {200, 200, 200},
         {Mark::Legacy, Mark::Silent, Mark::OtherGenre}, ""},
        {"a sound confirmed for this style", 125, {200, 200, 200}, {Mark::ThisGenre, Mark::Silent, Mark::Legacy},
         "Snare_Dance_Main_1"},
        {"a sound another part plays", 125, {200, 200, 200}, {Mark::Legacy, Mark::Silent, Mark::Used}, ""},
        {"the one free sound", 125, {200, 200, 200}, {Mark::Legacy, Mark::Silent, N}, "Snare_Dance_Main_3"},
    };
    for (const Case& c : cases) {
        auto w = world(8, {{"Snare_Dance_Main", 3}});
        w->style().p27.roll_banks = {{"Snare_Dance_Main", 10}};
        w->style().p27.roll_pct = 100;
        // The tempo is held in the context and in the loop, and the length limit is worked out
        // from the loop's, so both are set alike.
        w->ctx.bpm = c.bpm;
        tbx::Loop l = loopOf(8, 4, {snarePart()});
        l.bpm = c.bpm;
        // The loop has to exist before this edit, because the Used mark writes into its first
        // track.
        w->catalog->editSamples([&](std::vector<tbx::Sample>& samples) {
            for (size_t i = 0; i < 3; ++i) {
                samples[i].activeLengthMs = c.ms[i];
                switch (c.mark[i]) {
                    case Mark::Legacy: samples[i].legacyHidden = true; break;
                    case Mark::Silent: samples[i].frames = 0; break;
                    // A sound with its genres set is eligible only if the style's own genre is
                    // listed; here that is "test", as the ThisGenre row shows.
                    case Mark::OtherGenre: samples[i].genresSet = true; samples[i].genres = {"other"}; break;
                    case Mark::ThisGenre: samples[i].genresSet = true; samples[i].genres = {"test"}; break;
                    case Mark::Used: l.tracks[0].sample = samples[i].id; break;
                    case Mark::None: break;
                }
            }
        });
        tbx::p27SnareRoll(w->ctx, l);
        const tbx::Track* r = rollOf(l);
        // With no eligible sound the whole part is left out, rather than added without a sample.
        if (std::string(c.sample).empty()) {
            EXPECT_EQ(r, nullptr) << c.what;
        } else {
            ASSERT_NE(r, nullptr) << c.what;
            EXPECT_EQ(r->sample, c.sample) << c.what;
        }
    }
}

TEST(SnareRoll, UnmeasuredSoundIsMeasuredOnlyFromAudioAtHand) {
    auto w = world(8, {{"Snare_Dance_Main", 2}});
    w->style().p27.roll_banks = {{"Snare_Dance_Main", 10}};
    w->style().p27.roll_pct = 100;
    w->catalog->editSamples([](std::vector<tbx::Sample>& samples) {
        // 300 ms of sound that was never measured: too long for a roll.
        tbx::Sample& loud = samples[0];
        // A negative length means not measured yet. Without measuring the audio, both sounds would
        // count as equally short and this one could be picked.
        loud.activeLengthMs = -1;
        loud.rate = 44100;
        // 13230 frames at 44100 per second are 0.3 s of sound; the resize then pads it with
        // silence to one second.
        loud.left.assign(13230, 0.5f);
        loud.left.resize(44100, 0.0f);
        loud.right = loud.left;
        // Never measured and no audio at hand: counted as 0 ms.
        samples[1].activeLengthMs = -1;
    });
    tbx::Loop l = loopOf(8, 4, {snarePart()});
    tbx::p27SnareRoll(w->ctx, l);
    ASSERT_NE(rollOf(l), nullptr);
    EXPECT_EQ(rollOf(l)->sample, "Snare_Dance_Main_2");
}

TEST(SnareRoll, NewSound) {
    auto w = rollWorld();
    tbx::Loop l = loopOf(8, 6, {snarePart()});
    tbx::p27SnareRoll(w->ctx, l);
    ASSERT_NE(rollOf(l), nullptr);
    // The reference stays usable through the calls below because a new sound is written into the
    // existing part and no track is added.
    tbx::Track& r = *l.track("snare_roll");
    const std::string before = r.sample;

    // A locked sound refuses the change, and the generation counter must stay put, since it names
    // the stream of the next draw.
    r.lock_sample = true;
    EXPECT_FALSE(tbx::p27RollNewSound(w->ctx, l, "snare_roll"));
    EXPECT_EQ(r.sample_gen, 0);
    r.lock_sample = false;

    ASSERT_TRUE(tbx::p27RollNewSound(w->ctx, l, "snare_roll"));
    EXPECT_EQ(r.sample_gen, 1);
    EXPECT_NE(r.sample, before);
    EXPECT_EQ(r.category, "SNARE");
    EXPECT_EQ(r.rhythm, "snare_roll");
    // The second generation's own stream, with the current sound left out.
    tbx::Rng rng = tbx::Rng::sub(l.key(), "snare_roll:sample:1");
    // The bank is drawn again with the full weights, so the new sound may come from the other
    // bank.
    const int bank = rng.weighted({30, 60});
    const std::string group = bank == 0 ? "Snare_Dance_Main" : "Snare_Dance_Tight";
    std::vector<std::string> list;
    // The list holds two sounds if the old bank is drawn again and three otherwise. If
    // Snare_Dance_Main_2 was playing and that bank returns, _1 and _3 remain, and a draw of 5
    // gives 5 % 2 = 1, which is _3.
    for (int i = 1; i <= 3; ++i)
        if (group + "_" + std::to_string(i) != before) list.push_back(group + "_" + std::to_string(i));
    EXPECT_EQ(r.group, group);
    EXPECT_EQ(r.sample, list[rng.next() % list.size()]);

    EXPECT_FALSE(tbx::p27RollNewSound(w->ctx, l, "snare"));  // not the roll part
    EXPECT_FALSE(tbx::p27RollNewSound(w->ctx, l, "missing"));
    // The copy already has generation 1, so an unchanged 1 shows that the refused call did not
    // count.
    tbx::Loop old = l;
    old.rules_version = 7;
    EXPECT_FALSE(tbx::p27RollNewSound(w->ctx, old, "snare_roll"));
    EXPECT_EQ(old.track("snare_roll")->sample_gen, 1);
}

// Leaving out the current sound empties the only bank. The call then reports false and keeps both
// sound and generation, instead of choosing the same sound again.
TEST(SnareRoll, NewSoundWithoutAnotherSoundChangesNothing) {
    auto w = world(8, {{"Snare_Dance_Main", 1}});
    w->style().p27.roll_banks = {{"Snare_Dance_Main", 10}};
    w->style().p27.roll_pct = 100;
    tbx::Loop l = loopOf(8, 6, {snarePart()});
    tbx::p27SnareRoll(w->ctx, l);
    ASSERT_NE(rollOf(l), nullptr);
    EXPECT_FALSE(tbx::p27RollNewSound(w->ctx, l, "snare_roll"));
    EXPECT_EQ(rollOf(l)->sample_gen, 0);
    EXPECT_EQ(rollOf(l)->sample, "Snare_Dance_Main_1");
}

// The limit is tail_hits times an eighth of a beat, capped at 250 ms. At 125 BPM a beat lasts 480
// ms, an eighth of it 60 ms, and four of those make 240. At 60 BPM the result would be 500, so the
// cap applies; a tempo of zero or below also gives the cap.
TEST(SnareRoll, LengthLimit) {
    struct Case {
        float bpm;
        double tail;
        double limit;
    };
    const Case cases[] = {{125, 4, 240}, {60, 4, 250}, {200, 4, 150}, {125, 2, 120}, {0, 4, 250}, {-10, 4, 250}};
    for (const Case& c : cases) {
        tbx::Rules rules;
        rules.p27.tail_hits = c.tail;
        tbx::Loop l = loopOf(8, 1);
        l.bpm = c.bpm;
        EXPECT_DOUBLE_EQ(tbx::p27RollLimitMs(rules, l), c.limit) << c.bpm;
    }
}

// The cap only lowers the chance: 50 becomes 30, while 20 stays. Zero is a real cap that removes
// the chance, and a negative value means no cap.
TEST(SnareRoll, CrashCap) {
    struct Case {
        int upTo;
        double cap, p4, expected;
    };
    const Case cases[] = {{8, 30, 50, 30}, {8, 30, 20, 20}, {8, 0, 50, 0}, {8, -1, 50, 50}, {7, 30, 50, 50}};
    for (const Case& c : cases) {
        auto w = world(c.upTo);
        w->style().p27.crash_cap = c.cap;
        EXPECT_EQ(tbx::p27CrashP4(w->ctx, c.p4), c.expected) << c.upTo << " " << c.cap;
    }
}

// A row is hidden when the shown loop has an empty roll part there and the loop's own part is
// empty or absent. Notes on either side bring it back, so a part with content is not hidden from
// view.
TEST(SnareRoll, HiddenRowIsTheEmptyRollPart) {
    struct Case {
        const char* what;
        int rulesVersion;
        size_t row;
        Role role;
        bool shownNotes, ownNotes, ownMissing;
        bool hidden;
    };
    const Case cases[] = {
        {"empty roll part", 8, 1, Role::SnareFill, false, false, false, true},
        {"the part got notes since", 8, 1, Role::SnareFill, false, true, false, false},
        {"the loop has no such part", 8, 1, Role::SnareFill, false, false, true, true},
        {"the shown row has notes", 8, 1, Role::SnareFill, true, false, false, false},
        {"another role", 8, 1, Role::Snare, false, false, false, false},
        {"a rules-7 loop", 7, 1, Role::SnareFill, false, false, false, false},
        {"row out of range", 8, 2, Role::SnareFill, false, false, false, false},
        {"another row", 8, 0, Role::SnareFill, false, false, false, false},
    };
    for (const Case& c : cases) {
        tbx::Track shownRoll = track("snare_roll", c.role, c.shownNotes ? std::vector<int>{3} : std::vector<int>{});
        tbx::Loop shown = loopOf(c.rulesVersion, 1, {snarePart(), shownRoll});
        tbx::Loop own = loopOf(c.rulesVersion, 1, {snarePart()});
        const std::vector<int> ownSteps = c.ownNotes ? std::vector<int>{7} : std::vector<int>{};
        // The own part keeps the SnareFill role in each row, so the "another role" case depends on
        // the shown track alone.
        if (!c.ownMissing) own.tracks.push_back(track("snare_roll", Role::SnareFill, ownSteps));
        EXPECT_EQ(tbx::p27HiddenPart(own, shown, c.row), c.hidden) << c.what;
    }
}

// Rules version, role and id are all required; each negative line breaks exactly one of them.
TEST(SnareRoll, RollPart) {
    EXPECT_TRUE(tbx::p27RollPart(loopOf(8, 1), track("snare_roll", Role::SnareFill)));
    EXPECT_FALSE(tbx::p27RollPart(loopOf(7, 1), track("snare_roll", Role::SnareFill)));
    EXPECT_FALSE(tbx::p27RollPart(loopOf(8, 1), track("snare_roll", Role::Snare)));
    EXPECT_FALSE(tbx::p27RollPart(loopOf(8, 1), track("snare_fill", Role::SnareFill)));
}

// Velocities read the compiled-in rulebook by the loop's genre.
tbx::Loop genreLoop(const std::string& genre, int rulesVersion, uint64_t seed = 5) {
    tbx::Loop l = loopOf(rulesVersion, seed);
    l.genre = genre;
    return l;
}

// A style in the soft family uses one range for both kinds of crash, while classic_house has a
// higher one for drops. Where no range applies the call returns false and both bounds are still 0.
TEST(CrashVelocity, RangesOfTheStyle) {
    struct Case {
        const char* genre;
        int rulesVersion;
        bool drop, ok;
        int lo, hi;
    };
    const Case cases[] = {
        {"classic_house", 8, false, true, 112, 123},
        {"classic_house", 8, true, true, 115, 125},
        {"trap", 8, false, true, 96, 112},  // soft family: the accent range
        {"trap", 8, true, true, 96, 112},
        {"classic_house", 7, false, false, 0, 0},
        {"no_such_style", 8, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        int lo = 0, hi = 0;
        EXPECT_EQ(tbx::p27CrashVelRange(genreLoop(c.genre, c.rulesVersion), c.drop, lo, hi), c.ok) << c.genre;
        EXPECT_EQ(lo, c.lo) << c.genre;
        EXPECT_EQ(hi, c.hi) << c.genre;
    }
}

// The step number is part of the stream name, so a crash keeps its velocity whatever other crashes
// the loop has. Both bounds are included: for 104 to 114 there are 11 values, and a draw of 25
// gives 25 % 11 = 3, so 107.
TEST(CrashVelocity, EachStepDrawsFromItsOwnStream) {
    struct Case {
        const char* what;
        bool accent;
        const char* stream;
        int lo, hi;
    };
    const Case cases[] = {{"accent", true, "p27:accent:", 104, 114}, {"drop", false, "p1129:drop:", 115, 125}};
    for (const Case& c : cases) {
        bool low = false, high = false;
        for (uint64_t seed = 1; seed <= 30; ++seed) {
            const tbx::Loop l = genreLoop("classic_house", 8, seed);
            for (int step : {0, 16, 48, 64}) {
                const int v = c.accent ? tbx::p27AccentVel(l, step) : tbx::p27DropCrashVel(l, step);
                tbx::Rng rng = tbx::Rng::sub(l.key(), c.stream + std::to_string(step));
                EXPECT_EQ(v, c.lo + static_cast<int>(rng.next() % static_cast<uint64_t>(c.hi - c.lo + 1))) << c.what;
                EXPECT_GE(v, c.lo);
                EXPECT_LE(v, c.hi);
                low = low || v == c.lo;
                high = high || v == c.hi;
            }
        }
        // Over 30 seeds and four steps both ends must turn up, which would reveal a range that is
        // one too narrow.
        EXPECT_TRUE(low) << c.what;
        EXPECT_TRUE(high) << c.what;
    }
}

// An older loop, an unknown genre and an empty genre all fall back to fixed values, 112 for
// accents and 120 for drops, with no range to draw from.
TEST(CrashVelocity, DefaultsOutsideP27) {
    for (const tbx::Loop& l : {genreLoop("classic_house", 7), genreLoop("no_such_style", 8), genreLoop("", 8)}) {
        EXPECT_EQ(tbx::p27AccentVel(l, 0), 112);
        EXPECT_EQ(tbx::p27DropCrashVel(l, 64), 120);
    }
}

// The answer depends on the genre and the rules version together; an unknown genre counts as not
// restricted.
TEST(CrashVelocity, DenseOnlyRollStyles) {
    EXPECT_TRUE(tbx::p27RollDenseOnly(genreLoop("phonk", 8)));
    EXPECT_FALSE(tbx::p27RollDenseOnly(genreLoop("phonk", 7)));
    EXPECT_FALSE(tbx::p27RollDenseOnly(genreLoop("trap", 8)));
    EXPECT_FALSE(tbx::p27RollDenseOnly(genreLoop("no_such_style", 8)));
}

}  // namespace
