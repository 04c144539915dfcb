#include <gtest/gtest.h>

#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "model/dm.h"

namespace tbx {
namespace {

constexpr uint64_t kDefaultNaN = 0x7FF8000000000000;

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }
double fromBits(uint64_t b) { return std::bit_cast<double>(b); }
bool isNaN(uint64_t b) { return (b & 0x7FFFFFFFFFFFFFFF) > 0x7FF0000000000000; }

std::string hex(uint64_t b) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016" PRIX64, b);
    return buf;
}

// The tables under tests/data/dm were written by tools/dmref/DmRef.java from
// Java's StrictMath (which is fdlibm) and, where this system deliberately
// differs from fdlibm, from the same rules ported to Java. Every entry must
// match bit for bit; only log/log10 of a NaN argument may give any NaN.
class DmTable : public ::testing::TestWithParam<const char*> {};

TEST_P(DmTable, MatchesReferenceBitForBit) {
    const std::string name = GetParam();
    const std::string path = std::string(TBX_TEST_DATA) + "/dm/" + name + ".txt";
    std::ifstream in(path);
    ASSERT_TRUE(in) << path;
    const bool binary = name == "pow";
    std::string line;
    int entries = 0;
    int mismatches = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string fn, a, b, r;
        words >> fn >> a >> b;
        if (binary) words >> r;
        ASSERT_FALSE(words.fail()) << "malformed line: " << line;
        ASSERT_EQ(fn, name) << line;
        const uint64_t x = std::stoull(a, nullptr, 16);
        const uint64_t expected = std::stoull(binary ? r : b, nullptr, 16);
        double got = 0.0;
        if (name == "log") got = dm::log(fromBits(x));
        else if (name == "exp") got = dm::exp(fromBits(x));
        else if (name == "sin") got = dm::sin(fromBits(x));
        else if (name == "cos") got = dm::cos(fromBits(x));
        else if (name == "log10") got = dm::log10(fromBits(x));
        else got = dm::pow(fromBits(x), fromBits(std::stoull(b, nullptr, 16)));
        ++entries;
        const bool anyNaN = isNaN(expected) && expected != kDefaultNaN && (name == "log" || name == "log10");
        const bool ok = anyNaN ? std::isnan(got) : bits(got) == expected;
        if (!ok && ++mismatches <= 10) {
            ADD_FAILURE() << line << "  got " << hex(bits(got));
        }
    }
    EXPECT_EQ(mismatches, 0) << "of " << entries << " entries in " << path;
    // A truncated or emptied table must not pass quietly.
    EXPECT_GE(entries, 9000) << path;
}

INSTANTIATE_TEST_SUITE_P(All, DmTable, ::testing::Values("log", "exp", "sin", "cos", "log10", "pow"),
                         [](const auto& p) { return std::string(p.param); });

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = fromBits(kDefaultNaN);

struct Case {
    const char* what;
    double got;
    uint64_t expected;
};

TEST(Dm, NamedEdgeCases) {
    const Case cases[] = {
        {"log(0)", dm::log(0.0), bits(-kInf)},
        {"log(-0)", dm::log(-0.0), bits(-kInf)},
        {"log(-1)", dm::log(-1.0), kDefaultNaN},
        {"log(-inf)", dm::log(-kInf), kDefaultNaN},
        {"log(-NaN)", dm::log(fromBits(0xFFF0000000000001)), kDefaultNaN},
        {"log(1)", dm::log(1.0), bits(0.0)},
        {"log(+inf)", dm::log(kInf), bits(kInf)},
        {"exp(709.79)", dm::exp(709.79), bits(kInf)},
        {"exp(-745.14)", dm::exp(-745.14), bits(0.0)},
        {"exp(0)", dm::exp(0.0), bits(1.0)},
        {"exp(-0)", dm::exp(-0.0), bits(1.0)},
        {"exp(1e-10)", dm::exp(1e-10), bits(1.0 + 1e-10)},
        {"exp(+inf)", dm::exp(kInf), bits(kInf)},
        {"exp(-inf)", dm::exp(-kInf), bits(0.0)},
        // A signalling NaN comes back untouched, not quieted.
        {"exp(sNaN)", dm::exp(fromBits(0xFFF0000000000123)), 0xFFF0000000000123},
        {"sin(1e-9)", dm::sin(1e-9), bits(1e-9)},
        {"sin(-0)", dm::sin(-0.0), bits(-0.0)},
        {"cos(1e-9)", dm::cos(1e-9), bits(1.0)},
        {"sin(+inf)", dm::sin(kInf), kDefaultNaN},
        {"sin(-inf)", dm::sin(-kInf), kDefaultNaN},
        {"cos(NaN)", dm::cos(kNaN), kDefaultNaN},
        {"cos(-NaN)", dm::cos(fromBits(0xFFF8000000000000)), kDefaultNaN},
        {"pow(-8, 1/3)", dm::pow(-8.0, 1.0 / 3.0), kDefaultNaN},
        {"pow(-2, 3)", dm::pow(-2.0, 3.0), kDefaultNaN},
        {"pow(-2, 2)", dm::pow(-2.0, 2.0), bits(4.0)},
        {"pow(-inf, 1)", dm::pow(-kInf, 1.0), bits(-kInf)},
        {"pow(0, -1)", dm::pow(0.0, -1.0), bits(kInf)},
        {"pow(-0, -1)", dm::pow(-0.0, -1.0), bits(kInf)},
        {"pow(-0, 3)", dm::pow(-0.0, 3.0), bits(0.0)},
        {"pow(NaN, 0)", dm::pow(kNaN, 0.0), bits(1.0)},
        {"pow(NaN, -0)", dm::pow(kNaN, -0.0), bits(1.0)},
        {"pow(1, NaN)", dm::pow(1.0, kNaN), kDefaultNaN},
        {"pow(1, inf)", dm::pow(1.0, kInf), bits(1.0)},
        {"pow(3, 2)", dm::pow(3.0, 2.0), bits(9.0)},
        {"pow(0.1, 2)", dm::pow(0.1, 2.0), bits(0.1 * 0.1)},
        {"pow(2, 0.5)", dm::pow(2.0, 0.5), bits(dm::exp(dm::log(2.0) * 0.5))},
        {"log10(0)", dm::log10(0.0), bits(-kInf)},
        {"log10(-1)", dm::log10(-1.0), kDefaultNaN},
        {"log10(+inf)", dm::log10(kInf), bits(kInf)},
        {"log10(1)", dm::log10(1.0), bits(0.0)},
        {"log10(1000)", dm::log10(1000.0), bits(3.0)},
        {"log10(1e-300)", dm::log10(1e-300), bits(-300.0)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hex(bits(c.got)), hex(c.expected)) << c.what;
    }
    EXPECT_TRUE(std::isnan(dm::log(kNaN)));
    EXPECT_TRUE(std::isnan(dm::log10(fromBits(0xFFF8000000000000))));
    EXPECT_NEAR(dm::log(fromBits(1)), -744.44, 0.01);  // smallest subnormal
}

// fdlibm's medium-size reduction serves every finite argument. Above
// 2^19*pi/2 it is knowingly inexact, yet up to the saturation of the quadrant
// count the results are still sines and cosines.
TEST(Dm, ReductionBeyondFdlibmsMediumRangeStaysClose) {
    for (double x : {823550.0 * 2, 123456789.125, 1e9, 3.37e9}) {
        for (double v : {x, -x}) {
            // The platform's functions serve only as a yardstick of the true value here.
            EXPECT_NEAR(dm::sin(v), std::sin(v), 1e-6) << v;
            EXPECT_NEAR(dm::cos(v), std::cos(v), 1e-6) << v;
        }
    }
}

// From 2147483647 pi/2 - pi/4 on the quadrant count stays 2147483647 instead
// of wrapping (a plain conversion to int gives INT_MIN on x86): just past that
// point the remainder is still small, so the results are still right.
TEST(Dm, QuadrantCountSaturates) {
    const double edge = 2147483647.0 * 1.5707963267948966;
    for (double d : {0.25, 1.0, 2.0}) {
        const double x = edge + d;
        EXPECT_NEAR(dm::sin(x), std::sin(x), 1e-5) << d;
        EXPECT_NEAR(dm::cos(x), std::cos(x), 1e-5) << d;
        EXPECT_NEAR(dm::sin(-x), -std::sin(x), 1e-5) << d;
    }
}

// Further out the remainder grows with x and the kernels' polynomials give
// values that are no sines at all (the table pins their bits). What still
// holds: sine odd, cosine even, and a NaN is always the fixed pattern, never
// the processor's own choice of sign.
TEST(Dm, SaturatedArgumentsStayOddEvenAndMachineFree) {
    int nans = 0;
    for (double x : {3.38e9, 1e10, 1e15, 1e22, 1e300, 1.7976931348623157e308}) {
        const double values[] = {dm::sin(x), dm::sin(-x), dm::cos(x), dm::cos(-x)};
        for (double v : values) {
            if (std::isnan(v)) {
                EXPECT_EQ(hex(bits(v)), hex(kDefaultNaN)) << x;
                ++nans;
            }
        }
        if (!std::isnan(values[0])) {
            EXPECT_EQ(hex(bits(values[1])), hex(bits(-values[0]))) << x;
        }
        EXPECT_EQ(hex(bits(values[3])), hex(bits(values[2]))) << x;
    }
    EXPECT_GT(nans, 0) << "the cosine of 1e300 reaches inf - inf";
}

// tbxtool dm is for comparing bits by hand: decimal with 17 significant
// digits and the 16 hex digits of the double, the same text on every run.
TEST(Dm, ToolPrintsDecimalAndBits) {
    const std::string cmd = std::string(TBXTOOL_PATH) +
                            " dm sin 1 -0 inf 2>&1; " + TBXTOOL_PATH + " dm exp 0.1 nan 709.79 2>&1; " +
                            TBXTOOL_PATH + " dm pow 2 0.5 nan 0 2>&1; " + TBXTOOL_PATH + " dm log10 1e-300 2>&1; " +
                            // A bad word anywhere refuses the whole call before anything is printed.
                            TBXTOOL_PATH + " dm sin 1 1x 2>/dev/null; echo rc=$?; " + TBXTOOL_PATH +
                            " dm pow 2 2>/dev/null; echo rc=$?";
    auto run = [&] {
        std::string out;
        FILE* p = popen(cmd.c_str(), "r");
        if (p == nullptr) return out;
        char buf[256];
        while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
        return out;
    };
    const std::string out = run();
    EXPECT_EQ(out,
              "sin(1) = 0.8414709848078965 0x3FEAED548F090CEE\n"
              "sin(-0) = -0 0x8000000000000000\n"
              "sin(inf) = nan 0x7FF8000000000000\n"
              "exp(0.1) = 1.1051709180756477 0x3FF1AEC7B35A00D4\n"
              "exp(nan) = nan 0x7FF8000000000000\n"
              "exp(709.79) = inf 0x7FF0000000000000\n"
              "pow(2, 0.5) = 1.4142135623730949 0x3FF6A09E667F3BCC\n"
              "pow(nan, 0) = 1 0x3FF0000000000000\n"
              "log10(1e-300) = -300 0xC072C00000000000\n"
              "rc=2\nrc=2\n");
    EXPECT_EQ(run(), out);
}

}  // namespace
}  // namespace tbx
