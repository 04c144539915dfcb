#pragma once
// A loop played through a dummy JACK server of the test's own, recorded by
// jack_rec and held against `tbxtool play` of the same loop: the same onsets
// once the recording is aligned (by cross-correlation), the same samples
// window by window, the same level within 0.5 dB. The audio host's JACK test
// (through the devices probe) and the program's (the real window) share it.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "library/audio_file.h"
#include "shell.h"

extern char** environ;

namespace tbxtest::jack {

namespace fs = std::filesystem;

inline constexpr int kRate = 48000;
inline constexpr int kPeriod = 256;  // the server's period: the onsets' tolerance
inline constexpr int kHop = 64;      // envelope resolution

using tbxtest::onPath;

// A dummy JACK server under a name of its own, ended (by its process id)
// with the test.
class JackServer {
public:
    JackServer(const std::string& jackd, const std::string& name, const fs::path& log) {
        const std::string rate = std::to_string(kRate), period = std::to_string(kPeriod);
        const char* args[] = {jackd.c_str(), "--no-realtime", "-n", name.c_str(), "-d", "dummy", "-r", rate.c_str(),
                              "-p", period.c_str(), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (posix_spawn(&pid_, jackd.c_str(), &files, nullptr, const_cast<char**>(args), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
    }
    ~JackServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

inline std::vector<float> monoOf(const tbx::Sample& s) {
    std::vector<float> out(s.left.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = s.left[i] + (i < s.right.size() ? s.right[i] : s.left[i]);
    return out;
}

// The largest magnitude in each hop from `from` on.
inline std::vector<float> envelope(const std::vector<float>& x, size_t from, size_t frames) {
    std::vector<float> e;
    for (size_t at = from; at + kHop <= std::min(x.size(), from + frames); at += kHop) {
        float m = 0.0f;
        for (size_t i = at; i < at + kHop; ++i) m = std::max(m, std::fabs(x[i]));
        e.push_back(m);
    }
    return e;
}

// The lag (in hops, at most `maxLag`) at which `rec` best matches the
// first second of `ref`:
// the least difference, which unlike the largest product does not favour
// the loudest stretch.
inline size_t coarseLag(const std::vector<float>& rec, const std::vector<float>& ref, size_t maxLag) {
    const size_t hops = std::min<size_t>(ref.size(), kRate / kHop);
    size_t best = 0;
    double bestError = 1e300;
    for (size_t lag = 0; lag <= maxLag && lag + hops <= rec.size(); ++lag) {
        double error = 0.0;
        for (size_t k = 0; k < hops; ++k) error += std::fabs(rec[lag + k] - ref[k]);
        if (error < bestError) bestError = error, best = lag;
    }
    return best;
}

// The frame lag near `around` at which the samples differ least, over a
// stretch past the first hits (the player's state at the start differs: it
// ran silent before the play button here and not in the reference).
inline size_t fineLag(const std::vector<float>& rec, const std::vector<float>& ref, size_t around) {
    constexpr size_t kFrom = 4096, kLength = 8192;
    size_t best = around;
    double bestError = 1e300;
    const size_t lo = around > 4 * kHop ? around - 4 * kHop : 0;
    for (size_t lag = lo; lag <= around + 4 * kHop && lag + kFrom + kLength <= rec.size(); ++lag) {
        double error = 0.0;
        for (size_t i = kFrom; i < kFrom + kLength && i < ref.size(); ++i) error += std::fabs(rec[lag + i] - ref[i]);
        if (error < bestError) bestError = error, best = lag;
    }
    return best;
}

// Hops where the level at least doubles over the hop before and is above a
// floor: the hits' starts, as frames from the segment's start.
inline std::vector<long> onsets(const std::vector<float>& env, float peak) {
    std::vector<long> out;
    for (size_t k = 1; k < env.size(); ++k)
        if (env[k] > 0.05f * peak && env[k] > 2.0f * env[k - 1]) out.push_back(long(k) * kHop);
    return out;
}

// Where the recording stands against the reference, window by window: the
// drift (in frames, whole periods) beyond the first alignment at which the
// samples match best, and how well they match there. A server without
// real-time scheduling on a busy machine now and then drops a cycle of what
// jack_rec records (the program's output goes on), which moves the rest of
// the recording by a period: a step.
struct Window {
    long start = 0;     // frame of the reference
    long drift = 0;
    double error = 0;   // mean absolute difference of the samples
};

inline std::vector<Window> track(const std::vector<float>& rec, const std::vector<float>& ref, size_t lag) {
    constexpr long kLength = 2048, kEvery = 12000, kReach = 4;  // periods a step may move
    std::vector<Window> out;
    long drift = 0;
    for (long start = kEvery / 3; start + kLength <= long(ref.size()); start += kEvery) {
        Window best{start, drift, 1e300};
        for (long k = -kReach; k <= kReach; ++k) {
            const long d = drift + k * kPeriod;
            const long from = long(lag) + start + d;
            if (from < 0 || from + kLength > long(rec.size())) continue;
            double sum = 0.0;
            for (long i = 0; i < kLength; ++i) sum += std::fabs(rec[size_t(from + i)] - ref[size_t(start + i)]);
            if (sum / kLength < best.error) best = {start, d, sum / kLength};
        }
        out.push_back(best);
        drift = best.drift;
    }
    return out;
}

inline double rmsDb(const tbx::Sample& s, size_t from, size_t frames) {
    double sum = 0.0;
    for (size_t i = from; i < from + frames; ++i) sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return 10.0 * std::log10(sum / (2.0 * double(frames)) + 1e-30);
}

// The JACK programs the tests run, each "" when it is not on PATH.
struct Programs {
    std::string jackd = onPath("jackd"), jackWait = onPath("jack_wait"), jackRec = onPath("jack_rec"),
                jackLsp = onPath("jack_lsp");
    bool complete() const { return !jackd.empty() && !jackWait.empty() && !jackRec.empty() && !jackLsp.empty(); }
};
inline constexpr const char* kNotInstalled =
    "JACK is not installed (jackd, jack_wait, jack_rec, jack_lsp from the package jackd2): the JACK test did not run";

// The server's name for this test process; JACK_DEFAULT_SERVER names it
// from now on, for this process and every program it starts.
inline std::string ownServerName() {
    const std::string server = "tbx-test-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    return server;
}

// jack_wait until `server` answers (10 s at most); status 0 when it does.
inline Shell waitForServer(const Programs& jack, const std::string& server) {
    return shell(quoted(jack.jackWait) + " -w -t 10 -s " + quoted(server) + " 2>&1");
}

// `ports`, jack_lsp -c of the server, shows the program in the graph with
// its outputs joined to the system's.
inline void expectJoinedToSystem(const std::string& ports) {
    EXPECT_NE(ports.find("Tambrix:outport 0\n   system:playback_1"), std::string::npos) << ports;
    EXPECT_NE(ports.find("Tambrix:outport 1\n   system:playback_2"), std::string::npos) << ports;
}

// The jack_rec command that records the program's two outputs for
// `seconds` into `out`.
inline std::string recordCommand(const Programs& jack, const fs::path& out, double seconds) {
    return quoted(jack.jackRec) + " -f " + quoted(out.string()) + " -d " + std::to_string(seconds) +
           " -b 24 'Tambrix:outport 0' 'Tambrix:outport 1'";
}
// What jack_rec said: true when it lost nothing.
inline bool recordedWhole(const Shell& rec) { return rec.status == 0 && rec.out.find("overruns") == std::string::npos; }

// The reference: `seconds` of the loop as the real-time player fed by
// tbxtool's headless host plays it at the server's rate, into `out`.
inline Shell playReference(const fs::path& loop, const std::string& library, const fs::path& out, double seconds) {
    return tbxtool("play " + quoted(loop.string()) + " " + quoted(out.string()) + " --library " + library +
                   " --user '' --rate " + std::to_string(kRate) + " --seconds " + std::to_string(seconds));
}

// The whole comparison of `recording` with `reference` from its frame
// `from` on (a recording begun after the loop was playing holds no cycle
// without the tail of the one before it: it is held to the reference's later
// cycles); `xruns`, as the player counted them while playing, bounds the
// steps the recording may take. Prints the onsets' count.
inline void expectSoundsAsReference(const fs::path& reference, const fs::path& recording, long xruns,
                                    size_t from = 0) {
    tbx::Sample want, got;
    std::string err;
    ASSERT_TRUE(tbx::decodeAudio(reference.string(), want, err)) << err;
    ASSERT_TRUE(tbx::decodeAudio(recording.string(), got, err)) << err;
    ASSERT_EQ(got.rate, kRate);
    ASSERT_LT(from, want.left.size());
    for (std::vector<float>* channel : {&want.left, &want.right})
        channel->erase(channel->begin(), channel->begin() + long(std::min(from, channel->size())));
    const std::vector<float> refMono = monoOf(want), recMono = monoOf(got);
    const size_t frames = refMono.size();
    ASSERT_GT(recMono.size(), frames) << "the recording is shorter than the loop played";

    // Only lags that leave the whole reference inside the recording: a later
    // cycle that matches as well could not be compared to its end.
    const size_t maxLag = (recMono.size() - frames) / kHop;
    const size_t lag = fineLag(
        recMono, refMono, coarseLag(envelope(recMono, 0, recMono.size()), envelope(refMono, 0, frames), maxLag) * kHop);
    ASSERT_LE(lag + frames, recMono.size()) << "the recording ends before the loop's two cycles did";
    const std::vector<float> refEnv = envelope(refMono, 0, frames), recEnv = envelope(recMono, lag, frames);
    const float peak = *std::max_element(refEnv.begin(), refEnv.end());
    ASSERT_GT(peak, 0.01f);
    const std::vector<long> wantOnsets = onsets(refEnv, peak), gotOnsets = onsets(recEnv, peak);
    ASSERT_GE(wantOnsets.size(), 8u);

    // Sample for sample the same sound, but for the steps.
    const std::vector<Window> windows = track(recMono, refMono, lag);
    int steps = 0;
    for (size_t w = 0; w < windows.size(); ++w) {
        const bool stepBefore = w > 0 && windows[w].drift != windows[w - 1].drift;
        const bool stepAfter = w + 1 < windows.size() && windows[w + 1].drift != windows[w].drift;
        steps += stepBefore;
        // A window the step fell into matches on neither side of it.
        if (!stepBefore && !stepAfter) {
            EXPECT_LT(windows[w].error, 0.002 * peak) << "the window at frame " << windows[w].start << " differs";
        }
    }
    EXPECT_LE(steps, xruns) << "a step without an xrun";

    // Each wanted onset within a period of a recorded one, at the drift of
    // its window or the one before (the step may fall anywhere between).
    // An xrun may mar one onset and no more: a step may hide the onset it
    // fell on, and a period the server lost or played twice without a step
    // may read as an onset of its own.
    std::vector<bool> used(gotOnsets.size(), false);
    int missing = 0;
    for (const long w : wantOnsets) {
        size_t at = 0;
        while (at + 1 < windows.size() && windows[at + 1].start <= w) ++at;
        bool found = false;
        for (const long drift : {windows.empty() ? 0L : windows[at].drift, at > 0 ? windows[at - 1].drift : 0L}) {
            for (size_t j = 0; j < gotOnsets.size() && !found; ++j)
                if (!used[j] && std::labs(gotOnsets[j] - (w + drift)) <= kPeriod) used[j] = found = true;
            if (found) break;
        }
        missing += !found;
    }
    const int extra = int(std::count(used.begin(), used.end(), false));
    std::printf("onsets %zu missing %d extra %d steps %d xruns %ld\n", wantOnsets.size(), missing, extra, steps,
                xruns);
    EXPECT_LE(missing, xruns);
    EXPECT_LE(extra, xruns);
    EXPECT_NEAR(rmsDb(got, lag, frames), rmsDb(want, 0, frames), 0.5);
}

}  // namespace tbxtest::jack
