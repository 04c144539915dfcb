#pragma once
// One record of the controller's diagnostics ring. Plain data: any thread may
// copy it into a ring slot without locking or allocating.

#include <cstdint>
#include <type_traits>

namespace tbx {

enum class Diag : uint16_t { Block = 1, Midi, Pause, Energy, Reset, Activate, Param, Alive, Lost, Note };

struct DiagRec {
    double time = 0.0;  // steady-clock seconds when the record was made
    uint16_t kind = 0;  // a Diag value
    int32_t a = 0;      // the meaning of the four values depends on the kind
    int32_t b = 0;
    double x = 0.0;
    double y = 0.0;
};

static_assert(std::is_trivially_copyable_v<DiagRec>);
static_assert(sizeof(DiagRec) == 40);

}  // namespace tbx
