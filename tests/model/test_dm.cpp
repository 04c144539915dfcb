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
                         [](const auto& info) { return std::string(info.param); });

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

// Above 2^19*pi/2 the reduction is knowingly inexact, but it must still give
// finite values in range, stay odd/even, and saturate the quadrant count
// instead of overflowing it.
TEST(Dm, HugeArgumentsStayBoundedAndSymmetric) {
    for (double x : {823550.0 * 2, 3.37e9, 3.38e9, 1e15, 1e300, 1.7976931348623157e308}) {
        const double s = dm::sin(x);
        const double c = dm::cos(x);
        EXPECT_TRUE(std::isfinite(s) && std::fabs(s) <= 1.0) << x;
        EXPECT_TRUE(std::isfinite(c) && std::fabs(c) <= 1.0) << x;
        EXPECT_EQ(bits(dm::sin(-x)), bits(-s)) << x;
        EXPECT_EQ(bits(dm::cos(-x)), bits(c)) << x;
    }
}

}  // namespace
}  // namespace tbx
