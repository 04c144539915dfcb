/*
 * Turns one ducking setting into a printable table of gains across a single beat. A preset name is
 * resolved to a curve and shape, duckTable checks the setting and builds the rows, and
 * duckTableText prints them. The gains come from procGain itself, so the table shows what that
 * function computes rather than a second model of the curve. Nothing is kept between calls.
 */
#include "packages/duck_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/proc.h"
#include "packages/proc_gain.h"

namespace tbx {

namespace {

constexpr const char* kCurveNames[3] = {"tight", "smooth", "pump"};
constexpr const char* kLengthPrefix = "duck_length_";
constexpr int kMaxTableRows = 1000;

// A curve outside 0 to 2 is named as tight, so the array is never read out of bounds.
std::string curveName(int curve, int shape) {
    const std::string base = kCurveNames[curve >= 0 && curve <= 2 ? curve : 0];
    return shape == 1 ? kLengthPrefix + base : base;
}

}  // namespace

// The outputs are written only on a match; the bare prefix leaves an empty base and matches
// nothing.
bool duckCurveByName(const std::string& name, int& curve, int& shape) {
    const std::string prefix = kLengthPrefix;
    const bool length = name.compare(0, prefix.size(), prefix) == 0;
    const std::string base = length ? name.substr(prefix.size()) : name;
    for (int c = 0; c < 3; ++c)
        if (base == kCurveNames[c]) {
            curve = c;
            shape = length ? 1 : 0;
            return true;
        }
    return false;
}

// Rows are cleared even when a check fails, while the error text is left alone on success.
bool duckTable(const DuckTableSpec& spec, std::vector<DuckRow>& rows, std::string& error) {
    rows.clear();
    if (!std::isfinite(spec.bpm) || spec.bpm < 20.0 || spec.bpm > 400.0) {
        error = "The tempo must be 20 to 400 BPM.";
        return false;
    }
    if (!std::isfinite(spec.depthPct) || spec.depthPct < 0.0f || spec.depthPct > 100.0f) {
        error = "The depth must be 0 to 100 percent.";
        return false;
    }
    // Finiteness is enough here because procLengthBeats holds the release in its shape's range.
    if (!std::isfinite(spec.release)) {
        error = "The release must be a number of beats.";
        return false;
    }
    if (spec.steps < 1 || spec.steps > kMaxTableRows) {
        error = "The table needs 1 to 1000 steps.";
        return false;
    }

    const double spb = 60.0 / spec.bpm;
    const double length = static_cast<double>(procLengthBeats(spec.release, spec.shape));
    std::vector<DuckRow> all;
    auto add = [&](double beats, const char* mark) {
        // Landmarks beyond the beat are dropped, so a recovery longer than one beat gets no row.
        // Gain and milliseconds are filled in later.
        if (beats >= 0.0 && beats <= 1.0) all.push_back({beats, 0.0, 1.0f, mark});
    };
    add(0.0, "key");
    for (int i = 1; i < spec.steps; ++i) add(static_cast<double>(i) / spec.steps, "");
    if (spec.shape == 1) {
        // This repeats the fall time of the duck-length curve: at 120 BPM and a length of 0.45
        // beats, 22.5 ms is capped to 3 ms, or 0.006 beats.
        add(std::min(0.1 * length * spb, 0.003) / spb, "ducked");
        add(length, "recovered");
        add(1.0 - 0.0025 / spb, "dip");
    } else {
        int n = 0;
        const CurvePoint* p = wp5CurvePoints(spec.curve, n);
        add(static_cast<double>(p[1].x) * length, "ducked");
        add(static_cast<double>(p[3].x) * length, "recovered");
        add(1.0 - 0.001 / spb, "ramp");
    }
    add(1.0, "next key");

    // A landmark that falls on a grid row replaces it.
    std::stable_sort(all.begin(), all.end(), [](const DuckRow& a, const DuckRow& b) {
        if (a.beats != b.beats) return a.beats < b.beats;
        return *a.mark != '\0' && *b.mark == '\0';
    });
    const double key = 0.0;
    const float depth = spec.depthPct / 100.0f;
    for (const DuckRow& r : all) {
        // The sort puts a mark ahead of an unmarked row at an equal position, so the mark survives
        // here.
        if (!rows.empty() && std::fabs(rows.back().beats - r.beats) < 1e-12) continue;
        DuckRow out = r;
        out.ms = r.beats * spb * 1000.0;
        // One key in a one-beat loop serves as its own successor, so position 1.0 wraps to 0 and
        // repeats the key's gain.
        out.gain = procGain(&key, 1, 1.0, r.beats, depth, spec.release, spec.curve, spb, spec.shape);
        rows.push_back(out);
    }
    return true;
}

// Expects a setting that duckTable accepted, since the tempo is a divisor here and is not checked
// again.
std::string duckTableText(const DuckTableSpec& spec, const std::vector<DuckRow>& rows) {
    const double spb = 60.0 / spec.bpm;
    const double length = static_cast<double>(procLengthBeats(spec.release, spec.shape));
    char line[160];
    std::snprintf(line, sizeof line, "curve %s  length %.4f beat (%.2f ms)  depth %.1f %%  tempo %.1f BPM\n",
                  curveName(spec.curve, spec.shape).c_str(), length, length * spb * 1000.0,
                  static_cast<double>(spec.depthPct), spec.bpm);
    std::string out = line;
    out += "   beats        ms    gain\n";
    for (const DuckRow& r : rows) {
        std::snprintf(line, sizeof line, "%8.4f %9.3f  %.4f%s%s\n", r.beats, r.ms, static_cast<double>(r.gain),
                      *r.mark ? "  " : "", r.mark);
        out += line;
    }
    return out;
}

}  // namespace tbx
