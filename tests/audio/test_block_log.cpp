/*
 * Feeds BlockLogger made-up host blocks and checks which records land in the DiagRing. A Host
 * holds the facts of one block, the test changes them between calls to log(), and drain() then
 * empties the ring into a vector that count() and only() sort by kind. The clock is a plain field
 * of the facts, so seconds of host time pass without waiting. The logger remembers the last block
 * and the ring keeps records until drained, so the order of logging and draining decides what a
 * check sees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "audio/block_log.h"
#include "audio/diag_ring.h"

namespace tbx {
namespace {

constexpr double kRate = 48000.0;

std::vector<DiagRec> drain(DiagRing& ring) {
    std::vector<DiagRec> out;
    ring.drain([&](const DiagRec& r) { out.push_back(r); });
    return out;
}

int count(const std::vector<DiagRec>& recs, Diag kind) {
    int n = 0;
    for (const DiagRec& r : recs) n += r.kind == static_cast<uint16_t>(kind) ? 1 : 0;
    return n;
}

std::vector<DiagRec> only(const std::vector<DiagRec>& recs, Diag kind) {
    std::vector<DiagRec> out;
    for (const DiagRec& r : recs)
        if (r.kind == static_cast<uint16_t>(kind)) out.push_back(r);
    return out;
}

// facts.left and facts.right point into this object's own vectors. A copied Host would still point
// at the samples of the one it was copied from, so the tests change h.facts in place.
struct Host {
    std::vector<float> left, right;
    BlockFacts facts;
    explicit Host(int n, float level = 0.5f) : left(static_cast<size_t>(n), level), right(static_cast<size_t>(n), level) {
        facts.rate = kRate;
        facts.n = n;
        facts.transportRuns = true;
        facts.followsRunningHost = true;
        facts.hostTempo = 120.0;
        facts.left = left.data();
        facts.right = right.data();
    }
};

TEST(BlockLog, AnUnchangedHostLogsAliveEachSecondAndEnergyEach100ms) {
    auto ring = std::make_unique<DiagRing>();
    ring->on = true;
    BlockLogger log;
    Host h(480);  // 10 ms per block
    // 3.5 s of blocks, the clock injected.
    for (int b = 0; b < 350; ++b) {
        // Worked out from the block number rather than summed up, so that rounding does not build
        // up and push a block off its second.
        h.facts.now = 1000.0 + b / 100.0;
        h.facts.hostPos = b * 0.02;
        h.facts.notesSent = 1;
        log.log(h.facts, *ring);
    }
    const auto recs = drain(*ring);
    EXPECT_EQ(count(recs, Diag::Block), 1);
    const auto alive = only(recs, Diag::Alive);
    ASSERT_EQ(alive.size(), 4u);  // at 0, 1, 2 and 3 s
    // The first record comes with the very first block and counts just that one. The later ones
    // cover 100 blocks of 10 ms, and with one note sent per block b is 100 too.
    EXPECT_EQ(alive[0].a, 1);
    for (size_t i = 1; i < alive.size(); ++i) {
        EXPECT_EQ(alive[i].a, 100) << i;
        EXPECT_EQ(alive[i].b, 100) << i;
    }
    const auto energy = only(recs, Diag::Energy);
    // 350 blocks of 480 frames are 168000 frames, and a record closes after 4800 of them (100 ms
    // at 48 kHz): 35 records.
    ASSERT_EQ(energy.size(), 35u);
    for (const DiagRec& e : energy) {
        EXPECT_EQ(e.a, 100);
        // A constant 0.5 on both channels: -6.02 dBFS RMS and peak.
        EXPECT_NEAR(e.x, 20 * std::log10(0.5), 1e-9);
        EXPECT_NEAR(e.y, 20 * std::log10(0.5), 1e-9);
    }
}

TEST(BlockLog, SilenceReadsAsTheFloor) {
    auto ring = std::make_unique<DiagRing>();
    ring->on = true;
    BlockLogger log;
    // 4800 frames are 100 ms, so a single call completes one energy record. The logarithm of zero
    // would be minus infinity; the record holds exactly -180 instead.
    Host h(4800, 0.0f);
    h.facts.now = 5.0;
    log.log(h.facts, *ring);
    const auto energy = only(drain(*ring), Diag::Energy);
    ASSERT_EQ(energy.size(), 1u);
    EXPECT_EQ(energy[0].x, -180.0);
    EXPECT_EQ(energy[0].y, -180.0);
}

TEST(BlockLog, BlockRecordOnEveryChangeOfTheHostsWay) {
    struct Case {
        const char* name;
        std::function<void(BlockFacts&)> change;
        bool logged;
        int flags;  // b of the record when logged
    };
    // The expected flags contain 1 throughout because Host sets transportRuns. The play mode sits
    // above the low eight bits: mode 3 gives 3 * 256 = 0x300.
    const Case cases[] = {
        {"nothing changes", [](BlockFacts&) {}, false, 0},
        {"another block length", [](BlockFacts& f) { f.n = 256; }, true, 1},
        {"the tempo moves", [](BlockFacts& f) { f.hostTempo = 120.01; }, true, 1},
        {"a tempo wobble below a millionth", [](BlockFacts& f) { f.hostTempo = 120.0000005; }, false, 0},
        {"bypassed", [](BlockFacts& f) { f.bypassed = true; }, true, 1 | 2},
        {"output off", [](BlockFacts& f) { f.outputOff = true; }, true, 1 | 4},
        {"offline", [](BlockFacts& f) { f.offline = true; }, true, 1 | 8},
        {"a note held", [](BlockFacts& f) { f.noteHeld = true; }, true, 1 | 16},
        {"gate mode", [](BlockFacts& f) { f.playMode = 3; }, true, 1 | 0x300},
        {"a jump while following the host", [](BlockFacts& f) { f.jumped = true; }, true, 1 | 32},
        {"a jump on the own clock",
         [](BlockFacts& f) {
             f.jumped = true;
             f.followsRunningHost = false;
         },
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto ring = std::make_unique<DiagRing>();
        ring->on = true;
        BlockLogger log;
        Host h(512);
        h.facts.now = 10.0;
        log.log(h.facts, *ring);
        // The first block is stated in any case. Its records are thrown away here so that only the
        // effect of the change is counted below.
        drain(*ring);
        c.change(h.facts);
        h.facts.now = 10.01;
        // The position moves in the unchanged case too, so a new position alone must not cause a
        // record.
        h.facts.hostPos = 7.5;
        log.log(h.facts, *ring);
        const auto blocks = only(drain(*ring), Diag::Block);
        // Has to be an ASSERT: blocks[0] below does not exist when the record is missing.
        ASSERT_EQ(blocks.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_EQ(blocks[0].a, h.facts.n);
            EXPECT_EQ(blocks[0].b, c.flags);
            EXPECT_EQ(blocks[0].x, 7.5);
            EXPECT_EQ(blocks[0].y, h.facts.hostTempo);
        }
    }
}

TEST(BlockLog, NothingWhileOffAndAFreshStartWhenSwitchedOn) {
    auto ring = std::make_unique<DiagRing>();
    BlockLogger log;
    Host h(512);
    h.facts.now = 10.0;
    ring->on = true;
    log.log(h.facts, *ring);
    ring->on = false;
    for (int b = 1; b < 300; ++b) {
        h.facts.now = 10.0 + b * 0.01;
        log.log(h.facts, *ring);
    }
    BlockLogger::pause(*ring, 1.5);
    const auto whileOff = drain(*ring);
    EXPECT_EQ(count(whileOff, Diag::Block), 1);  // only the block before it went off
    EXPECT_EQ(whileOff.size(), 2u);              // and its Alive

    // The host did not change, but the first block after switching on is
    // stated again.
    ring->on = true;
    // The first block with the ring on again, 3.5 s after the one logged before it went off.
    h.facts.now = 13.5;
    log.log(h.facts, *ring);
    BlockLogger::pause(*ring, 1.5);
    const auto recs = drain(*ring);
    EXPECT_EQ(count(recs, Diag::Block), 1);
    const auto pauses = only(recs, Diag::Pause);
    ASSERT_EQ(pauses.size(), 1u);
    EXPECT_EQ(pauses[0].x, 1.5);
}

}  // namespace
}  // namespace tbx
