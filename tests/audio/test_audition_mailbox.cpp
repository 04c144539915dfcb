// The audition hand-over: requests posted by the main thread in any number
// and at any point of the audio thread's read are taken whole, newest first,
// each at most once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audition_mailbox.h"
#include "audio/player.h"

namespace {

using namespace tbx;

// Three distinct sounds; only their pointers and figures are handed over.
struct Sounds {
    std::vector<float> a = std::vector<float>(4000, 0.1f);
    std::vector<float> b = std::vector<float>(5000, 0.2f);
    std::vector<float> c = std::vector<float>(6000, 0.3f);
    AuditionSound of(char which) const {
        const std::vector<float>& v = which == 'A' ? a : which == 'B' ? b : c;
        return AuditionSound{v.data(), v.data(), static_cast<int>(v.size()), 48000.0, 0.1f * (which - 'A' + 1)};
    }
};

// Steps of the two threads in the order they happen:
//   "A", "B", "C"  the main thread posts that sound;
//   "n"            the audio thread reads the request count;
//   "r"            the audio thread reads the slot of the count it read last.
// `taken` lists what each "r" handed over ('-' for nothing).
TEST(AuditionMailbox, EachRequestIsTakenWholeAndOnlyAsItself) {
    struct Case {
        const char* name;
        const char* steps;
        const char* taken;
    };
    const Case cases[] = {
        {"three requests before the audio thread looks", "ABC nr", "C"},
        {"one request between the count and the slot", "A n B r nr", "AB"},
        // The second request after the count reuses the slot the counted one
        // is in: that read must refuse, so the newer sound does not start
        // once early and once more at the next block.
        {"two requests between the count and the slot", "A n BC r nr", "-C"},
        {"three requests between the count and the slot", "A n BCA r nr", "-A"},
    };
    const Sounds sounds;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuditionMailbox box;
        uint32_t counted = 0;
        std::string taken;
        for (const char* p = c.steps; *p; ++p) {
            switch (*p) {
                case 'A':
                case 'B':
                case 'C': box.post(sounds.of(*p)); break;
                case 'n': counted = box.newest(); break;
                case 'r': {
                    AuditionSound s;
                    if (!box.read(counted, s)) {
                        taken += '-';
                        break;
                    }
                    char which = '?';
                    for (const char w : {'A', 'B', 'C'}) {
                        const AuditionSound want = sounds.of(w);
                        if (s.left == want.left && s.right == want.right && s.frames == want.frames &&
                            s.rate == want.rate && s.gain == want.gain)
                            which = w;
                    }
                    taken += which;
                    break;
                }
                default: break;
            }
        }
        EXPECT_EQ(taken, c.taken);
    }
}

// In the player: many requests within one block leave one audition voice
// with the last sound, started once and then played on, not restarted.
TEST(AuditionMailbox, PlayerStartsTheLastOfSeveralRequestsOnce) {
    SnapshotExchange ex;
    Player player(ex);
    player.reset(48000.0, 512);
    const Sounds sounds;
    HostBlock host;
    host.now = 100.0;
    std::vector<float> l(256), r(256);
    for (const char w : {'A', 'B', 'C', 'A', 'C'}) {
        const AuditionSound s = sounds.of(w);
        player.requestAudition(s.left, s.right, s.frames, s.rate, s.gain);
    }
    const float* expected = sounds.c.data();
    std::vector<double> positions;
    for (int block = 0; block < 4; ++block) {
        player.processBlock(l.data(), r.data(), 256, host);
        host.now += 256.0 / 48000.0;
        int auditions = 0;
        for (const Voice& v : player.voices()) {
            if (!v.active || v.track != kAuditionTrack) continue;
            ++auditions;
            EXPECT_EQ(v.left, expected);
            EXPECT_EQ(v.frames, 6000);
            positions.push_back(v.pos);
        }
        EXPECT_EQ(auditions, 1) << "block " << block;
        EXPECT_TRUE(player.auditionPlaying());
    }
    ASSERT_EQ(positions.size(), 4u);
    for (size_t i = 1; i < positions.size(); ++i) EXPECT_GT(positions[i], positions[i - 1]);
}

}  // namespace
