#pragma once
// settings.ini: the standalone program's audio and MIDI choices, in the
// settings folder beside the preferences.
//
//   [audio]  driver indev outdev in1 in2 out1 out2 buffer sr
//   [midi]   indev outdev inchan outchan
//
// Reading never fails. The file is a user's to edit and a crash's to cut
// short, so each value is taken on its own: one that is missing, damaged or
// out of range gets its default and the rest are kept. Section and key
// names ignore case; of a key given twice the first counts.

#include <filesystem>
#include <string>
#include <string_view>

#include "devices/backend.h"

namespace tbxdev {

inline constexpr const char* kSettingsFileName = "settings.ini";
inline constexpr const char* kNoMidiInput = "no input";
inline constexpr const char* kNoMidiOutput = "no output";

inline constexpr int kDefaultBufferFrames = 512;
inline constexpr int kDefaultSampleRate = 44100;
// What reading accepts; anything outside is damage.
inline constexpr int kMinBufferFrames = 16;
inline constexpr int kMaxBufferFrames = 8192;
inline constexpr int kMinSampleRate = 8000;
inline constexpr int kMaxSampleRate = 384000;
inline constexpr int kMaxChannelNumber = 64;  // in1 .. out2, counted from 1
inline constexpr int kMaxMidiChannel = 16;    // inchan, outchan: 0 all, 1..16
// A settings file is a few hundred bytes; a larger one is not ours.
inline constexpr std::size_t kMaxSettingsBytes = 64 * 1024;
// Device and port names longer than this are not names.
inline constexpr std::size_t kMaxNameBytes = 512;

struct AudioSettings {
    std::string driver;  // "" until defaults are filled in
    std::string indev;
    std::string outdev;
    int in1 = 1, in2 = 2, out1 = 1, out2 = 2;
    int buffer = kDefaultBufferFrames;
    int sr = 0;  // 0 until defaults are filled in
    bool operator==(const AudioSettings&) const = default;
};

struct MidiSettings {
    std::string indev = kNoMidiInput;    // a port name, the virtual port's name, or "no input"
    std::string outdev = kNoMidiOutput;  // the same for output
    int inchan = 0;                      // 0: every channel
    int outchan = 0;                     // 0: as the plug-in sends
    bool operator==(const MidiSettings&) const = default;
};

struct DeviceSettings {
    AudioSettings audio;
    MidiSettings midi;
    bool operator==(const DeviceSettings&) const = default;
};

// The file's values; what is missing or bad stays as a default-made
// DeviceSettings has it (driver, devices and rate empty or 0: see
// fillDefaults).
DeviceSettings parseSettings(std::string_view text);

// The file's text for `settings`. Names are written as they are, except
// control characters, which become spaces (a name must not make a line).
std::string formatSettings(const DeviceSettings& settings);

// The driver used when the settings name none: the first of JACK (while a
// server runs), ALSA and PulseAudio that this build has; "" for none.
std::string defaultDriver(AudioBackend& backend);

// Fills what parseSettings left open from the machine: an unknown or
// missing driver becomes the default driver, missing devices the driver's
// default input and output, a missing rate 44100 (JACK: the server's rate).
void fillDefaults(DeviceSettings& settings, AudioBackend& backend);

// folder / "settings.ini".
std::filesystem::path settingsPath(const std::filesystem::path& folder);

// settings.ini in `folder`, read, checked and completed; a missing or
// unreadable file gives the defaults.
DeviceSettings loadSettings(const std::filesystem::path& folder, AudioBackend& backend);

// Writes settings.ini into `folder` (made when missing); "" or why not.
std::string saveSettings(const std::filesystem::path& folder, const DeviceSettings& settings);

}  // namespace tbxdev
