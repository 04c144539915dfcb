// The program itself on JACK: the real window on an X server of its own
// (Xvfb), its devices on a dummy JACK server of the test's own, told by
// TBX_TEST_PLAY to play a loop of the demo library, recorded by jack_rec and
// held against `tbxtool play` of the same loop (tests/common/jack_play.h);
// then ended as a desktop session ends it, by SIGTERM, which it survives
// cleanly. Skipped, saying so, without JACK or xvfb-run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "../../common/files.h"
#include "../../common/jack_play.h"
#include "../../common/shell.h"
#include "../../library/scan_fixture.h"
#include "../../tools/demo_fixture.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;
using namespace tbxtest::jack;

using tbxtest::installed;

// The number after `key` in `text`, -1 when `key` is not there.
long numberAfter(const std::string& text, const std::string& key) {
    const size_t at = text.find(key);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + key.size());
}

TEST(ProgramJack, TheProgramPlaysAGivenLoopThroughJackAsTbxtoolPlaysIt) {
    const Programs jack;
    if (!jack.complete()) GTEST_SKIP() << kNotInstalled;
    if (!installed("xvfb-run") || !installed("xauth"))
        GTEST_SKIP() << "xvfb-run and xauth are needed to run the program's window (tools/test installs them)";

    const tbxtest::DemoLibrary demo;
    const tbx::Loop loop = demo.generate("tech_house", 1);
    const fs::path dir = demo.dir.path;
    const fs::path loopFile = dir / "loop.json";
    tbx::scantest::writeText(loopFile, loop.toJson(2));
    const double cycle = loop.bars * 4 * 60.0 / loop.bpm;  // seconds, 4/4
    // Three cycles, the last two compared: the recording begins after the
    // loop did, so each cycle it holds follows one that was heard.
    const fs::path refFile = dir / "ref.wav";
    const tbxtest::Shell ref = playReference(loopFile, demo.library, refFile, 3.0 * cycle);
    ASSERT_EQ(ref.status, 0) << ref.out;

    const std::string server = ownServerName();
    const JackServer jackd(jack.jackd, server, dir / "jackd.log");
    ASSERT_TRUE(jackd.started());
    const tbxtest::Shell waited = waitForServer(jack, server);
    ASSERT_EQ(waited.status, 0) << waited.out;

    // The program's own home: the demo library its library, JACK its device.
    const fs::path home = dir / "home", settings = home / ".config" / "Tambrix";
    fs::create_directories(settings);
    tbx::scantest::writeText(settings / "prefs.json", nlohmann::json{{"library", demo.libraryDir.string()}}.dump());
    tbx::scantest::writeText(settings / "settings.ini", "[audio]\ndriver=JACK\noutdev=system\n");

    // Recording begins after the loop did: its first start is missed, and
    // the alignment finds the next one, so three cycles are recorded.
    const fs::path out = dir / "out.txt", ports = dir / "ports.txt", recFile = dir / "rec.wav";
    const fs::path script = dir / "session.sh";
    std::ostringstream s;
    s << "export HOME=" << quoted(home.string()) << " XDG_CONFIG_HOME=" << quoted((home / ".config").string())
      << " TBX_TEST_PLAY=" << quoted(loopFile.string()) << "\n"
      << "out=" << quoted(out.string()) << "\n"
      << quoted(TAMBRIX_PATH) << " >\"$out\" & pid=$!\n"
      << "i=0; until grep -q '^playing' \"$out\"; do\n"
      << "  kill -0 $pid 2>/dev/null && [ $i -lt 600 ] || { echo 'never played'; kill -9 $pid; exit 3; }\n"
      << "  sleep 0.05; i=$((i+1))\n"
      << "done\n"
      << quoted(jack.jackLsp) << " -c >" << quoted(ports.string()) << " 2>/dev/null\n"
      << recordCommand(jack, recFile, std::ceil(3.0 * cycle + 1.0)) << " 2>&1; echo \"rec=$?\"\n"
      << "kill -TERM $pid\n"
      << "( sleep 20; kill -9 $pid ) 2>/dev/null & dog=$!\n"
      << "wait $pid; echo \"exit=$?\"; kill $dog 2>/dev/null\n";
    tbx::scantest::writeText(script, s.str());
    const tbxtest::Shell run = tbxtest::shell("env GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 xvfb-run -a sh " +
                                              quoted(script.string()) + " 2>&1");
    const std::string said = tbxtest::fileText(out);
    std::printf("%s%s", run.out.c_str(), said.c_str());
    ASSERT_EQ(said.rfind("playing JACK system 48000 256\n", 0), 0u) << said << run.out;
    expectJoinedToSystem(tbxtest::fileText(ports));
    EXPECT_TRUE(recordedWhole({int(numberAfter(run.out, "rec=")), run.out})) << run.out;
    EXPECT_NE(run.out.find("exit=0\n"), std::string::npos) << run.out;
    const long xruns = numberAfter(said, "stopped xruns ");
    ASSERT_GE(xruns, 0) << said;

    expectSoundsAsReference(refFile, recFile, xruns, size_t(std::lround(cycle * kRate)));
}

}  // namespace
