// Parameters: every stored value lies on the step's grid inside the range,
// normalised positions map back to the very same value, and the texts the
// host shows are cut safely and never read "-0".

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "plug/param.h"

namespace {

using iplug::IParam;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

struct Shape {
    const char* what;
    bool isBool;
    double min, max, step, def;
};

// The controller's three parameters and ranges whose grid does not meet
// both ends or does not pass through zero.
const Shape kVolume{"volume", false, -60.0, 6.0, 0.1, 0.0};
const Shape kZorva{"zorva", false, 0.0, 100.0, 1.0, 0.0};
const Shape kOutput{"output", true, 0.0, 1.0, 1.0, 1.0};
const Shape kEndOffGrid{"end off grid", false, 0.0, 1.0, 0.4, 0.0};
const Shape kShiftedGrid{"grid from min", false, 0.05, 1.05, 0.1, 0.05};
const Shape kNoStep{"no step", false, -1.0, 1.0, 0.0, 0.0};

void init(IParam& p, const Shape& s) {
    if (s.isBool)
        ASSERT_TRUE(p.InitBool(s.what, s.def >= 0.5, "Off", "On"));
    else
        ASSERT_TRUE(p.InitDouble(s.what, s.def, s.min, s.max, s.step, "u"));
}

TEST(Param, SetSnapsToTheStepAndClampsToTheRange) {
    struct Case {
        const Shape* shape;
        double input;
        double stored;
        const char* display;
    };
    const Case cases[] = {
        {&kVolume, 0.0, 0.0, "0.0"},
        {&kVolume, 3.14159, 3.1, "3.1"},
        {&kVolume, -0.04, 0.0, "0.0"},  // rounds to zero: no "-0.0"
        {&kVolume, -0.06, -0.1, "-0.1"},
        {&kVolume, -61.0, -60.0, "-60.0"},
        {&kVolume, 7.0, 6.0, "6.0"},
        {&kVolume, kInf, 6.0, "6.0"},
        {&kVolume, -kInf, -60.0, "-60.0"},
        {&kZorva, 37.5, 38.0, "38"},  // halves away from zero
        {&kZorva, 140.0, 100.0, "100"},
        {&kZorva, -3.0, 0.0, "0"},
        {&kOutput, 0.7, 1.0, "On"},
        {&kOutput, 0.3, 0.0, "Off"},
        {&kOutput, -5.0, 0.0, "Off"},
        {&kEndOffGrid, 1.0, 0.8, "0.8"},  // the nearest grid point, 1.2, lies past the end
        {&kEndOffGrid, 0.5, 0.4, "0.4"},
        {&kShiftedGrid, 0.12, 0.15, "0.15"},
        {&kShiftedGrid, 0.0, 0.05, "0.05"},
        {&kNoStep, 0.123456, 0.123456, "0.12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shape->what) + " <- " + std::to_string(c.input));
        IParam p;
        init(p, *c.shape);
        EXPECT_TRUE(p.Set(c.input));
        EXPECT_NEAR(p.Value(), c.stored, 1e-12);
        EXPECT_EQ(p.GetDisplay(), c.display);
        EXPECT_FALSE(std::signbit(p.Value()) && p.Value() == 0.0) << "negative zero stored";
    }
}

TEST(Param, NaNLeavesTheValueAlone) {
    for (const Shape* s : {&kVolume, &kOutput, &kNoStep}) {
        SCOPED_TRACE(s->what);
        IParam p;
        init(p, *s);
        ASSERT_TRUE(p.Set(s->max));
        EXPECT_FALSE(p.Set(kNaN));
        EXPECT_FALSE(p.SetNormalized(kNaN));
        EXPECT_EQ(p.Value(), s->max);
    }
}

TEST(Param, NormalisedPositionsSetTheValueInTheRange) {
    struct Case {
        const Shape* shape;
        double normalized;
        double stored;
    };
    const Case cases[] = {
        {&kVolume, 0.5, -27.0},  {&kVolume, 1.7, 6.0},   {&kVolume, -1.0, -60.0}, {&kZorva, 0.375, 38.0},
        {&kZorva, 0.25, 25.0},   {&kOutput, 0.5, 1.0},   {&kOutput, 0.49, 0.0},   {&kEndOffGrid, 0.99, 0.8},
        {&kShiftedGrid, 0.0, 0.05}, {&kShiftedGrid, 1.0, 1.05},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.shape->what) + " at " + std::to_string(c.normalized));
        IParam p;
        init(p, *c.shape);
        EXPECT_TRUE(p.SetNormalized(c.normalized));
        EXPECT_NEAR(p.Value(), c.stored, 1e-12);
        EXPECT_GE(p.GetNormalized(), 0.0);
        EXPECT_LE(p.GetNormalized(), 1.0);
    }
}

// Every value a parameter can hold survives snapping and the trip through
// its normalised position bit for bit: a host that reads a value back and
// writes it again changes nothing.
TEST(Param, EveryGridValueRoundTripsExactly) {
    for (const Shape* s : {&kVolume, &kZorva, &kOutput, &kEndOffGrid, &kShiftedGrid}) {
        SCOPED_TRACE(s->what);
        IParam p;
        init(p, *s);
        double previous = -kInf;
        int held = 0;
        for (double x = s->min - s->step; x <= s->max + s->step; x += s->step / 7.0) {
            const double v = p.Constrain(x);
            EXPECT_EQ(p.Constrain(v), v) << "snapping moved a snapped value";
            EXPECT_EQ(p.FromNormalized(p.ToNormalized(v)), v);
            ASSERT_TRUE(p.Set(v));
            const double before = p.Value();
            ASSERT_TRUE(p.SetNormalized(p.GetNormalized()));
            EXPECT_EQ(p.Value(), before);
            EXPECT_GE(v, s->min);
            EXPECT_LE(v, s->max);
            EXPECT_GE(v, previous) << "snapping is not monotonic";
            if (v > previous) ++held;
            previous = v;
        }
        // Each grid point inside the range is reachable, and no other value.
        const int expected = static_cast<int>(std::floor((s->max - s->min) / s->step + 1e-9)) + 1;
        EXPECT_EQ(held, expected);
    }
    EXPECT_EQ(IParam().ToNormalized(0.5), 0.5);  // an uninitialised parameter spans 0..1
}

TEST(Param, InitRefusesNonFiniteFiguresAndTurnsARangeRound) {
    IParam p;
    ASSERT_TRUE(p.InitDouble("Volume", 0.0, -60.0, 6.0, 0.1, "dB"));
    EXPECT_FALSE(p.InitDouble("x", 0.0, kNaN, 1.0, 0.1));
    EXPECT_FALSE(p.InitDouble("x", kInf, 0.0, 1.0, 0.1));
    EXPECT_FALSE(p.InitDouble("x", 0.0, 0.0, 1.0, kNaN));
    EXPECT_STREQ(p.GetName(), "Volume");  // a refused init left it as it was
    EXPECT_STREQ(p.GetLabel(), "dB");
    EXPECT_EQ(p.GetMin(), -60.0);

    ASSERT_TRUE(p.InitDouble("Upside", 20.0, 10.0, -10.0, 1.0));
    EXPECT_EQ(p.GetMin(), -10.0);
    EXPECT_EQ(p.GetMax(), 10.0);
    EXPECT_EQ(p.Value(), 10.0);  // the default, clamped
    EXPECT_EQ(p.GetDefault(), 10.0);
    p.Set(-3.0);
    p.SetToDefault();
    EXPECT_EQ(p.Value(), 10.0);
}

TEST(Param, PrecisionFollowsTheStep) {
    const struct {
        double step;
        int precision;
    } cases[] = {{1.0, 0}, {10.0, 0}, {0.1, 1}, {0.25, 2}, {0.001, 3}, {1e-9, 6}, {0.0, 2}, {1.5, 1}};
    for (const auto& c : cases) {
        IParam p;
        ASSERT_TRUE(p.InitDouble("x", 0.0, 0.0, 100.0, c.step));
        EXPECT_EQ(p.GetDisplayPrecision(), c.precision) << "step " << c.step;
    }
}

TEST(Param, TextsAreCutAtACharacterBoundary) {
    const std::string ascii(40, 'a');
    // 30 ASCII bytes then a two-byte character: bytes 31 and 32 would split it.
    const std::string accented = std::string(30, 'b') + "\xC3\xA9" + "c";
    const struct {
        const char* text;
        int bytes;
        std::string expected;
    } cases[] = {
        {"Volume", iplug::kMaxParamNameBytes, "Volume"},
        {ascii.c_str(), iplug::kMaxParamNameBytes, std::string(31, 'a')},
        {accented.c_str(), iplug::kMaxParamNameBytes, std::string(30, 'b')},
        {accented.c_str(), 33, accented.substr(0, 32)},  // the whole character fits
        {nullptr, 8, ""},
        {"abc", 1, ""},
    };
    for (const auto& c : cases) {
        char out[64];
        std::memset(out, 'X', sizeof out);
        iplug::CopyCapped(out, c.bytes, c.text);
        EXPECT_EQ(std::string(out), c.expected);
        EXPECT_LT(std::strlen(out), static_cast<size_t>(c.bytes));
    }
    IParam p;
    ASSERT_TRUE(p.InitBool(ascii.c_str(), true, ascii.c_str(), "On"));
    EXPECT_EQ(std::strlen(p.GetName()), 31u);
    p.Set(0.0);
    EXPECT_EQ(p.GetDisplay().size(), 31u);
}

}  // namespace
