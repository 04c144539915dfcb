#pragma once
// What a plug-in tells the framework about itself when it is made (Config),
// and what the host tells the plug-in (InstanceInfo).

#include <cstdint>
#include <string>

namespace iplug {

// The plug-in formats, numbered as the diagnostics report names them.
enum EAPI {
    kAPIVST2 = 0,
    kAPIVST3 = 1,
    kAPIAU = 2,
    kAPIAUv3 = 3,
    kAPIAAX = 4,
    kAPIAPP = 5,  // the standalone application
    kAPIWAM = 6,
    kAPIWEB = 7,
    kAPICLAP = 8,
};

enum EIPlugPluginType { kEffect = 0, kInstrument = 1, kMIDIEffect = 2 };

// A four-character code such as 'TbSv', first character in the high byte.
constexpr int32_t FourCC(const char (&code)[5]) noexcept {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
                                static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
                                static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
                                static_cast<uint32_t>(static_cast<unsigned char>(code[3])));
}

// The most parameters a plug-in may declare.
inline constexpr int kMaxParams = 1024;

struct Config {
    int nParams = 0;
    int nPresets = 0;
    // "inputs-outputs", e.g. "0-2": no audio input, one stereo output.
    std::string channelIOStr = "0-2";
    std::string pluginName;
    std::string productName;
    std::string mfrName;
    int vendorVersion = 0;  // 0xMMMMmmpp: major, minor, patch
    int32_t uniqueID = 0;
    int32_t mfrID = 0;
    int latency = 0;
    bool plugDoesMidiIn = false;
    bool plugDoesMidiOut = false;
    bool plugDoesMPE = false;
    bool plugDoesChunks = false;
    EIPlugPluginType plugType = kEffect;
    bool plugHasUI = false;
    int plugWidth = 0;
    int plugHeight = 0;
    int plugMinWidth = 0;
    int plugMinHeight = 0;
    int plugMaxWidth = 0;
    int plugMaxHeight = 0;
    bool plugHostResize = false;
    std::string bundleID;
    std::string appGroupID;
};

// Reads "inputs-outputs" (each 0..64). False for anything else.
bool ParseChannelIO(const std::string& text, int& inputs, int& outputs) noexcept;

// "major.minor.patch" of a packed vendor version: 0x00090A is "0.9.10".
std::string VersionString(int vendorVersion);

struct InstanceInfo {
    EAPI api = kAPIAPP;
    std::string hostName = "standalone";  // may be empty: the host did not say
    std::string hostVersion;              // as the host writes it; may be empty
};

}  // namespace iplug
