/*
 * Turns the text of settings.ini into a DeviceSettings and back, and completes one from the
 * machine's own drivers and devices. Loading runs in two stages: parseSettings works on text alone
 * and keeps the default of whatever it rejects, then fillDefaults asks the backend for the driver,
 * device names and rate still open. That order matters, because an empty name or a rate of 0 is
 * how the second stage knows what to fill. Saving formats the whole struct and hands the text over
 * to replace the file.
 */
#include "devices/settings.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <utility>

#include "devices/small_file.h"

namespace tbxdev {

namespace {

// The result is a view into the caller's text, which must outlive it.
std::string_view trimmed(std::string_view s) {
    // Lines are cut at \n alone, so the \r of a CRLF file is dropped here.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// Changes ASCII letters only, so the result does not depend on the locale and UTF-8 bytes pass
// through untouched.
std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Well-formed UTF-8 without control characters: what a device or port name
// can be. A binary file's bytes fail here.
bool isName(std::string_view s) {
    if (s.empty() || s.size() > kMaxNameBytes) return false;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        // The lead byte gives the sequence length, 0 if it cannot start one. For 0xC3 0xA9, 0xC3
        // >> 5 is 6, so the length is 2; a lone 0xA9 gives 0 and is refused.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // The size test must come before the loop below, which would otherwise read past the end
        // of a name cut off inside a character.
        if (len == 0 || c == 0xC0 || c == 0xC1 || c > 0xF4 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += len;
    }
    return true;
}

// Decimal digits only, within [lo, hi].
bool parseInt(std::string_view s, int lo, int hi, int& out) {
    // Nine digits at most, so the largest value, 999999999, fits an int and the conversion below
    // cannot overflow.
    if (s.empty() || s.size() > 9 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    if (v < lo || v > hi) return false;
    // Written only on success: the callers ignore the result and rely on a refused value leaving
    // the default in place.
    out = v;
    return true;
}

void takeAudio(AudioSettings& a, const std::string& key, std::string_view value) {
    if (key == "driver" && isName(value)) a.driver = std::string(value);
    else if (key == "indev" && isName(value)) a.indev = std::string(value);
    else if (key == "outdev" && isName(value)) a.outdev = std::string(value);
    else if (key == "in1") parseInt(value, 1, kMaxChannelNumber, a.in1);
    else if (key == "in2") parseInt(value, 1, kMaxChannelNumber, a.in2);
    else if (key == "out1") parseInt(value, 1, kMaxChannelNumber, a.out1);
    else if (key == "out2") parseInt(value, 1, kMaxChannelNumber, a.out2);
    else if (key == "buffer") parseInt(value, kMinBufferFrames, kMaxBufferFrames, a.buffer);
    else if (key == "sr") parseInt(value, kMinSampleRate, kMaxSampleRate, a.sr);
}

void takeMidi(MidiSettings& m, const std::string& key, std::string_view value) {
    if (key == "indev" && isName(value)) m.indev = std::string(value);
    else if (key == "outdev" && isName(value)) m.outdev = std::string(value);
    else if (key == "inchan") parseInt(value, 0, kMaxMidiChannel, m.inchan);
    else if (key == "outchan") parseInt(value, 0, kMaxMidiChannel, m.outchan);
}

// The driver of the given name in the build's spelling ("jack" -> "JACK"),
// or "" when the build has no such driver.
std::string knownDriver(const std::string& name, const std::vector<std::string>& drivers) {
    // Returns the build's own spelling, since later comparisons with kDriverJack are exact.
    for (const std::string& d : drivers)
        if (lowered(d) == lowered(name)) return d;
    return "";
}

// A name holding a line feed, such as "A\nsr=8000", is written as "A sr=8000" and cannot pass for
// a setting of its own when read back.
std::string lineSafe(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

}  // namespace

DeviceSettings parseSettings(std::string_view text) {
    DeviceSettings s;
    std::string section;
    // Keyed by section and key together, as indev and outdev occur in both sections.
    std::set<std::pair<std::string, std::string>> seen;
    // A byte-order mark, as editors on some systems write one.
    if (text.substr(0, 3) == "\xef\xbb\xbf") text.remove_prefix(3);
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = trimmed(text.substr(0, end));
        // The last line may lack its \n: for "sr=48000", end is 8, the full size, and removing end
        // + 1 characters would overrun the view.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[') {
            // A header without its closing bracket clears the section, so the keys below it are
            // ignored rather than credited to the section before.
            section = line.back() == ']' ? lowered(trimmed(line.substr(1, line.size() - 2))) : "";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string key = lowered(trimmed(line.substr(0, eq)));
        // A key counts as seen before its value is checked, so a bad first value leaves the
        // default even if a good one follows.
        if (!seen.insert({section, key}).second) continue;
        // Split at the first equals sign only, so a device name may contain others.
        const std::string_view value = trimmed(line.substr(eq + 1));
        if (section == "audio") takeAudio(s.audio, key, value);
        else if (section == "midi") takeMidi(s.midi, key, value);
    }
    return s;
}

std::string formatSettings(const DeviceSettings& s) {
    const AudioSettings& a = s.audio;
    const MidiSettings& m = s.midi;
    std::string out = "[audio]\n";
    out += "driver=" + lineSafe(a.driver) + "\n";
    out += "indev=" + lineSafe(a.indev) + "\n";
    out += "outdev=" + lineSafe(a.outdev) + "\n";
    out += "in1=" + std::to_string(a.in1) + "\n";
    out += "in2=" + std::to_string(a.in2) + "\n";
    out += "out1=" + std::to_string(a.out1) + "\n";
    out += "out2=" + std::to_string(a.out2) + "\n";
    out += "buffer=" + std::to_string(a.buffer) + "\n";
    out += "sr=" + std::to_string(a.sr) + "\n";
    out += "\n[midi]\n";
    out += "indev=" + lineSafe(m.indev) + "\n";
    out += "outdev=" + lineSafe(m.outdev) + "\n";
    out += "inchan=" + std::to_string(m.inchan) + "\n";
    out += "outchan=" + std::to_string(m.outchan) + "\n";
    return out;
}

// JACK is passed over when it lists no devices, as happens when no server runs; other drivers are
// taken without that test.
std::string defaultDriver(AudioBackend& backend) {
    for (const std::string& d : backend.drivers())
        if (d != kDriverJack || !backend.devices(d).empty()) return d;
    return "";
}

void fillDefaults(DeviceSettings& s, AudioBackend& backend) {
    AudioSettings& a = s.audio;
    const std::string known = knownDriver(a.driver, backend.drivers());
    a.driver = known.empty() ? defaultDriver(backend) : known;
    // Listing devices can mean probing the hardware, so it is done only if something is missing.
    if (a.indev.empty() || a.outdev.empty() || a.sr == 0) {
        const std::vector<AudioDeviceInfo> devices = a.driver.empty() ? std::vector<AudioDeviceInfo>{}
                                                                       : backend.devices(a.driver);
        for (const AudioDeviceInfo& d : devices) {
            // Filling the name ends the search, so the first device marked as default wins.
            if (a.outdev.empty() && d.defaultOutput) a.outdev = d.name;
            if (a.indev.empty() && d.defaultInput) a.indev = d.name;
        }
        if (a.sr == 0) {
            a.sr = kDefaultSampleRate;
            // JACK runs at the server's rate, whatever a client asks.
            if (a.driver == kDriverJack && !devices.empty() && devices.front().preferredRate > 0)
                a.sr = devices.front().preferredRate;
        }
    }
}

std::filesystem::path settingsPath(const std::filesystem::path& folder) { return folder / kSettingsFileName; }

DeviceSettings loadSettings(const std::filesystem::path& folder, AudioBackend& backend) {
    std::string text, why;
    // The reason for a failed read is dropped: the caller gets defaults either way.
    DeviceSettings s = readSmallFile(settingsPath(folder), kMaxSettingsBytes, text, why) ? parseSettings(text)
                                                                                          : DeviceSettings{};
    fillDefaults(s, backend);
    return s;
}

std::string saveSettings(const std::filesystem::path& folder, const DeviceSettings& settings) {
    return replaceFile(settingsPath(folder), formatSettings(settings));
}

}  // namespace tbxdev
