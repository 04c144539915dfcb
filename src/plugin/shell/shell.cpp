/*
 * Builds the controller and its editor, and does the work behind the menu commands, for a run in a
 * window and for a run offscreen alike. A controller comes first, then an editor built on it and
 * on a platform that both have to outlive the graphics. OnIdle has to be called repeatedly while
 * the library loads, and libraryLoaded tells the screenshot waits when to stop. Functions that
 * return a string use an empty one for success.
 */
#include "plugin/shell/shell.h"

#include <cstdlib>

#include "desktop/offscreen.h"
#include "desktop/uri_list.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "plugin/app_shell.h"
#include "rules/rules.h"
#include "ui/root.h"
#include "ui/test_page.h"
#include "ui/ui.h"

namespace tbx::shell {

using namespace iplug::igraphics;

std::unique_ptr<Tambrix> makeController() {
    iplug::InstanceInfo info;
    info.api = iplug::kAPIAPP;
    info.hostName = "standalone";
    auto plug = std::make_unique<Tambrix>(info);
    // An unset or empty variable leaves seedSource as the constructor made it. Text that is no
    // number counts as 0. The step runs before the value is returned, so N itself is never the
    // first seed: from 0 the first is 1442695040888963407. The product wraps modulo 2^64, which is
    // well defined for unsigned numbers.
    if (const char* seed = std::getenv(kTestSeedVariable); seed && *seed) {
        // The same step as the controller tests' seeds: any fixed sequence will do.
        plug->seedSource = [n = std::strtoull(seed, nullptr, 10)]() mutable {
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
    }
    return plug;
}

// Every check comes before pendingState is touched, so a refused file leaves the controller as it
// was.
std::string queueLoopFile(Tambrix& plug, const std::string& path) {
    constexpr std::size_t kMaxLoopFileBytes = 16u << 20;
    FileRead file = readFileCapped(path, kMaxLoopFileBytes);
    if (!file.ok()) return path + " " + file.status.message();
    Loop loop;
    std::string why;
    if (!Loop::fromJson(file.bytes, loop, &why)) return path + " holds no loop: " + why;
    // The adoption drops a loop of a style the rulebook lacks without a word.
    if (Rules::embedded().style(loop.genre) == nullptr) return path + " names the unknown style " + loop.genre;
    // The file's own text is handed over, not the parsed loop, which served only for the checks.
    plug.pendingState = std::move(file.bytes);
    return "";
}

std::unique_ptr<IGraphics> openEditor(Tambrix& plug, IPlatform& platform) {
    const iplug::Config& config = plug.GetConfig();
    auto graphics = std::make_unique<IGraphics>(platform, config.plugWidth, config.plugHeight, kEditorFps, kEditorScale);
    // The controller takes the interface. An animated window is a drawing
    // load for measurements: the test page, repainting every frame.
    if (const char* animate = std::getenv(kTestAnimateVariable); animate && *animate) {
        TambrixUI::Build(plug, graphics.get(), TambrixUI::Page::Test);
        // plug.ui is read only after Build, and the cast gives null if it holds some other kind of
        // interface.
        if (auto* ui = dynamic_cast<TambrixUI*>(plug.ui); ui != nullptr && ui->testPage != nullptr)
            ui->testPage->SetAnimated(true);
    } else {
        TambrixUI::Build(plug, graphics.get());
        const char* hostMenus = std::getenv(kTestHostMenusVariable);
        auto* ui = dynamic_cast<TambrixUI*>(plug.ui);
        if (hostMenus && *hostMenus && ui != nullptr && ui->root != nullptr) ui->root->hostMenusInStandalone = true;
    }
    return graphics;
}

// Takes the caller's pointer by reference so that it is null afterwards, which is what the menu
// commands in main test before they use the graphics.
void closeEditor(Tambrix& plug, std::unique_ptr<IGraphics>& graphics) {
    plug.OnUIClose();
    graphics.reset();
}

std::string writeScreenshot(IGraphics& graphics, const std::filesystem::path& path) {
    if (graphics.IsDirty()) graphics.Draw();
    return graphics.GetCanvas().WritePng(path);
}

void saveScreenshotCommand(IGraphics& graphics, const std::tm& when) {
    const std::filesystem::path path = manualScreenshotPath(tempFolder(), when);
    if (!writeScreenshot(graphics, path).empty()) {
        graphics.ShowMessageBox(kScreenshotFailedTitle, kScreenshotFailedText, EMsgBoxType::OK, nullptr);
        return;
    }
    // The callback holds its own copy of the path but only a reference to the graphics, which must
    // therefore still exist when the answer comes. An answer other than YES just leaves the file
    // in place.
    graphics.ShowMessageBox(kScreenshotSavedTitle, screenshotSavedText(path), EMsgBoxType::YESNO,
                            [&graphics, path](EMsgBoxResult answer) {
                                if (answer == EMsgBoxResult::YES)
                                    graphics.OpenURL(iplug::desktop::FileUri(path.string()));
                            });
}

void aboutCommand(IGraphics& graphics) {
    graphics.ShowMessageBox(kAboutTitle, aboutText(), EMsgBoxType::OK, nullptr);
}

bool displayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // One non-empty name is enough. It doesn't show that the display can be opened, which main
        // still tests with gtk_init_check.
        if (value && *value) return true;
    }
    return false;
}

bool libraryLoaded(const Tambrix& plug) { return !plug.loading.load() && !plug.loadReady.load(); }

int offscreenScreenshot(const std::string& path) {
    std::unique_ptr<Tambrix> plug = makeController();
    iplug::desktop::HeadlessPlatform platform;
    std::unique_ptr<IGraphics> graphics = openEditor(*plug, platform);
    const auto idle = [&plug] { plug->OnIdle(); };
    iplug::desktop::RunOffscreen(*graphics, platform, idle, kScreenshotDelayMs);
    // The run above counts as the first 500 ms, so at most 59 more follow and the wait ends at
    // 30000 ms. The picture is written then even if the library is still loading.
    for (int waited = kScreenshotDelayMs; !libraryLoaded(*plug) && waited < kScreenshotLongestWaitMs;
         waited += kScreenshotDelayMs)
        iplug::desktop::RunOffscreen(*graphics, platform, idle, kScreenshotDelayMs);
    const bool written = writeScreenshot(*graphics, path).empty();
    closeEditor(*plug, graphics);
    return written ? 0 : 1;
}

}  // namespace tbx::shell
