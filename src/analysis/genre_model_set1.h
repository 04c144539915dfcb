#pragma once
// The compiled-in genre model "set1": three layers (205 -> 160 -> 160 -> 101),
// the numbers that turn its integer scores into probabilities, and the digest
// that its bytes must have. The weights live in genre_model_set1.cpp, which
// tools/genre-trainer writes; the genre list is in rules/genre_ids.h.

#include <cstdint>

#include "analysis/tinynn.h"
#include "rules/genre_ids.h"

namespace tbx::ml::set1 {

inline constexpr int kGenreInputs = 205;
inline constexpr int kGenreHidden = 160;

extern const int8_t kGenreW0[kGenreHidden * kGenreInputs];
extern const int32_t kGenreB0[kGenreHidden];
extern const int32_t kGenreM0[kGenreHidden];
extern const int8_t kGenreS0[kGenreHidden];
extern const int8_t kGenreW1[kGenreHidden * kGenreHidden];
extern const int32_t kGenreB1[kGenreHidden];
extern const int32_t kGenreM1[kGenreHidden];
extern const int8_t kGenreS1[kGenreHidden];
extern const int8_t kGenreW2[kGenreCount * kGenreHidden];
extern const int32_t kGenreB2[kGenreCount];
extern const tinynn::Dense kGenreLayers[3];

// One input unit: features are quantised as round(feature * 127).
inline constexpr float kGenreInScale = 1.0f / 127.0f;
// One logit unit; it comes with the weights.
extern const float kGenreOutScale;
inline constexpr float kGenreTemperature = 1.0f;
// Slightly sharper for families, whose totals would otherwise spread thin.
inline constexpr float kFamilyTemperature = 0.95f;
// The three best genres are called a confident guess from this share on.
inline constexpr float kGenreShowTop3 = 0.53f;
// A second or third family is shown from this share on.
inline constexpr float kFamilyShowMin = 0.05f;
// SHA-256 of the model bytes as tbx::ml::checkLayers collects them, lower-case hex.
extern const char kGenreSha256[65];

}  // namespace tbx::ml::set1
