#pragma once
// The hand-over of one sound to listen to, from the main thread to the audio
// thread, without a lock: two slots used in turn and a request count.
//
// The main thread fills the slot the previous request did not use, between
// two steps of that slot's sequence count (odd while written), and only then
// counts the request. The audio thread reads the count, then that request's
// slot. Between those two reads the main thread may post twice more, so the
// slot can already hold a newer request than the count the audio thread read
// (or be half rewritten). Each slot carries the number of the request it
// holds: a read accepts only the request it asked for, whole, and otherwise
// leaves it to the next block, when the newer count is there to read. So no
// request is played torn, and none is started early and then once more.

#include <array>
#include <atomic>
#include <cstdint>

namespace tbx {

// What one audition plays. The sound must outlive its playing.
struct AuditionSound {
    const float* left = nullptr;
    const float* right = nullptr;
    int frames = 0;
    double rate = 0.0;
    float gain = 0.0f;
};

class AuditionMailbox {
public:
    // Main thread only. Returns the request's number (1 for the first).
    uint32_t post(const AuditionSound& s) noexcept {
        const uint32_t request = request_.load() + 1;
        Slot& slot = slots_[slotOf(request)];
        slot.seq.fetch_add(1);  // odd: being written
        slot.request.store(request);
        slot.left.store(s.left);
        slot.right.store(s.right);
        slot.frames.store(s.frames);
        slot.rate.store(s.rate);
        slot.gain.store(s.gain);
        slot.seq.fetch_add(1);
        request_.store(request);
        return request;
    }

    // The number of the last request posted (0 before any). Any thread.
    uint32_t newest() const noexcept { return request_.load(); }

    // The slot a request uses.
    static size_t slotOf(uint32_t request) noexcept { return request & 1u; }

    // Audio thread. Copies request `r`'s sound into `out`; false when its
    // slot is being rewritten or already holds another request. A slot is
    // rewritten only by a newer request, whose count follows its write: the
    // caller asks again with that count at its next block.
    bool read(uint32_t r, AuditionSound& out) const noexcept {
        const Slot& slot = slots_[slotOf(r)];
        const uint32_t before = slot.seq.load();
        if (before & 1u) return false;
        const uint32_t held = slot.request.load();
        AuditionSound s;
        s.left = slot.left.load();
        s.right = slot.right.load();
        s.frames = slot.frames.load();
        s.rate = slot.rate.load();
        s.gain = slot.gain.load();
        if (slot.seq.load() != before || held != r) return false;
        out = s;
        return true;
    }

private:
    struct Slot {
        std::atomic<uint32_t> seq{0};
        std::atomic<uint32_t> request{0};
        std::atomic<const float*> left{nullptr};
        std::atomic<const float*> right{nullptr};
        std::atomic<int> frames{0};
        std::atomic<double> rate{0.0};
        std::atomic<float> gain{0.0f};
    };
    std::array<Slot, 2> slots_{};
    std::atomic<uint32_t> request_{0};
};

}  // namespace tbx
