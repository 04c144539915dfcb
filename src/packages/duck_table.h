#pragma once
// The ducking gain of one setting over one beat, as a table for the developer
// tool: one key on the beat (the next one a beat later), the gains the player
// and the renderer compute there, on a fixed grid plus the curve's own
// landmarks (end of the fall, recovery, the ramp or dip into the next key).

#include <string>
#include <vector>

namespace tbx {

struct DuckTableSpec {
    int curve = 0;          // Proc curve: 0 tight, 1 smooth, 2 pump
    int shape = 0;          // Proc shape: 1 the duck-length shape
    float release = 0.45f;  // beats, as stored; the curve holds it in its range
    float depthPct = 100;   // 0..100, the part's depth at a processing scale of 100
    double bpm = 120;       // 20..400
    int steps = 32;         // grid rows over the beat, 1..1000
};

struct DuckRow {
    double beats = 0;          // since the key
    double ms = 0;             // the same in milliseconds at the table's tempo
    float gain = 1;            // procGain at that position
    const char* mark = "";     // "key", "ducked", "recovered", "ramp", "dip", "next key" or empty
};

// "tight", "smooth", "pump": the curve presets; "duck_length_tight",
// "duck_length_smooth", "duck_length_pump": the duck-length shape with that
// curve (which eases its recovery out, linearly or in). False for other names.
bool duckCurveByName(const std::string& name, int& curve, int& shape);

// The rows in ascending time, from the key to the next key inclusive. False
// with a sentence when a value is out of range or not finite.
bool duckTable(const DuckTableSpec& spec, std::vector<DuckRow>& rows, std::string& error);

// The table as text: a header line naming the curve, the release as the
// curve uses it, the depth and the tempo, then one line per row.
std::string duckTableText(const DuckTableSpec& spec, const std::vector<DuckRow>& rows);

}  // namespace tbx
