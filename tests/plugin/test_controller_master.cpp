// The master effect's commands and "Output" as the interface drives them,
// the editor's interface holder with its idle tick, and the diagnostics
// commands with the host facts of a report, on the controller and through
// tbxtool ctl.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../common/shell.h"
#include "../common/small_demo.h"
#include "../common/temp_dir.h"
#include "ctl_rig.h"
#include "demolib/demolib.h"
#include "rules/rules.h"

namespace {

using namespace tbx;
using tbxtest::CtlRig;

TEST(ControllerMaster, ZorvaAmountFollowsAControlAndCommitsOnce) {
    CtlRig r;
    std::vector<std::pair<int, double>> told;  // what the host heard
    r.t.SetHostParamNotify([&](int index, double normalised) { told.emplace_back(index, normalised); });
    r.t.loop.zorva_amount = 10;
    r.t.loop.zorva_algo = 1;
    const std::string before = r.json();
    const size_t undo = r.t.undoList.size();

    r.t.SetZorva(std::numeric_limits<float>::quiet_NaN(), true);
    r.t.SetZorva(std::numeric_limits<float>::infinity(), false);
    EXPECT_EQ(r.json(), before);
    EXPECT_TRUE(told.empty());

    // Moving: rounded half away from zero, no undo entry; the same amount
    // again does nothing at all.
    r.t.SetZorva(37.5f, false);
    EXPECT_EQ(r.t.loop.zorva_amount, 38);
    EXPECT_EQ(r.t.loop.zorva_algo, 2);
    EXPECT_DOUBLE_EQ(r.t.ParamValue(Tambrix::kZorva), 38.0);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, Tambrix::kZorva);
    EXPECT_NEAR(told[0].second, 0.38, 1e-9);
    r.t.SetZorva(37.6f, false);
    EXPECT_EQ(told.size(), 1u);
    EXPECT_EQ(r.t.undoList.size(), undo);

    // The release: back to the start without an entry, then the final one,
    // whose single entry holds the amount from before the gesture.
    r.t.SetZorva(10.0f, false);
    r.t.SetZorva(38.0f, true);
    ASSERT_EQ(r.t.undoList.size(), undo + 1);
    EXPECT_EQ(r.t.undoList.back().zorva_amount, 10);
    // A final call of the same amount is still a command of its own.
    r.t.SetZorva(38.0f, true);
    EXPECT_EQ(r.t.undoList.size(), undo + 2);

    r.t.SetZorva(140.0f, true);
    EXPECT_EQ(r.t.loop.zorva_amount, 100);
    r.t.SetZorva(-3.0f, true);
    EXPECT_EQ(r.t.loop.zorva_amount, 0);
}

TEST(ControllerMaster, ZorvaSwitchStartsAtAQuarterAndSaysSo) {
    CtlRig r;
    r.t.loop.zorva_on = false;
    r.t.loop.zorva_amount = 0;
    const size_t undo = r.t.undoList.size();
    r.t.SetZorvaOn(true);
    EXPECT_TRUE(r.t.loop.zorva_on);
    EXPECT_EQ(r.t.loop.zorva_amount, 25);
    EXPECT_DOUBLE_EQ(r.t.ParamValue(Tambrix::kZorva), 25.0);
    EXPECT_EQ(r.t.status, "ZORVA on (Master Processing).");
    EXPECT_EQ(r.t.undoList.size(), undo + 1);

    r.t.status.clear();
    r.t.SetZorvaOn(true);  // already on
    EXPECT_EQ(r.t.status, "");
    EXPECT_EQ(r.t.undoList.size(), undo + 1);

    r.t.SetZorvaOn(false);
    EXPECT_EQ(r.t.loop.zorva_amount, 25);  // the amount stays
    EXPECT_EQ(r.t.status, "ZORVA off: the mix is dry. The Amount stays for when you turn it on.");

    CtlRig none(false);
    none.t.SetZorvaOn(true);
    none.t.SetZorva(50.0f, true);
    EXPECT_FALSE(none.t.hasLoop);
    EXPECT_TRUE(none.t.undoList.empty());
    EXPECT_EQ(none.t.status, "");
}

TEST(ControllerMaster, OutputSwitchReachesTheHostAndThePlayer) {
    CtlRig r;
    std::vector<std::pair<int, double>> told;
    r.t.SetHostParamNotify([&](int index, double normalised) { told.emplace_back(index, normalised); });
    r.t.SetOutputOn(false);
    EXPECT_LT(r.t.ParamValue(Tambrix::kOutput), 0.5);
    EXPECT_LT(r.t.player.output.load(), 0.5);
    r.t.SetOutputOn(true);
    EXPECT_EQ(told, (std::vector<std::pair<int, double>>{{Tambrix::kOutput, 0.0}, {Tambrix::kOutput, 1.0}}));
    EXPECT_GE(r.t.player.output.load(), 0.5);
}

// An interface that counts its ticks and says when it is freed.
struct CountingUI : EditorUI {
    int* ticks;
    bool* freed;
    CountingUI(int* t, bool* f) : ticks(t), freed(f) {}
    ~CountingUI() override { *freed = true; }
    void OnIdle() override { ++*ticks; }
};

TEST(ControllerMaster, TheInterfaceIsTickedWhileOpenAndFreedOnClose) {
    for (const bool standalone : {true, false}) {
        SCOPED_TRACE(standalone);
        iplug::InstanceInfo info;
        info.api = standalone ? iplug::kAPIAPP : iplug::kAPIVST3;
        ControllerSetup setup;
        setup.start = false;
        Tambrix t(info, setup);
        int ticks = 0;
        bool firstFreed = false, secondFreed = false;
        t.TakeUI(std::make_unique<CountingUI>(&ticks, &firstFreed));
        t.TakeUI(std::make_unique<CountingUI>(&ticks, &secondFreed));  // a new window's interface
        EXPECT_TRUE(firstFreed);
        ASSERT_NE(t.ui, nullptr);
        EXPECT_EQ(t.ui, t.uiOwner.get());

        t.Housekeeping();  // the standalone program ticks it from housekeeping
        EXPECT_EQ(ticks, standalone ? 1 : 0);
        ticks = 0;
        t.OnIdle();  // a host's idle call: housekeeping, then the interface
        EXPECT_EQ(ticks, standalone ? 2 : 1);

        t.OnUIClose();
        EXPECT_TRUE(secondFreed);
        EXPECT_EQ(t.ui, nullptr);
        ticks = 0;
        t.OnIdle();
        EXPECT_EQ(ticks, 0);
    }
}

TEST(ControllerMaster, TheReportHeaderDescribesTheHostAsItIs) {
    CtlRig r;
    r.t.SetHost("Bitwig Studio", "5.1");
    ASSERT_TRUE(r.t.OnReset(44100.0, 256));
    r.t.player.playMode.store(PlayMode::GateByDawNotes);
    r.t.player.legacyGate().store(true);
    r.t.SetOutputOn(false);
    r.t.loop.note_map = 1;
    r.t.SetDiagOn(true);
    EXPECT_EQ(r.t.DiagMark(), 1);

    tbxtest::TempDir dir;
    std::string message;
    ASSERT_TRUE(r.t.SaveDiagnostics((dir.path / "d.txt").string(), message));
    EXPECT_EQ(message, "Diagnostics saved (2 lines).");  // recording started, the mark
    std::ifstream in(dir.path / "d.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[1], "host: Bitwig Studio 5.1");
    EXPECT_EQ(lines[2], "format: APP");
    EXPECT_EQ(lines[3], "sample rate: 44100, max block: 256");
    EXPECT_EQ(lines[4],
              "play mode: Gate by DAW notes (older project: opens with the first note), output: off, host bypass: off");
    EXPECT_EQ(lines[5], "note map: compact");

    ASSERT_FALSE(r.t.SaveDiagnostics((dir.path / "missing" / "d.txt").string(), message));
    EXPECT_EQ(message, "Couldn't write the diagnostics file.");
}

TEST(ControllerMasterScript, TheWordsRunAndTheSameScriptPrintsTheSame) {
    tbxtest::TempDir dir;
    const tbxdemo::DemoSummary sum = tbxtest::smallDemoLibrary(dir.path);
    ASSERT_FALSE(sum.libraryDir.empty());
    const std::string report = (dir.path / "report.txt").string();
    const std::filesystem::path scriptPath = dir.path / "script.txt";
    std::ofstream(scriptPath) << "zorva off\nzorva 0 final\nzorva on\nzorva 62.5\nzorva 70 final\noutput off\n"
                                 "diag mark\ndiag on\ndiag save \"" << report << "\"\nundo\n";
    // Each run has preferences of its own: recording switched on resumes in
    // the next run on the same preferences.
    const auto args = [&](const char* config) {
        return "ctl --library " + tbxtest::quoted(sum.libraryDir) + " --user " + tbxtest::quoted(sum.userDir) +
               " --config " + tbxtest::quoted((dir.path / config).string()) + " --seed 3 --script " +
               tbxtest::quoted(scriptPath.string());
    };
    const tbxtest::Shell first = tbxtest::tbxtool(args("first"));
    ASSERT_EQ(first.status, 0) << first.out;
    EXPECT_EQ(tbxtest::tbxtool(args("second")).out, first.out);
    // The third run resumes the recording the first one switched on: noted
    // once, and the commands before "diag on" are recorded now.
    const tbxtest::Shell resumed = tbxtest::tbxtool(args("first"));
    const std::string started = "  | note   recording started\n";
    const size_t at = resumed.out.find(started);
    ASSERT_NE(at, std::string::npos) << resumed.out;
    EXPECT_EQ(resumed.out.find(started, at + 1), std::string::npos) << resumed.out;
    EXPECT_NE(resumed.out.find("  | param  #2 = 25.0000\n"), std::string::npos) << resumed.out;
    for (const char* said : {"  ZORVA on, amount 25, parameter 25\n", "  ZORVA on, amount 63, parameter 63\n",
                             "status \"ZORVA on (Master Processing).\"", "  Output off\n", "  mark 1\n",
                             "  | note   ---------- mark 1 ----------\n", "  | note   recording started\n",
                             "status \"Diagnostics saved (2 lines).\""})
        EXPECT_NE(first.out.find(said), std::string::npos) << said << "\n" << first.out;
}

}  // namespace
