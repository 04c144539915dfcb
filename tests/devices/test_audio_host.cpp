// The audio host on fake audio and MIDI systems: which device it opens for
// the settings, when settings.ini is rewritten, the program going on without
// a device, no-I/O mode touching nothing, the dialog's settings re-opening
// the stream, and MIDI in and out through the ports the settings name.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "../common/temp_dir.h"
#include "devices/audio_host.h"
#include "fake_backends.h"

namespace {

namespace fs = std::filesystem;

// Must equal the name the fake machine lists, character for character, because settings.ini names
// a device by this string.
const std::string kCard = "HDA Intel PCH: ALC3246 Analog (hw:0,0)";
const std::string kUsb = "USB Audio: Interface (hw:1,0)";

// A file that is missing or will not open gives an empty string. Binary mode keeps the bytes as
// written, which the comparison with the original text needs.
std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the whole text is in the file
// before the host starts and reads it.
void writeText(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Waits up to two seconds for the plug-in to have run `blocks` blocks.
bool ran(const tbxtest::RecordingPlug& plug, int blocks) {
    // The count runs from the making of the plug-in, not from this call. A test that wants further
    // blocks passes the present count plus the number it needs, as the MIDI test does with 64.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (plug.blocks < blocks && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Looks at the count once more, so a block that arrives just at the deadline still passes.
    return plug.blocks >= blocks;
}

// One host on fakes. The host is declared last and so destroyed first, while the plug-in it refers
// to and the settings folder still exist; keep that order. The host owns both fakes, and audio and
// midi are only views into them.
struct Rig {
    tbxtest::TempDir dir;
    tbxtest::RecordingPlug plug;
    tbxtest::FakeAudio* audio = nullptr;
    tbxtest::FakeMidi* midi = nullptr;
    std::unique_ptr<tbxdev::AudioHost> host;

    explicit Rig(bool jack = false, bool noIO = false) {
        auto a = std::make_unique<tbxtest::FakeAudio>(tbxtest::machine(jack));
        auto m = std::make_unique<tbxtest::FakeMidi>();
        // Both pointers are taken before the moves below, which leave a and m null.
        audio = a.get();
        midi = m.get();
        tbxdev::HostOptions options;
        options.noIO = noIO;
        // The host is built but not started, so a test can still write settings.ini and change the
        // fakes before start() looks at them.
        host = std::make_unique<tbxdev::AudioHost>(plug, dir.path, options, std::move(a), std::move(m));
    }
    fs::path file() const { return dir.path / "settings.ini"; }
};

TEST(AudioHost, OpensTheNamedDeviceOrFallsBackAndRewritesOnlyForAMissingOne) {
    // Each case gives a settings.ini text and the one stream that must come of it, and says
    // whether the file may change.
    const struct {
        const char* name;
        std::string file;
        bool busyCard;  // the card is there but will not open
        std::string driver, device;
        // firstChannel counts from 0 while out1 in the file counts from 1: out1=3 with out2=4 must
        // open 2 channels starting at 2.
        int firstChannel, channels, rate;
        // True only where the named device or driver is not there. Another rate, other channels or
        // a busy device changes what is played but must leave the file alone.
        bool rewritten;
    } cases[] = {
        {"named device", "; mine\n[audio]\ndriver=ALSA\noutdev=" + kUsb + "\nsr=96000\n", false, "ALSA", kUsb, 0, 2,
         96000, false},
        {"a rate the device lacks: its preferred one", "[audio]\ndriver=ALSA\noutdev=" + kUsb + "\nsr=44100\n", false,
         "ALSA", kUsb, 0, 2, 48000, false},
        {"a rate the card lacks: the nearest", "[audio]\ndriver=ALSA\noutdev=" + kCard + "\nsr=22050\n", false,
         "ALSA", kCard, 0, 2, 44100, false},
        {"outputs 3 and 4", "[audio]\ndriver=ALSA\noutdev=" + kUsb + "\nout1=3\nout2=4\nsr=48000\n", false, "ALSA",
         kUsb, 2, 2, 48000, false},
        {"outputs the card lacks: its first two", "[audio]\ndriver=ALSA\noutdev=" + kCard + "\nout1=3\nout2=4\n",
         false, "ALSA", kCard, 0, 2, 44100, false},
        {"a missing device: the driver's default", "[audio]\ndriver=ALSA\noutdev=Gone (hw:5,0)\nbuffer=256\n", false,
         "ALSA", kCard, 0, 2, 44100, true},
        {"a driver without devices: the default driver's default",
         "[audio]\ndriver=JACK\noutdev=system\nsr=48000\n", false, "ALSA", kCard, 0, 2, 48000, true},
        {"a busy device: the default, the file kept", "[audio]\ndriver=ALSA\noutdev=" + kCard + "\n", true,
         "PulseAudio", "PulseAudio", 0, 2, 44100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // Has to come before start(), which is when the card would be opened.
        if (c.busyCard) rig.audio->refused.insert(kCard);
        writeText(rig.file(), c.file);
        // The capture spans start() alone, so the text holds nothing from the checks that follow.
        testing::internal::CaptureStderr();
        rig.host->start();
        const std::string said = testing::internal::GetCapturedStderr();
        const tbxdev::HostStatus& st = rig.host->status();
        ASSERT_TRUE(st.running) << said;
        EXPECT_EQ(st.errorText, "");
        // The busy case expects one entry too, the PulseAudio stream, so a refused card leaves no
        // entry here and opens[0] is the stream that plays.
        ASSERT_EQ(rig.audio->opens.size(), 1u);
        const tbxdev::StreamSpec& spec = rig.audio->opens[0];
        EXPECT_EQ(spec.driver, c.driver);
        EXPECT_EQ(st.device, c.device);
        EXPECT_EQ(spec.firstChannel, c.firstChannel);
        EXPECT_EQ(spec.channels, c.channels);
        EXPECT_EQ(spec.rate, c.rate);
        EXPECT_EQ(spec.clientName, "Tambrix");
        // The plug-in must run at the rate really opened, not the one asked for: with sr=44100 on
        // the USB interface both are 48000. Its block size is the host's own sub-block, whatever
        // buffer the device has.
        EXPECT_EQ(rig.plug.GetSampleRate(), c.rate);
        EXPECT_EQ(rig.plug.GetBlockSize(), tbxdev::kSubBlockFrames);
        EXPECT_TRUE(ran(rig.plug, 3));
        if (c.rewritten) {
            EXPECT_NE(said.find("is missing: playing through \"" + c.device + "\""), std::string::npos) << said;
            const tbxdev::DeviceSettings back = tbxdev::parseSettings(readText(rig.file()));
            EXPECT_EQ(back.audio.driver, c.driver);
            EXPECT_EQ(back.audio.outdev, c.device);
            // The whole file is compared with what the host now holds, so a rewrite that saved
            // only the new driver and device would fail.
            EXPECT_EQ(back, rig.host->settings());
        } else {
            // Compares bytes, not parsed values, so the loss of the "; mine" line in the first
            // case would be noticed.
            EXPECT_EQ(readText(rig.file()), c.file);
        }
        rig.host->stop();
        EXPECT_FALSE(rig.audio->isOpen());
        // Read after stop() has returned, so blocks that ran before it do not count. The short
        // sleep gives a stream still running time to show itself.
        const int blocks = rig.plug.blocks;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(rig.plug.blocks, blocks) << "a block ran after stop";
    }
}

TEST(AudioHost, WithoutADeviceTheProgramRunsOnSilentlyAndSaysSoOnce) {
    Rig rig;
    // The drivers stay but none has a device, so even the fallback finds nothing.
    rig.audio->devs.clear();
    testing::internal::CaptureStderr();
    rig.host->start();
    const std::string said = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 can match only at the start, so this is a test of the
    // first words.
    EXPECT_EQ(said.rfind("No audio device: Tambrix runs without sound", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    const tbxdev::HostStatus& st = rig.host->status();
    EXPECT_FALSE(st.running);
    EXPECT_EQ(st.errorTitle, "Error");
    EXPECT_EQ(st.errorText, "Please check the audio settings");
    EXPECT_TRUE(rig.audio->opens.empty());
    EXPECT_FALSE(fs::exists(rig.file())) << "nothing to fall back to, nothing to rewrite";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(rig.plug.blocks, 0);
    rig.host->stop();
}

TEST(AudioHost, NoIoModeReadsTheFileAndTouchesNoDevice) {
    // The fake machine has a JACK server here, so the null backends and the stopped state below
    // come from no-I/O mode and not from a lack of devices.
    Rig rig(true, true);
    writeText(rig.file(), "[audio]\ndriver=JACK\nbuffer=128\n[midi]\nindev=To TAMBRIX\noutdev=From TAMBRIX\n");
    rig.host->start();
    EXPECT_EQ(rig.host->settings().audio.buffer, 128);
    EXPECT_EQ(rig.host->settings().midi.indev, "To TAMBRIX");
    EXPECT_EQ(rig.host->audioBackend(), nullptr);
    EXPECT_EQ(rig.host->midiBackend(), nullptr);
    EXPECT_FALSE(rig.host->status().running);
    EXPECT_EQ(rig.host->status().errorText, "") << "no device was looked for, so none is missing";
    rig.host->stop();
}

TEST(AudioHost, TheDialogsSettingsReopenTheStreamAndAreWritten) {
    Rig rig(true);
    rig.host->start();
    ASSERT_TRUE(rig.host->status().running);
    EXPECT_EQ(rig.host->status().driver, "JACK");
    EXPECT_EQ(rig.host->status().bufferFrames, 256);  // JACK's period, whatever was asked
    EXPECT_FALSE(fs::exists(rig.file())) << "the defaults played, nothing to write";

    // Starts from the settings in use, so only the four fields set below differ from what JACK was
    // playing.
    tbxdev::DeviceSettings next = rig.host->settings();
    next.audio.driver = "ALSA";
    next.audio.outdev = kUsb;
    next.audio.sr = 96000;
    next.audio.buffer = 1024;
    EXPECT_TRUE(rig.host->apply(next));
    // One close and two opens in all: the JACK stream is given up and the new one opened once.
    EXPECT_EQ(rig.audio->closes, 1);
    ASSERT_EQ(rig.audio->opens.size(), 2u);
    EXPECT_EQ(rig.audio->opens[1].driver, "ALSA");
    EXPECT_EQ(rig.audio->opens[1].bufferFrames, 1024);
    EXPECT_EQ(rig.plug.GetSampleRate(), 96000.0);
    // apply() writes the file although no device was missing, where start() on the defaults wrote
    // none.
    EXPECT_EQ(tbxdev::parseSettings(readText(rig.file())), next);
    EXPECT_TRUE(ran(rig.plug, 3));
    rig.host->stop();
}

TEST(AudioHost, MidiGoesThroughThePortsTheSettingsNameWithTheirChannels) {
    Rig rig;
    writeText(rig.file(), "[midi]\nindev=To TAMBRIX\noutdev=Synth:Synth MIDI 1 24:0\ninchan=2\noutchan=5\n");
    rig.plug.echo = true;
    rig.host->start();
    ASSERT_TRUE(rig.host->status().running);
    const std::vector<tbxtest::FakeMidi::Open> in{{"ALSA", "To TAMBRIX", true}};
    const std::vector<tbxtest::FakeMidi::Open> out{{"ALSA", "Synth:Synth MIDI 1 24:0", false}};
    EXPECT_EQ(rig.midi->inputOpens, in);
    EXPECT_EQ(rig.midi->outputOpens, out);

    // Input channel 2 only; a system message never reaches the plug-in.
    rig.midi->receive({0x90, 36, 100});
    // Status bytes from 0xF0 up carry no channel. Read as one, the low four bits of 0xF8 would
    // mean channel 9.
    rig.midi->receive({0xF8});
    // The low four bits count channels from 0, so 0x91 is a note on channel 2 and passes inchan=2,
    // while 0x90 above is channel 1 and is dropped.
    rig.midi->receive({0x91, 38, 90});
    // Taken after the messages are handed in, so the 64 blocks waited for all come later than they
    // do.
    const int now = rig.plug.blocks;
    ASSERT_TRUE(ran(rig.plug, now + 64));
    // No block runs after stop(), so the lists of sent and received messages no longer change
    // while they are read.
    rig.host->stop();
    int sentToSynth = 0;
    for (const auto& m : rig.midi->sent) {
        ASSERT_EQ(m.size(), 3u);
        // 0x90 for a note plus 5 - 1 for the channel gives 0x94.
        EXPECT_EQ(m[0], 0x94) << "sent on output channel 5";
        ++sentToSynth;
    }
    // Without this the loop above would pass on an empty list.
    EXPECT_GT(sentToSynth, 0);
    ASSERT_EQ(rig.plug.midi.size(), 1u);
    EXPECT_EQ(rig.plug.midi[0].msg.mStatus, 0x91);
    EXPECT_EQ(rig.plug.midi[0].msg.mData1, 38);
}

TEST(AudioHost, MidiThatCannotOpenIsOneLineAndTheSoundPlaysOn) {
    Rig rig;
    rig.midi->refuseWhy = "the ALSA sequencer is not available";
    writeText(rig.file(), "[midi]\nindev=Keys:Keys MIDI 1 20:0\noutdev=From TAMBRIX\n");
    testing::internal::CaptureStderr();
    rig.host->start();
    const std::string said = testing::internal::GetCapturedStderr();
    // The full text is compared, so a second line, or one line for each port, would fail.
    EXPECT_EQ(said,
              "MIDI input \"Keys:Keys MIDI 1 20:0\" and output \"From TAMBRIX\" not open: the ALSA sequencer is not "
              "available.\n");
    EXPECT_TRUE(rig.host->status().running);
    EXPECT_TRUE(ran(rig.plug, 3));
    // Defaults name no port: nothing is opened and nothing said.
    Rig quiet;
    // The same refusal is set again, so silence shows that no port was tried, not that opening one
    // worked.
    quiet.midi->refuseWhy = "the ALSA sequencer is not available";
    testing::internal::CaptureStderr();
    quiet.host->start();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
