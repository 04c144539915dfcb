#pragma once
// The machine's audio and MIDI systems: RtAudio (JACK, ALSA, PulseAudio) and
// RtMidi (the ALSA sequencer, or JACK MIDI under the JACK driver). Both
// libraries report failures as exceptions; none leaves this layer, each
// becomes a reason in words or an empty list.
//
// Probing a system that is not there is quiet: the ALSA library's own
// messages are switched off, a JACK server is looked for without starting
// one, and the ALSA sequencer only when /dev/snd/seq can be opened.

#include <memory>
#include <string>
#include <vector>

#include "devices/backend.h"

class RtAudio;
class RtMidiIn;
class RtMidiOut;

namespace tbxdev {

// A JACK server answers (none is started).
bool jackServerRuns();

class RtAudioBackend final : public AudioBackend {
public:
    RtAudioBackend();
    ~RtAudioBackend() override;
    RtAudioBackend(const RtAudioBackend&) = delete;
    RtAudioBackend& operator=(const RtAudioBackend&) = delete;

    std::vector<std::string> drivers() override;
    std::vector<AudioDeviceInfo> devices(const std::string& driver) override;
    std::string open(StreamSpec& spec, StreamSink& sink) override;
    void close() noexcept override;

private:
    static int callback(void* output, void* input, unsigned int frames, double streamTime, unsigned int status,
                        void* self);

    std::unique_ptr<RtAudio> stream_;
    StreamSink* sink_ = nullptr;
    int channels_ = 0;
};

class RtMidiBackend final : public MidiBackend {
public:
    RtMidiBackend();
    ~RtMidiBackend() override;
    RtMidiBackend(const RtMidiBackend&) = delete;
    RtMidiBackend& operator=(const RtMidiBackend&) = delete;

    std::vector<std::string> inputPorts(const std::string& driver) override;
    std::vector<std::string> outputPorts(const std::string& driver) override;
    std::string openInput(const std::string& driver, const std::string& port, bool isVirtual, InputFn fn,
                          void* context) override;
    std::string openOutput(const std::string& driver, const std::string& port, bool isVirtual) override;
    void send(const uint8_t* bytes, std::size_t size) noexcept override;
    void close() noexcept override;

private:
    static void received(double stamp, std::vector<unsigned char>* message, void* self);

    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<RtMidiOut> out_;
    InputFn fn_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace tbxdev
