/*
 * Picks a style's fill weights: its own table when it has one, else the row whose group list holds
 * its genre family, else a default row, returned as a map keyed by fillKey.
 */
#include "rules/fill_weights.h"

#include "model/fill_names.h"
#include "rules/style.h"

namespace tbx {

namespace {

// Weights of snare_roll, tom_run, cymbal_swell, kick_drop, half_time, stutter,
// open_hat_lift and clap_flam for one genre family.
struct FamilyRow {
    // Unused places are null, which the search has to skip.
    const char* groups[4];
    double w[8];
};

// Each row adds up to 100, as does kOtherFamily, so a weight reads as a percentage.
constexpr FamilyRow kFamilyRows[] = {
    {{"Techno"}, {12, 14, 16, 22, 6, 14, 12, 4}},
    {{"Trance", "Hard Dance"}, {30, 8, 22, 16, 4, 10, 8, 2}},
    {{"Breaks & Bass"}, {22, 10, 8, 12, 18, 22, 4, 4}},
    {{"Hip-hop & Trap"}, {10, 8, 6, 26, 14, 22, 6, 8}},
    {{"Latin & Caribbean", "Africa", "Arabic & Turkish", "South Asia"}, {12, 30, 6, 14, 4, 6, 10, 18}},
    {{"Pop & Rock", "Disco & Funk", "Downtempo & Jazz"}, {26, 32, 14, 6, 8, 4, 6, 4}},
};
constexpr double kOtherFamily[8] = {24, 10, 12, 18, 4, 8, 16, 8};

}  // namespace

std::map<std::string, double> familyFillWeights(const Style* style) {
    const std::string group = style != nullptr ? style->group : "House";
    const double* w = kOtherFamily;
    for (const FamilyRow& row : kFamilyRows)
        for (const char* g : row.groups)
            if (g != nullptr && group == g) w = row.w;
    std::map<std::string, double> out;
    // The column number is cast to Fill, so the columns must keep the enum's order.
    for (int k = 0; k < 8; ++k) out[fillKey(static_cast<Fill>(k))] = w[k];
    return out;
}

std::map<std::string, double> fillWeights(const Style* style) {
    // A style's own table replaces the family row whole; the two are not merged.
    if (style != nullptr && !style->fill_weights.empty()) return style->fill_weights;
    return familyFillWeights(style);
}

}  // namespace tbx
