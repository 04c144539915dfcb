// The real end to end on JACK: a dummy JACK server of the test's own, the
// audio host playing a loop on a Tambrix controller through it (the
// devices_probe program), jack_rec recording the program's two outputs, and
// what was recorded held against `tbxtool play` of the same loop
// (tests/common/jack_play.h). Skipped, saying so, where JACK is not
// installed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../common/jack_play.h"
#include "../../common/shell.h"
#include "../../library/scan_fixture.h"
#include "../../tools/demo_fixture.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;
using namespace tbxtest::jack;

// One run of the probe on the server, recorded by jack_rec into `recFile`.
struct Recorded {
    bool ok = false;
    std::string said;    // the probe's output, jack_rec's and what went wrong
    long xruns = -1;     // while playing, as the probe counted them
};

Recorded recordOnce(const Programs& jack, const std::string& server, const std::string& probe,
                    const fs::path& recFile, double recordSeconds) {
    Recorded r;
    std::FILE* running = ::popen(probe.c_str(), "r");
    if (!running) return r;
    char line[512] = {};
    const bool ready = std::fgets(line, sizeof line, running) != nullptr;
    r.said = line;
    if (ready) {
        expectJoinedToSystem(
            tbxtest::shell(quoted(jack.jackLsp) + " -c -s " + quoted(server) + " 2>/dev/null").out);
        const tbxtest::Shell rec = tbxtest::shell(recordCommand(jack, recFile, recordSeconds) + " 2>&1");
        r.said += rec.out;
        r.ok = recordedWhole(rec);
    }
    while (std::fgets(line, sizeof line, running)) r.said += line;
    r.ok = ::pclose(running) == 0 && r.ok;
    const size_t at = r.said.find(" after-warmup ");
    if (at != std::string::npos) r.xruns = std::atol(r.said.c_str() + at + 14);
    return r;
}

TEST(DevicesJack, ALoopPlayedThroughJackSoundsAsTbxtoolPlaysIt) {
    const Programs jack;
    if (!jack.complete()) GTEST_SKIP() << kNotInstalled;

    const tbxtest::DemoLibrary demo;
    const tbx::Loop loop = demo.generate("tech_house", 1);
    const fs::path dir = demo.dir.path;
    const fs::path loopFile = dir / "loop.json";
    tbx::scantest::writeText(loopFile, loop.toJson(2));
    const double cycle = loop.bars * 4 * 60.0 / loop.bpm;  // seconds, 4/4
    const double seconds = 2.0 * cycle;

    // The reference: the real-time player fed by tbxtool's headless host.
    const fs::path refFile = dir / "ref.wav";
    const tbxtest::Shell ref = playReference(loopFile, demo.library, refFile, seconds);
    ASSERT_EQ(ref.status, 0) << ref.out;

    // Our own server: nothing else on the machine is touched or heard.
    const std::string server = ownServerName();
    const JackServer jackd(jack.jackd, server, dir / "jackd.log");
    ASSERT_TRUE(jackd.started());
    const tbxtest::Shell waited = waitForServer(jack, server);
    ASSERT_EQ(waited.status, 0) << waited.out;

    const fs::path config = dir / "config";
    fs::create_directories(config);
    tbx::scantest::writeText(config / "settings.ini", "[audio]\ndriver=JACK\noutdev=system\n");
    const double wait = 1.0;
    const std::string probe = quoted(DEVICES_PROBE_PATH) + " --loop " + quoted(loopFile.string()) + " --library " +
                              demo.library + " --user '' --settings " + quoted(config.string()) + " --wait " +
                              std::to_string(wait) + " --seconds " + std::to_string(seconds + 1.0) + " --warmup 0";

    const fs::path recFile = dir / "rec.wav";
    const Recorded run = recordOnce(jack, server, probe, recFile, wait + seconds + 0.5);
    ASSERT_TRUE(run.ok) << run.said;
    ASSERT_EQ(run.said.rfind("ready JACK system 48000 256\n", 0), 0u) << run.said;
    ASSERT_GE(run.xruns, 0) << run.said;
    std::printf("%s", run.said.c_str());

    tbxtest::jack::expectSoundsAsReference(refFile, recFile, run.xruns);
}

}  // namespace

