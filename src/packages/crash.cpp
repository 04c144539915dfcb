// Crash phrases (wp3). A crash part carries a small bit set, its phrase code,
// drawn once when the part is made; everything that later places or thins
// crashes reads the code instead of drawing again:
//   1  a crash at the start of every four-bar phrase
//   8  the style allows two-bar crashes
//   4  a two-bar crash (loops of two or three bars)
//   2  a second crash two bars into every four-bar phrase
#include "packages/crash.h"

#include "generator/rng.h"
#include "packages/gates.h"
#include "packages/snare_roll.h"
#include "rules/rules.h"

namespace tbx {

namespace {

constexpr int kPhrase4 = 1;
constexpr int kSecond = 2;
constexpr int kPhrase2 = 4;
constexpr int kWhitelist = 8;

// The style's crash chances; a style without wp3 data has none.
const Wp3Style& wp3Of(const Ctx& ctx) {
    static const Wp3Style kNone;
    return ctx.style != nullptr && ctx.style->wp3.present ? ctx.style->wp3 : kNone;
}

}  // namespace

// --- generation: the phrase code and the live kit ---

int wp3DrawPhrase(const Ctx& ctx, uint64_t seed, const std::string& name) {
    const Wp3Style& w = wp3Of(ctx);
    Rng rng = Rng::sub(seed, "wp3:crash:" + name);
    const double u1 = 100.0 * rng.uniform();
    int code = u1 < p27CrashP4(ctx, w.p4) ? kPhrase4 : 0;
    if (!w.whitelist) return code;
    code += kWhitelist;
    // One draw decides both the four-bar and the two-bar crash, so a style
    // whose two chances are equal gets both or neither.
    if (u1 < w.p2) code += kPhrase2;
    const double u2 = 100.0 * rng.uniform();
    const double threshold = (code & kPhrase4) != 0 ? w.second : w.p2;
    if (u2 < threshold) code |= kSecond;
    return code;
}

bool wp3LiveKit(const Ctx& ctx) {
    return wp2On(ctx) && ctx.rules->wp3.loaded && ctx.style->wp3.present && ctx.style->wp3.hat_choke;
}

double wp3CrashPresence(const Ctx& ctx) {
    const Wp3Style& w = wp3Of(ctx);
    const double p = p27CrashP4(ctx, w.p4);
    return w.whitelist ? p + (100.0 - p) * w.p2 / 100.0 : p;
}

// --- arrangement: phrase accents and the crash budget follow here ---

}  // namespace tbx
