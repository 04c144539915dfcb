/*
 * Checks which notes tbx::humanize moves in time, and that a moved note gets the exact value its
 * track's own random stream yields. Small loops are built by hand, and the expected nudge is
 * recomputed from the loop's key, the track's id and its midi_gen. Because the stream is replayed
 * draw by draw, a draw wrongly spent on a skipped note shows up as a wrong value on the next one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/finish.h"
#include "generator/rng.h"
#include "model/loop.h"

namespace {

using tbx::Loop;
using tbx::Note;
using tbx::Role;
using tbx::Rng;
using tbx::Track;

Note note(int step, bool swing, float nudge = 0.0f) {
    Note n;
    n.step = step;
    n.swing = swing;
    n.nudge_ms = nudge;
    return n;
}

Track track(const std::string& id, Role role, std::vector<Note> notes) {
    Track t;
    t.id = id;
    t.role = role;
    t.notes = std::move(notes);
    return t;
}

Loop loopOf(std::vector<Track> tracks) {
    Loop loop;
    loop.genre = "deep_house";
    loop.seed = 1234;
    loop.tracks = std::move(tracks);
    return loop;
}

// The i-th nudge a track's own stream gives.
float streamNudge(const Loop& loop, const Track& t, int i) {
    // The stream's name holds the id and the rhythm generation, so perc1 at generation 0 reads
    // "perc1:human:0". This text must match the one humanize uses, or every expected nudge
    // changes.
    Rng r = Rng::sub(loop.key(), t.id + ":human:" + std::to_string(t.midi_gen));
    double u = 0;
    for (int k = 0; k <= i; ++k) u = r.uniform();
    // Spreads the draw over 8 ms around zero: u = 0.75 gives 0.75 * 8 - 4 = 2 ms.
    return static_cast<float>(u * 8.0 - 4.0);
}

// One straight and one swung note are enough to tell the three kinds of role apart: those that
// never move, those that move on both notes, and those that move only when swung.
TEST(Humanize, RoleDecidesWhichNotesMove) {
    struct Case {
        Role role;
        bool straightMoves;
        bool swungMoves;
    };
    const Case cases[] = {
        {Role::Kick, false, false},        {Role::Crash, false, false},     {Role::TambOverlay, false, false},
        {Role::ReverseClap, false, false}, {Role::ReverseHat, false, false}, {Role::ClosedHat, true, true},
        {Role::Shaker, true, true},        {Role::PercLow, true, true},     {Role::PercMid, true, true},
        {Role::PercHigh, true, true},      {Role::Tom, true, true},         {Role::Clap, false, true},
        {Role::Snare, false, true},        {Role::Rim, false, true},        {Role::Snap, false, true},
        {Role::OpenHat, false, true},      {Role::Ride, false, true},       {Role::ClapFill, false, true},
        {Role::SnareFill, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(tbx::roleKey(c.role));
        Loop loop = loopOf({track("t", c.role, {note(0, false), note(2, true)})});
        tbx::humanize(loop, "");
        const Track& t = loop.tracks[0];
        EXPECT_EQ(t.notes[0].nudge_ms != 0.0f, c.straightMoves);
        EXPECT_EQ(t.notes[1].nudge_ms != 0.0f, c.swungMoves);
        // A skipped note takes no draw: the first moved note has the first value.
        if (c.swungMoves) {
            EXPECT_EQ(t.notes[1].nudge_ms, streamNudge(loop, t, c.straightMoves ? 1 : 0));
        }
    }
}

TEST(Humanize, KeepsExistingNudgesAndSpendsNoDrawOnThem) {
    Loop loop = loopOf({track("closed_hat", Role::ClosedHat, {note(0, false, 2.5f), note(1, true, -1.5f), note(2, false)}),
                        track("snare", Role::Snare, {note(4, false), note(12, true)})});
    tbx::humanize(loop, "");
    const Track& hat = loop.tracks[0];
    EXPECT_EQ(hat.notes[0].nudge_ms, 2.5f);
    EXPECT_EQ(hat.notes[1].nudge_ms, -1.5f);
    // The third note gets draw 0, because the two notes before it already had a nudge and took
    // none.
    EXPECT_EQ(hat.notes[2].nudge_ms, streamNudge(loop, hat, 0));
    const Track& snare = loop.tracks[1];
    EXPECT_EQ(snare.notes[0].nudge_ms, 0.0f);
    EXPECT_EQ(snare.notes[1].nudge_ms, streamNudge(loop, snare, 0));
    EXPECT_GE(snare.notes[1].nudge_ms, -4.0f);
    EXPECT_LE(snare.notes[1].nudge_ms, 4.0f);

    // A second run finds nothing left to move.
    const Loop once = loop;
    tbx::humanize(loop, "");
    for (size_t i = 0; i < loop.tracks.size(); ++i)
        for (size_t k = 0; k < loop.tracks[i].notes.size(); ++k)
            EXPECT_EQ(loop.tracks[i].notes[k].nudge_ms, once.tracks[i].notes[k].nudge_ms);
}

// -0.0f compares equal to 0.0f, so a comparison by value sees an unmoved note where a comparison
// of the bits would not.
TEST(Humanize, NegativeZeroCountsAsNoNudge) {
    Loop loop = loopOf({track("shaker", Role::Shaker, {note(0, false, -0.0f)})});
    tbx::humanize(loop, "");
    EXPECT_EQ(loop.tracks[0].notes[0].nudge_ms, streamNudge(loop, loop.tracks[0], 0));
}

TEST(Humanize, LockedPartsAndOtherIdsAreLeftAlone) {
    Loop loop = loopOf({track("shaker", Role::Shaker, {note(0, false)}), track("hat", Role::ClosedHat, {note(0, false)})});
    loop.tracks[0].lock_midi = true;
    // An empty id means all parts, so only then does the hat move; the locked shaker stays put
    // even when it is named.
    for (const std::string id : {"", "shaker", "nope"}) {
        Loop l = loop;
        tbx::humanize(l, id);
        EXPECT_EQ(l.tracks[0].notes[0].nudge_ms, 0.0f) << id;
        EXPECT_EQ(l.tracks[1].notes[0].nudge_ms != 0.0f, id.empty()) << id;
    }
}

TEST(Humanize, ANewRhythmGenerationGetsANewStream) {
    Loop a = loopOf({track("perc1", Role::PercMid, {note(0, false)})});
    Loop b = a;
    b.tracks[0].midi_gen = 1;
    tbx::humanize(a, "perc1");
    tbx::humanize(b, "perc1");
    EXPECT_EQ(b.tracks[0].notes[0].nudge_ms, streamNudge(b, b.tracks[0], 0));
    EXPECT_NE(a.tracks[0].notes[0].nudge_ms, b.tracks[0].notes[0].nudge_ms);
}

}  // namespace
