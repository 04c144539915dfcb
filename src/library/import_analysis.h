#pragma once
// Listening to audio files before anything is copied: decoding, damage,
// silence, duplicates, loops, length, a type (category and group) from the
// name, the folder or the sound, pitch and note, genre suggestions and the
// single-hit test. The import and the library indexer share it. Keeps no
// state: reads the rulebook and the catalog only.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tbx {

struct Catalog;
struct Rules;

// One analysed file.
struct ImportItem {
    std::string path;        // full path of the source file
    std::string name;        // its file name with the extension
    bool ok = false;         // decoded, typed and passed every check
    bool checked = false;    // ticked for adding: usable with a confidence of 50 or more
    std::string problem;     // why the file is not usable; empty when it is
    std::string category;    // "KICK" ... "TOM"; empty when no type was found
    std::string group;       // bank inside the category; may be empty
    int32_t confidence = 0;  // percent
    std::string source;      // "name", "folder", "sound", "name + sound", "folder + sound" (others set "you", "loop")
    double lengthMs = 0;     // decoded duration
    float pitchHz = 0;       // 0 when not measured
    std::string note;        // key from the name, else the measured pitch's note
    float bpm = 0;           // tempo from the name, or estimated for a loop
    bool isLoop = false;
    std::vector<std::string> genres;  // style ids, best first
    bool genresEdited = false;
    std::string sameAs;      // catalog id or earlier file name of the same audio
    std::string savedAs;     // file name the commit stored it under
    std::string leftOut;     // short reason ("Corrupt", "Silence", "Loop", "Too long", the single-hit reasons)
    bool canOverride = false;  // the user may still add it by choosing a type
};

// Called before each file but the first with the number of items made so
// far; false stops the analysis.
using AnalysisProgress = std::function<bool(std::size_t)>;

// One item per file, in the order given; fewer when `progress` stopped it.
// `catalog` may be null (no duplicates, no vote). `threads` above 1 analyses
// files side by side; the items are the same for any count, and a stop still
// returns exactly the items before the file at which `progress` said no.
std::vector<ImportItem> analyseFiles(const std::vector<std::filesystem::path>& files, const Rules& rules,
                                     const Catalog* catalog, const AnalysisProgress& progress, int threads = 1);

// At most `limit` style ids in which a sound of `group` (a bank of
// `category`) may play, best first; equal weights keep the rulebook's order.
std::vector<std::string> suggestGenres(const Rules& rules, const std::string& category, const std::string& group,
                                       std::size_t limit);

// The tempo of a loop from the regularity of its onsets: a whole BPM from 70
// to 180, or 0 when nothing repeats.
float estimateLoopTempo(const std::vector<float>& left, const std::vector<float>& right, int32_t rate);

// Four or more hits at least 80 ms apart: a loop, not a single hit.
bool soundsLikeLoop(const std::vector<float>& left, const std::vector<float>& right, int32_t rate, float peak);

}  // namespace tbx
