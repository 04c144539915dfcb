/*
 * Builds loops from rows of role, gain and mute and compares what referenceGain returns for them
 * with an exact float. The rows settle an order of choice: the first kick in list order, whatever
 * its level or mute, then the highest gain, with 0 as the floor.
 */
#include <gtest/gtest.h>

#include <vector>

#include "model/gain.h"
#include "model/loop.h"

namespace {

using tbx::Role;

struct P {
    Role role;
    float gain;
    bool mute = false;
};

TEST(ReferenceGain, FirstKickElseLoudestPartElseZero) {
    struct Case {
        const char* name;
        std::vector<P> parts;
        float expected;
    };
    // In the last row the highest gain is -5, yet 0 is expected, so the search for the loudest
    // part must not start below 0.
    const Case cases[] = {
        {"no parts", {}, 0.0f},
        {"a kick after a louder snare", {{Role::Snare, 120.0f}, {Role::Kick, 90.0f}}, 90.0f},
        {"the first of two kicks", {{Role::Kick, 70.0f}, {Role::Kick, 150.0f}, {Role::Clap, 180.0f}}, 70.0f},
        {"a silent kick still decides", {{Role::Clap, 110.0f}, {Role::Kick, 0.0f}}, 0.0f},
        {"a muted kick still decides", {{Role::Clap, 110.0f}, {Role::Kick, 80.0f, true}}, 80.0f},
        {"no kick: the loudest", {{Role::Clap, 60.0f}, {Role::ClosedHat, 135.5f}, {Role::Snare, 99.0f}}, 135.5f},
        {"no kick: never below 0", {{Role::Clap, -20.0f}, {Role::Ride, -5.0f}}, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbx::Loop l;
        l.ref_gain = 55.0f;  // the stored value is the result, never an input
        for (const P& p : c.parts) {
            tbx::Track t;
            t.role = p.role;
            t.gain_pct = p.gain;
            t.mute = p.mute;
            l.tracks.push_back(t);
        }
        EXPECT_EQ(tbx::referenceGain(l), c.expected);
    }
}

}  // namespace
