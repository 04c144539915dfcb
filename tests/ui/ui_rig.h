#pragma once
// The program's interface on the in-process test driver: a controller with
// silent sounds and (by default) a first tech-house loop, the root built as
// the program builds it (fonts, key handler, idle tick), and the regions
// the test driver finds by tooltip.

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "../plugin/ctl_rig.h"
#include "gfx/test_driver.h"
#include "plugin/headless_host.h"
#include "ui/root.h"
#include "ui/ui.h"

namespace tbxtest {

struct UiRig {
    CtlRig rig;
    iplug::igraphics::TestDriver driver;
    tbxui::Root* root = nullptr;

    // `api`: the plug-in format (the standalone application by default);
    // `zoom`: the window's draw scale.
    explicit UiRig(bool build = true, iplug::EAPI api = iplug::kAPIAPP, float zoom = 1.f)
        : rig(build, api), driver(options(zoom)) {
        // A returning user: the guided tour would start over the screen of
        // every test. The tour's tests clear it.
        rig.t.tipsSeen = true;
        tbx::TambrixUI::Build(rig.t, &driver.Graphics());
        root = static_cast<tbx::TambrixUI*>(rig.t.ui)->root;
        driver.SetIdle([this] { root->Tick(); });
        driver.SetRegionSource([this] {
            std::vector<iplug::igraphics::TestDriver::Region> out;
            for (const tbxui::Hit& h : root->hits) out.push_back({h.rect, h.tooltip});
            return out;
        });
        driver.Render();
    }
    tbx::Tambrix& t() { return rig.t; }

    // The host's transport runs from `beats` (also after a stop): one short
    // block puts the player's playhead there, and the next frame draws it.
    // A loop that sounds nowhere has no playhead: its parts need sounds
    // that are heard, which the rig's are not.
    void playAt(double beats) {
        if (!host) {
            t().OnReset(48000.0, 512);
            t().PublishSnapshot();
            host = std::make_unique<tbx::HeadlessHost>(t(), 48000.0);
            host->setTempo(120.0);
        }
        host->locate(beats);
        host->start();
        host->block(16);
    }
    std::unique_ptr<tbx::HeadlessHost> host;  // made by the first playAt

    // A frame drawn once the part panel's waveform is made: its sound is
    // fetched on a worker, and the frames before show the box still empty.
    iplug::igraphics::Image RenderSettled() {
        driver.Render();  // asks for the sound the frame shows now
        for (int i = 0; i < 5000 && root->waveformPending(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            driver.Render();
        }
        return driver.Render();
    }

    static iplug::igraphics::TestDriver::Options options(float zoom) {
        iplug::igraphics::TestDriver::Options o;
        o.drawScale = zoom;
        return o;
    }
};

}  // namespace tbxtest
