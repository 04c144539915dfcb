// The master effect's commands, the "Output" switch, the editor's interface
// holder and the host diagnostics commands of the controller.

#include <algorithm>
#include <cmath>
#include <utility>

#include "plugin/controller.h"

namespace tbx {

namespace {

// Halves away from zero, as every whole number taken from a control is.
int wholePercent(float amount) { return static_cast<int>(std::lround(std::clamp(amount, 0.0f, 100.0f))); }

constexpr int kZorvaAlgorithm = 2;  // the algorithm every amount set here uses
constexpr int kZorvaStartAmount = 25;

}  // namespace

// ---------------------------------------------------------------------------
// The editor's interface

void Tambrix::OnIdle() {
    Housekeeping();
    if (ui != nullptr) ui->OnIdle();
}

void Tambrix::TakeUI(std::unique_ptr<EditorUI> next) {
    // The new one first: a previous interface may still be what `ui` names.
    std::unique_ptr<EditorUI> previous = std::exchange(uiOwner, std::move(next));
    ui = uiOwner.get();
}

void Tambrix::OnUIClose() {
    ui = nullptr;
    uiOwner.reset();
}

// ---------------------------------------------------------------------------
// ZORVA and "Output"

void Tambrix::SetZorva(float amount, bool final) {
    if (!std::isfinite(amount) || !hasLoop) return;
    const int a = wholePercent(amount);
    if (!final && a == loop.zorva_amount) return;
    if (final) Push();
    loop.zorva_amount = a;
    loop.zorva_algo = kZorvaAlgorithm;
    SetParameterValue(kZorva, a / 100.0);
    if (final) {
        ApplyKey();
        PublishSnapshot();
    }
}

void Tambrix::SetZorvaOn(bool on) {
    if (!hasLoop || loop.zorva_on == on) return;
    Push();
    loop.zorva_on = on;
    if (on && loop.zorva_amount <= 0) {
        loop.zorva_amount = kZorvaStartAmount;
        SetParameterValue(kZorva, kZorvaStartAmount / 100.0);
    }
    loop.zorva_algo = kZorvaAlgorithm;
    ApplyKey();
    PublishSnapshot();
    status = on ? "ZORVA on (Master Processing)." : "ZORVA off: the mix is dry. The Amount stays for when you turn it on.";
}

void Tambrix::SetOutputOn(bool on) { SetParameterValue(kOutput, on ? 1.0 : 0.0); }

// ---------------------------------------------------------------------------
// Host diagnostics

void Tambrix::SetDiagOn(bool on) {
    diagnostics.setOn(on, [this] { SavePrefs(); });
}

int Tambrix::DiagMark() { return diagnostics.mark(); }

DiagHostInfo Tambrix::DiagInfo() const {
    DiagHostInfo info;
    std::string name;
    GetHostStr(name);
    info.hostName = name;
    GetHostVersionStr(info.hostVersion);
    info.format = static_cast<int>(GetAPI());
    // The rate and block size of the last reset, whoever made it.
    info.sampleRate = sampleRate;
    info.maxBlock = maxBlock;
    info.playMode = static_cast<int>(player.playMode.load());
    info.legacyGate = player.legacyGate().load();
    info.legacyGateOpen = player.legacyGateOpen().load();
    info.outputOn = ParamValue(kOutput) >= 0.5;
    info.hostBypass = player.hostBypass();
    info.compactNoteMap = hasLoop && loop.note_map == 1;
    return info;
}

bool Tambrix::SaveDiagnostics(const std::string& path, std::string& message) {
    return diagnostics.save(path, DiagInfo(), message);
}

}  // namespace tbx
