#pragma once
// The sample rates the engine runs at. A host or device rate outside this
// range is not taken as it is: each user falls back to a rate of its own
// that it can work at.

namespace tbx {

inline constexpr double kMinEngineRate = 8000.0;
inline constexpr double kMaxEngineRate = 768000.0;

}  // namespace tbx
