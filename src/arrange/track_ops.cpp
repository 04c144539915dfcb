#include "arrange/ops.h"

namespace tbx::ops {

// Choosing a sound for a new part needs the sound choice of the generator,
// which is not here yet: until then no sound ever fits and the loop is left
// as it is.
bool addTrack(const Ctx& ctx, Loop& loop, Role role, std::string* id) {
    (void)ctx;
    (void)loop;
    (void)role;
    (void)id;
    return false;
}

}  // namespace tbx::ops
