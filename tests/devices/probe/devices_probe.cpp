// A test program, not part of the product: opens the standalone program's
// audio host (platform/devices) on a Tambrix controller with a loop, as the
// program will, and plays the loop on the device settings.ini names. The
// JACK test records what it plays; run long, it measures xruns.
//
//   devices_probe --loop LOOP.json --library DIR [--user DIR] --settings DIR
//                 [--wait S] [--seconds S] [--warmup S]
//
// Opens the devices, prints "ready DRIVER DEVICE RATE BUFFER" (flushed),
// stays silent for --wait seconds (default 0), then starts the controller's
// own transport, as the play button will, for --seconds (default 10), with
// the program's idle housekeeping every 20 ms on this thread. Then it stops
// the host and prints "frames N xruns X after-warmup Y longest-callback-ms
// T of B", Y counting from --warmup seconds after playing began (default 2),
// T the longest callback after the warm-up against B, the buffer's
// duration. Exit 1 when no stream
// could be opened or an input was refused, 2 for wrong usage.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "devices/audio_host.h"
#include "library/catalog.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "plugin/controller.h"
#include "rules/rules.h"

namespace {

constexpr std::size_t kMaxLoopBytes = 16 << 20;
constexpr auto kIdle = std::chrono::milliseconds(20);

int usage() {
    std::fprintf(stderr,
                 "usage: devices_probe --loop LOOP.json --library DIR [--user DIR] --settings DIR [--wait S] "
                 "[--seconds S] [--warmup S]\n");
    return 2;
}

// Runs the controller's housekeeping for `seconds`, as the window's idle
// timer will.
void idleFor(tbx::Tambrix& plug, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        plug.Housekeeping();
        std::this_thread::sleep_for(kIdle);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> opt{{"--user", ""}, {"--wait", "0"}, {"--seconds", "10"}, {"--warmup", "2"}};
    for (int i = 1; i + 1 < argc; i += 2) opt[argv[i]] = argv[i + 1];
    if (argc % 2 == 0 || !opt.count("--loop") || !opt.count("--library") || !opt.count("--settings")) return usage();
    const double wait = std::atof(opt["--wait"].c_str());
    const double seconds = std::atof(opt["--seconds"].c_str());
    const double warmup = std::atof(opt["--warmup"].c_str());
    if (!(wait >= 0.0 && seconds > 0.0 && warmup >= 0.0 && warmup <= seconds)) return usage();

    std::string text, why;
    tbx::Loop loop;
    if (!tbx::readFile(opt["--loop"], text, kMaxLoopBytes) || !tbx::Loop::fromJson(text, loop, &why)) {
        std::fprintf(stderr, "devices_probe: no loop in %s %s\n", opt["--loop"].c_str(), why.c_str());
        return 1;
    }
    auto plug = std::make_unique<tbx::Tambrix>();
    plug->SetCatalog(tbx::Catalog::scan(opt["--library"], tbx::Rules::embedded(), opt["--user"], 0));
    plug->SetLoop(loop);

    tbxdev::AudioHost host(*plug, opt["--settings"]);
    host.start();
    const tbxdev::HostStatus st = host.status();
    if (!st.running) {
        std::fprintf(stderr, "devices_probe: %s\n", st.errorText.c_str());
        return 1;
    }
    // The snapshot is made for the rate the host reset the controller to.
    plug->PublishSnapshot();
    std::printf("ready %s %s %d %d\n", st.driver.c_str(), st.device.c_str(), st.rate, st.bufferFrames);
    std::fflush(stdout);

    idleFor(*plug, wait);
    plug->player.playing = true;
    idleFor(*plug, warmup);
    const uint64_t before = host.xruns();
    host.feeder().restartLongest();
    idleFor(*plug, seconds - warmup);
    const uint64_t total = host.xruns();
    const int64_t frames = host.framesRendered();
    const double longestMs = host.feeder().longestRender() * 1000.0;
    // The stream and the ports close before the controller goes.
    host.stop();
    std::printf("frames %lld xruns %llu after-warmup %llu longest-callback-ms %.3f of %.3f\n",
                static_cast<long long>(frames), static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(total - before), longestMs, 1000.0 * st.bufferFrames / st.rate);
    if (!plug->status.empty()) std::printf("%s\n", plug->status.c_str());
    return 0;
}
