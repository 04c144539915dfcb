// The audio and MIDI preferences dialog's model: what each list offers for
// the choices made, and how a choice that stops fitting moves to one that
// does, so that OK always applies settings the lists offered.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/dialog_model.h"
#include "fake_backends.h"

namespace {

using tbxdev::AudioMidiChoices;
using Names = std::vector<std::string>;

const std::string kCard = "HDA Intel PCH: ALC3246 Analog (hw:0,0)";
const std::string kUsb = "USB Audio: Interface (hw:1,0)";

tbxdev::DeviceSettings current() {
    tbxdev::DeviceSettings s;
    s.audio.driver = "ALSA";
    s.audio.outdev = kCard;
    s.audio.indev = kCard;
    s.audio.sr = 96000;
    return s;
}

TEST(DialogModel, ListsWhatTheMachineOffers) {
    tbxtest::FakeAudio audio(tbxtest::machine(true));
    tbxtest::FakeMidi midi;
    // Our own virtual ports, as the system lists them while they are open.
    midi.ins.push_back("RtMidi Input Client:To TAMBRIX 128:0");
    midi.outs.push_back("RtMidi Output Client:From TAMBRIX 129:0");
    const AudioMidiChoices c(audio, midi, current(), "To TAMBRIX", "From TAMBRIX");
    EXPECT_EQ(c.drivers(), (Names{"JACK", "ALSA", "PulseAudio"}));
    EXPECT_EQ(c.outputDevices(), (Names{kCard, kUsb}));
    EXPECT_EQ(c.inputDevices(), (Names{kCard}));
    EXPECT_EQ(c.outputChannels(), (std::vector<int>{1, 2}));
    EXPECT_EQ(c.sampleRates(), (std::vector<int>{44100, 48000, 96000}));
    EXPECT_EQ(tbxdev::offeredBufferSizes(), (std::vector<int>{64, 128, 256, 512, 1024, 2048}));
    EXPECT_EQ(c.midiInputs(), (Names{"no input", "To TAMBRIX", "Midi Through:Midi Through Port-0 14:0",
                                     "Keys:Keys MIDI 1 20:0"}));
    EXPECT_EQ(c.midiOutputs(), (Names{"no output", "From TAMBRIX", "Midi Through:Midi Through Port-0 14:0",
                                      "Synth:Synth MIDI 1 24:0"}));
    EXPECT_EQ(tbxdev::offeredMidiChannels().size(), 17u);
    EXPECT_EQ(tbxdev::midiChannelLabel(0), "all");
    EXPECT_EQ(tbxdev::midiChannelLabel(16), "16");
    EXPECT_EQ(c.settings(), current()) << "settings that fit are shown as they are";
}

TEST(DialogModel, AChoiceThatNoLongerFitsMovesToOneThatDoes) {
    tbxtest::FakeAudio audio(tbxtest::machine(true));
    tbxtest::FakeMidi midi;
    AudioMidiChoices c(audio, midi, current(), "To TAMBRIX", "From TAMBRIX");

    // The USB interface: four outputs, no 44.1 kHz; the rate stays.
    c.chooseOutputDevice(kUsb);
    EXPECT_EQ(c.outputChannels(), (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(c.sampleRates(), (std::vector<int>{48000, 96000}));
    EXPECT_EQ(c.settings().audio.sr, 96000);
    c.chooseOutputChannels(3, 4);
    EXPECT_EQ(c.settings().audio.out1, 3);

    // Back to the card: outputs 3-4 are gone, so 1-2.
    c.chooseOutputDevice(kCard);
    EXPECT_EQ(c.settings().audio.out1, 1);
    EXPECT_EQ(c.settings().audio.out2, 2);

    // JACK: its one device, the server's rate only.
    c.chooseMidiInput("Keys:Keys MIDI 1 20:0");
    c.chooseDriver("JACK");
    EXPECT_EQ(c.outputDevices(), (Names{"system"}));
    EXPECT_EQ(c.settings().audio.outdev, "system");
    EXPECT_EQ(c.sampleRates(), (std::vector<int>{48000}));
    EXPECT_EQ(c.settings().audio.sr, 48000);
    EXPECT_EQ(c.settings().midi.indev, "Keys:Keys MIDI 1 20:0") << "the port is still offered";

    // A MIDI port that went away while the driver changed: no input.
    midi.ins = {};
    c.chooseDriver("PulseAudio");
    EXPECT_EQ(c.settings().midi.indev, "no input");
    EXPECT_EQ(c.settings().audio.outdev, "PulseAudio");
    EXPECT_EQ(c.settings().audio.sr, 48000) << "offered there too, so kept";
}

TEST(DialogModel, WhatTheListsDoNotOfferChangesNothing) {
    tbxtest::FakeAudio audio(tbxtest::machine(false));
    tbxtest::FakeMidi midi;
    AudioMidiChoices c(audio, midi, current(), "To TAMBRIX", "From TAMBRIX");
    const tbxdev::DeviceSettings before = c.settings();
    c.chooseDriver("CoreAudio");
    c.chooseOutputDevice("Gone (hw:9,0)");
    c.chooseInputDevice(kUsb);  // has no inputs
    c.chooseOutputChannels(2, 3);
    c.chooseBuffer(500);
    c.chooseBuffer(4096);
    c.chooseRate(22050);
    c.chooseMidiInput("Nowhere");
    c.chooseMidiOutput("no input");
    c.chooseMidiInChannel(17);
    c.chooseMidiOutChannel(-1);
    EXPECT_EQ(c.settings(), before);

    c.chooseBuffer(128);
    c.chooseRate(48000);
    c.chooseMidiOutput("From TAMBRIX");
    c.chooseMidiInChannel(10);
    EXPECT_EQ(c.settings().audio.buffer, 128);
    EXPECT_EQ(c.settings().audio.sr, 48000);
    EXPECT_EQ(c.settings().midi.outdev, "From TAMBRIX");
    EXPECT_EQ(c.settings().midi.inchan, 10);
}

TEST(DialogModel, SettingsTheListsLackStartOnTheNearestOffered) {
    tbxtest::FakeAudio audio(tbxtest::machine(false));  // no JACK server
    tbxtest::FakeMidi midi;
    tbxdev::DeviceSettings s = current();
    s.audio.driver = "JACK";
    s.audio.outdev = "system";
    s.audio.buffer = 480;
    s.midi.outdev = "Gone:Gone 30:0";
    const AudioMidiChoices c(audio, midi, s, "To TAMBRIX", "From TAMBRIX");
    // JACK is offered (the user may start a server) but has no devices now.
    EXPECT_EQ(c.settings().audio.driver, "JACK");
    EXPECT_TRUE(c.outputDevices().empty());
    EXPECT_EQ(c.settings().audio.outdev, "");
    EXPECT_EQ(c.settings().audio.buffer, 512);
    EXPECT_EQ(c.settings().midi.outdev, "no output");
}

}  // namespace
