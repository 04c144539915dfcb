#pragma once
// The diagnostics ring: any thread appends fixed records without locking,
// allocating or blocking; the main thread alone drains them. A writer claims
// an index with one compare-and-swap, fills the slot and publishes it with
// the slot's sequence number, stored last.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "audio/diag.h"

namespace tbx {

inline constexpr uint64_t kDiagRingSize = 8192;  // a power of two

// Steady-clock seconds, the time base of every record.
inline double diagNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class DiagRing {
public:
    // Records are pushed only while this is set (the push itself does not
    // look at it).
    std::atomic<bool> on{false};

    // Any thread. False when the ring was full: the record is dropped and
    // counted.
    // audio thread: no allocation, no locks, no logging
    bool push(Diag kind, int32_t a, int32_t b, double x, double y) noexcept {
        const double now = diagNow();
        uint64_t w = write_.load(std::memory_order_relaxed);
        while (w - read_.load(std::memory_order_acquire) < kDiagRingSize) {
            if (write_.compare_exchange_weak(w, w + 1, std::memory_order_acq_rel, std::memory_order_relaxed)) {
                Slot& s = slots_[w & (kDiagRingSize - 1)];
                s.rec.time = now;
                s.rec.kind = static_cast<uint16_t>(kind);
                s.rec.a = a;
                s.rec.b = b;
                s.rec.x = x;
                s.rec.y = y;
                s.seq.store(w + 1, std::memory_order_release);
                return true;
            }
        }
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return false;
    }

    // Main thread only. Hands every finished record, oldest first, to
    // `take(const DiagRec&)`; stops at a slot claimed but not yet filled,
    // which the next drain takes. Returns the count of records dropped since
    // the last drain (and clears it).
    template <typename Take>
    uint64_t drain(Take&& take) {
        uint64_t r = read_.load(std::memory_order_relaxed);
        for (;;) {
            const Slot& s = slots_[r & (kDiagRingSize - 1)];
            if (s.seq.load(std::memory_order_acquire) != r + 1) break;
            const DiagRec rec = s.rec;
            // The slot may be reused once read_ passes it: copy first.
            read_.store(r + 1, std::memory_order_release);
            take(rec);
            ++r;
        }
        return dropped_.exchange(0, std::memory_order_relaxed);
    }

private:
    struct Slot {
        std::atomic<uint64_t> seq{0};
        DiagRec rec;
    };
    std::array<Slot, kDiagRingSize> slots_{};
    std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace tbx
