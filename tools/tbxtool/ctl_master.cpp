// ctl script words for the master effect, the "Output" switch and the host
// diagnostics. A saved report is printed without its lines' times, which
// differ from run to run.

#include <algorithm>
#include <cstdio>
#include <string>

#include "cli.h"
#include "ctl.h"
#include "model/file_io.h"
#include "plugin/controller.h"

namespace tbxtool::ctl {

namespace {

// Each report line starts with its time as "%10.4f ".
constexpr size_t kTimeColumns = 11;

// zorva AMOUNT [final] | zorva on|off
std::string zorva(tbx::Tambrix& plug, const Words& a) {
    const char* usage = "zorva AMOUNT [final] | zorva on|off";
    double amount = 0.0;
    bool on = false;
    if (a.size() == 1 && (a[0] == "on" || a[0] == "off") && wordBool(a[0], on)) {
        plug.SetZorvaOn(on);
    } else if ((a.size() == 1 || (a.size() == 2 && a[1] == "final")) && wordFloat(a[0], amount)) {
        plug.SetZorva(static_cast<float>(amount), a.size() == 2);
    } else {
        return usage;
    }
    std::printf("  ZORVA %s, amount %d, parameter %.0f\n", plug.hasLoop && plug.loop.zorva_on ? "on" : "off",
                plug.hasLoop ? plug.loop.zorva_amount : 0, plug.ParamValue(tbx::Tambrix::kZorva));
    return {};
}

// output on|off
std::string output(tbx::Tambrix& plug, const Words& a) {
    bool on = false;
    if (a.size() != 1 || !wordBool(a[0], on)) return "output on|off";
    plug.SetOutputOn(on);
    std::printf("  Output %s\n", plug.ParamValue(tbx::Tambrix::kOutput) >= 0.5 ? "on" : "off");
    return {};
}

// diag on|off | diag mark | diag save FILE
std::string diag(tbx::Tambrix& plug, const Words& a) {
    const char* usage = "diag on|off | diag mark | diag save FILE";
    bool on = false;
    if (a.size() == 1 && a[0] == "mark") {
        std::printf("  mark %d\n", plug.DiagMark());
    } else if (a.size() == 1 && wordBool(a[0], on)) {
        plug.SetDiagOn(on);
        std::printf("  recording %s\n", plug.diagnostics.on() ? "on" : "off");
    } else if (a.size() == 2 && a[0] == "save") {
        std::string message;
        const bool saved = plug.SaveDiagnostics(a[1], message);
        plug.status = message;
        if (!saved) return {};
        std::string text;
        if (!tbx::readFile(a[1], text, kMaxTextFileBytes)) return {};
        // The header as it is, then each line without its time.
        bool header = true;
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            if (!header && line.size() > kTimeColumns) line.erase(0, kTimeColumns);
            std::printf("  | %s\n", shown(line).c_str());
            if (line.empty()) header = false;
            at = end + 1;
        }
    } else {
        return usage;
    }
    return {};
}

const bool registered = registerCtl({"zorva", "zorva AMOUNT [final] | on|off   the master effect", &zorva}) &&
                        registerCtl({"output", "output on|off   the \"Output\" switch", &output}) &&
                        registerCtl({"diag", "diag on|off | mark | save FILE   host diagnostics", &diag});

}  // namespace

}  // namespace tbxtool::ctl
