// The real end to end on JACK: a dummy JACK server of the test's own, the
// audio host playing a loop on a Tambrix controller through it (the
// devices_probe program), jack_rec recording the program's two outputs, and
// what was recorded held against `tbxtool play` of the same loop: the same
// onsets once the recording is aligned (by cross-correlation), the same
// level within 0.5 dB. Skipped, saying so, where JACK is not installed.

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
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../../common/shell.h"
#include "../../library/scan_fixture.h"
#include "../../tools/demo_fixture.h"
#include "library/audio_file.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

constexpr int kRate = 48000;
constexpr int kPeriod = 256;  // the server's period: the onsets' tolerance
constexpr int kHop = 64;      // envelope resolution

// The program of that name on PATH; empty when there is none.
std::string onPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "/usr/bin:/bin";
    for (size_t at = 0; at <= rest.size();) {
        const size_t end = std::min(rest.find(':', at), rest.size());
        const fs::path candidate = fs::path(rest.substr(at, end - at)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        at = end + 1;
    }
    return "";
}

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

std::vector<float> monoOf(const tbx::Sample& s) {
    std::vector<float> out(s.left.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = s.left[i] + (i < s.right.size() ? s.right[i] : s.left[i]);
    return out;
}

// The largest magnitude in each hop from `from` on.
std::vector<float> envelope(const std::vector<float>& x, size_t from, size_t frames) {
    std::vector<float> e;
    for (size_t at = from; at + kHop <= std::min(x.size(), from + frames); at += kHop) {
        float m = 0.0f;
        for (size_t i = at; i < at + kHop; ++i) m = std::max(m, std::fabs(x[i]));
        e.push_back(m);
    }
    return e;
}

// The lag (in hops) at which `rec` best matches the first second of `ref`:
// the least difference, which unlike the largest product does not favour
// the loudest stretch.
size_t coarseLag(const std::vector<float>& rec, const std::vector<float>& ref) {
    const size_t hops = std::min<size_t>(ref.size(), kRate / kHop);
    size_t best = 0;
    double bestError = 1e300;
    for (size_t lag = 0; lag + hops <= rec.size(); ++lag) {
        double error = 0.0;
        for (size_t k = 0; k < hops; ++k) error += std::fabs(rec[lag + k] - ref[k]);
        if (error < bestError) bestError = error, best = lag;
    }
    return best;
}

// The frame lag near `around` at which the samples differ least, over a
// stretch past the first hits (the player's state at the start differs: it
// ran silent before the play button here and not in the reference).
size_t fineLag(const std::vector<float>& rec, const std::vector<float>& ref, size_t around) {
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
std::vector<long> onsets(const std::vector<float>& env, float peak) {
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

std::vector<Window> track(const std::vector<float>& rec, const std::vector<float>& ref, size_t lag) {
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

double rmsDb(const tbx::Sample& s, size_t from, size_t frames) {
    double sum = 0.0;
    for (size_t i = from; i < from + frames; ++i) sum += double(s.left[i]) * s.left[i] + double(s.right[i]) * s.right[i];
    return 10.0 * std::log10(sum / (2.0 * double(frames)) + 1e-30);
}

// One run of the probe on the server, recorded by jack_rec into `recFile`.
struct Recorded {
    bool ok = false;
    std::string said;    // the probe's output, jack_rec's and what went wrong
    long xruns = -1;     // while playing, as the probe counted them
};

Recorded recordOnce(const std::string& server, const std::string& probe, const std::string& jackRec,
                    const fs::path& recFile, double recordSeconds) {
    Recorded r;
    std::FILE* running = ::popen(probe.c_str(), "r");
    if (!running) return r;
    char line[512] = {};
    const bool ready = std::fgets(line, sizeof line, running) != nullptr;
    r.said = line;
    if (ready) {
        // The program is named in the graph, its outputs joined to the system's.
        const tbxtest::Shell ports =
            tbxtest::shell(quoted(onPath("jack_lsp")) + " -c -s " + quoted(server) + " 2>/dev/null");
        EXPECT_NE(ports.out.find("Tambrix:outport 0\n   system:playback_1"), std::string::npos) << ports.out;
        EXPECT_NE(ports.out.find("Tambrix:outport 1\n   system:playback_2"), std::string::npos) << ports.out;
        const tbxtest::Shell rec = tbxtest::shell(quoted(jackRec) + " -f " + quoted(recFile.string()) + " -d " +
                                                  std::to_string(recordSeconds) +
                                                  " -b 24 'Tambrix:outport 0' 'Tambrix:outport 1' 2>&1");
        r.said += rec.out;
        r.ok = rec.status == 0 && rec.out.find("overruns") == std::string::npos;
    }
    while (std::fgets(line, sizeof line, running)) r.said += line;
    r.ok = ::pclose(running) == 0 && r.ok;
    const size_t at = r.said.find(" after-warmup ");
    if (at != std::string::npos) r.xruns = std::atol(r.said.c_str() + at + 14);
    return r;
}

TEST(DevicesJack, ALoopPlayedThroughJackSoundsAsTbxtoolPlaysIt) {
    const std::string jackd = onPath("jackd"), jackWait = onPath("jack_wait"), jackRec = onPath("jack_rec");
    if (jackd.empty() || jackWait.empty() || jackRec.empty())
        GTEST_SKIP() << "JACK is not installed (jackd, jack_wait, jack_rec from the package jackd2): the JACK test did "
                        "not run";

    const tbxtest::DemoLibrary demo;
    const tbx::Loop loop = demo.generate("tech_house", 1);
    const fs::path dir = demo.dir.path;
    const fs::path loopFile = dir / "loop.json";
    tbx::scantest::writeText(loopFile, loop.toJson(2));
    const double cycle = loop.bars * 4 * 60.0 / loop.bpm;  // seconds, 4/4
    const double seconds = 2.0 * cycle;

    // The reference: the real-time player fed by tbxtool's headless host.
    const fs::path refFile = dir / "ref.wav";
    const tbxtest::Shell ref = tbxtest::tbxtool("play " + quoted(loopFile.string()) + " " + quoted(refFile.string()) +
                                                " --library " + demo.library + " --user '' --rate 48000 --seconds " +
                                                std::to_string(seconds));
    ASSERT_EQ(ref.status, 0) << ref.out;

    // Our own server: nothing else on the machine is touched or heard.
    const std::string server = "tbx-test-" + std::to_string(::getpid());
    ::setenv("JACK_DEFAULT_SERVER", server.c_str(), 1);
    const JackServer jack(jackd, server, dir / "jackd.log");
    ASSERT_TRUE(jack.started());
    const tbxtest::Shell waited = tbxtest::shell(quoted(jackWait) + " -w -t 10 -s " + quoted(server) + " 2>&1");
    ASSERT_EQ(waited.status, 0) << waited.out;

    const fs::path config = dir / "config";
    fs::create_directories(config);
    tbx::scantest::writeText(config / "settings.ini", "[audio]\ndriver=JACK\noutdev=system\n");
    const double wait = 1.0;
    const std::string probe = quoted(DEVICES_PROBE_PATH) + " --loop " + quoted(loopFile.string()) + " --library " +
                              demo.library + " --user '' --settings " + quoted(config.string()) + " --wait " +
                              std::to_string(wait) + " --seconds " + std::to_string(seconds + 1.0) + " --warmup 0";

    const fs::path recFile = dir / "rec.wav";
    const Recorded run = recordOnce(server, probe, jackRec, recFile, wait + seconds + 0.5);
    ASSERT_TRUE(run.ok) << run.said;
    ASSERT_EQ(run.said.rfind("ready JACK system 48000 256\n", 0), 0u) << run.said;
    ASSERT_GE(run.xruns, 0) << run.said;
    std::printf("%s", run.said.c_str());

    tbx::Sample want, got;
    std::string err;
    ASSERT_TRUE(tbx::decodeAudio(refFile.string(), want, err)) << err;
    ASSERT_TRUE(tbx::decodeAudio(recFile.string(), got, err)) << err;
    ASSERT_EQ(got.rate, kRate);
    const std::vector<float> refMono = monoOf(want), recMono = monoOf(got);
    const size_t frames = refMono.size();
    ASSERT_GT(recMono.size(), frames) << "the recording is shorter than the loop played";

    const size_t lag =
        fineLag(recMono, refMono, coarseLag(envelope(recMono, 0, recMono.size()), envelope(refMono, 0, frames)) * kHop);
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
    EXPECT_LE(steps, run.xruns) << "a step without an xrun";

    // Each wanted onset within a period of a recorded one, at the drift of
    // its window or the one before (the step may fall anywhere between);
    // a step may hide the onset it fell on, and no more.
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
                run.xruns);
    EXPECT_LE(missing, steps);
    EXPECT_LE(extra, steps);
    EXPECT_NEAR(rmsDb(got, lag, frames), rmsDb(want, 0, frames), 0.5);
}

}  // namespace

