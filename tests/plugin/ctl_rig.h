#pragma once
// A controller for command tests: a catalog of silent sounds, repeatable
// seeds and a first tech-house loop, as the program has after its start.

#include <cstdint>
#include <string>

#include "../common/gen_fixture.h"
#include "plugin/controller.h"
#include "plugin/headless_host.h"

namespace tbxtest {

struct CtlRig {
    tbx::Tambrix t;
    // `api`: the plug-in format the controller runs in (the standalone
    // application by default).
    explicit CtlRig(bool build = true, iplug::EAPI api = iplug::kAPIAPP) : t(instance(api), idle()) {
        t.SetCatalog(fullCatalog(rules3()));
        t.seedSource = [n = uint64_t{0x1234}]() mutable {
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
        if (build) t.Build("tech_house", 0);
    }
    std::string json() const { return t.loop.toJson(0); }

private:
    static iplug::InstanceInfo instance(iplug::EAPI api) {
        iplug::InstanceInfo info;
        info.api = api;
        return info;
    }
    static tbx::ControllerSetup idle() {
        tbx::ControllerSetup s;
        s.start = false;
        return s;
    }
};

// The host reports `bpm` (0: no tempo) to the audio thread: one empty block.
inline void hostReports(tbx::Tambrix& t, double bpm, bool standalone = false) {
    tbx::HeadlessHost host(t, 48000.0);
    host.standalone = standalone;
    host.setTempo(bpm);
    host.block(0);
}

}  // namespace tbxtest
