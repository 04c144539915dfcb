// settings.ini: each damaged value falls back to its default on its own and
// the good ones stay; files that are no settings file give the defaults; a
// written file reads back the same.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../common/temp_dir.h"
#include "devices/settings.h"
#include "fake_backends.h"

namespace {

namespace fs = std::filesystem;
using tbxdev::DeviceSettings;

// The names the fake machine lists. The card is also its default device, which is why it appears
// in defaults() below.
const std::string kCard = "HDA Intel PCH: ALC3246 Analog (hw:0,0)";
const std::string kUsb = "USB Audio: Interface (hw:1,0)";

// What a machine without a JACK server gives for a file that says nothing.
DeviceSettings defaults() {
    // Fields not set here keep the struct's own values, such as "no input" and "no output" for
    // MIDI.
    DeviceSettings s;
    s.audio.driver = "ALSA";
    s.audio.indev = kCard;
    s.audio.outdev = kCard;
    s.audio.sr = 44100;
    return s;
}

void writeText(const fs::path& p, const std::string& text) {
    // The temporary stream closes with the statement, so the file is complete before it is loaded.
    std::ofstream(p, std::ios::binary) << text;
}

TEST(Settings, EachBadValueFallsBackAloneAndTheGoodOnesStay) {
    const std::string good =
        "[audio]\ndriver=ALSA\nindev=" + kCard + "\noutdev=" + kUsb +
        "\nin1=1\nin2=2\nout1=3\nout2=4\nbuffer=256\nsr=96000\n[midi]\nindev=Keys\noutdev=Synth\ninchan=10\noutchan=16\n";
    // The same values as the text above, as a struct. Change the two together.
    DeviceSettings full = defaults();
    full.audio.outdev = kUsb;
    full.audio.out1 = 3;
    full.audio.out2 = 4;
    full.audio.buffer = 256;
    full.audio.sr = 96000;
    // Filled in order: input port, output port, input channel, output channel.
    full.midi = {"Keys", "Synth", 10, 16};

    const struct {
        const char* name;
        // The case with binary bytes gives its length, because a plain C string would end at the
        // zero byte it starts with.
        std::string text;
        // A plain function pointer, so the lambdas cannot capture anything; the full settings
        // reach them as the argument instead.
        DeviceSettings (*expect)(DeviceSettings full);
    } cases[] = {
        {"empty", "", [](DeviceSettings) { return defaults(); }},
        {"every value good", good, [](DeviceSettings f) { return f; }},
        {"binary bytes", std::string("\0\xff\xfe[audio]\x01\ndriver=\xc3(\nsr=\x80\x81\n", 24),
         [](DeviceSettings) { return defaults(); }},
        {"no audio section", "[midi]\ninchan=3\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             s.midi.inchan = 3;
             return s;
         }},
        {"keys before any section are nobody's", "sr=48000\n[audio]\nbuffer=128\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             // The rate stays 44100, since sr=48000 stood above the first section line.
             s.audio.buffer = 128;
             return s;
         }},
        {"unknown driver: the default driver, the device kept",
         "[audio]\ndriver=CoreAudio\noutdev=" + kUsb + "\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             // Only the driver is replaced. A device name that is present is kept even though its
             // driver was not known.
             s.audio.outdev = kUsb;
             return s;
         }},
        {"driver in other case", "[audio]\ndriver=pulseaudio\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             // The name comes back in the driver list's own spelling, not as the file had it.
             s.audio.driver = "PulseAudio";
             // The file names no device, so both are filled from the driver that was chosen, not
             // from ALSA.
             s.audio.indev = s.audio.outdev = "PulseAudio";
             return s;
         }},
        {"negative rate and buffer", "[audio]\nsr=-44100\nbuffer=-512\nout1=2\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             s.audio.out1 = 2;
             return s;
         }},
        {"absurd rate and buffer", "[audio]\nsr=99999999999\nbuffer=1048576\n", [](DeviceSettings) { return defaults(); }},
        {"zero buffer, rate with a unit", "[audio]\nbuffer=0\nsr=48000Hz\n", [](DeviceSettings) { return defaults(); }},
        {"channels out of range", "[audio]\nin1=0\nout2=65\nout1=64\n[midi]\ninchan=17\noutchan=-1\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             // 64 is the highest audio channel taken and 1 the lowest: out2=65 and in1=0 fall back
             // beside it, as do the MIDI channels 17 and -1.
             s.audio.out1 = 64;
             return s;
         }},
        {"duplicate key: the first counts", "[audio]\nsr=48000\nsr=96000\nbuffer=x\nbuffer=128\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             // The first buffer line counts even though its value is bad, so the later 128 is not
             // used and the default stays.
             s.audio.sr = 48000;
             return s;
         }},
        {"duplicate section: keys merge, the first counts",
         "[audio]\nsr=48000\n[midi]\ninchan=2\n[audio]\nsr=96000\nbuffer=1024\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             s.audio.sr = 48000;
             // The second [audio] carries on the first: its sr=96000 comes too late, but its
             // buffer is the first of that key and counts.
             s.audio.buffer = 1024;
             s.midi.inchan = 2;
             return s;
         }},
        {"spaces, case and CRLF", "\xef\xbb\xbf[ AUDIO ]\r\n  Buffer =  1024 \r\n[Midi]\r\nOUTDEV = Synth \r\n",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             // The text starts with a UTF-8 byte order mark. If it were not skipped, the first
             // section line would not be recognised and this value would be lost.
             s.audio.buffer = 1024;
             s.midi.outdev = "Synth";
             return s;
         }},
        {"names with control bytes or too long",
         "[audio]\noutdev=USB\x01Audio\n[midi]\nindev=" + std::string(600, 'k') + "\noutdev=\n",
         [](DeviceSettings) { return defaults(); }},
        {"a section line cut short", "[audio\nsr=48000\n[midi]\ninchan=5",
         [](DeviceSettings) {
             DeviceSettings s = defaults();
             // The broken header opens no section, so sr=48000 is ignored. The last line counts
             // although no line break ends it.
             s.midi.inchan = 5;
             return s;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tbxtest::FakeAudio audio;
        DeviceSettings s = tbxdev::parseSettings(c.text);
        // Parsing leaves gaps for what was missing or bad, and this fills them from the machine,
        // so it has to come second.
        tbxdev::fillDefaults(s, audio);
        // Both sides are compared as text, so a failed case prints the settings in readable form.
        EXPECT_EQ(tbxdev::formatSettings(s), tbxdev::formatSettings(c.expect(full)));
    }
}

TEST(Settings, DefaultsFollowTheMachine) {
    // A running JACK server comes first and sets the rate.
    tbxtest::FakeAudio jack(tbxtest::machine(true));
    DeviceSettings s;
    tbxdev::fillDefaults(s, jack);
    EXPECT_EQ(s.audio.driver, "JACK");
    EXPECT_EQ(s.audio.outdev, "system");
    EXPECT_EQ(s.audio.sr, 48000);
    EXPECT_EQ(s.audio.buffer, 512);
    // MIDI ports are not picked from the machine as audio devices are; they stay off until the
    // settings name one.
    EXPECT_EQ(s.midi, tbxdev::MidiSettings{});
    EXPECT_EQ(s.midi.indev, "no input");
    EXPECT_EQ(s.midi.outdev, "no output");

    // Only PulseAudio built in; no devices anywhere: a driver, no device.
    tbxtest::FakeAudio pulse(std::map<std::string, std::vector<tbxdev::AudioDeviceInfo>>{});
    // With this one driver and an empty device map, the driver can still be chosen while the
    // device stays empty and the rate falls to 44100.
    pulse.compiled = {"PulseAudio"};
    DeviceSettings p;
    tbxdev::fillDefaults(p, pulse);
    EXPECT_EQ(p.audio.driver, "PulseAudio");
    EXPECT_EQ(p.audio.outdev, "");
    EXPECT_EQ(p.audio.sr, 44100);
}

TEST(Settings, FilesThatAreNoSettingsGiveTheDefaults) {
    const tbxtest::TempDir dir;
    tbxtest::FakeAudio audio;
    const fs::path file = tbxdev::settingsPath(dir.path);
    EXPECT_EQ(file, dir.path / "settings.ini");
    // 96000 is not the default rate, so a file wrongly accepted below would show.
    const std::string fine = "[audio]\nsr=96000\n";

    // Loads from the folder again at each call, so it sees whatever stands at the path by then.
    const auto loaded = [&] { return tbxdev::formatSettings(tbxdev::loadSettings(dir.path, audio)); };
    const std::string plain = tbxdev::formatSettings(defaults());
    EXPECT_EQ(loaded(), plain) << "missing";

    // Over the size ceiling, even though it begins well.
    writeText(file, fine + std::string(tbxdev::kMaxSettingsBytes, '#'));
    // The text is 17 bytes over the ceiling. It must be refused whole, since reading just the
    // allowed part would still find sr=96000.
    EXPECT_EQ(loaded(), plain) << "huge";
    fs::remove(file);

    fs::create_directory(file);
    EXPECT_EQ(loaded(), plain) << "folder";
    fs::remove(file);

    // A named pipe with no writer would block a plain reader for good.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(loaded(), plain) << "pipe";
    // The pipe must go before the next write, because opening a pipe for writing waits for a
    // reader.
    fs::remove(file);

    writeText(file, fine);
    DeviceSettings expect = defaults();
    expect.audio.sr = 96000;
    // The same text in an ordinary file does load, so the refusals above were due to the kind or
    // size of the file.
    EXPECT_EQ(loaded(), tbxdev::formatSettings(expect));
}

TEST(Settings, AWrittenFileReadsBackTheSameAndNoNameMakesALine) {
    const tbxtest::TempDir dir;
    tbxtest::FakeAudio audio;
    DeviceSettings s = defaults();
    s.audio.outdev = kUsb;
    // The left output is the higher one on purpose: the pair must come back in this order, not
    // sorted.
    s.audio.out1 = 4;
    s.audio.out2 = 3;
    s.audio.buffer = 2048;
    s.audio.sr = 48000;
    s.midi = {"To TAMBRIX", "Synth:Synth MIDI 1 24:0", 16, 1};
    const fs::path folder = dir.path / "new" / "Tambrix";  // made by the write
    // An empty string means the write succeeded; otherwise it is the reason.
    ASSERT_EQ(tbxdev::saveSettings(folder, s), "");
    EXPECT_EQ(tbxdev::loadSettings(folder, audio), s);
    EXPECT_EQ(fs::directory_iterator(folder)->path().filename(), "settings.ini") << "a temporary file was left";
    // Together with the check above: exactly one entry, and it is settings.ini.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // A device name with a line break cannot add a key of its own.
    s.audio.outdev = "Evil\nsr=8000\n[midi]\ninchan=9";
    ASSERT_EQ(tbxdev::saveSettings(folder, s), "");
    const DeviceSettings back = tbxdev::loadSettings(folder, audio);
    // Each of the three line breaks became a space, so the text stays one value and the real rate
    // and channel below are unchanged.
    EXPECT_EQ(back.audio.outdev, "Evil sr=8000 [midi] inchan=9");
    EXPECT_EQ(back.audio.sr, 48000);
    EXPECT_EQ(back.midi.inchan, 16);

    // A settings folder that cannot be made: the reason, nothing thrown.
    writeText(dir.path / "file", "x");
    // The parent is an ordinary file, so no folder can be made under it.
    EXPECT_NE(tbxdev::saveSettings(dir.path / "file" / "Tambrix", s), "");
}

}  // namespace
