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
    explicit CtlRig(bool build = true) {
        t.SetCatalog(fullCatalog(rules3()));
        t.seedSource = [n = uint64_t{0x1234}]() mutable {
            return n = n * 6364136223846793005ull + 1442695040888963407ull;
        };
        if (build) t.Build("tech_house", 0);
    }
    std::string json() const { return t.loop.toJson(0); }
};

// The host reports `bpm` (0: no tempo) to the audio thread: one empty block.
inline void hostReports(tbx::Tambrix& t, double bpm, bool standalone = false) {
    tbx::HeadlessHost host(t, 48000.0);
    host.standalone = standalone;
    host.setTempo(bpm);
    host.block(0);
}

}  // namespace tbxtest
