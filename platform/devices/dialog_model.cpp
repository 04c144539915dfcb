/*
 * Keeps one set of audio and MIDI settings in step with what the backends offer. The constructor
 * replaces an unknown driver, buffer size or MIDI channel, then loadDriver() lists the driver's
 * devices and ports and fits the remaining settings to them. After that, a choose method stores a
 * value only if the matching list holds it and otherwise ignores it; a new driver or output device
 * refits what depends on it. The backends are only asked for lists: no stream or port is opened
 * here.
 */
#include "devices/dialog_model.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace tbxdev {

namespace {

template <typename T>
bool contains(const std::vector<T>& list, const T& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// The list must not be empty, as the result of min_element is dereferenced. On a tie the earlier
// entry wins: 96 between 64 and 128 gives 64.
int nearest(const std::vector<int>& list, int wanted) {
    return *std::min_element(list.begin(), list.end(),
                             [wanted](int a, int b) { return std::abs(a - wanted) < std::abs(b - wanted); });
}

// `none` and the virtual port first, then the system's ports except the
// virtual ports this program made itself (the system lists them too, under
// the MIDI client's name).
std::vector<std::string> portChoices(const char* none, const std::string& virtualPort,
                                     const std::vector<std::string>& ports, const std::string& virtualIn,
                                     const std::string& virtualOut) {
    // Ports are compared by substring because the system's name has the client's name around ours.
    // An empty virtual name would be found in every port and drop them all. Starting from `out`
    // also leaves out repeats and a port named like `none`.
    std::vector<std::string> out{none, virtualPort};
    for (const std::string& p : ports)
        if (p.find(virtualIn) == std::string::npos && p.find(virtualOut) == std::string::npos && !contains(out, p))
            out.push_back(p);
    return out;
}

}  // namespace

const std::vector<int>& offeredBufferSizes() {
    static const std::vector<int> sizes{64, 128, 256, 512, 1024, 2048};
    return sizes;
}

// Starts at 0, which stands for all channels, so an entry's index equals its channel number.
const std::vector<int>& offeredMidiChannels() {
    static const std::vector<int> channels = [] {
        std::vector<int> c;
        for (int i = 0; i <= kMaxMidiChannel; ++i) c.push_back(i);
        return c;
    }();
    return channels;
}

std::string midiChannelLabel(int channel) { return channel == 0 ? "all" : std::to_string(channel); }

AudioMidiChoices::AudioMidiChoices(AudioBackend& audio, MidiBackend& midi, const DeviceSettings& current,
                                   std::string virtualInput, std::string virtualOutput)
    : audio_(audio),
      midi_(midi),
      settings_(current),
      virtualIn_(std::move(virtualInput)),
      virtualOut_(std::move(virtualOutput)),
      drivers_(audio.drivers()) {
    AudioSettings& a = settings_.audio;
    // The driver is settled first, because loadDriver() asks for devices and ports by its name.
    if (!contains(drivers_, a.driver)) a.driver = defaultDriver(audio_);
    // A size of 300 becomes 256, which is 44 away, rather than 512, which is 212 away.
    if (!contains(offeredBufferSizes(), a.buffer)) a.buffer = nearest(offeredBufferSizes(), a.buffer);
    if (!contains(offeredMidiChannels(), settings_.midi.inchan)) settings_.midi.inchan = 0;
    if (!contains(offeredMidiChannels(), settings_.midi.outchan)) settings_.midi.outchan = 0;
    loadDriver();
}

// Takes a fresh snapshot of the driver's devices and ports. The other methods work from it until
// the driver changes, so a device plugged in meanwhile is not listed.
void AudioMidiChoices::loadDriver() {
    AudioSettings& a = settings_.audio;
    devices_ = a.driver.empty() ? std::vector<AudioDeviceInfo>{} : audio_.devices(a.driver);
    outputs_.clear();
    inputs_.clear();
    std::string defaultOut, defaultIn;
    for (const AudioDeviceInfo& d : devices_) {
        // Settings identify a device by its name, so one without a name could not be chosen.
        if (d.name.empty()) continue;
        if (d.outputs > 0) outputs_.push_back(d.name);
        if (d.inputs > 0) inputs_.push_back(d.name);
        if (d.defaultOutput) defaultOut = d.name;
        if (d.defaultInput) defaultIn = d.name;
    }
    // A device the driver still has is kept; otherwise its default is taken, then the first
    // listed, then "".
    if (!contains(outputs_, a.outdev)) a.outdev = !defaultOut.empty() ? defaultOut : outputs_.empty() ? "" : outputs_[0];
    if (!contains(inputs_, a.indev)) a.indev = !defaultIn.empty() ? defaultIn : inputs_.empty() ? "" : inputs_[0];
    midiIns_ = portChoices(kNoMidiInput, virtualIn_, midi_.inputPorts(a.driver), virtualIn_, virtualOut_);
    midiOuts_ = portChoices(kNoMidiOutput, virtualOut_, midi_.outputPorts(a.driver), virtualIn_, virtualOut_);
    // Last, since both read what was set above: the output device's name and the port lists.
    fitDevice();
    fitMidi();
}

void AudioMidiChoices::fitDevice() {
    AudioSettings& a = settings_.audio;
    const AudioDeviceInfo* dev = nullptr;
    for (const AudioDeviceInfo& d : devices_)
        if (d.name == a.outdev && d.outputs > 0) dev = &d;
    rates_.clear();
    // Without a device the rate list stays empty and chooseRate() refuses everything, while the
    // stored channels and rate are kept.
    if (!dev) return;
    // Channels 3 and 4 on a device with two outputs become 1 and 2; on a mono device both become
    // 1.
    if (std::max(a.out1, a.out2) > dev->outputs) {
        a.out1 = 1;
        a.out2 = std::min(2, dev->outputs);
    }
    // JACK plays at the server's rate and offers no other.
    rates_ = a.driver == kDriverJack && dev->preferredRate > 0 ? std::vector<int>{dev->preferredRate} : dev->rates;
    // With rates 44100 and 48000 and no preferred rate, a stored 96000 becomes 48000. A device
    // that lists no rates leaves the stored one as it is.
    if (!rates_.empty() && !contains(rates_, a.sr))
        a.sr = contains(rates_, dev->preferredRate) ? dev->preferredRate : nearest(rates_, a.sr);
}

// A port that is gone falls back to none, not to some other port.
void AudioMidiChoices::fitMidi() {
    MidiSettings& m = settings_.midi;
    if (!contains(midiIns_, m.indev)) m.indev = kNoMidiInput;
    if (!contains(midiOuts_, m.outdev)) m.outdev = kNoMidiOutput;
}

// Numbers count from 1, as the settings store them, and stop at kMaxChannelNumber on larger
// devices. Empty when the chosen device is not in the snapshot.
std::vector<int> AudioMidiChoices::outputChannels() const {
    std::vector<int> out;
    for (const AudioDeviceInfo& d : devices_)
        if (d.name == settings_.audio.outdev && d.outputs > 0) {
            for (int c = 1; c <= std::min(d.outputs, kMaxChannelNumber); ++c) out.push_back(c);
            break;
        }
    return out;
}

void AudioMidiChoices::chooseDriver(const std::string& driver) {
    // Choosing the current driver again returns early, which spares asking the system for its
    // devices once more.
    if (!contains(drivers_, driver) || driver == settings_.audio.driver) return;
    settings_.audio.driver = driver;
    loadDriver();
}

void AudioMidiChoices::chooseOutputDevice(const std::string& name) {
    if (!contains(outputs_, name)) return;
    settings_.audio.outdev = name;
    // Channel pair and rate depend on the device, so they are fitted at once.
    fitDevice();
}

void AudioMidiChoices::chooseInputDevice(const std::string& name) {
    if (contains(inputs_, name)) settings_.audio.indev = name;
}

void AudioMidiChoices::chooseOutputChannels(int out1, int out2) {
    const std::vector<int> channels = outputChannels();
    // Both are checked before either is stored, so a refused pair leaves the old one whole. Equal
    // or swapped channels, such as 2 and 1, are accepted.
    if (!contains(channels, out1) || !contains(channels, out2)) return;
    settings_.audio.out1 = out1;
    settings_.audio.out2 = out2;
}

void AudioMidiChoices::chooseBuffer(int frames) {
    if (contains(offeredBufferSizes(), frames)) settings_.audio.buffer = frames;
}

void AudioMidiChoices::chooseRate(int rate) {
    if (contains(rates_, rate)) settings_.audio.sr = rate;
}

void AudioMidiChoices::chooseMidiInput(const std::string& port) {
    if (contains(midiIns_, port)) settings_.midi.indev = port;
}

void AudioMidiChoices::chooseMidiOutput(const std::string& port) {
    if (contains(midiOuts_, port)) settings_.midi.outdev = port;
}

void AudioMidiChoices::chooseMidiInChannel(int channel) {
    if (contains(offeredMidiChannels(), channel)) settings_.midi.inchan = channel;
}

// 0 leaves the channel of each outgoing message as the plug-in set it; a higher number makes the
// host's sender replace it.
void AudioMidiChoices::chooseMidiOutChannel(int channel) {
    if (contains(offeredMidiChannels(), channel)) settings_.midi.outchan = channel;
}

}  // namespace tbxdev
