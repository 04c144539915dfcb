/*
 * Implements the plug-in base: it owns the parameter array, routes changes between host, editor
 * and plug-in, and saves or restores values. The constructor checks the configuration before
 * allocating, and the array then keeps its size. Changes from the editor or the host are stored
 * before OnParamChange runs, so an override reads the new value.
 */
#include "plug/plug_app.h"

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace iplug {

IPlugAPP::IPlugAPP(const InstanceInfo& info, const Config& config)
    : config_(config), api_(info.api), hostName_(info.hostName), hostVersion_(info.hostVersion) {
    if (config.nParams < 0 || config.nParams > kMaxParams)
        throw std::invalid_argument("plug-in config: parameter count out of range");
    if (!ParseChannelIO(config.channelIOStr, inChans_, outChans_))
        throw std::invalid_argument("plug-in config: channel layout is not \"inputs-outputs\"");
    nParams_ = config.nParams;
    // The array is never reallocated, so pointers from GetParam stay good for the plug-in's
    // lifetime.
    params_ = std::make_unique<IParam[]>(static_cast<size_t>(nParams_));
}

IPlugAPP::~IPlugAPP() = default;

void IPlugAPP::OnParamChange(int paramIdx, EParamSource /*source*/, int /*sampleOffset*/) {
    // An override of the three-argument form replaces this forwarding, so the short form is then
    // called only if the override does so.
    OnParamChange(paramIdx);
}

void IPlugAPP::OnParamChange(int /*paramIdx*/) {}

bool IPlugAPP::SerializeState(IByteChunk& chunk) const { return SerializeParams(chunk); }

int IPlugAPP::UnserializeState(const IByteChunk& chunk, int startPos) { return UnserializeParams(chunk, startPos); }

bool IPlugAPP::GetMidiNoteText(int /*noteNumber*/, char* noteName) const {
    if (noteName) noteName[0] = '\0';
    return false;
}

void IPlugAPP::ProcessBlock(sample** /*inputs*/, sample** outputs, int nFrames) {
    if (!outputs || nFrames <= 0) return;
    for (int c = 0; c < outChans_; ++c)
        if (outputs[c]) std::memset(outputs[c], 0, sizeof(sample) * static_cast<size_t>(nFrames));
}

IParam* IPlugAPP::GetParam(int paramIdx) noexcept {
    return (paramIdx >= 0 && paramIdx < nParams_) ? &params_[static_cast<size_t>(paramIdx)] : nullptr;
}

const IParam* IPlugAPP::GetParam(int paramIdx) const noexcept {
    return (paramIdx >= 0 && paramIdx < nParams_) ? &params_[static_cast<size_t>(paramIdx)] : nullptr;
}

void IPlugAPP::SetParameterValue(int paramIdx, double normalizedValue) {
    IParam* p = GetParam(paramIdx);
    if (!p || !p->SetNormalized(normalizedValue)) return;
    // Reports the stored position, not the requested one: on 0..1 in steps of 0.4, a request for 1
    // is reported as 0.8.
    if (hostNotify_) hostNotify_(paramIdx, p->GetNormalized());
    OnParamChange(paramIdx, kUI, -1);
}

void IPlugAPP::SetParameterValueFromHost(int paramIdx, double normalizedValue, int sampleOffset) {
    IParam* p = GetParam(paramIdx);
    if (!p || !p->SetNormalized(normalizedValue)) return;
    OnParamChange(paramIdx, kHost, sampleOffset);
}

void IPlugAPP::SendParameterValueFromAPI(int paramIdx, double value, bool normalized) {
    if (!GetParam(paramIdx)) return;
    if (editorNotify_) editorNotify_(paramIdx, value, normalized);
}

bool IPlugAPP::SerializeParams(IByteChunk& chunk) const {
    // No count or index is written, so the reader must have the same parameters in the same order.
    for (int i = 0; i < nParams_; ++i)
        if (chunk.Put(params_[static_cast<size_t>(i)].Value()) < 0) return false;
    return true;
}

int IPlugAPP::UnserializeParams(const IByteChunk& chunk, int startPos) {
    // A start equal to the size is allowed; with no parameters the read then succeeds and returns
    // startPos.
    if (startPos < 0 || startPos > chunk.Size()) return -1;
    std::vector<double> values(static_cast<size_t>(nParams_));
    int pos = startPos;
    for (double& v : values) {
        pos = chunk.Get(v, pos);
        if (pos < 0) return -1;
    }
    // Applied only after the full read succeeded. Set clamps to the present range, and a NaN
    // leaves that parameter's old value. OnParamChange is not called here.
    for (int i = 0; i < nParams_; ++i) params_[static_cast<size_t>(i)].Set(values[static_cast<size_t>(i)]);
    return pos;
}

bool IPlugAPP::SetSampleRateAndBlockSize(double sampleRate, int blockSize) {
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || blockSize < 1 || blockSize > kMaxBlockSize) return false;
    // Both values are stored before OnReset, so an override that asks for them gets the new ones.
    sampleRate_.store(sampleRate, std::memory_order_release);
    blockSize_.store(blockSize, std::memory_order_release);
    OnReset();
    return true;
}

void IPlugAPP::SetHost(std::string name, std::string version) {
    hostName_ = std::move(name);
    hostVersion_ = std::move(version);
}

}  // namespace iplug
