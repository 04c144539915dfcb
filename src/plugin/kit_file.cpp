/*
 * Turns the sounds of a loop's parts into JSON text and back, and puts a parsed kit onto a loop.
 * Loading has two stages: parseKit() fills a Kit without needing a loop or a catalog, then
 * applyKit() looks up the sound ids and clamps the part numbers into their ranges. Because of this
 * split, loadKit() can refuse a bad file before it calls `push` or touches the loop. The file's
 * library version travels in Kit::lib and goes along with each sound lookup.
 */
#include "plugin/kit_file.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <nlohmann/json.hpp>

#include "library/catalog.h"
#include "library/sound_ids.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "model/roles.h"

namespace tbx {
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::json;  // objects keep their keys in byte order, as the file wants them

// The highest library version a sound id's mark ("lib<1-3 digits>:") holds.
constexpr int32_t kMaxKitLib = 999;

// A float field as the file holds it: the double of the float. A value that
// is not finite would be written as null; the reader's own default stands
// in for it.
Json number(float f, double fallback) {
    return std::isfinite(f) ? Json(static_cast<double>(f)) : Json(fallback);
}

// A number in quotes or a boolean counts as absent, just like a missing key.
std::optional<double> finiteNumber(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return std::nullopt;
    const double v = it->get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

// Clamped while still a double, so that a value beyond the float range never
// reaches the conversion.
float clamped(double v, double lo, double hi) { return static_cast<float>(std::clamp(v, lo, hi)); }

// 0..100, truncated.
std::optional<int32_t> percent(const Json& obj, const char* key) {
    const std::optional<double> v = finiteNumber(obj, key);
    if (!v) return std::nullopt;
    // Clamped before the cast, since converting a double outside the integer's range is undefined.
    // 99.9 becomes 99 and 250 becomes 100.
    return static_cast<int32_t>(std::clamp(*v, 0.0, 100.0));
}

int32_t libOf(const Json& obj) {
    const auto it = obj.find("lib");
    // Only a JSON integer counts: 3 gives 3, but 3.0 is a floating-point value and gives 1.
    if (it == obj.end() || !it->is_number_integer()) return 1;
    // Unsigned values are clamped in their own type. Read as int64_t, one above that type's
    // maximum could turn negative and end up as 1 instead of 999.
    if (it->is_number_unsigned())
        return static_cast<int32_t>(std::clamp<uint64_t>(it->get<uint64_t>(), 1, kMaxKitLib));
    return static_cast<int32_t>(std::clamp<int64_t>(it->get<int64_t>(), 1, kMaxKitLib));
}

// The result points into `obj`, so it is valid only while that JSON value lives unchanged;
// partOf() copies the strings into the part.
const std::string* stringMember(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it != obj.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

KitFilePart partOf(const Json& e, const std::string& id, const std::string& sample) {
    KitFilePart p;
    p.id = id;
    p.sample = sample;
    if (const std::string* layer = stringMember(e, "layer")) p.layer = *layer;
    p.decay_pct = finiteNumber(e, "decay_pct");
    p.drive = finiteNumber(e, "drive");
    p.gain_pct = finiteNumber(e, "gain_pct");
    p.highpass_hz = finiteNumber(e, "highpass_hz");
    p.layer_gain = finiteNumber(e, "layer_gain");
    p.lowpass_hz = finiteNumber(e, "lowpass_hz");
    p.pan = finiteNumber(e, "pan");
    p.pitch = finiteNumber(e, "pitch");
    p.reverb = finiteNumber(e, "reverb");
    return p;
}

// The value for a field: the kit's, clamped, or `fallback` when it has none.
float valueOr(const std::optional<double>& v, float fallback, double lo, double hi) {
    return v ? clamped(*v, lo, hi) : fallback;
}

}  // namespace

std::string kitText(const Loop& loop, const Catalog* catalog) {
    Json parts = Json::array();
    for (const Track& t : loop.tracks) {
        Json p = Json::object();
        p["decay_pct"] = number(t.decay_pct, 100.0);
        p["drive"] = number(t.drive, 0.0);
        p["gain_pct"] = number(t.gain_pct, 100.0);
        p["highpass_hz"] = number(t.highpass_hz, 20.0);
        p["id"] = t.id;
        p["layer"] = t.layer;
        p["layer_gain"] = number(t.layer_gain, 60.0);
        p["lowpass_hz"] = number(t.lowpass_hz, 20000.0);
        p["pan"] = number(t.pan, 0.0);
        p["pitch"] = number(t.pitch, 0.0);
        p["reverb"] = number(t.reverb, 0.0);
        p["role"] = roleLabel(t.role);
        p["sample"] = t.sample;
        parts.push_back(std::move(p));
    }
    Json j = Json::object();
    j["genre"] = loop.genre;
    // Writes 3 for a catalog version above 2, and 2 for a lower one or when there is no catalog.
    j["lib"] = catalog != nullptr && catalog->version > 2 ? 3 : 2;
    j["parts"] = std::move(parts);
    j["product"] = kKitProduct;
    j["room"] = loop.room;
    // Also in per-part processing mode; the processing scale is not part of a kit.
    j["sidechain"] = loop.sidechain;
    j["version"] = 1;
    // With the replace handler, bytes that are not UTF-8 in an id or a genre become U+FFFD; the
    // default handler would throw and the save would fail.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

bool saveKit(const fs::path& path, const Loop* loop, const Catalog* catalog, std::string& message,
             std::string* reason) {
    if (reason) reason->clear();
    if (loop == nullptr) {
        message = kKitNothingToSave;
        return false;
    }
    std::string why;
    if (path.empty()) {
        why = "no file named";
    } else {
        // Building the text is inside the try as well, so running out of memory there ends as a
        // failed save with a reason.
        try {
            why = writeFileAtomic(path, kitText(*loop, catalog));
        } catch (const std::exception&) {
            why = "out of memory";
        }
    }
    if (!why.empty()) {
        if (reason) *reason = why;
        message = kKitSaveFailed;
        return false;
    }
    message = kKitSaved;
    return true;
}

bool parseKit(std::string_view text, Kit& out) {
    try {
        // With exceptions switched off, malformed text yields a discarded value. That is not an
        // object, so the next check refuses it.
        const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
        if (!j.is_object()) return false;
        const std::string* product = stringMember(j, "product");
        if (product == nullptr || *product != kKitProduct) return false;
        const auto parts = j.find("parts");
        if (parts == j.end() || !parts->is_array()) return false;

        Kit kit;
        kit.lib = libOf(j);
        for (const Json& e : *parts) {
            // A faulty element is skipped and the rest of the kit still loads.
            if (!e.is_object()) continue;
            const std::string* id = stringMember(e, "id");
            const std::string* sample = stringMember(e, "sample");
            if (id == nullptr || sample == nullptr) continue;
            kit.parts.push_back(partOf(e, *id, *sample));
        }
        kit.room = percent(j, "room");
        kit.sidechain = percent(j, "sidechain");
        // `out` is assigned only here, after the last check, so each refusal above leaves the
        // caller's kit as it was.
        out = std::move(kit);
        return true;
    } catch (const std::exception&) {
        return false;  // out of memory on a hostile file
    }
}

bool readKit(const fs::path& path, Kit& out) {
    if (path.empty()) return false;
    const FileRead file = readFileCapped(path, kMaxKitBytes);
    return file.ok() && parseKit(file.bytes, out);
}

// Works through the parts in file order. If two name the same id, both are applied and counted,
// and the later one's values stay.
KitApplied applyKit(Loop& loop, const Catalog& catalog, const Kit& kit) {
    KitApplied r;
    for (const KitFilePart& p : kit.parts) {
        Track* t = loop.track(p.id);
        // A part id this loop does not have is passed over without counting as missing.
        if (t == nullptr) continue;
        const std::string s = soundIdIn(catalog, p.sample, kit.lib);
        const int32_t at = s.empty() ? -1 : catalog.byId(s);
        // This check comes before the first assignment, so a rejected part keeps its old sound,
        // numbers, layer and lock state.
        if (at < 0 || catalog.samples()[static_cast<size_t>(at)].category != t->category) {
            ++r.missing;
            continue;
        }
        t->sample = s;
        // The group is derived from the new sound and has to change together with it.
        t->group = bankOf(catalog.samples()[static_cast<size_t>(at)]);
        t->decay_pct = valueOr(p.decay_pct, 100.0f, 5.0, 100.0);
        t->drive = valueOr(p.drive, 0.0f, 0.0, 100.0);
        // Gain and pan keep the track's own value when the kit has none, while the other numbers
        // go to a fixed default. A stored value is clamped: a gain of 350 becomes 200.
        t->gain_pct = valueOr(p.gain_pct, t->gain_pct, 0.0, 200.0);
        t->highpass_hz = valueOr(p.highpass_hz, 20.0f, 20.0, 8000.0);
        t->lowpass_hz = valueOr(p.lowpass_hz, 20000.0f, 200.0, 20000.0);
        t->pan = valueOr(p.pan, t->pan, -1.0, 1.0);
        t->pitch = valueOr(p.pitch, 0.0f, -24.0, 24.0);
        t->reverb = valueOr(p.reverb, 0.0f, 0.0, 100.0);

        std::string layer;
        if (p.layer && !p.layer->empty()) {
            layer = soundIdIn(catalog, *p.layer, kit.lib);
            // A missing layer does not undo the part: it still counts as applied, so one part can
            // raise both `missing` and `applied`.
            if (layer.empty()) {
                // Kept under the version it was stored with, so that the
                // library that has it finds it again.
                layer = libMark(kit.lib, *p.layer);
                ++r.missing;
            }
        }
        // Runs for parts without a layer too, which clears any layer the track had before.
        t->layer = std::move(layer);
        t->layer_gain = valueOr(p.layer_gain, 60.0f, 0.0, 200.0);
        t->lock_sample = true;
        ++r.applied;
    }
    // Taken even when no part matched, so a load that applied no sounds can still change the loop.
    if (kit.room) loop.room = *kit.room;
    if (kit.sidechain) loop.sidechain = *kit.sidechain;
    return r;
}

std::string kitLoadedMessage(const KitApplied& r) {
    std::string m = "Kit loaded: " + std::to_string(r.applied) + " parts";
    if (r.missing > 0) m += ", " + std::to_string(r.missing) + " sounds not in this library";
    return m + ". Sounds locked.";
}

bool loadKit(const fs::path& path, Loop* loop, const Catalog* catalog, const std::function<void()>& push,
             const std::function<void()>& changed, std::string& message) {
    if (loop == nullptr || catalog == nullptr) {
        message = kKitNeedsLoop;
        return false;
    }
    Kit kit;
    if (!readKit(path, kit)) {
        message = kKitNotAKit;
        return false;
    }
    // Must run before applyKit() changes the loop, so that an undo entry made here holds the
    // earlier state.
    if (push) push();
    const KitApplied r = applyKit(*loop, *catalog, kit);
    if (changed) changed();
    message = kitLoadedMessage(r);
    // False can also mean that a valid kit matched nothing. By then both callbacks have run and
    // `message` holds the loaded sentence, not a refusal.
    return r.applied > 0;
}

void lockKit(Loop& loop, bool on) {
    for (Track& t : loop.tracks) t.lock_sample = on;
}

bool kitLocked(const Loop& loop) {
    // all_of() is true for an empty range, so a loop without parts has to be ruled out first.
    return !loop.tracks.empty() &&
           std::all_of(loop.tracks.begin(), loop.tracks.end(), [](const Track& t) { return t.lock_sample; });
}

}  // namespace tbx
