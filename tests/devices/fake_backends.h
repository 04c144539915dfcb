#pragma once
// Audio and MIDI systems with the devices a test wants, and a plug-in that
// records what its host did to it.

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "devices/backend.h"
#include "devices/stream_feeder.h"
#include "plug/plug_app.h"

namespace tbxtest {

inline tbxdev::AudioDeviceInfo device(const std::string& name, int outputs, int inputs, std::vector<int> rates,
                                      bool isDefault = false, int preferred = 0) {
    tbxdev::AudioDeviceInfo d;
    d.name = name;
    d.outputs = outputs;
    d.inputs = inputs;
    d.rates = std::move(rates);
    d.preferredRate = preferred;
    d.defaultOutput = isDefault && outputs > 0;
    d.defaultInput = isDefault && inputs > 0;
    return d;
}

// A machine: ALSA with a card and a USB interface, PulseAudio, and JACK
// when `jack` (a server at 48 kHz).
inline std::map<std::string, std::vector<tbxdev::AudioDeviceInfo>> machine(bool jack) {
    std::map<std::string, std::vector<tbxdev::AudioDeviceInfo>> m;
    m["ALSA"] = {device("HDA Intel PCH: ALC3246 Analog (hw:0,0)", 2, 2, {44100, 48000, 96000}, true),
                 device("USB Audio: Interface (hw:1,0)", 4, 0, {48000, 96000}, false, 48000)};
    m["PulseAudio"] = {device("PulseAudio", 2, 2, {32000, 44100, 48000}, true, 44100)};
    if (jack) m["JACK"] = {device("system", 2, 2, {48000}, true, 48000)};
    return m;
}

// Runs the stream's callback every millisecond while a stream is open, as
// a device would, with buffers of the size the stream was opened with.
class FakeAudio final : public tbxdev::AudioBackend {
public:
    std::vector<std::string> compiled{"JACK", "ALSA", "PulseAudio"};
    std::map<std::string, std::vector<tbxdev::AudioDeviceInfo>> devs;
    std::set<std::string> refused;  // device names whose open fails
    std::vector<tbxdev::StreamSpec> opens;  // every successful open
    std::atomic<int> queries{0};
    std::atomic<int> closes{0};

    explicit FakeAudio(std::map<std::string, std::vector<tbxdev::AudioDeviceInfo>> d = machine(false))
        : devs(std::move(d)) {}
    ~FakeAudio() override { close(); }

    std::vector<std::string> drivers() override { return compiled; }
    std::vector<tbxdev::AudioDeviceInfo> devices(const std::string& driver) override {
        ++queries;
        const auto it = devs.find(driver);
        return it == devs.end() ? std::vector<tbxdev::AudioDeviceInfo>{} : it->second;
    }
    std::string open(tbxdev::StreamSpec& spec, tbxdev::StreamSink& sink) override {
        close();
        const std::vector<tbxdev::AudioDeviceInfo> list = devices(spec.driver);
        if (spec.device < 0 || spec.device >= static_cast<int>(list.size())) return "no such device";
        if (refused.count(list[static_cast<size_t>(spec.device)].name)) return "device busy";
        if (spec.driver == "JACK") spec.bufferFrames = 256;
        opens.push_back(spec);
        running_ = true;
        thread_ = std::thread([this, &sink, spec] {
            std::vector<std::vector<float>> buffers(static_cast<size_t>(spec.channels),
                                                    std::vector<float>(static_cast<size_t>(spec.bufferFrames)));
            std::vector<float*> channels;
            for (auto& b : buffers) channels.push_back(b.data());
            while (running_) {
                sink.render(channels.data(), spec.channels, spec.bufferFrames, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        return "";
    }
    void close() noexcept override {
        if (!thread_.joinable()) return;
        running_ = false;
        thread_.join();
        ++closes;
    }
    bool isOpen() const { return thread_.joinable(); }

private:
    std::atomic<bool> running_{false};
    std::thread thread_;
};

class FakeMidi final : public tbxdev::MidiBackend {
public:
    std::vector<std::string> ins{"Midi Through:Midi Through Port-0 14:0", "Keys:Keys MIDI 1 20:0"};
    std::vector<std::string> outs{"Midi Through:Midi Through Port-0 14:0", "Synth:Synth MIDI 1 24:0"};
    std::string refuseWhy;  // non-empty: every open fails so
    struct Open {
        std::string driver, port;
        bool isVirtual;
        bool operator==(const Open&) const = default;
    };
    std::vector<Open> inputOpens, outputOpens;
    std::mutex sentLock;
    std::vector<std::vector<uint8_t>> sent;
    InputFn fn = nullptr;
    void* context = nullptr;

    std::vector<std::string> inputPorts(const std::string&) override { return ins; }
    std::vector<std::string> outputPorts(const std::string&) override { return outs; }
    std::string openInput(const std::string& driver, const std::string& port, bool isVirtual, InputFn f,
                          void* c) override {
        if (!refuseWhy.empty()) return refuseWhy;
        inputOpens.push_back({driver, port, isVirtual});
        fn = f;
        context = c;
        return "";
    }
    std::string openOutput(const std::string& driver, const std::string& port, bool isVirtual) override {
        if (!refuseWhy.empty()) return refuseWhy;
        outputOpens.push_back({driver, port, isVirtual});
        return "";
    }
    void send(const uint8_t* bytes, std::size_t size) noexcept override {
        std::lock_guard<std::mutex> hold(sentLock);
        sent.emplace_back(bytes, bytes + size);
    }
    void close() noexcept override { fn = nullptr; }
    // A message arriving on the MIDI system's thread.
    void receive(std::vector<uint8_t> bytes) {
        if (fn) fn(context, bytes.data(), bytes.size());
    }
};

// A plug-in that writes each frame's stream position into its left output
// (and half of it into its right), records the size and position of
// every block and, for every MIDI message, the block it came before; it
// sends a note-on at frame 3 of every block while `echo` is set.
class RecordingPlug final : public iplug::IPlugAPP {
public:
    struct Midi {
        int block;   // the index of the block it came before
        iplug::IMidiMsg msg;
    };
    std::vector<int> blockSizes;
    std::vector<double> blockPositions;
    std::vector<bool> transportRunning;
    std::vector<Midi> midi;
    std::atomic<int> blocks{0};
    bool echo = false;

    RecordingPlug() : IPlugAPP(iplug::InstanceInfo{}, config()) {}
    static iplug::Config config() {
        iplug::Config c;
        c.channelIOStr = "0-2";
        c.pluginName = "TAMBRIX";
        return c;
    }
    void ProcessMidiMsg(const iplug::IMidiMsg& msg) override { midi.push_back({blocks.load(), msg}); }
    void ProcessBlock(iplug::sample**, iplug::sample** outputs, int frames) override {
        const double at = GetTimeInfo().mSamplePos;
        blockSizes.push_back(frames);
        blockPositions.push_back(at);
        transportRunning.push_back(GetTimeInfo().mTransportIsRunning);
        for (int i = 0; i < frames; ++i) {
            outputs[0][i] = static_cast<float>(at + i);
            outputs[1][i] = 0.5f * static_cast<float>(at + i);
        }
        if (echo) SendMidiMsg(iplug::IMidiMsg::NoteOn(60, 100, 3));
        ++blocks;
    }
};

}  // namespace tbxtest
