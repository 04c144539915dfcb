// The audio thread allocates and frees nothing: this program replaces the
// global operator new and delete, and on glibc malloc and its relatives too,
// with versions that count every call made on a thread while it is flagged as
// inside the controller's audio entry points (ProcessBlock, ProcessMidiMsg).
// Then it plays blocks in every mode the player has.
//
// The sanitizers bring allocators of their own, so under them nothing is
// replaced and the test is skipped.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "../plugin/play_kit.h"
#include "devices/stream_feeder.h"
#include "model/notes.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TBX_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TBX_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TBX_COUNT_ALLOCATIONS
#define TBX_COUNT_ALLOCATIONS 1
#endif

namespace {

// Plain thread-local data: reading it allocates nothing.
thread_local bool tAudioThread = false;
std::atomic<int> gAudioAllocs{0};
std::atomic<int> gAudioFrees{0};

#if TBX_COUNT_ALLOCATIONS
inline void noteAlloc() {
    if (tAudioThread) gAudioAllocs.fetch_add(1, std::memory_order_relaxed);
}
inline void noteFree(void* p) {
    if (p && tAudioThread) gAudioFrees.fetch_add(1, std::memory_order_relaxed);
}
#endif

void audioScope(bool entering) { tAudioThread = entering; }

}  // namespace

#if TBX_COUNT_ALLOCATIONS

#if defined(__GLIBC__)
// glibc's own allocator under its exported internal names: malloc and its
// relatives defined here replace the library's for the whole program.
extern "C" {
void* __libc_malloc(size_t);
void __libc_free(void*);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t n) {
    noteAlloc();
    return __libc_malloc(n);
}
void free(void* p) {
    noteFree(p);
    __libc_free(p);
}
void* calloc(size_t n, size_t size) {
    noteAlloc();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    noteAlloc();
    return __libc_realloc(p, n);
}
void* memalign(size_t align, size_t n) {
    noteAlloc();
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
    noteAlloc();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    noteAlloc();
    void* p = __libc_memalign(align, n);
    if (!p) return 12;  // ENOMEM
    *out = p;
    return 0;
}
}
#endif

// operator new and delete count on their own as well, so a standard library
// that does not go through malloc is still watched.
void* operator new(std::size_t n) {
    noteAlloc();
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    noteAlloc();
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void* operator new(std::size_t n, std::align_val_t a) {
    noteAlloc();
    const size_t align = static_cast<size_t>(a);
    if (void* p = std::aligned_alloc(align, (n + align - 1) / align * align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) { return operator new(n, a); }
void operator delete(void* p) noexcept {
    noteFree(p);
    std::free(p);
}
void operator delete[](void* p) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { operator delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { operator delete(p); }

#endif  // TBX_COUNT_ALLOCATIONS

namespace {

using namespace tbx;
using tbxtest::kPlayRate;

// The counters see what they should: without this, a replacement that the
// linker ignored would let every audio thread allocate unnoticed.
TEST(RealTime, AllocationCountersCatchAnAllocation) {
    if (!TBX_COUNT_ALLOCATIONS) GTEST_SKIP() << "sanitizer build: allocations are not counted";
    const int allocs = gAudioAllocs.load(), frees = gAudioFrees.load();
    audioScope(true);
    auto boxed = std::make_unique<std::string>(100, 'x');
    boxed.reset();
    void* raw = std::malloc(64);
    std::free(raw);
    audioScope(false);
    EXPECT_GE(gAudioAllocs.load() - allocs, 2);
    EXPECT_GE(gAudioFrees.load() - frees, 2);
}

// A loop that exercises every path of the player: hat chokes, a ride held to
// three voices, reverb, ZORVA, the global pump; and a second one with
// per-part ducking.
Loop busyLoop(bool perPart) {
    Loop l = tbxtest::playLoop(true);
    l.rules_version = 6;
    l.hat_choke = true;
    l.zorva_on = true;
    l.zorva_amount = 40;
    l.sidechain = perPart ? 0 : 60;
    l.processing = perPart ? 1 : 0;
    Track open = tbxtest::playPart("o", Role::OpenHat, "clap", {tbxtest::playHit(1, 100), tbxtest::playHit(9, 100)});
    Track ride = tbxtest::playPart("r", Role::Ride, "ride", {});
    for (int s = 0; s < 16; ++s) ride.notes.push_back(tbxtest::playHit(s, 90));
    l.tracks.push_back(open);
    l.tracks.push_back(ride);
    for (Track& t : l.tracks) {
        t.processing.on = perPart;
        t.processing.amount = 70.0f;
        t.processing.mode = t.role == Role::ClosedHat ? 1 : 0;
    }
    return l;
}

TEST(RealTime, AudioThreadAllocatesNothingInAnyMode) {
    if (!TBX_COUNT_ALLOCATIONS) GTEST_SKIP() << "sanitizer build: allocations are not counted";
    Tambrix t;
    t.diagnostics.ring.on = true;  // every record the player logs
    t.SetCatalog(tbxtest::playKit());
    t.SetLoop(busyLoop(false));
    ASSERT_TRUE(t.OnReset(kPlayRate, 512));
    t.PublishSnapshot();
    const int kick = noteAssign(t.loop).notes[0];
    const int hat = noteAssign(t.loop).notes[2];

    HeadlessHost host(t, kPlayRate);
    host.collect = false;
    host.audioScope = &audioScope;
    const int allocs = gAudioAllocs.load(), frees = gAudioFrees.load();
    auto blocks = [&](std::initializer_list<int> sizes, int rounds) {
        for (int r = 0; r < rounds; ++r)
            for (const int n : sizes) host.block(n);
        t.Housekeeping();  // the main thread's turn: drains the log the blocks wrote
    };

    // The own transport, blocks of every size, empty ones and ones longer
    // than the work buffers.
    t.player.playing = true;
    blocks({512, 1, 63, 0, 8192, 64}, 20);

    // The host's transport: starts, a loop region, locates into lead-ins,
    // a tempo change, a stop.
    t.player.playing = false;
    host.setTempo(120.0);
    host.start();
    blocks({512}, 40);
    host.setLoopRegion(0.5, 2.75);
    blocks({480, 37}, 60);
    host.locate(3.998);
    host.setTempo(87.0);
    blocks({256}, 30);
    host.clearLoopRegion();
    host.stop();
    blocks({512}, 4);

    // Play mode 1: host notes, a kick among them, in a flood too.
    t.player.playMode = PlayMode::DawNotes;
    for (int i = 0; i < 200; ++i) host.queueMidi(host.frames() + i * 97, 0x90, uint8_t(i % 2 ? kick : hat), 100);
    blocks({512}, 50);

    // Gate mode with the host running: notes held and released, all notes off.
    t.player.playMode = PlayMode::GateByDawNotes;
    host.start();
    const int64_t at = host.frames();
    host.queueMidi(at + 100, 0x90, 36, 100);
    host.queueMidi(at + 3000, 0x80, 36, 0);
    host.queueMidi(at + 6000, 0x90, 40, 90);
    host.queueMidi(at + 9000, 0xB0, 123, 0);
    blocks({512, 1, 8192}, 6);
    t.player.legacyGate() = true;
    host.queueMidi(host.frames() + 700, 0x90, 38, 100);
    blocks({512}, 10);
    t.player.legacyGate() = false;

    // Taps while tap input listens.
    t.player.tapListening() = true;
    for (int i = 0; i < 100; ++i) host.queueMidi(host.frames() + i * 11, 0x90, uint8_t(36 + i % 8), 100);
    blocks({512}, 4);
    t.player.tapListening() = false;

    // An audition over the loop, then replaced by another.
    t.player.playMode = PlayMode::Loop;
    const Sample& sound = t.catalog->samples()[0];
    t.player.requestAudition(sound.left.data(), sound.right.data(), int(sound.frames), sound.rate, 0.251f);
    blocks({512}, 10);
    t.player.requestAudition(sound.left.data(), nullptr, int(sound.frames), sound.rate, 0.2f);
    blocks({64}, 10);

    // The output switched off from the host mid-block, then on again; Volume
    // and ZORVA moved.
    t.SetParam(Tambrix::kOutput, 0.0, ParamSource::Host, 100);
    blocks({512}, 10);
    t.SetParam(Tambrix::kOutput, 1.0, ParamSource::Host, 0);
    t.SetParam(Tambrix::kVolume, -20.0, ParamSource::Host, 0);
    t.SetParam(Tambrix::kZorva, 90.0, ParamSource::Host, 0);
    blocks({512}, 10);

    // A stall, bypass, offline rendering, the standalone application.
    host.stall(1.5);
    blocks({512}, 4);
    host.bypass = true;
    blocks({512}, 4);
    host.bypass = false;
    host.offline = true;
    blocks({8192}, 4);
    host.offline = false;
    host.standalone = true;
    t.player.playing = true;
    blocks({512}, 10);
    host.standalone = false;

    // A flood of 10,000 messages in one block, every kind of status byte.
    t.player.playMode = PlayMode::DawNotes;
    for (int i = 0; i < 10000; ++i)
        host.queueMidi(host.frames() + i % 512, uint8_t(0x80 + i % 128), uint8_t(i % 256), uint8_t(i % 200));
    blocks({512}, 2);

    // Per-part ducking, from loop keys and from host kicks, after a publish
    // and a reset while stopped.
    t.SetLoop(busyLoop(true));
    t.PublishSnapshot();
    ASSERT_TRUE(t.OnReset(44100.0, 1024));
    for (int i = 0; i < 50; ++i) host.queueMidi(host.frames() + i * 300, 0x90, uint8_t(i % 3 ? hat : kick), 110);
    blocks({1024, 100}, 20);
    t.player.playMode = PlayMode::Loop;
    blocks({1024, 100}, 20);

    EXPECT_EQ(gAudioAllocs.load() - allocs, 0);
    EXPECT_EQ(gAudioFrees.load() - frees, 0);
    EXPECT_GT(host.notesOut(), 0);
    EXPECT_GT(host.peak(), 0.0f);
    EXPECT_FALSE(t.diagnostics.lines().empty());
}

// The standalone program's stream callback: device buffers cut into the
// plug-in's blocks, MIDI in placed in them, MIDI out queued for the sender,
// the fade at the stop.
TEST(RealTime, TheStandaloneStreamCallbackAllocatesNothing) {
    if (!TBX_COUNT_ALLOCATIONS) GTEST_SKIP() << "sanitizer build: allocations are not counted";
    Tambrix t;
    t.SetCatalog(tbxtest::playKit());
    t.SetLoop(busyLoop(false));
    ASSERT_TRUE(t.SetSampleRateAndBlockSize(kPlayRate, tbxdev::kSubBlockFrames));
    t.PublishSnapshot();
    t.player.playing = true;
    t.player.tapListening() = true;
    tbxdev::StreamFeeder feeder(t);
    feeder.prepare(kPlayRate, 0, 1);
    std::vector<float> left(4096), right(4096);
    float* channels[2] = {left.data(), right.data()};
    const int allocs = gAudioAllocs.load(), frees = gAudioFrees.load();
    double now = 10.0;
    for (int round = 0; round < 200; ++round) {
        const int frames = round % 3 == 0 ? 1000 : round % 3 == 1 ? 256 : 4096;
        for (int i = 0; i < 20; ++i)
            feeder.queueMidiIn(iplug::IMidiMsg::NoteOn(36 + i % 12, 100, 0), now - 0.001 * i);
        if (round == 190) feeder.requestFade();
        audioScope(true);
        feeder.renderAt(channels, 2, frames, round % 7 == 0, now);
        audioScope(false);
        now += frames / double(kPlayRate);
        tbxdev::TimedMidiOut out;
        while (feeder.popMidiOut(out)) {
        }
        if (round % 8 == 0) t.Housekeeping();
    }
    EXPECT_EQ(gAudioAllocs.load() - allocs, 0);
    EXPECT_EQ(gAudioFrees.load() - frees, 0);
    EXPECT_TRUE(feeder.faded());
    EXPECT_GT(feeder.framesRendered(), 0);
}

}  // namespace
