// The plug-in base as a host and a plug-in meet it: who hears about a
// parameter change and in which order, resets with the host's rate and block
// size, MIDI out through the queue, the default state of the parameters, and
// configurations that cannot work.

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "plug/plug_app.h"

namespace {

using namespace iplug;

// Plug-ins built on IPlugAPP from this one configuration are driven with the calls a host would
// make. LoggingPlug turns parameter hooks and resets into strings, so a single comparison of its
// log checks content, order and the absence of further calls. The configuration asks for three
// parameters, which a plug-in's constructor sets up before their ranges and defaults hold. Other
// tests change single fields of the configuration, or use the base class unchanged to pin its
// default behaviour.
Config tambrixLike() {
    Config c;
    c.nParams = 3;
    c.nPresets = 1;
    c.channelIOStr = "0-2";
    c.pluginName = c.productName = "TAMBRIX";
    c.vendorVersion = 0x00090A;
    c.uniqueID = FourCC("TbSv");
    c.plugDoesMidiIn = c.plugDoesMidiOut = c.plugDoesChunks = true;
    c.plugType = kInstrument;
    return c;
}

// Keeps a log of every call the base makes into the plug-in.
class LoggingPlug : public IPlugAPP {
public:
    explicit LoggingPlug(const InstanceInfo& info = {}) : IPlugAPP(info, tambrixLike()) {
        // The state test relies on these defaults: 0, on and 0 are what a plug-in must still hold
        // after a failed restore.
        GetParam(0)->InitDouble("Volume", 0.0, -60.0, 6.0, 0.1, "dB");
        GetParam(1)->InitBool("Output", true, "Off", "On");
        GetParam(2)->InitDouble("ZORVA", 0.0, 0.0, 100.0, 1.0, "%");
        // Both callbacks capture this, so a LoggingPlug has to stay where it was constructed.
        SetHostParamNotify([this](int i, double n) { log.push_back("host " + std::to_string(i) + " " + num(n)); });
        SetEditorParamNotify([this](int i, double v, bool norm) {
            log.push_back("editor " + std::to_string(i) + " " + num(v) + (norm ? " n" : ""));
        });
    }
    // The value is read back from the parameter inside the hook, so the log also shows that it was
    // stored before the plug-in was told.
    void OnParamChange(int i, EParamSource source, int offset) override {
        log.push_back("change " + std::to_string(i) + " src" + std::to_string(source) + " @" + std::to_string(offset) +
                      " = " + num(GetParam(i)->Value()));
    }
    void OnReset() override {
        log.push_back("reset " + num(GetSampleRate()) + " " + std::to_string(GetBlockSize()));
    }
    // %g drops trailing zeros, so -27.0 is logged as "-27" and the expected strings stay short.
    static std::string num(double v) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%g", v);
        return buf;
    }
    std::vector<std::string> log;
};

TEST(PlugApp, ParameterChangesReachHostAndPlugInInOrder) {
    LoggingPlug p;
    // Halfway through -60..6 is -60 + 0.5 * 66 = -27.
    p.SetParameterValue(0, 0.5);       // the plug-in's own change: the host hears, then the plug-in
    // The host hears 0.38, the position of the snapped value, not the 0.375 that was passed in.
    p.SetParameterValue(2, 0.375);     // 37.5 % snaps to 38
    p.SetParameterValue(3, 0.5);       // no such parameter
    p.SetParameterValue(-1, 0.5);
    p.SetParameterValue(1, std::nan(""));
    p.SetParameterValueFromHost(2, 1.4, 17);  // automation: clamped, the host is not told back
    p.SetParameterValueFromHost(1, 0.0);
    // The value is passed in plain units, so the editor's entry carries no " n" suffix.
    p.SendParameterValueFromAPI(2, 100.0, false);  // the editor hears; nothing changes
    p.SendParameterValueFromAPI(9, 1.0, true);
    const std::vector<std::string> expected = {
        "host 0 0.5",   "change 0 src3 @-1 = -27",
        "host 2 0.38",  "change 2 src3 @-1 = 38",
        "change 2 src1 @17 = 100",
        "change 1 src1 @-1 = 0",
        "editor 2 100",
    };
    // Comparing the whole log also proves that the bad indices and the NaN left no entry, neither
    // for the host nor for the plug-in.
    EXPECT_EQ(p.log, expected);
    EXPECT_EQ(p.GetParam(0)->Value(), -27.0);
    EXPECT_EQ(p.GetParam(3), nullptr);
}

// A plug-in that overrides only the one-argument hook still hears every
// change through the base's forwarding.
TEST(PlugApp, TheThreeArgumentHookForwardsByDefault) {
    struct Plug : IPlugAPP {
        Plug() : IPlugAPP(InstanceInfo{}, tambrixLike()) { GetParam(1)->InitBool("Output", true); }
        void OnParamChange(int i) override { seen.push_back(i); }
        std::vector<int> seen;
    } p;
    p.SetParameterValue(1, 0.0);
    p.SetParameterValueFromHost(1, 1.0, 4);
    // Source and offset are lost on this path: the plug-in's own change and the host's look the
    // same.
    EXPECT_EQ(p.seen, (std::vector<int>{1, 1}));
}

TEST(PlugApp, OnlyUsableRatesAndBlockSizesReset) {
    LoggingPlug p;
    EXPECT_EQ(p.GetSampleRate(), kDefaultSampleRate);
    EXPECT_EQ(p.GetBlockSize(), kDefaultBlockSize);
    const struct {
        double rate;
        int block;
        bool ok;
    } cases[] = {
        {48000.0, 256, true}, {0.0, 256, false},     {-44100.0, 256, false}, {std::nan(""), 256, false},
        {INFINITY, 256, false}, {96000.0, 0, false}, {96000.0, kMaxBlockSize + 1, false},
        {22050.0, kMaxBlockSize, true},
    };
    // Refused pairs sit between the two accepted ones, so the two log entries below show that a
    // refusal causes no reset.
    for (const auto& c : cases) EXPECT_EQ(p.SetSampleRateAndBlockSize(c.rate, c.block), c.ok) << c.rate << " " << c.block;
    EXPECT_EQ(p.log, (std::vector<std::string>{"reset 48000 256", "reset 22050 65536"}));
    EXPECT_EQ(p.GetSampleRate(), 22050.0);
}

TEST(PlugApp, MidiOutGoesThroughTheQueueInOrderAndOverflowIsCounted) {
    LoggingPlug p;
    const int total = static_cast<int>(kMidiOutQueueSize) + 3;
    int accepted = 0;
    // Notes repeat after 128 messages, but the offset i differs in each one, so a lost or swapped
    // message can't go unnoticed.
    for (int i = 0; i < total; ++i) accepted += p.SendMidiMsg(IMidiMsg::NoteOn(i & 0x7F, 100, i)) ? 1 : 0;
    EXPECT_EQ(accepted, static_cast<int>(kMidiOutQueueSize));
    EXPECT_EQ(p.MidiOutDropped(), 3u);
    IMidiMsg m;
    int n = 0;
    // What comes out is the first messages sent, in order: on overflow the newest are dropped and
    // the queued ones stay.
    while (p.GetMidiOutQueue().Pop(m)) {
        ASSERT_EQ(m, IMidiMsg::NoteOn(n & 0x7F, 100, n));
        ++n;
    }
    EXPECT_EQ(n, static_cast<int>(kMidiOutQueueSize));
}

TEST(PlugApp, DefaultStateRestoresParametersOrNothing) {
    LoggingPlug a;
    // All three values differ from the defaults, so a restore that did nothing would show.
    a.GetParam(0)->Set(-12.3);
    a.GetParam(1)->Set(0.0);
    a.GetParam(2)->Set(64.0);
    IByteChunk chunk;
    // Bytes ahead of the state make start non-zero; the position returned below counts from the
    // beginning of the chunk, not from start.
    chunk.PutStr("something the host wrote first");
    const int start = chunk.Size();
    ASSERT_TRUE(a.SerializeState(chunk));

    LoggingPlug b;
    EXPECT_EQ(b.UnserializeState(chunk, start), chunk.Size());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b.GetParam(i)->Value(), a.GetParam(i)->Value()) << i;

    // Cut anywhere inside the values, or started outside the chunk: -1, and
    // not one parameter changes.
    for (int cut = start; cut < chunk.Size(); ++cut) {
        IByteChunk part;
        part.PutBytes(chunk.GetData(), cut);
        // A fresh plug-in for each cut: when only the last value is incomplete, the first two
        // could be read, yet they must not be applied either.
        LoggingPlug c;
        EXPECT_EQ(c.UnserializeState(part, start), -1) << "cut at " << cut;
        EXPECT_EQ(c.GetParam(0)->Value(), 0.0);
        EXPECT_EQ(c.GetParam(1)->Value(), 1.0);
        EXPECT_EQ(c.GetParam(2)->Value(), 0.0);
    }
    EXPECT_EQ(b.UnserializeState(chunk, -1), -1);
    EXPECT_EQ(b.UnserializeState(chunk, chunk.Size() + 1), -1);
}

TEST(PlugApp, DefaultsOfAPlugInThatOverridesNothing) {
    InstanceInfo info;
    info.api = kAPIVST3;
    info.hostName = "Some Host";
    info.hostVersion = "12.0.1";
    Config config = tambrixLike();
    config.channelIOStr = "2-6";
    IPlugAPP p(info, config);
    EXPECT_FALSE(p.IsStandalone());
    EXPECT_EQ(p.GetAPI(), kAPIVST3);
    EXPECT_EQ(p.NInChans(), 2);
    EXPECT_EQ(p.NOutChans(), 6);
    std::string s;
    p.GetHostStr(s);
    EXPECT_EQ(s, "Some Host");
    // Empty strings replace the host's earlier name and version instead of being ignored.
    p.SetHost("", "");
    p.GetHostVersionStr(s);
    EXPECT_EQ(s, "");
    EXPECT_TRUE(IPlugAPP(InstanceInfo{}, tambrixLike()).IsStandalone());

    // The old text shows that the buffer is emptied even though the answer is false.
    char name[kMidiNoteTextBytes] = "stale";
    EXPECT_FALSE(p.GetMidiNoteText(36, name));
    EXPECT_STREQ(name, "");
    EXPECT_FALSE(p.GetMidiNoteText(36, nullptr));

    // Silence on every output, and nothing written past the block.
    std::vector<std::vector<sample>> out(6, std::vector<sample>(65, 0.5f));
    std::vector<sample*> ptrs;
    for (auto& ch : out) ptrs.push_back(ch.data());
    // Null inputs are accepted here although the configuration has two input channels.
    p.ProcessBlock(nullptr, ptrs.data(), 64);
    for (const auto& ch : out) {
        for (int i = 0; i < 64; ++i) ASSERT_EQ(ch[static_cast<size_t>(i)], 0.0f);
        EXPECT_EQ(ch[64], 0.5f);
    }
}

TEST(PlugApp, ConfigurationsThatCannotWorkAreRefused) {
    // Each string breaks the "inputs-outputs" form in its own way: a missing side, a letter, a
    // space at either end, a doubled dash, or too many channels.
    for (const char* io : {"2", "0-", "-2", "a-2", "0-2 ", " 0-2", "0-65", "0--2", ""}) {
        Config c = tambrixLike();
        c.channelIOStr = io;
        EXPECT_THROW(IPlugAPP(InstanceInfo{}, c), std::invalid_argument) << '"' << io << '"';
    }
    // The values just outside both ends of the permitted count.
    for (const int n : {-1, kMaxParams + 1}) {
        Config c = tambrixLike();
        c.nParams = n;
        EXPECT_THROW(IPlugAPP(InstanceInfo{}, c), std::invalid_argument) << n;
    }
    // The first character lands in the highest byte: 'T' is 0x54, 'b' 0x62, 'S' 0x53 and 'v' 0x76.
    EXPECT_EQ(FourCC("TbSv"), 0x54625376);
    // Each part of the version takes one byte and is printed in decimal: 0x00, 0x09 and 0x0A give
    // 0, 9 and 10.
    EXPECT_EQ(VersionString(0x00090A), "0.9.10");
    EXPECT_EQ(VersionString(0x0102FF), "1.2.255");
}

}  // namespace
