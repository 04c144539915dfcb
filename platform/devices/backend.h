#pragma once
// What the audio host and the preferences dialog need of the machine's audio
// and MIDI systems, as two small interfaces: the real ones wrap RtAudio and
// RtMidi (devices/rt_backends.h), tests give fakes with the devices they
// want.
//
// Drivers are named as settings.ini stores them: "JACK", "ALSA",
// "PulseAudio". MIDI follows the audio driver: JACK MIDI under "JACK", the
// ALSA sequencer otherwise.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tbxdev {

inline constexpr const char* kDriverJack = "JACK";
inline constexpr const char* kDriverAlsa = "ALSA";
inline constexpr const char* kDriverPulse = "PulseAudio";

struct AudioDeviceInfo {
    std::string name;
    int outputs = 0;  // channels
    int inputs = 0;
    std::vector<int> rates;  // the rates it takes, ascending
    int preferredRate = 0;   // 0: none (JACK: the server's rate)
    bool defaultOutput = false;
    bool defaultInput = false;
};

// The stream the host asks for: output only, non-interleaved 32-bit float.
struct StreamSpec {
    std::string driver;
    int device = 0;        // index into devices(driver)
    int firstChannel = 0;  // 0-based
    int channels = 2;
    int rate = 44100;
    int bufferFrames = 512;
    std::string clientName;  // JACK's name for the program
};

// The audio thread's end of a stream. `channels` holds `channelCount`
// buffers of `frames` samples each, to be written in full; `underflow`: the
// device ran dry since the last call.
class StreamSink {
public:
    virtual ~StreamSink() = default;
    // audio thread: no allocation, no locks, no logging
    virtual void render(float* const* channels, int channelCount, int frames, bool underflow) noexcept = 0;
};

class AudioBackend {
public:
    virtual ~AudioBackend() = default;
    // The drivers this build can use, in the order settings prefer them.
    virtual std::vector<std::string> drivers() = 0;
    // The driver's devices now (empty when it has none, or for JACK when no
    // server runs). Asks the system every time: devices come and go.
    virtual std::vector<AudioDeviceInfo> devices(const std::string& driver) = 0;
    // Opens and starts a stream feeding `sink`; "" on success, with the rate
    // and buffer size the device took written back into `spec`; else why not
    // (nothing is left open then).
    virtual std::string open(StreamSpec& spec, StreamSink& sink) = 0;
    // Stops and closes the stream; nothing when none is open.
    virtual void close() noexcept = 0;
};

class MidiBackend {
public:
    // Called on the MIDI system's own thread, one message at a time.
    using InputFn = void (*)(void* context, const uint8_t* bytes, std::size_t size);

    virtual ~MidiBackend() = default;
    // The ports of the MIDI system that goes with `driver`; empty when it is
    // missing.
    virtual std::vector<std::string> inputPorts(const std::string& driver) = 0;
    virtual std::vector<std::string> outputPorts(const std::string& driver) = 0;
    // Opens the port named `port`, or makes a virtual port of that name when
    // `isVirtual`. "" on success, else why not.
    virtual std::string openInput(const std::string& driver, const std::string& port, bool isVirtual, InputFn fn,
                                  void* context) = 0;
    virtual std::string openOutput(const std::string& driver, const std::string& port, bool isVirtual) = 0;
    // The sending thread; nothing without an open output.
    virtual void send(const uint8_t* bytes, std::size_t size) noexcept = 0;
    // Closes both; nothing when neither is open.
    virtual void close() noexcept = 0;
};

}  // namespace tbxdev
