#pragma once
// Small writers for the demo library's mixed formats: WAV as 16/24-bit PCM or
// 32-bit float, plain or WAVE_FORMAT_EXTENSIBLE; AIFF 16/24-bit; AIFC "sowt"
// and "fl32".

#include <cstdint>
#include <string>
#include <vector>

#include "demolib/synth.h"

namespace tbxdemo {

struct WavFormat {
    int bits = 16;            // 16, 24 or 32 (float)
    bool isFloat = false;
    bool extensible = false;
    bool infoChunk = false;   // an odd-sized LIST chunk before the data
};

enum class AiffKind { aiff, aifcSowt, aifcFloat };

std::vector<uint8_t> wavBytes(const Sound& s, int rate, const WavFormat& f);
std::vector<uint8_t> aiffBytes(const Sound& s, int rate, int bits, AiffKind kind);

}  // namespace tbxdemo
