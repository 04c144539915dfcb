#include "devices/rt_backends.h"

#include <RtAudio.h>
#include <RtMidi.h>
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <utility>

#include "devices/stream_feeder.h"

namespace tbxdev {

namespace {

// The ALSA library prints every failed probe (no card, no sequencer) on
// stderr; the host says in one line of its own what that means.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}

void silenceLibraries() {
    static std::once_flag once;
    std::call_once(once, [] {
        snd_lib_error_set_handler(&quietAlsa);
        jack_set_error_function(&quietJack);
        jack_set_info_function(&quietJack);
    });
}

struct Driver {
    const char* name;
    RtAudio::Api audio;
    RtMidi::Api midi;
};
constexpr Driver kDrivers[] = {
    {kDriverJack, RtAudio::UNIX_JACK, RtMidi::UNIX_JACK},
    {kDriverAlsa, RtAudio::LINUX_ALSA, RtMidi::LINUX_ALSA},
    {kDriverPulse, RtAudio::LINUX_PULSE, RtMidi::LINUX_ALSA},
};

const Driver* findDriver(const std::string& name) {
    for (const Driver& d : kDrivers)
        if (name == d.name) return &d;
    return nullptr;
}

// The MIDI system that goes with an audio driver, or why it cannot be used.
std::string midiApi(const std::string& driver, RtMidi::Api& api) {
    const Driver* d = findDriver(driver);
    api = d ? d->midi : RtMidi::LINUX_ALSA;
    if (api == RtMidi::UNIX_JACK) return jackServerRuns() ? "" : "no JACK server runs";
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0 ? "" : "the ALSA sequencer is not available";
}

// The port of that name; ALSA adds the port's client:port address to the
// name, which can change from one session to the next, so a name that
// matches but for it is taken too. -1 for none.
int findPort(const std::vector<std::string>& ports, const std::string& wanted) {
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i] == wanted) return static_cast<int>(i);
    const auto bare = [](const std::string& s) {
        const size_t space = s.find_last_of(' ');
        if (space == std::string::npos) return s;
        const std::string tail = s.substr(space + 1);
        const bool address = !tail.empty() && tail.find(':') != std::string::npos &&
                             std::all_of(tail.begin(), tail.end(), [](char c) { return c == ':' || (c >= '0' && c <= '9'); });
        return address ? s.substr(0, space) : s;
    };
    for (size_t i = 0; i < ports.size(); ++i)
        if (bare(ports[i]) == bare(wanted)) return static_cast<int>(i);
    return -1;
}

template <typename Midi>
std::vector<std::string> portNames(Midi& midi) {
    std::vector<std::string> names;
    const unsigned count = midi.getPortCount();
    for (unsigned i = 0; i < count; ++i) names.push_back(midi.getPortName(i));
    return names;
}

template <typename Midi>
std::vector<std::string> listPorts(const std::string& driver, const char* client) {
    RtMidi::Api api;
    if (!midiApi(driver, api).empty()) return {};
    try {
        Midi midi(api, client);
        return portNames(midi);
    } catch (...) {
        return {};
    }
}

// Opens `port` of `midi` (or a virtual port of that name); "" or why not.
template <typename Midi>
std::string openPort(Midi& midi, const std::string& port, bool isVirtual) {
    if (isVirtual) {
        midi.openVirtualPort(port);
    } else {
        const int index = findPort(portNames(midi), port);
        if (index < 0) return "no such port";
        midi.openPort(static_cast<unsigned>(index));
    }
    return midi.isPortOpen() || isVirtual ? "" : "the port did not open";
}

// Makes `slot` a client of the MIDI system that goes with `driver`, sets it
// up and opens `port` (or the virtual port of that name); "" or why not, and
// then `slot` is empty.
template <typename Midi, typename Setup>
std::string openSide(std::unique_ptr<Midi>& slot, const std::string& driver, const char* client,
                     const std::string& port, bool isVirtual, Setup&& setup) {
    RtMidi::Api api;
    if (std::string why = midiApi(driver, api); !why.empty()) return why;
    std::string why;
    try {
        slot = std::make_unique<Midi>(api, client);
        setup(*slot);
        why = openPort(*slot, port, isVirtual);
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "the MIDI system failed";
    }
    if (!why.empty()) slot.reset();
    return why;
}

}  // namespace

bool jackServerRuns() {
    silenceLibraries();
    jack_status_t status{};
    jack_client_t* client = jack_client_open("tambrix-probe", JackNoStartServer, &status);
    if (!client) return false;
    jack_client_close(client);
    return true;
}

// ---------------------------------------------------------------------------
// Audio

RtAudioBackend::RtAudioBackend() { silenceLibraries(); }

RtAudioBackend::~RtAudioBackend() { close(); }

std::vector<std::string> RtAudioBackend::drivers() {
    std::vector<RtAudio::Api> compiled;
    RtAudio::getCompiledApi(compiled);
    std::vector<std::string> names;
    for (const Driver& d : kDrivers)
        if (std::find(compiled.begin(), compiled.end(), d.audio) != compiled.end()) names.push_back(d.name);
    return names;
}

std::vector<AudioDeviceInfo> RtAudioBackend::devices(const std::string& driver) {
    const Driver* d = findDriver(driver);
    if (!d) return {};
    // Without a server, RtAudio's JACK side would still try to reach one.
    if (d->audio == RtAudio::UNIX_JACK && !jackServerRuns()) return {};
    std::vector<AudioDeviceInfo> out;
    try {
        RtAudio audio(d->audio);
        audio.showWarnings(false);
        const unsigned count = audio.getDeviceCount();
        const unsigned defaultOut = count > 0 ? audio.getDefaultOutputDevice() : 0;
        const unsigned defaultIn = count > 0 ? audio.getDefaultInputDevice() : 0;
        for (unsigned i = 0; i < count; ++i) {
            const RtAudio::DeviceInfo info = audio.getDeviceInfo(i);
            AudioDeviceInfo dev;
            dev.name = info.probed ? info.name : "";
            dev.outputs = info.probed ? static_cast<int>(info.outputChannels) : 0;
            dev.inputs = info.probed ? static_cast<int>(info.inputChannels) : 0;
            if (info.probed)
                for (const unsigned r : info.sampleRates) dev.rates.push_back(static_cast<int>(r));
            std::sort(dev.rates.begin(), dev.rates.end());
            dev.preferredRate = info.probed ? static_cast<int>(info.preferredSampleRate) : 0;
            dev.defaultOutput = info.probed && (info.isDefaultOutput || i == defaultOut) && dev.outputs > 0;
            dev.defaultInput = info.probed && (info.isDefaultInput || i == defaultIn) && dev.inputs > 0;
            out.push_back(std::move(dev));
        }
    } catch (...) {
        // What was listed before the failure stands; a device that could not
        // be probed has no name and is never chosen.
    }
    // One default of each kind, the first marked.
    bool seenOut = false, seenIn = false;
    for (AudioDeviceInfo& dev : out) {
        if (dev.defaultOutput) dev.defaultOutput = !std::exchange(seenOut, true);
        if (dev.defaultInput) dev.defaultInput = !std::exchange(seenIn, true);
    }
    return out;
}

std::string RtAudioBackend::open(StreamSpec& spec, StreamSink& sink) {
    close();
    const Driver* d = findDriver(spec.driver);
    if (!d) return "no such driver: " + spec.driver;
    if (spec.channels < 1 || spec.channels > kMaxStreamChannels) return "no usable output channels";
    try {
        stream_ = std::make_unique<RtAudio>(d->audio);
        stream_->showWarnings(false);
        RtAudio::StreamParameters out;
        out.deviceId = static_cast<unsigned>(spec.device);
        out.nChannels = static_cast<unsigned>(spec.channels);
        out.firstChannel = static_cast<unsigned>(spec.firstChannel);
        RtAudio::StreamOptions options;
        options.flags = RTAUDIO_NONINTERLEAVED;  // JACK: the outputs are connected to the device's ports
        options.streamName = spec.clientName;
        unsigned buffer = static_cast<unsigned>(std::max(spec.bufferFrames, 1));
        sink_ = &sink;
        channels_ = spec.channels;
        stream_->openStream(&out, nullptr, RTAUDIO_FLOAT32, static_cast<unsigned>(spec.rate), &buffer,
                            &RtAudioBackend::callback, this, &options, nullptr);
        spec.bufferFrames = static_cast<int>(buffer);
        spec.rate = static_cast<int>(stream_->getStreamSampleRate());
        stream_->startStream();
        return "";
    } catch (const std::exception& e) {
        close();
        return e.what();
    } catch (...) {
        close();
        return "the audio system failed";
    }
}

void RtAudioBackend::close() noexcept {
    if (!stream_) return;
    try {
        if (stream_->isStreamRunning()) stream_->stopStream();
        if (stream_->isStreamOpen()) stream_->closeStream();
    } catch (...) {
        // Closing is best effort: the object goes either way.
    }
    try {
        stream_.reset();
    } catch (...) {
    }
    sink_ = nullptr;
}

int RtAudioBackend::callback(void* output, void*, unsigned int frames, double, unsigned int status, void* self) {
    auto* me = static_cast<RtAudioBackend*>(self);
    if (!output) return 0;
    // Non-interleaved: the channels one after the other.
    float* channels[kMaxStreamChannels];
    auto* base = static_cast<float*>(output);
    for (int c = 0; c < me->channels_; ++c) channels[c] = base + static_cast<size_t>(c) * frames;
    me->sink_->render(channels, me->channels_, static_cast<int>(frames), (status & RTAUDIO_OUTPUT_UNDERFLOW) != 0);
    return 0;
}

// ---------------------------------------------------------------------------
// MIDI

RtMidiBackend::RtMidiBackend() { silenceLibraries(); }

RtMidiBackend::~RtMidiBackend() { close(); }

std::vector<std::string> RtMidiBackend::inputPorts(const std::string& driver) {
    return listPorts<RtMidiIn>(driver, "RtMidi Input Client");
}

std::vector<std::string> RtMidiBackend::outputPorts(const std::string& driver) {
    return listPorts<RtMidiOut>(driver, "RtMidi Output Client");
}

std::string RtMidiBackend::openInput(const std::string& driver, const std::string& port, bool isVirtual, InputFn fn,
                                     void* context) {
    in_.reset();
    fn_ = fn;
    context_ = context;
    return openSide(in_, driver, "RtMidi Input Client", port, isVirtual, [this](RtMidiIn& in) {
        // Channel messages only: no system exclusive, clock or active sensing.
        in.ignoreTypes(true, true, true);
        in.setCallback(&RtMidiBackend::received, this);
    });
}

std::string RtMidiBackend::openOutput(const std::string& driver, const std::string& port, bool isVirtual) {
    out_.reset();
    return openSide(out_, driver, "RtMidi Output Client", port, isVirtual, [](RtMidiOut&) {});
}

void RtMidiBackend::send(const uint8_t* bytes, std::size_t size) noexcept {
    if (!out_) return;
    try {
        out_->sendMessage(bytes, size);
    } catch (...) {
        // A port that went away: the message is lost, as on a pulled cable.
    }
}

void RtMidiBackend::close() noexcept {
    try {
        if (in_) in_->cancelCallback();
        in_.reset();
        out_.reset();
    } catch (...) {
    }
}

void RtMidiBackend::received(double, std::vector<unsigned char>* message, void* self) {
    auto* me = static_cast<RtMidiBackend*>(self);
    if (message && me->fn_) me->fn_(me->context_, message->data(), message->size());
}

}  // namespace tbxdev
