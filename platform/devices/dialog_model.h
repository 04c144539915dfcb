#pragma once
// The audio and MIDI preferences dialog without its window: the lists each
// control offers for the choices made so far, and the settings OK applies.
// A choice that no longer fits after another changed (a device the new
// driver lacks, a rate the new device does not take) moves to the nearest
// that does, so the settings are always ones the lists offer.

#include <string>
#include <vector>

#include "devices/backend.h"
#include "devices/settings.h"

namespace tbxdev {

// Powers of two from 64 to 2048.
const std::vector<int>& offeredBufferSizes();
// 0 (every channel) and 1..16.
const std::vector<int>& offeredMidiChannels();
// "all" for 0, else the number.
std::string midiChannelLabel(int channel);

class AudioMidiChoices {
public:
    // Lists from the given systems, starting from `current`; the virtual
    // ports' names are offered first among the MIDI ports.
    AudioMidiChoices(AudioBackend& audio, MidiBackend& midi, const DeviceSettings& current,
                     std::string virtualInput, std::string virtualOutput);

    const std::vector<std::string>& drivers() const { return drivers_; }
    const std::vector<std::string>& outputDevices() const { return outputs_; }
    const std::vector<std::string>& inputDevices() const { return inputs_; }
    // 1 .. the output device's channels.
    std::vector<int> outputChannels() const;
    // The output device's rates (JACK: the server's one).
    const std::vector<int>& sampleRates() const { return rates_; }
    // "no input", the virtual input, then the system's ports (our own
    // virtual ports left out).
    const std::vector<std::string>& midiInputs() const { return midiIns_; }
    const std::vector<std::string>& midiOutputs() const { return midiOuts_; }

    // A name or number the lists do not offer changes nothing.
    void chooseDriver(const std::string& driver);
    void chooseOutputDevice(const std::string& name);
    void chooseInputDevice(const std::string& name);
    void chooseOutputChannels(int out1, int out2);
    void chooseBuffer(int frames);
    void chooseRate(int rate);
    void chooseMidiInput(const std::string& port);
    void chooseMidiOutput(const std::string& port);
    void chooseMidiInChannel(int channel);
    void chooseMidiOutChannel(int channel);

    // What OK applies.
    const DeviceSettings& settings() const { return settings_; }

private:
    void loadDriver();
    void fitDevice();
    void fitMidi();

    AudioBackend& audio_;
    MidiBackend& midi_;
    DeviceSettings settings_;
    std::string virtualIn_, virtualOut_;
    std::vector<std::string> drivers_;
    std::vector<AudioDeviceInfo> devices_;  // of the chosen driver
    std::vector<std::string> outputs_, inputs_;
    std::vector<int> rates_;
    std::vector<std::string> midiIns_, midiOuts_;
};

}  // namespace tbxdev
