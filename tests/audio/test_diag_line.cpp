/*
 * Checks the text that diagLine makes of a diagnostic record, comparing whole lines so that
 * spacing and rounding count as well. rec() builds a record from raw numbers, and diagLine gets it
 * together with the load time that the printed time is measured from. Besides the normal kinds,
 * the cases cover unknown kinds, numbers that do not fit their field and a line longer than the
 * limit. The last test is separate and covers when ResetGuard stops yielding and starts sleeping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "audio/diag_line.h"

namespace {

using tbx::Diag;
using tbx::DiagRec;

// Takes the kind as a bare number so that cases can also pass values outside the enum, such as 0
// or 0xFFFF. The default time of 101.5 prints as 1.5000 against a load time of 100.
DiagRec rec(uint16_t kind, int32_t a, int32_t b, double x, double y, double time = 101.5) {
    DiagRec r;
    r.time = time;
    r.kind = kind;
    r.a = a;
    r.b = b;
    r.x = x;
    r.y = y;
    return r;
}

uint16_t k(Diag d) { return static_cast<uint16_t>(d); }

// An empty line is the expected result for a kind the formatter does not know.
struct LineCase {
    DiagRec r;
    const char* line;
};

TEST(DiagLine, FormatsEveryKind) {
    const double t0 = 100.0;  // every record below is 1.5 s after load
    // In a Block record the low bits of b are flags and the next byte is the mode: 0x0300 | 1 | 4
    // | 16 | 32 reads as gate, playing, output off, gate open, jump. In a Midi record a is the
    // status byte, whose low four bits plus one give the channel (0x93 is channel 4), and b is d1
    // + 256 * d2, so 0x4000 is d1=0 d2=64. The offset in x loses its fraction (17.9 gives 17), NaN
    // gives 0 and 1e30 stops at the largest int.
    const LineCase cases[] = {
        {rec(k(Diag::Block), 512, 0x0300 | 1 | 4 | 16 | 32, 12.25, 124.0),
         "    1.5000 block  frames=512 mode=gate playing=1 bypass=0 output=off offline=0 gate=open jump=1 "
         "ppq=12.2500 tempo=124.000"},
        {rec(k(Diag::Block), 64, 0x0100 | 2 | 8, 0, 0),
         "    1.5000 block  frames=64 mode=notes playing=0 bypass=1 output=on offline=1 gate=shut jump=0 "
         "ppq=0.0000 tempo=0.000"},
        {rec(k(Diag::Block), 64, 0x0500, 0, 0),
         "    1.5000 block  frames=64 mode=? playing=0 bypass=0 output=on offline=0 gate=shut jump=0 "
         "ppq=0.0000 tempo=0.000"},
        {rec(k(Diag::Block), 64, 0x0200, 0, 0),
         "    1.5000 block  frames=64 mode=off playing=0 bypass=0 output=on offline=0 gate=shut jump=0 "
         "ppq=0.0000 tempo=0.000"},
        {rec(k(Diag::Block), 64, 0, 0, 0),
         "    1.5000 block  frames=64 mode=loop playing=0 bypass=0 output=on offline=0 gate=shut jump=0 "
         "ppq=0.0000 tempo=0.000"},
        {rec(k(Diag::Midi), 0x93, 36, 17.9, 0), "    1.5000 midi   note-on(0) ch=4 d1=36 d2=0 offset=17"},
        {rec(k(Diag::Midi), 0x90, 36 + 256 * 100, 0, 0), "    1.5000 midi   note-on ch=1 d1=36 d2=100 offset=0"},
        {rec(k(Diag::Midi), 0x8F, 60 + 256 * 64, 3, 0), "    1.5000 midi   note-off ch=16 d1=60 d2=64 offset=3"},
        {rec(k(Diag::Midi), 0xA0, 0, 0, 0), "    1.5000 midi   poly-at ch=1 d1=0 d2=0 offset=0"},
        {rec(k(Diag::Midi), 0xB1, 7 + 256 * 127, 0, 0), "    1.5000 midi   cc ch=2 d1=7 d2=127 offset=0"},
        {rec(k(Diag::Midi), 0xC0, 5, 0, 0), "    1.5000 midi   program ch=1 d1=5 d2=0 offset=0"},
        {rec(k(Diag::Midi), 0xD0, 5, 0, 0), "    1.5000 midi   chan-at ch=1 d1=5 d2=0 offset=0"},
        {rec(k(Diag::Midi), 0xE0, 0x4000, 0, 0), "    1.5000 midi   pitchbend ch=1 d1=0 d2=64 offset=0"},
        {rec(k(Diag::Midi), 0xF8, 0, 0, 0), "    1.5000 midi   other ch=9 d1=0 d2=0 offset=0"},
        {rec(k(Diag::Midi), 0x45, 0, 0, 0), "    1.5000 midi   other ch=6 d1=0 d2=0 offset=0"},
        {rec(k(Diag::Midi), 0x90, 257, std::nan(""), 0), "    1.5000 midi   note-on ch=1 d1=1 d2=1 offset=0"},
        {rec(k(Diag::Midi), 0x90, 257, 1e30, 0), "    1.5000 midi   note-on ch=1 d1=1 d2=1 offset=2147483647"},
        {rec(k(Diag::Pause), 0, 0, 0.25, 0), "    1.5000 pause  0.250 s without a process call"},
        {rec(k(Diag::Energy), 300, 0, -18.44, -3.04), "    1.5000 energy rms=-18.4 dBFS peak=-3.0 dBFS (300 ms)"},
        {rec(k(Diag::Reset), 512, 0, 48000, 0), "    1.5000 reset  rate=48000 maxblock=512"},
        {rec(k(Diag::Reset), 512, 1, 44100, 0),
         "    1.5000 reset  rate=44100 maxblock=512 (a block did not end in time)"},
        {rec(k(Diag::Activate), 1, 0, 0, 0), "    1.5000 activate"},
        {rec(k(Diag::Activate), 0, 0, 0, 0), "    1.5000 deactivate"},
        {rec(k(Diag::Param), 2, 0, 0.75, 0), "    1.5000 param  #2 = 0.7500"},
        {rec(k(Diag::Alive), 1000, 12, 64.5, 0), "    1.5000 alive  1000 process calls, 12 MIDI notes out, ppq=64.500"},
        {rec(k(Diag::Lost), 1073741824, 0, 0, 0), "    1.5000 lost   1073741824 records (log full)"},
        {rec(k(Diag::Note), 1, 0, 0, 0), "    1.5000 note   saved"},
        {rec(k(Diag::Note), 2, 0, 0, 0), "    1.5000 note   recording started"},
        {rec(k(Diag::Note), 3, 4, 0, 0), "    1.5000 note   ---------- mark 4 ----------"},
        {rec(k(Diag::Note), 0, 0, 0, 0), "    1.5000 note   -"},
        {rec(k(Diag::Note), 7, 0, 0, 0), "    1.5000 note   -"},
        {rec(0, 1, 1, 1, 1), ""},
        {rec(11, 1, 1, 1, 1), ""},
        {rec(0xFFFF, 1, 1, 1, 1), ""},
    };
    for (const LineCase& c : cases) {
        // Unknown kinds have an empty line as their trace, so a failure with no text there is one
        // of the last three cases.
        SCOPED_TRACE(c.line);
        EXPECT_EQ(tbx::diagLine(c.r, t0), c.line);
    }
}

// The time fills ten characters, with four decimals. A record from before load shows a minus sign
// (4.0 - 5.0 gives -1.0000), and a time that needs eleven characters widens the line instead of
// losing digits.
TEST(DiagLine, TimeIsMeasuredFromLoadAndRightAligned) {
    EXPECT_EQ(tbx::diagLine(rec(k(Diag::Activate), 1, 0, 0, 0, 5.0), 5.0), "    0.0000 activate");
    EXPECT_EQ(tbx::diagLine(rec(k(Diag::Activate), 1, 0, 0, 0, 4.0), 5.0), "   -1.0000 activate");
    EXPECT_EQ(tbx::diagLine(rec(k(Diag::Activate), 1, 0, 0, 0, 123456.78), 0.0), "123456.7800 activate");
}

TEST(DiagLine, OverlongLineIsCutTo255Characters) {
    // The largest double has 309 digits before the decimal point, so a single such field is
    // already longer than the whole line may be.
    const double huge = std::numeric_limits<double>::max();
    const std::string line = tbx::diagLine(rec(k(Diag::Block), 1, 0, huge, huge), 100.0);
    ASSERT_EQ(line.size(), 255u);
    // rfind with position 0 can match only at the start, which makes this a prefix check: the cut
    // takes the end of the line and leaves the beginning as it was.
    EXPECT_EQ(line.rfind("    1.5000 block  frames=1 ", 0), 0u);
}

// Attempts count from 0, so 0 to 63 are the 64 that yield and 64 is the first that sleeps.
TEST(ResetGuard, YieldsFor64AttemptsThenSleeps) {
    EXPECT_FALSE(tbx::ResetGuard::napSleeps(0));
    EXPECT_FALSE(tbx::ResetGuard::napSleeps(63));
    EXPECT_TRUE(tbx::ResetGuard::napSleeps(64));
    EXPECT_TRUE(tbx::ResetGuard::napSleeps(2063));
    // There is no result to compare here; the calls on both sides of the limit just have to
    // return.
    tbx::ResetGuard::napAt(0);
    tbx::ResetGuard::napAt(64);
}

}  // namespace
