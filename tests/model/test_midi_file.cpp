#include <gtest/gtest.h>

#include "midi_bytes.h"
#include "model/midi_file.h"

using namespace midibytes;
using tbx::MidiFile;
using tbx::readMidi;

namespace {

const char* const kNotMidi = "That is not a MIDI file.";
const char* const kBroken = "The MIDI file is broken.";
const char* const kCutShort = "The MIDI file is cut short.";

// One track holding the given raw event bytes (no end-of-track added).
Bytes oneTrack(const Bytes& events, uint32_t division = 96) {
    Bytes b = header(1, 1, division);
    append(b, chunk("MTrk", events));
    return b;
}

struct FailCase {
    const char* name;
    Bytes bytes;
    const char* message;
};

TEST(MidiFileRead, RefusesWithItsSentence) {
    Bytes tooLong = header(1, 0, 96);
    tooLong.resize(tbx::kMidiMaxBytes + 1, 0);

    Bytes shortHeader = header(1, 0, 96);
    shortHeader.pop_back();

    Bytes badMagic = header(1, 0, 96);
    badMagic[3] = 'h';

    Bytes headerPastEnd = header(1, 0, 96);
    headerPastEnd[7] = 7;  // claims 7 bytes after the first 8; only 6 follow

    Bytes cutForeign = header(1, 1, 96);
    append(cutForeign, {'J', 'U', 'N', 'K', 0, 0, 0, 9, 1, 2, 3});

    Bytes cutTrack = header(1, 1, 96);
    append(cutTrack, {'M', 'T', 'r', 'k', 0, 0, 1, 0, 0, 0x90, 36, 100});

    Bytes tooMany;
    {
        Track t;
        for (int i = 0; i < 20001; ++i) t.on(1, 36, 100);
        tooMany = smf(96, {t.end()});
    }

    const FailCase cases[] = {
        {"over 4 MiB", tooLong, "The MIDI file is too big."},
        {"13 bytes", shortHeader, kNotMidi},
        {"no MThd", badMagic, kNotMidi},
        {"header length 5", header(1, 0, 96, 5), kNotMidi},
        {"header past file end", headerPastEnd, kNotMidi},
        {"format 3", header(3, 1, 96), "This MIDI file format is not supported."},
        {"SMPTE division", header(1, 1, 0xE728), "MIDI files with SMPTE time are not supported. Export it with bars and beats."},
        {"division 0", header(1, 1, 0), kNotMidi},
        {"foreign chunk past file end", cutForeign, kCutShort},
        {"track chunk past file end", cutTrack, kCutShort},
        {"delta of five bytes", oneTrack({0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 36, 100}), kBroken},
        {"delta cut by chunk end", oneTrack({0x00, 0x90, 36, 100, 0x81}), kBroken},
        {"delta without event", oneTrack({0x00, 0x90, 36, 100, 0x00}), kBroken},
        {"data byte with no running status", oneTrack({0x00, 36, 100}), kBroken},
        {"note-on cut by chunk end", oneTrack({0x00, 0x90, 36}), kBroken},
        {"meta type cut off", oneTrack({0x00, 0xFF}), kBroken},
        {"meta length cut off", oneTrack({0x00, 0xFF, 0x01, 0x81}), kBroken},
        {"meta data past chunk end", oneTrack({0x00, 0xFF, 0x01, 0x05, 'a', 'b'}), kBroken},
        {"sysex past chunk end", oneTrack({0x00, 0xF0, 0x04, 0x7E, 0xF7}), kBroken},
        {"running status cleared by sysex", oneTrack({0x00, 0x90, 36, 100, 0x00, 0xF0, 0x01, 0xF7, 0x00, 38, 100}), kBroken},
        {"20,001 note-ons", tooMany, "The MIDI file has too many notes."},
    };
    for (const FailCase& c : cases) {
        MidiFile out;
        std::string err;
        EXPECT_FALSE(readMidi(c.bytes, out, &err)) << c.name;
        EXPECT_EQ(err, c.message) << c.name;
    }
    MidiFile out;
    EXPECT_FALSE(readMidi(header(3, 1, 96), out, nullptr));  // no error text wanted
}

TEST(MidiFileRead, HeaderOnlyFileHasNothing) {
    MidiFile out;
    out.bpm = 99;
    out.hits.push_back({1.0, 36, 100});
    std::string err;
    ASSERT_TRUE(readMidi(header(0, 0, 96), out, &err)) << err;
    EXPECT_TRUE(out.hits.empty());
    EXPECT_EQ(out.lengthQuarters, 0.0);
    EXPECT_EQ(out.bpm, 0.0);
    EXPECT_EQ(out.timeSigNum, 0);
    EXPECT_EQ(out.timeSigDen, 0);
}

TEST(MidiFileRead, SizeLimitIsInclusive) {
    // A track, then a foreign chunk padding the file to exactly 4 MiB.
    Bytes b = header(1, 2, 96);
    append(b, chunk("MTrk", Track().on(0, 36, 100).end().b));
    const size_t pad = tbx::kMidiMaxBytes - b.size() - 8;
    append(b, chunk("PADS", Bytes(pad, 0)));
    ASSERT_EQ(b.size(), tbx::kMidiMaxBytes);
    MidiFile out;
    std::string err;
    ASSERT_TRUE(readMidi(b, out, &err)) << err;
    EXPECT_EQ(out.hits.size(), 1u);
}

TEST(MidiFileRead, ChunksAndTrackCount) {
    Track a;
    a.on(0, 36, 100).end(96);
    Track c;
    c.on(48, 38, 90).end();

    // Three announced, two present: reading stops when no chunk header fits.
    Bytes fewer = header(1, 3, 96);
    append(fewer, chunk("MTrk", a.b));
    append(fewer, chunk("MTrk", c.b));
    append(fewer, {0, 0, 0});

    // A foreign chunk between the tracks does not use up a track count.
    Bytes foreign = header(1, 2, 96);
    append(foreign, chunk("MTrk", a.b));
    append(foreign, chunk("XFIH", {1, 2, 3, 4}));
    append(foreign, chunk("MTrk", c.b));

    // Bytes after the end-of-track are ignored; the next chunk is read from
    // where the first one ends as declared.
    Track padded = a;
    padded.raw({0x99, 0x99, 0x12});
    Bytes trailing = header(1, 2, 96);
    append(trailing, chunk("MTrk", padded.b));
    append(trailing, chunk("MTrk", c.b));

    for (const Bytes& bytes : {fewer, foreign, trailing}) {
        MidiFile out;
        std::string err;
        ASSERT_TRUE(readMidi(bytes, out, &err)) << err;
        ASSERT_EQ(out.hits.size(), 2u);
        EXPECT_EQ(out.hits[0].note, 36);
        EXPECT_EQ(out.hits[1].note, 38);
        EXPECT_DOUBLE_EQ(out.hits[1].quarters, 0.5);
        EXPECT_DOUBLE_EQ(out.lengthQuarters, 1.0);
    }

    // Only the announced number of tracks is read.
    Bytes extra = header(1, 1, 96);
    append(extra, chunk("MTrk", a.b));
    append(extra, chunk("MTrk", c.b));
    MidiFile out;
    ASSERT_TRUE(readMidi(extra, out, nullptr));
    EXPECT_EQ(out.hits.size(), 1u);
}

// A longer header is skipped as declared; formats 0, 1 and 2 all read onto
// one timeline; a system-exclusive escape (F7) is skipped like F0.
TEST(MidiFileRead, HeaderLengthFormatsAndEscapes) {
    Track t;
    t.raw({0x00, 0xF7, 0x02, 0x01, 0x02}).on(96, 36, 100).end();
    for (uint32_t format : {0u, 1u, 2u}) {
        for (uint32_t headerLen : {6u, 10u}) {
            Bytes b = header(format, 1, 96, headerLen);
            append(b, chunk("MTrk", t.b));
            MidiFile out;
            std::string err;
            ASSERT_TRUE(readMidi(b, out, &err)) << format << " " << headerLen << ": " << err;
            ASSERT_EQ(out.hits.size(), 1u);
            EXPECT_DOUBLE_EQ(out.hits[0].quarters, 1.0);
        }
    }
}

TEST(MidiFileRead, EventsOnOneTimeline) {
    // Running status, a program change of one data byte, a meta event that
    // keeps the running status, note-offs as velocity 0, note-ons on any
    // channel, velocity masked and raised to 1.
    Track t1;
    t1.raw({0x00, 0xC9, 0x05})          // program change: one data byte
        .on(0, 36, 100)                  // tick 0
        .run(24, 36, 0)                  // note-off by velocity 0
        .meta(24, 0x01, {'x'})           // text; running status stays
        .run(0, 42, 1)                   // tick 48, velocity 1
        .raw({0x00, 0x80, 42, 64})       // note-off message
        .on(48, 46, 0x80, 0)             // tick 96, masked 0 -> 1
        .end(96);                        // final tick 192
    Track t2;
    t2.on(48, 38, 127, 3).end();         // tick 48 on channel 4
    MidiFile out;
    std::string err;
    ASSERT_TRUE(readMidi(smf(96, {t1, t2}), out, &err)) << err;
    ASSERT_EQ(out.hits.size(), 4u);
    const struct {
        double q;
        int note;
        int vel;
    } want[] = {{0.0, 36, 100}, {0.5, 42, 1}, {0.5, 38, 127}, {1.0, 46, 1}};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(out.hits[i].quarters, want[i].q) << i;
        EXPECT_EQ(out.hits[i].note, want[i].note) << i;
        EXPECT_EQ(out.hits[i].velocity, want[i].vel) << i;
    }
    EXPECT_DOUBLE_EQ(out.lengthQuarters, 2.0);
}

TEST(MidiFileRead, FirstTempoAndTimeSignature) {
    struct Case {
        const char* name;
        std::vector<Track> tracks;
        double bpm;
        int num;
        int den;
    };
    const Case cases[] = {
        {"zero tempo passed over", {Track().tempo(0, 0).tempo(0, 500000).tempo(0, 250000).end()}, 120.0, 0, 0},
        {"exponent 3", {Track().timeSig(0, 6, 3).timeSig(0, 4, 2).end()}, 0.0, 6, 8},
        {"exponent 7, the largest with a denominator", {Track().timeSig(0, 2, 7).end()}, 0.0, 2, 128},
        {"exponent 8", {Track().timeSig(0, 3, 8).end()}, 0.0, 3, 0},
        {"exponent 9", {Track().timeSig(0, 7, 9).end()}, 0.0, 7, 0},
        {"tempo of wrong length ignored", {Track().meta(0, 0x51, {0x07, 0xA1}).tempo(0, 600000).end()}, 100.0, 0, 0},
        // First in file order, not earliest in time.
        {"file order", {Track().tempo(960, 500000).timeSig(960, 3, 2).end(), Track().tempo(0, 1000000).timeSig(0, 5, 3).end()},
         120.0, 3, 4},
    };
    for (const Case& c : cases) {
        MidiFile out;
        std::string err;
        ASSERT_TRUE(readMidi(smf(96, c.tracks), out, &err)) << c.name << ": " << err;
        EXPECT_DOUBLE_EQ(out.bpm, c.bpm) << c.name;
        EXPECT_EQ(out.timeSigNum, c.num) << c.name;
        EXPECT_EQ(out.timeSigDen, c.den) << c.name;
    }
}

TEST(MidiFileRead, NoteLimitIsInclusive) {
    Track t;
    for (int i = 0; i < 20000; ++i) t.on(1, 36 + i % 8, 100);
    MidiFile out;
    std::string err;
    ASSERT_TRUE(readMidi(smf(480, {t.end()}), out, &err)) << err;
    EXPECT_EQ(out.hits.size(), 20000u);
    EXPECT_DOUBLE_EQ(out.hits.back().quarters, 20000.0 / 480.0);
}

// Absolute ticks are 64-bit: up to 2^40 they are exact, beyond they fail.
TEST(MidiFileRead, TicksUpTo2Pow40) {
    const uint64_t limit = uint64_t{1} << 40;
    const uint32_t bigDelta = (1u << 28) - 1;  // the largest four-byte quantity
    auto build = [&](uint64_t target) {
        Track t;
        uint64_t tick = 0;
        while (target - tick > bigDelta) {
            t.meta(bigDelta, 0x01, {});
            tick += bigDelta;
        }
        t.on(uint32_t(target - tick), 36, 100);
        return smf(1, {t.end()});
    };
    MidiFile out;
    std::string err;
    ASSERT_TRUE(readMidi(build(limit), out, &err)) << err;
    ASSERT_EQ(out.hits.size(), 1u);
    EXPECT_EQ(out.hits[0].quarters, static_cast<double>(limit));
    EXPECT_EQ(out.lengthQuarters, static_cast<double>(limit));

    EXPECT_FALSE(readMidi(build(limit + 1), out, &err));
    EXPECT_EQ(err, kBroken);
}

// Cut anywhere, a file either fails with a sentence or, when the cut falls
// inside the first chunk header, reads as a file of fewer tracks.
TEST(MidiFileRead, EveryPrefixFailsOrSucceedsCleanly) {
    Track t;
    t.tempo(0, 500000).timeSig(0, 4, 2).raw({0x00, 0xF0, 0x02, 0x7E, 0xF7}).on(0, 36, 100).run(24, 42, 80).end(72);
    const Bytes whole = smf(96, {t});
    for (size_t n = 0; n <= whole.size(); ++n) {
        Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        MidiFile out;
        std::string err;
        const bool ok = readMidi(part, out, &err);
        const bool wholeTracksOnly = n == whole.size() || (n >= 14 && n < 22);
        EXPECT_EQ(ok, wholeTracksOnly) << n;
        if (!ok) {
            EXPECT_FALSE(err.empty()) << n;
        }
    }
}

}  // namespace
