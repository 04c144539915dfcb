#pragma once
// The standalone program's audio and MIDI host: settings.ini in, a running
// stream feeding the plug-in out, MIDI ports around it.
//
// start() reads settings.ini and opens the driver and output device it names
// through the audio backend. A device that is missing (or will not open)
// gives way to the driver's default device, then to the other drivers'
// defaults in the order of preference; when the named device was missing,
// settings.ini is rewritten to what now plays. When nothing opens, one
// line goes to stderr, status() carries the message box the window shows
// ("Please check the audio settings", titled "Error"), and the program runs
// on with no stream: nothing calls the plug-in's ProcessBlock then. MIDI
// ports that cannot be opened are each named in one line and otherwise
// left alone.
//
// In no-I/O mode only settings.ini is read: no audio or MIDI object is made,
// no port opened, no stream started.
//
// Main thread only, every member. The stream's callback is StreamFeeder's;
// MIDI out is sent from a thread of the host's own.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "devices/backend.h"
#include "devices/settings.h"
#include "devices/stream_feeder.h"
#include "plug/plug_app.h"

namespace tbxdev {

inline constexpr const char* kNoDeviceTitle = "Error";
inline constexpr const char* kNoDeviceText = "Please check the audio settings";

struct HostOptions {
    bool noIO = false;                    // touch no device (--no-io, screenshots)
    std::string clientName = "Tambrix";  // the program's name in JACK
};

struct HostStatus {
    bool running = false;  // a stream feeds the plug-in
    std::string driver;    // what plays, while running
    std::string device;
    int rate = 0;
    int bufferFrames = 0;  // as the device took it
    // Set when no device could be opened: the message box to show.
    std::string errorTitle;
    std::string errorText;
};

class AudioHost {
public:
    // On the machine's audio and MIDI systems (RtAudio, RtMidi), made only
    // when not in no-I/O mode.
    AudioHost(iplug::IPlugAPP& plug, std::filesystem::path settingsFolder, HostOptions options = {});
    // On given systems (tests).
    AudioHost(iplug::IPlugAPP& plug, std::filesystem::path settingsFolder, HostOptions options,
              std::unique_ptr<AudioBackend> audio, std::unique_ptr<MidiBackend> midi);
    // stop().
    ~AudioHost();
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;

    // Reads settings.ini and opens what it names.
    void start();
    // The preferences dialog's OK: closes everything, writes `settings` to
    // settings.ini and opens them. True when a stream runs afterwards.
    bool apply(const DeviceSettings& settings);
    // Fades the stream out, stops and closes it, then closes MIDI; call it
    // before the plug-in is deleted. Again does nothing.
    void stop();

    bool noIO() const { return options_.noIO; }
    // The settings as read (in no-I/O mode without the machine's defaults)
    // or as last applied, with any fallback taken.
    const DeviceSettings& settings() const { return settings_; }
    const HostStatus& status() const { return status_; }
    const std::filesystem::path& settingsFolder() const { return folder_; }
    // Null in no-I/O mode.
    AudioBackend* audioBackend() { return audio_.get(); }
    MidiBackend* midiBackend() { return midi_.get(); }
    // The virtual ports' names: "To " and "From " and the plug-in's name.
    std::string virtualInputName() const;
    std::string virtualOutputName() const;

    // Any thread: the stream's figures.
    uint64_t xruns() const { return feeder_.xruns(); }
    int64_t framesRendered() const { return feeder_.framesRendered(); }
    StreamFeeder& feeder() { return feeder_; }

private:
    void openAudio();
    void closeAudio();
    void openMidi();
    void closeMidi();
    static void midiReceived(void* self, const uint8_t* bytes, std::size_t size);
    void sendLoop();

    iplug::IPlugAPP& plug_;
    std::filesystem::path folder_;
    HostOptions options_;
    std::unique_ptr<AudioBackend> audio_;
    std::unique_ptr<MidiBackend> midi_;
    DeviceSettings settings_;
    HostStatus status_;
    StreamFeeder feeder_;
    bool streamOpen_ = false;
    bool midiOpen_ = false;
    // The MIDI thread's and the sender's copies of the channel settings.
    std::atomic<int> inChannel_{0};
    std::atomic<int> outChannel_{0};
    std::thread sender_;
    std::atomic<bool> sending_{false};
};

}  // namespace tbxdev
