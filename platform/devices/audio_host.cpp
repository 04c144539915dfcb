#include "devices/audio_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "devices/rt_backends.h"
#include "devices/small_file.h"

namespace tbxdev {

namespace {

// How long stopping waits for the callback to fade out, beyond a few of the
// device's buffers: a stalled device must not hold the program's end.
constexpr double kFadeGraceSeconds = 0.25;
// How often the sender looks for MIDI out when there was none.
constexpr auto kSendPoll = std::chrono::milliseconds(1);

// The rate to open `dev` at: JACK's own, else the wanted one when the
// device takes it, else the device's preferred one, else the nearest.
int chooseRate(const AudioDeviceInfo& dev, const std::string& driver, int wanted) {
    if (driver == kDriverJack && dev.preferredRate > 0) return dev.preferredRate;
    if (dev.rates.empty() || std::find(dev.rates.begin(), dev.rates.end(), wanted) != dev.rates.end()) return wanted;
    if (std::find(dev.rates.begin(), dev.rates.end(), dev.preferredRate) != dev.rates.end()) return dev.preferredRate;
    return *std::min_element(dev.rates.begin(), dev.rates.end(),
                             [wanted](int a, int b) { return std::abs(a - wanted) < std::abs(b - wanted); });
}

struct Candidate {
    std::string driver;
    int index = -1;
    AudioDeviceInfo info;
};

// The devices to try in turn: the one the settings name, then the driver's
// default output.
std::vector<Candidate> candidates(AudioBackend& audio, const AudioSettings& a, bool& namedPresent) {
    std::vector<Candidate> out;
    const auto add = [&out](const std::string& driver, const std::vector<AudioDeviceInfo>& devs, int i) {
        if (i < 0) return;
        for (const Candidate& c : out)
            if (c.driver == driver && c.index == i) return;
        out.push_back({driver, i, devs[static_cast<size_t>(i)]});
    };
    const auto find = [](const std::vector<AudioDeviceInfo>& devs, auto&& pick) {
        for (size_t i = 0; i < devs.size(); ++i)
            if (devs[i].outputs > 0 && !devs[i].name.empty() && pick(devs[i])) return static_cast<int>(i);
        return -1;
    };
    const std::vector<AudioDeviceInfo> devs = a.driver.empty() ? std::vector<AudioDeviceInfo>{} : audio.devices(a.driver);
    const int named = find(devs, [&a](const AudioDeviceInfo& d) { return d.name == a.outdev; });
    namedPresent = named >= 0;
    add(a.driver, devs, named);
    add(a.driver, devs, find(devs, [](const AudioDeviceInfo& d) { return d.defaultOutput; }));
    // Then the other drivers' defaults in the order of preference: an ALSA
    // card that a sound server holds still plays through the server.
    for (const std::string& driver : audio.drivers()) {
        if (driver == a.driver) continue;
        const std::vector<AudioDeviceInfo> other = audio.devices(driver);
        add(driver, other, find(other, [](const AudioDeviceInfo& d) { return d.defaultOutput; }));
    }
    return out;
}

}  // namespace

AudioHost::AudioHost(iplug::IPlugAPP& plug, std::filesystem::path settingsFolder, HostOptions options)
    : AudioHost(plug, std::move(settingsFolder), options,
                options.noIO ? nullptr : std::make_unique<RtAudioBackend>(),
                options.noIO ? nullptr : std::make_unique<RtMidiBackend>()) {}

AudioHost::AudioHost(iplug::IPlugAPP& plug, std::filesystem::path settingsFolder, HostOptions options,
                     std::unique_ptr<AudioBackend> audio, std::unique_ptr<MidiBackend> midi)
    : plug_(plug), folder_(std::move(settingsFolder)), options_(std::move(options)), feeder_(plug) {
    if (!options_.noIO) {
        audio_ = std::move(audio);
        midi_ = std::move(midi);
    }
}

AudioHost::~AudioHost() { stop(); }

std::string AudioHost::virtualInputName() const { return "To " + plug_.GetConfig().pluginName; }

std::string AudioHost::virtualOutputName() const { return "From " + plug_.GetConfig().pluginName; }

void AudioHost::start() {
    stop();
    if (!audio_) {
        // No-I/O: the file only, without asking the machine for defaults.
        std::string text, why;
        settings_ = readSmallFile(settingsPath(folder_), kMaxSettingsBytes, text, why) ? parseSettings(text)
                                                                                        : DeviceSettings{};
        return;
    }
    settings_ = loadSettings(folder_, *audio_);
    openAudio();
    openMidi();
}

bool AudioHost::apply(const DeviceSettings& settings) {
    stop();
    settings_ = settings;
    if (audio_) fillDefaults(settings_, *audio_);
    if (const std::string why = saveSettings(folder_, settings_); !why.empty())
        std::fprintf(stderr, "Could not save %s: %s\n", settingsPath(folder_).c_str(), why.c_str());
    if (!audio_) return false;
    openAudio();
    openMidi();
    return status_.running;
}

void AudioHost::stop() {
    closeAudio();
    closeMidi();
}

void AudioHost::openAudio() {
    status_ = HostStatus{};
    AudioSettings& a = settings_.audio;
    bool namedPresent = false;
    std::string lastWhy = "no output device";
    for (const Candidate& c : candidates(*audio_, a, namedPresent)) {
        // The pair of channels, counted from 1, moved to the first two when
        // the device lacks them.
        int out1 = a.out1, out2 = a.out2;
        if (std::max(out1, out2) > c.info.outputs) {
            out1 = 1;
            out2 = std::min(2, c.info.outputs);
        }
        const int first = std::min(out1, out2) - 1;
        StreamSpec spec;
        spec.driver = c.driver;
        spec.device = c.index;
        spec.firstChannel = first;
        spec.channels = std::abs(out2 - out1) + 1;
        spec.rate = chooseRate(c.info, c.driver, a.sr);
        spec.bufferFrames = a.buffer;
        spec.clientName = options_.clientName;
        // The plug-in is reset while no block can run: the stream is closed.
        plug_.SetSampleRateAndBlockSize(spec.rate, kSubBlockFrames);
        feeder_.prepare(spec.rate, out1 - 1 - first, out2 - 1 - first);
        lastWhy = audio_->open(spec, feeder_);
        if (!lastWhy.empty()) continue;

        streamOpen_ = true;
        status_.running = true;
        status_.driver = c.driver;
        status_.device = c.info.name;
        status_.rate = spec.rate;
        status_.bufferFrames = spec.bufferFrames;
        if (!namedPresent && (c.driver != a.driver || c.info.name != a.outdev)) {
            std::fprintf(stderr, "Audio device \"%s\" is missing: playing through \"%s\" (%s).\n", a.outdev.c_str(),
                         c.info.name.c_str(), c.driver.c_str());
            a.driver = c.driver;
            a.outdev = c.info.name;
            a.out1 = out1;
            a.out2 = out2;
            a.sr = spec.rate;
            if (const std::string why = saveSettings(folder_, settings_); !why.empty())
                std::fprintf(stderr, "Could not save %s: %s\n", settingsPath(folder_).c_str(), why.c_str());
        }
        return;
    }
    status_.errorTitle = kNoDeviceTitle;
    status_.errorText = kNoDeviceText;
    std::fprintf(stderr, "No audio device: Tambrix runs without sound (%s).\n", lastWhy.c_str());
}

void AudioHost::closeAudio() {
    if (!streamOpen_) return;
    feeder_.requestFade();
    const double rate = status_.rate > 0 ? status_.rate : 48000.0;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration<double>(4.0 * status_.bufferFrames / rate + kFadeGraceSeconds);
    while (!feeder_.faded() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    audio_->close();
    streamOpen_ = false;
    status_.running = false;
}

void AudioHost::openMidi() {
    if (!midi_) return;
    const MidiSettings& m = settings_.midi;
    const std::string driver = status_.running ? status_.driver : settings_.audio.driver;
    inChannel_.store(m.inchan);
    outChannel_.store(m.outchan);
    std::string failed, why;
    if (m.indev != kNoMidiInput) {
        const std::string w = midi_->openInput(driver, m.indev, m.indev == virtualInputName(), &AudioHost::midiReceived, this);
        if (!w.empty()) {
            failed = "input \"" + m.indev + "\"";
            why = w;
        }
    }
    if (m.outdev != kNoMidiOutput) {
        const std::string w = midi_->openOutput(driver, m.outdev, m.outdev == virtualOutputName());
        if (w.empty()) {
            sending_.store(true);
            sender_ = std::thread(&AudioHost::sendLoop, this);
        } else {
            failed += (failed.empty() ? "" : " and ") + ("output \"" + m.outdev + "\"");
            why = why.empty() || why == w ? w : why + "; " + w;
        }
    }
    midiOpen_ = true;
    // One line whatever failed: a machine without MIDI is no error.
    if (!failed.empty()) std::fprintf(stderr, "MIDI %s not open: %s.\n", failed.c_str(), why.c_str());
}

void AudioHost::closeMidi() {
    if (!midiOpen_) return;
    sending_.store(false);
    if (sender_.joinable()) sender_.join();
    midi_->close();
    midiOpen_ = false;
}

void AudioHost::midiReceived(void* self, const uint8_t* bytes, std::size_t size) {
    auto* me = static_cast<AudioHost*>(self);
    if (!bytes || size < 1 || size > 3) return;
    const uint8_t status = bytes[0];
    if (status < 0x80 || status >= 0xF0) return;  // channel messages only
    const int channel = me->inChannel_.load(std::memory_order_relaxed);
    if (channel > 0 && (status & 0x0F) != channel - 1) return;
    const iplug::IMidiMsg msg(0, status, size > 1 ? bytes[1] : 0, size > 2 ? bytes[2] : 0);
    me->feeder_.queueMidiIn(msg, steadyNow());
}

void AudioHost::sendLoop() {
    // RtMidi's send may allocate and block, so it runs here and never on the
    // audio thread. Messages go out as soon as they are taken: within a
    // buffer and a poll of where the plug-in placed them.
    while (sending_.load()) {
        bool any = false;
        TimedMidiOut out;
        while (feeder_.popMidiOut(out)) {
            any = true;
            uint8_t status = out.msg.mStatus;
            if (status < 0x80 || status >= 0xF0) continue;
            const int channel = outChannel_.load(std::memory_order_relaxed);
            if (channel > 0) status = static_cast<uint8_t>((status & 0xF0) | (channel - 1));
            const uint8_t bytes[3] = {status, out.msg.mData1, out.msg.mData2};
            const int kind = status >> 4;
            midi_->send(bytes, kind == 0xC || kind == 0xD ? 2 : 3);
        }
        if (!any) std::this_thread::sleep_for(kSendPoll);
    }
}

}  // namespace tbxdev
