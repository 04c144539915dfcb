#pragma once
// Kit files: the sounds of a loop's parts with their level, pan and shaping,
// saved as one JSON object and applied later to the parts of another loop
// that have the same ids. The reader is lenient about each value (a wrong
// type falls back to a default) but refuses a file that is not a kit as a
// whole, before anything changes.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tbx {

struct Catalog;
struct Loop;

// Larger files are refused unread: a kit of 64 parts is a few kilobytes.
inline constexpr std::size_t kMaxKitBytes = 1048576;
inline constexpr char kKitProduct[] = "tambrix-kit";

// The sentences the commands show as the status.
inline constexpr char kKitNothingToSave[] = "Nothing to save yet.";
inline constexpr char kKitSaved[] = "Kit saved.";
inline constexpr char kKitSaveFailed[] = "Could not save the kit.";
inline constexpr char kKitNeedsLoop[] = "Make a loop first.";
inline constexpr char kKitNotAKit[] = "That is not a TAMBRIX kit.";

// One part of a kit file that names a part id and a sound. Numbers are kept
// only when finite and are clamped into their ranges when applied.
struct KitFilePart {
    std::string id;
    std::string sample;
    std::optional<std::string> layer;  // present when "layer" is a string (then possibly empty)
    std::optional<double> decay_pct, drive, gain_pct, highpass_hz, layer_gain, lowpass_hz, pan, pitch, reverb;
};

// A kit file as read.
struct Kit {
    // The library version of the stored sound ids: 1 unless "lib" is an
    // integer, then kept within 1..999 (a version a sound id's mark can carry).
    int32_t lib = 1;
    std::vector<KitFilePart> parts;     // in file order; elements without an id and a sample are left out
    std::optional<int32_t> room;        // 0..100 when the file holds a finite number
    std::optional<int32_t> sidechain;   // the same
};

// The file's text for `loop`; `catalog` (may be null) decides "lib".
std::string kitText(const Loop& loop, const Catalog* catalog);

// Writes the kit of `loop` (null: there is none) to `path`, replacing the
// file whole or not at all. `message` receives the status sentence;
// `reason` (when given) why a write failed.
bool saveKit(const std::filesystem::path& path, const Loop* loop, const Catalog* catalog, std::string& message,
             std::string* reason = nullptr);

// Reads a kit's text; false when it is not a kit (not one JSON object, no
// "product" of "tambrix-kit", or no "parts" array), with `out` unchanged.
bool parseKit(std::string_view text, Kit& out);
// The same from a file; a file that cannot be read or is larger than
// kMaxKitBytes is not a kit.
bool readKit(const std::filesystem::path& path, Kit& out);

struct KitApplied {
    int32_t applied = 0;  // parts that received a sound
    int32_t missing = 0;  // sounds (and layers) this library does not have
};

// Gives each part of `loop` named by the kit its stored sound, found in
// `catalog` under that catalog's library version, its numbers and its layer,
// and locks its sound. A part whose sound is missing or of another category
// keeps its sound and counts as missing; "room" and "sidechain" are taken
// when present.
KitApplied applyKit(Loop& loop, const Catalog& catalog, const Kit& kit);

// "Kit loaded: <applied> parts[, <missing> sounds not in this library]. Sounds locked."
std::string kitLoadedMessage(const KitApplied& result);

// The whole load command: refuses without a loop or a catalog and refuses a
// file that is not a kit, changing nothing; otherwise calls `push` (the undo
// entry, kept whatever follows), applies the kit, calls `changed` (re-tune
// and publish) and sets `message`. True when at least one part received a
// sound. Either callback may be empty.
bool loadKit(const std::filesystem::path& path, Loop* loop, const Catalog* catalog, const std::function<void()>& push,
             const std::function<void()>& changed, std::string& message);

// Sets or clears the sound lock of every part.
void lockKit(Loop& loop, bool on);
// True when the loop has parts and every one's sound is locked.
bool kitLocked(const Loop& loop);

}  // namespace tbx
