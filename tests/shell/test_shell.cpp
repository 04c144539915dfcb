// The standalone program without a window system: its editor, the menu's
// screenshot and About commands, and the program itself on a machine with
// no display.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../common/env_var.h"
#include "../common/files.h"
#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "../common/window_picture.h"
#include "desktop/uri_list.h"
#include "gfx/scripted_platform.h"
#include "plugin/app_shell.h"
#include "plugin/shell/shell.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace {

namespace fs = std::filesystem;
using namespace iplug::igraphics;
using Kind = ScriptedPlatform::Call::Kind;

// The program with no display named, its standard error kept in `err`;
// `before`: the environment it is given, or a command it runs under.
tbxtest::Shell tambrixWithoutDisplay(const std::string& args, const fs::path& err, const std::string& before = "") {
    return tbxtest::shell("env -u DISPLAY -u WAYLAND_DISPLAY " + before + tbxtest::quoted(TAMBRIX_PATH) + " " + args +
                          " 2>" + tbxtest::quoted(err.string()));
}

TEST(ShellEditor, OpensAsTheControllerConfiguresItAndClosesInOrder) {
    tbx::Tambrix plug;
    ScriptedPlatform platform;
    std::unique_ptr<IGraphics> g = tbx::shell::openEditor(plug, platform);
    EXPECT_EQ(g->Width(), 1280);
    EXPECT_EQ(g->Height(), 760);
    EXPECT_EQ(g->FPS(), 60);
    EXPECT_EQ(g->GetDrawScale(), 1.f);
    EXPECT_EQ(g->NControls(), 1);  // the interface's root
    ASSERT_NE(plug.ui, nullptr);    // the controller ticks it
    plug.OnIdle();
    tbx::shell::closeEditor(plug, g);
    EXPECT_EQ(plug.ui, nullptr);
    EXPECT_EQ(plug.uiOwner, nullptr);
    EXPECT_EQ(g, nullptr);
}

// TBX_TEST_HOST_MENUS (not empty) gives the program's interface the
// play-mode button of a plug-in: a click opens the play-mode menu, a right
// click the diagnostics menu. Unset or empty, the program has none.
TEST(ShellEditor, TheHostMenusOptionShowsThePlayModeButton) {
    constexpr IRECT kPlayMode(336.f, 84.f, 468.f, 118.f);
    const std::optional<std::string> values[] = {std::nullopt, "", "1"};
    for (const std::optional<std::string>& value : values) {
        SCOPED_TRACE(value ? "\"" + *value + "\"" : "unset");
        const tbxtest::EnvVar option(tbx::shell::kTestHostMenusVariable, value);
        const bool shown = value && !value->empty();
        tbx::Tambrix plug;
        ASSERT_TRUE(plug.IsStandalone());
        ScriptedPlatform platform;
        std::unique_ptr<IGraphics> g = tbx::shell::openEditor(plug, platform);
        g->Draw();
        const tbxui::Root& root = *static_cast<tbx::TambrixUI*>(plug.ui)->root;
        const auto at = std::find_if(root.hits.begin(), root.hits.end(),
                                     [&](const tbxui::Hit& h) { return h.rect == kPlayMode; });
        ASSERT_EQ(at != root.hits.end(), shown);
        if (shown) {
            platform.DismissMenu().DismissMenu();
            g->OnMouseDown(kPlayMode.MW(), kPlayMode.MH(), IMouseMod(true));
            g->OnMouseUp(kPlayMode.MW(), kPlayMode.MH(), IMouseMod(true));
            g->OnMouseDown(kPlayMode.MW(), kPlayMode.MH(), IMouseMod(false, true));
            g->OnMouseUp(kPlayMode.MW(), kPlayMode.MH(), IMouseMod(false, true));
            platform.Deliver();
            const auto menus = platform.CallsOf(Kind::Menu);
            ASSERT_EQ(menus.size(), 2u);
            EXPECT_EQ(menus[0].text.rfind("[x] Play the loop with the DAW\n", 0), 0u) << menus[0].text;
            EXPECT_EQ(menus[1].text.rfind("Record host events (for support)\n", 0), 0u) << menus[1].text;
        }
        tbx::shell::closeEditor(plug, g);
    }
}

// The program itself reads the option: its window (drawn offscreen here)
// shows the interface with the button.
TEST(ProgramWithoutDisplay, TheHostMenusOptionReachesTheWindow) {
    tbxtest::TempDir dir;
    const fs::path png = dir.path / "host menus.png";
    const tbxtest::Shell r = tambrixWithoutDisplay(
        "--screenshot " + tbxtest::quoted(png.string()), dir.path / "err",
        tbxtest::homeWithTourTaken(dir.path / "home") + " " + std::string(tbx::shell::kTestHostMenusVariable) + "=1 ");
    EXPECT_EQ(r.status, 0) << tbxtest::fileText(dir.path / "err");
    const Image withButton = tbxtest::loadedWindowPicture(
        1, dir.path / "home", [](tbxui::Root& root) { root.hostMenusInStandalone = true; });
    EXPECT_TRUE(tbxtest::pngShows(png, withButton));
    EXPECT_FALSE(tbxtest::pngShows(png, tbxtest::loadedWindowPicture(1, dir.path / "home")))
        << "the window without the option differs";
}

struct SavedScreenshot : testing::Test {
    tbxtest::TempDir tmp;
    tbxtest::EnvVar tmpdir{"TMPDIR", tmp.str()};
    tbx::Tambrix plug;
    ScriptedPlatform platform;
    std::unique_ptr<IGraphics> g = tbx::shell::openEditor(plug, platform);
    std::tm when = [] {
        std::tm t{};
        ::strptime("2026-12-15 04:30:05", "%Y-%m-%d %H:%M:%S", &t);
        return t;
    }();
    fs::path path = tmp.path / "TAMBRIX_screenshot_20261215_043005.png";
    ~SavedScreenshot() override { tbx::shell::closeEditor(plug, g); }
};

// The picture is the window's; Yes hands it to the desktop as a file URI,
// No leaves it.
TEST_F(SavedScreenshot, AsksWhetherToOpenThePicture) {
    for (const EMsgBoxResult answer : {EMsgBoxResult::YES, EMsgBoxResult::NO}) {
        SCOPED_TRACE(answer == EMsgBoxResult::YES ? "yes" : "no");
        platform.ClearCalls();
        platform.AnswerMessageBox(answer);
        tbx::shell::saveScreenshotCommand(*g, when);
        EXPECT_EQ(tbxtest::filesIn(tmp.path), std::vector<fs::path>{path});
        EXPECT_TRUE(tbxtest::pngShows(path, tbxtest::windowPicture(1)));
        platform.Deliver();
        const auto boxes = platform.CallsOf(Kind::MessageBox);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, std::string("Screenshot Saved: ") + tbx::screenshotSavedText(path));
        const auto opened = platform.CallsOf(Kind::OpenURL);
        if (answer == EMsgBoxResult::YES) {
            ASSERT_EQ(opened.size(), 1u);
            EXPECT_EQ(opened[0].text, iplug::desktop::FileUri(path.string()));
        } else {
            EXPECT_TRUE(opened.empty());
        }
    }
}

TEST_F(SavedScreenshot, AFailedWriteSaysSo) {
    fs::create_directory(path);  // the name is taken by a folder
    platform.AnswerMessageBox(EMsgBoxResult::OK);
    tbx::shell::saveScreenshotCommand(*g, when);
    platform.Deliver();
    const auto boxes = platform.CallsOf(Kind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Error: Failed to save screenshot");
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(tbxtest::tree(tmp.path), std::vector<std::string>{path.filename().string()});
}

TEST(ShellAbout, ShowsTheOwnerLineAndTheBuildDate) {
    tbx::Tambrix plug;
    ScriptedPlatform platform;
    std::unique_ptr<IGraphics> g = tbx::shell::openEditor(plug, platform);
    platform.AnswerMessageBox(EMsgBoxResult::OK);
    tbx::shell::aboutCommand(*g);
    platform.Deliver();
    ASSERT_EQ(platform.CallsOf(Kind::MessageBox).size(), 1u);
    EXPECT_EQ(platform.CallsOf(Kind::MessageBox)[0].text, "TAMBRIX: " + tbx::aboutText());
    tbx::shell::closeEditor(plug, g);
}

TEST(ProgramWithoutDisplay, RefusesToStartWithOneLine) {
    tbxtest::TempDir dir;
    const tbxtest::Shell r = tambrixWithoutDisplay("--no-io", dir.path / "err");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string err = tbxtest::fileText(dir.path / "err");
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

// Without a display the screenshot is drawn offscreen: the same picture as
// the window's, and the program quits.
TEST(ProgramWithoutDisplay, WritesTheScreenshotOffscreen) {
    tbxtest::TempDir dir;
    const fs::path png = dir.path / "first window.png";
    const tbxtest::Shell r =
        tambrixWithoutDisplay("--screenshot " + tbxtest::quoted(png.string()), dir.path / "err", tbxtest::homeWithTourTaken(dir.path / "home") + " ");
    EXPECT_EQ(r.status, 0) << tbxtest::fileText(dir.path / "err");
    EXPECT_EQ(tbxtest::fileText(dir.path / "err"), "");  // nothing is said either way
    EXPECT_TRUE(tbxtest::pngShows(png, tbxtest::loadedWindowPicture(1, dir.path / "home")));
}

// A folder that is missing or cannot be written: exit 1, nothing written,
// nothing said. Root writes anywhere, so as root the program runs as the
// unprivileged user.
TEST(ProgramWithoutDisplay, AScreenshotItCannotWriteFailsCleanly) {
    tbxtest::TempDir dir;
    fs::permissions(dir.path, fs::perms::all);
    const fs::path locked = dir.path / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    struct Case {
        const char* name;
        fs::path png;
    };
    const Case cases[] = {
        {"missing folder", dir.path / "missing" / "shot.png"},
        {"read-only folder", locked / "shot.png"},
    };
    const std::string runAs = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tbxtest::Shell r =
            tambrixWithoutDisplay("--screenshot " + tbxtest::quoted(c.png.string()), dir.path / "err", runAs);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(tbxtest::fileText(dir.path / "err"), "");
        EXPECT_EQ(tbxtest::tree(dir.path), (std::vector<std::string>{"err", "locked"}));
    }
}

}  // namespace
