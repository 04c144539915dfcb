// The loop's JSON form: the host state, project exports and the pending
// host-state text all go through Loop::toJson and this reader (Loop::fromJson
// is the reader followed by the library-1 migration, library/loop_read.cpp).
//
// The reader is tolerant (defaults, clamps, dropped list entries) but all or
// nothing: the loop is built aside and moved into the caller's only once the
// whole text has been read.

#include "model/loop_json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/fill_names.h"
#include "model/json_errors.h"
#include "model/loop.h"

namespace tbx {

namespace {

using Json = nlohmann::ordered_json;
using Members = Json::object_t;
using Elements = Json::array_t;

constexpr int64_t kGenBMax = int64_t{1} << 30;
constexpr size_t kMaxIdBytes = 64;
constexpr size_t kMaxLayerBytes = 200;

bool isReverse(Role r) { return r == Role::ReverseClap || r == Role::ReverseHat; }

// ---------------------------------------------------------------- writing

// The text is written straight into a string, in exactly the form the JSON
// library's dump gives for the same object (separators, line breaks,
// indentation, number and string forms): building the library's document
// first and dumping it cost several times the dump alone, and a loop is
// written on every host save.
class Writer {
public:
    Writer(std::string& out, int indent) : out_(out), step_(indent < 0 ? -1 : indent) {}

    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    // Keys are the format's own ASCII names: no escaping needed.
    void key(const char* k) {
        next();
        out_ += '"';
        out_ += k;
        out_ += step_ < 0 ? "\":" : "\": ";
        keyed_ = true;
    }

    void value(int64_t v) {
        next();
        char buf[24];
        const auto r = std::to_chars(buf, buf + sizeof buf, v);
        out_.append(buf, r.ptr);
    }
    void value(uint32_t v) { value(static_cast<int64_t>(v)); }
    void value(int32_t v) { value(static_cast<int64_t>(v)); }
    void value(bool v) {
        next();
        out_ += v ? "true" : "false";
    }
    // A float goes out widened to double, in the library's shortest form
    // that reads back as that double (".0" after an integral value). The
    // library would write a non-finite value as null, which the reader
    // refuses for strict keys and so would lose the whole loop: such a value
    // goes out as the reader's fallback instead.
    void value(float v, float fallback) {
        next();
        const double d = static_cast<double>(std::isfinite(v) ? v : fallback);
        char buf[64];
        char* end = nlohmann::detail::to_chars(buf, buf + sizeof buf, d);
        out_.append(buf, end);
    }
    void value(const char* s) { value(std::string_view(s)); }
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(std::string_view s) {
        next();
        if (plainAscii(s)) {
            out_ += '"';
            out_ += s;
            out_ += '"';
            return;
        }
        // Escapes, non-ASCII text and invalid bytes: the library's own
        // string form, with U+FFFD for bytes that are not UTF-8, so that the
        // writer never fails.
        out_ += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
    }

    void member(const char* k, int32_t v) { key(k), value(v); }
    void member(const char* k, uint32_t v) { key(k), value(v); }
    void member(const char* k, bool v) { key(k), value(v); }
    void member(const char* k, float v, float fallback) { key(k), value(v, fallback); }
    void member(const char* k, const char* v) { key(k), value(v); }
    void member(const char* k, const std::string& v) { key(k), value(v); }

private:
    static bool plainAscii(std::string_view s) {
        for (unsigned char c : s)
            if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return false;
        return true;
    }

    void indentBy(int level) {
        if (level > 0) out_.append(static_cast<size_t>(level) * static_cast<size_t>(step_), ' ');
    }

    // Before a value: the separator from the one before it, unless the value
    // follows its key.
    void next() {
        if (keyed_) {
            keyed_ = false;
            return;
        }
        if (depth_ == 0) return;
        if (!empty_[depth_]) out_ += ',';
        empty_[depth_] = false;
        if (step_ >= 0) {
            out_ += '\n';
            indentBy(depth_);
        }
    }

    void open(char c) {
        next();
        out_ += c;
        ++depth_;
        empty_[depth_] = true;
    }

    void close(char c) {
        if (!empty_[depth_] && step_ >= 0) {
            out_ += '\n';
            indentBy(depth_ - 1);
        }
        --depth_;
        out_ += c;
    }

    static constexpr int kMaxDepth = 8;
    std::string& out_;
    int step_;
    int depth_ = 0;
    bool keyed_ = false;
    bool empty_[kMaxDepth + 1] = {};
};

void writeNote(Writer& w, const Note& n) {
    w.beginObject();
    w.member("step", n.step);
    w.member("vel", n.vel);
    w.member("swing", n.swing);
    w.member("nudge_ms", n.nudge_ms, 0.0f);
    if (n.prob != 100) w.member("prob", n.prob);
    if (n.ratchet != 1) w.member("ratchet", n.ratchet);
    if (n.pitch != 0) w.member("pitch", n.pitch);
    w.endObject();
}

void writeNotes(Writer& w, const char* key, const std::vector<Note>& notes) {
    w.key(key);
    w.beginArray();
    for (const Note& n : notes) writeNote(w, n);
    w.endArray();
}

bool procIsDefault(const Proc& p) {
    return !p.on && !p.lock && !p.user && !p.pair && p.mode == 0 && p.curve == 0 && p.shape == 0 &&
           p.amount == 0.0f && p.phase == 0.0f && p.release == 0.45f;
}

void writeProc(Writer& w, const Proc& p) {
    w.beginObject();
    w.member("on", p.on);
    w.member("mode", p.mode == 1 ? "kick" : "beat");
    w.member("amount", p.amount, 0.0f);
    w.member("curve", p.curve == 1 ? "smooth" : p.curve == 2 ? "pump" : "tight");
    w.member("phase", p.phase, 0.0f);
    w.member("release", p.release, 0.45f);
    if (p.lock) w.member("lock", true);
    if (p.user) w.member("user", true);
    if (p.shape == 1) w.member("shape", "duck_length");
    if (p.pair) w.member("pair", true);
    w.endObject();
}

void writeTrack(Writer& w, const Track& t, bool bars34) {
    w.beginObject();
    w.member("id", t.id);
    w.member("role", roleKey(t.role));
    w.member("category", t.category);
    w.member("group", t.group);
    w.member("sample", t.sample);
    w.member("rhythm", t.rhythm);
    w.member("gain_pct", t.gain_pct, 100.0f);
    w.member("pan", t.pan, 0.0f);
    w.member("pan_user", t.pan_user);
    w.member("lock_midi", t.lock_midi);
    w.member("lock_sample", t.lock_sample);
    w.member("mute", t.mute);
    w.member("solo", t.solo);
    w.member("midi_gen", t.midi_gen);
    w.member("sample_gen", t.sample_gen);
    w.member("pitch", t.pitch, 0.0f);
    w.member("decay_pct", t.decay_pct, 100.0f);
    w.member("lowpass_hz", t.lowpass_hz, 20000.0f);
    w.member("highpass_hz", t.highpass_hz, 20.0f);
    w.member("drive", t.drive, 0.0f);
    w.member("reverb", t.reverb, 0.0f);
    w.member("layer", t.layer);
    w.member("layer_gain", t.layer_gain, 60.0f);
    w.member("length_steps", t.length_steps);
    w.member("swing_pct", t.swing_pct, 0.0f);
    w.member("variation", t.variation);
    if (t.swing_held > 0.0f) w.member("swing_held", t.swing_held, 0.0f);
    writeNotes(w, "notes", t.notes);
    if (t.phrase >= 0) w.member("phrase", t.phrase);
    if (!procIsDefault(t.processing)) {
        w.key("processing");
        writeProc(w, t.processing);
    }
    if (t.pair_level) w.member("pair_level", true);
    if (!t.parent.empty()) w.member("parent", t.parent);
    if (t.rev_beats > 0.0f) w.member("rev_beats", t.rev_beats, 0.0f);
    if (t.rev_phase > 0.0f) w.member("rev_phase", t.rev_phase, 0.0f);
    if (t.rev_fwd_ms > 0.0f) w.member("rev_fwd_ms", t.rev_fwd_ms, 0.0f);
    if (bars34 && t.owns_b) {
        writeNotes(w, "notes_b", t.notes_b);
        writeNotes(w, "notes_a0", t.notes_a0);
        w.member("gen_b", t.gen_b);
    }
    w.endObject();
}

void writeFloats(Writer& w, const char* key, const std::vector<float>& values, float fallback) {
    w.key(key);
    w.beginArray();
    for (float v : values) w.value(v, fallback);
    w.endArray();
}

void writeLoop(Writer& w, const Loop& l) {
    w.beginObject();
    w.member("version", l.version);
    w.member("rules_schema", l.rules_schema);
    w.member("lib", l.lib);
    w.member("genre", l.genre);
    w.member("seed", std::to_string(l.seed));
    w.member("bpm", l.bpm, 124.0f);
    w.member("bars", l.bars);
    w.member("steps_per_bar", l.steps_per_bar);
    w.member("beat_steps", l.beat_steps);
    w.member("swing_ratio", l.swing_ratio, 0.5f);
    w.member("backbeat_mode", l.backbeat_mode);
    w.member("ref_gain", l.ref_gain, 0.0f);
    w.member("fill", l.fill);
    w.member("length_bars", l.length_bars);
    w.member("energy", l.energy);
    w.member("last_bar_fill", l.last_bar_fill);
    w.member("feel", l.feel);
    w.member("sidechain", l.sidechain);
    w.member("room", l.room);
    w.member("song_mode", l.song_mode);
    w.member("key_root", l.key_root);
    w.member("own_share", l.own_share);
    w.member("detail", l.detail);
    w.member("mutate", l.mutate);
    w.member("rules_version", l.rules_version);
    w.member("hat_choke", l.hat_choke);
    w.member("bpm_auto", l.bpm_auto);
    if (l.hat_choke_user) w.member("hat_choke_user", true);
    if (l.bpm_lock) w.member("bpm_lock", true);
    if (!l.bpm_auto && !l.bpm_lock) w.member("bpm_temp", true);
    if (l.bpm_host) {
        w.member("bpm_host", true);
        w.member("bpm_local", l.bpm_local, 0.0f);
    }
    if (l.swing_lock) w.member("swing_lock", true);
    if (l.zorva_amount > 0) {
        if (l.zorva_on) {
            w.member("zorva", l.zorva_amount);
            w.member("zorva_algo", l.zorva_algo);
        } else {
            w.member("zorva", 0);
            w.member("zorva_amount", l.zorva_amount);
            w.member("zorva_on", false);
            w.member("zorva_algo", l.zorva_algo);
        }
    }
    if (!l.kit.empty()) w.member("kit", l.kit);
    if (l.page_edits == 1) w.member("page_edits", 1);
    if (l.bars34 == 1) w.member("bars34", 1);
    if (l.ml != 0) w.member("ml", l.ml);
    if (l.processing == 1) {
        w.member("processing", "per_part");
        if (l.processing_scale != 100) w.member("processing_scale", l.processing_scale);
    }
    if (l.note_map == 1) {
        w.member("note_map", "compact");
        w.key("note_slots");
        w.beginArray();
        for (const NoteSlot& s : l.note_slots) {
            w.beginObject();
            w.member("id", s.id);
            w.member("role", roleKey(s.role));
            w.member("note", s.note);
            if (s.tier != 0) w.member("tier", s.tier);
            w.endObject();
        }
        w.endArray();
    }
    if (!l.bar_fills.empty()) {
        w.key("bar_fills");
        w.beginArray();
        for (const BarFill& f : l.bar_fills) {
            w.beginObject();
            w.member("bar", f.bar);
            w.member("type", f.type);
            if (f.seed != 0) w.member("seed", f.seed);
            w.endObject();
        }
        w.endArray();
    }
    if (!l.fill_edits.empty()) {
        w.key("fill_edits");
        w.beginArray();
        for (const FillEdit& e : l.fill_edits) {
            w.beginObject();
            w.member("track", e.track);
            w.member("step", e.step);
            if (e.off) w.member("off", true);
            if (e.prob != 100) w.member("prob", e.prob);
            if (e.ratchet != 1) w.member("ratchet", e.ratchet);
            w.endObject();
        }
        w.endArray();
    }
    if (l.groove_ms.size() == kGrooveSteps && l.groove_vel.size() == kGrooveSteps) {
        writeFloats(w, "groove_ms", l.groove_ms, 0.0f);
        writeFloats(w, "groove_vel", l.groove_vel, 1.0f);
    }
    w.key("tracks");
    w.beginArray();
    for (const Track& t : l.tracks) writeTrack(w, t, l.bars34 == 1);
    w.endArray();
    w.key("warnings");
    w.beginArray();
    for (const std::string& s : l.warnings) w.value(s);
    w.endArray();
    w.endObject();
}

// Room for the text of a loop, so that it is written without regrowing.
size_t sizeHint(const Loop& l, int indent) {
    size_t notes = 0;
    for (const Track& t : l.tracks) notes += t.notes.size() + t.notes_b.size() + t.notes_a0.size();
    const size_t perLine = indent < 0 ? 0 : 1 + 4 * static_cast<size_t>(indent);
    return 2048 + l.tracks.size() * (900 + 36 * perLine) + notes * (64 + 6 * perLine);
}

// ---------------------------------------------------------------- reading

// A refusal of our own (as opposed to the library's exceptions).
struct Refusal {
    const char* reason;
};

[[noreturn]] void refuse(const char* reason) { throw Refusal{reason}; }

// The library's own type message for a value of the wrong JSON type. Its
// conversions are laxer than the format (a boolean converts to a number), so
// the message is raised here rather than by letting a conversion fail.
[[noreturn]] void wrongType(const Json& v, const char* want) { json_errors::wrongType(v, want); }
[[noreturn]] void notNumber(const Json& v) { wrongType(v, "number"); }
[[noreturn]] void notBool(const Json& v) { wrongType(v, "boolean"); }
[[noreturn]] void notString(const Json& v) { wrongType(v, "string"); }

const Json* member(const Json& obj, const char* key) {
    const auto it = obj.find(key);
    return it == obj.end() ? nullptr : &*it;
}

// The value of a required key; a missing key is the library's own refusal.
const Json& required(const Json& obj, const char* key) { return obj.at(key); }

// Any JSON number as a 64-bit integer. Floats are truncated toward zero and
// saturated before they are converted, so no text (1e300, 1e400 = inf) reaches
// an out-of-range float-to-integer conversion; integers beyond the target's
// range saturate rather than wrap.
int64_t wideOf(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return *v.get_ptr<const Json::number_integer_t*>();
        case Json::value_t::number_unsigned: {
            const uint64_t u = *v.get_ptr<const Json::number_unsigned_t*>();
            return u > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(u);
        }
        case Json::value_t::number_float: {
            const double d = *v.get_ptr<const Json::number_float_t*>();
            constexpr double kTwo63 = 9223372036854775808.0;
            if (std::isnan(d)) return 0;
            if (d >= kTwo63) return INT64_MAX;
            if (d < -kTwo63) return INT64_MIN;
            return static_cast<int64_t>(d);
        }
        default:
            notNumber(v);
    }
}

double doubleOf(const Json& v) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            return static_cast<double>(*v.get_ptr<const Json::number_integer_t*>());
        case Json::value_t::number_unsigned:
            return static_cast<double>(*v.get_ptr<const Json::number_unsigned_t*>());
        case Json::value_t::number_float:
            return *v.get_ptr<const Json::number_float_t*>();
        default:
            notNumber(v);
    }
}

bool boolOf(const Json& v) {
    if (!v.is_boolean()) notBool(v);
    return *v.get_ptr<const Json::boolean_t*>();
}

const std::string& stringOf(const Json& v) {
    if (!v.is_string()) notString(v);
    return *v.get_ptr<const Json::string_t*>();
}

int32_t clampTo(int64_t v, int64_t lo, int64_t hi) { return static_cast<int32_t>(std::clamp(v, lo, hi)); }
int32_t saturate32(int64_t v) { return clampTo(v, INT32_MIN, INT32_MAX); }
double clampD(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Non-finite gives the fallback, then the clamp; the result fits a float.
float finiteIn(double v, double fallback, double lo, double hi) {
    return static_cast<float>(clampD(std::isfinite(v) ? v : fallback, lo, hi));
}

// Strict: present means it must be of the field's JSON type.
int64_t strictInt(const Json& o, const char* key, int64_t def) {
    const Json* v = member(o, key);
    return v ? wideOf(*v) : def;
}
double strictNum(const Json& o, const char* key, double def) {
    const Json* v = member(o, key);
    return v ? doubleOf(*v) : def;
}
bool strictBool(const Json& o, const char* key, bool def) {
    const Json* v = member(o, key);
    return v ? boolOf(*v) : def;
}
std::string strictStr(const Json& o, const char* key, const char* def) {
    const Json* v = member(o, key);
    return v ? stringOf(*v) : std::string(def);
}

// Lenient: used only when present and of the stated JSON type.
bool lenientInt(const Json* v, int64_t& out) {
    if (v == nullptr || !v->is_number_integer()) return false;
    out = wideOf(*v);
    return true;
}
bool lenientBool(const Json* v, bool def) { return v != nullptr && v->is_boolean() ? v->get<bool>() : def; }
bool lenientNum(const Json* v, double& out) {
    if (v == nullptr || !v->is_number()) return false;
    out = doubleOf(*v);
    return true;
}
const std::string* lenientStr(const Json* v) {
    return v != nullptr && v->is_string() ? v->get_ptr<const Json::string_t*>() : nullptr;
}

void readNote(const Json& v, int32_t last, Note& n) {
    // A hit that is no object gets the library's message for the first key.
    if (!v.is_object()) (void)v.at("step");
    const Json* step = nullptr;
    const Json* vel = nullptr;
    const Json* swing = nullptr;
    const Json* nudge = nullptr;
    const Json* prob = nullptr;
    const Json* ratchet = nullptr;
    const Json* pitch = nullptr;
    // One pass over the members instead of seven searches: notes are most of
    // a loop's text.
    for (const auto& [key, value] : v.get_ref<const Members&>()) {
        switch (key.size()) {
            case 3:
                if (key == "vel") vel = &value;
                break;
            case 4:
                if (key == "step")
                    step = &value;
                else if (key == "prob")
                    prob = &value;
                break;
            case 5:
                if (key == "swing")
                    swing = &value;
                else if (key == "pitch")
                    pitch = &value;
                break;
            case 7:
                if (key == "ratchet") ratchet = &value;
                break;
            case 8:
                if (key == "nudge_ms") nudge = &value;
                break;
            default:
                break;
        }
    }
    if (step == nullptr) (void)required(v, "step");
    n.step = clampTo(wideOf(*step), 0, last);  // a hit beyond the grid lands on the last step
    if (vel == nullptr) (void)required(v, "vel");
    n.vel = clampTo(wideOf(*vel), 1, 127);
    n.swing = swing != nullptr && boolOf(*swing);
    n.nudge_ms = nudge != nullptr ? static_cast<float>(clampD(doubleOf(*nudge), -50.0, 50.0)) : 0.0f;
    int64_t w = 0;
    n.prob = lenientInt(prob, w) ? clampTo(w, 0, 100) : 100;
    n.ratchet = lenientInt(ratchet, w) ? clampTo(w, 1, 4) : 1;
    n.pitch = lenientInt(pitch, w) ? clampTo(w, -24, 24) : 0;
    n.mark = 0;
}

// "notes" and "notes_a0": an array, or an object whose values are the
// elements; null is no hits. Iterating any other value visits the value itself,
// which is then refused as a hit that is no object.
void checkNoteCount(const Json& list) {
    if (list.size() > static_cast<size_t>(kMaxNotes)) refuse("too many notes");
}

void readNoteList(const Json& list, int32_t last, std::vector<Note>& out) {
    checkNoteCount(list);
    out.resize(list.size());
    size_t i = 0;
    for (const Json& e : list) readNote(e, last, out[i++]);
}

struct ReadCtx {
    int32_t last = 0;       // last step of the pattern
    bool bars34 = false;
};

Proc readProc(const Json& o) {
    Proc p;
    p.on = lenientBool(member(o, "on"), false);
    const std::string* s = lenientStr(member(o, "mode"));
    p.mode = s != nullptr && *s == "kick" ? 1 : 0;
    double d = 0.0;
    if (lenientNum(member(o, "amount"), d)) p.amount = (!std::isfinite(d) || d < 0.0) ? 0.0f : static_cast<float>(std::min(d, 100.0));
    s = lenientStr(member(o, "curve"));
    p.curve = s == nullptr ? 0 : *s == "smooth" ? 1 : *s == "pump" ? 2 : 0;
    if (lenientNum(member(o, "phase"), d)) p.phase = finiteIn(d, 0.0, -0.25, 0.25);
    if (lenientNum(member(o, "release"), d)) p.release = finiteIn(d, 0.45f, kReleaseMin, kReleaseMax);
    p.lock = lenientBool(member(o, "lock"), false);
    p.user = lenientBool(member(o, "user"), false);
    s = lenientStr(member(o, "shape"));
    p.shape = s != nullptr && *s == "duck_length" ? 1 : 0;
    p.pair = lenientBool(member(o, "pair"), false);
    if (p.shape == 1) {
        p.phase = 0.0f;
        p.release = static_cast<float>(clampD(p.release, kDuckMin, kDuckMax));
    }
    return p;
}

void readTrack(const Json& o, ReadCtx& c, Track& t) {
    t.id = stringOf(required(o, "id"));
    if (!roleFromKey(stringOf(required(o, "role")), t.role)) refuse("unknown role");
    t.category = strictStr(o, "category", "");
    t.group = strictStr(o, "group", "");
    t.sample = strictStr(o, "sample", "");
    t.rhythm = strictStr(o, "rhythm", "");
    t.gain_pct = finiteIn(strictNum(o, "gain_pct", 100.0), 100.0, 0.0, 200.0);
    t.pan = static_cast<float>(clampD(strictNum(o, "pan", 0.0), -1.0, 1.0));
    t.pan_user = strictBool(o, "pan_user", false);
    t.lock_midi = strictBool(o, "lock_midi", false);
    t.lock_sample = strictBool(o, "lock_sample", false);
    t.mute = strictBool(o, "mute", false);
    t.solo = strictBool(o, "solo", false);
    t.midi_gen = saturate32(strictInt(o, "midi_gen", 0));
    t.sample_gen = saturate32(strictInt(o, "sample_gen", 0));
    t.pitch = finiteIn(strictNum(o, "pitch", 0.0), 0.0, -24.0, 24.0);
    t.decay_pct = finiteIn(strictNum(o, "decay_pct", 100.0), 100.0, 5.0, 100.0);
    t.lowpass_hz = finiteIn(strictNum(o, "lowpass_hz", 20000.0), 20000.0, 200.0, 20000.0);
    t.highpass_hz = finiteIn(strictNum(o, "highpass_hz", 20.0), 20.0, 20.0, 2000.0);
    t.drive = finiteIn(strictNum(o, "drive", 0.0), 0.0, 0.0, 100.0);
    t.reverb = finiteIn(strictNum(o, "reverb", 0.0), 0.0, 0.0, 100.0);
    t.layer = strictStr(o, "layer", "");
    if (t.layer.size() > kMaxLayerBytes) t.layer.clear();
    t.layer_gain = finiteIn(strictNum(o, "layer_gain", 60.0), 60.0, 0.0, 200.0);
    const int64_t len = strictInt(o, "length_steps", 0);
    t.length_steps = len == 0 ? 0 : clampTo(len, 2, kMaxSteps);
    double sw = finiteIn(strictNum(o, "swing_pct", 0.0), 0.0, 0.0, 75.0);
    if (sw > 0.0 && sw < 50.0) sw = 50.0;
    t.swing_pct = static_cast<float>(sw);
    int64_t w = 0;
    t.variation = lenientInt(member(o, "variation"), w) ? clampTo(w, 0, 100) : 50;
    double held = finiteIn(strictNum(o, "swing_held", 0.0), 0.0, 0.0, 0.75);
    if (held > 0.0 && held < 0.5) held = 0.5;
    t.swing_held = static_cast<float>(held);
    // The list is checked in its place; its hits are read after the reverse
    // settings.
    const Json& notes = required(o, "notes");
    checkNoteCount(notes);
    t.phrase = -1;
    if (lenientInt(member(o, "phrase"), w)) {
        if (t.role == Role::Crash)
            t.phrase = clampTo(w, -1, 15);
        else if (isReverse(t.role))
            t.phrase = clampTo(w, -1, 255);
    }
    const Json* proc = member(o, "processing");
    if (proc != nullptr && proc->is_object()) t.processing = readProc(*proc);
    t.pair_level = lenientBool(member(o, "pair_level"), false);
    const std::string* parent = lenientStr(member(o, "parent"));
    if (parent != nullptr && parent->size() <= kMaxIdBytes && isReverse(t.role)) t.parent = *parent;
    if (isReverse(t.role)) {
        t.rev_beats = finiteIn(strictNum(o, "rev_beats", 0.0), 0.0, 0.0, 1.0);
        t.rev_phase = finiteIn(strictNum(o, "rev_phase", 0.0), 0.0, 0.0, 0.95);
        t.rev_fwd_ms = finiteIn(strictNum(o, "rev_fwd_ms", 0.0), 0.0, 0.0, 1000.0);
    }
    readNoteList(notes, c.last, t.notes);

    // Part B exists only in a loop whose bars 3-4 are unlinked.
    const Json* nb = member(o, "notes_b");
    if (c.bars34 && nb != nullptr && nb->is_array()) {
        readNoteList(*nb, 63, t.notes_b);
        t.owns_b = true;
        std::stable_sort(t.notes_b.begin(), t.notes_b.end(),
                         [](const Note& a, const Note& b) { return a.step < b.step; });
        const Json* a0 = member(o, "notes_a0");
        if (a0 != nullptr && a0->is_array())
            readNoteList(*a0, c.last, t.notes_a0);
        else
            t.notes_a0 = t.notes;
        // The fallback is clamped like the stored value, so that what the
        // writer puts out reads back the same.
        t.gen_b = lenientInt(member(o, "gen_b"), w) ? clampTo(w, 0, kGenBMax) : clampTo(t.midi_gen, 0, kGenBMax);
    }
}

uint64_t readSeed(const Json& v) {
    if (v.is_string()) return std::stoull(*v.get_ptr<const Json::string_t*>(), nullptr, 10);
    switch (v.type()) {
        case Json::value_t::number_unsigned:
            return *v.get_ptr<const Json::number_unsigned_t*>();
        case Json::value_t::number_integer:
            // As the library converts it: modulo 2^64, like the text "-1".
            return static_cast<uint64_t>(*v.get_ptr<const Json::number_integer_t*>());
        case Json::value_t::number_float: {
            // Clamped first: a negative or huge float has no unsigned value.
            const double d = *v.get_ptr<const Json::number_float_t*>();
            if (!(d > 0.0)) return 0;
            if (d >= 18446744073709551616.0) return UINT64_MAX;
            return static_cast<uint64_t>(d);
        }
        default:
            notNumber(v);
    }
}

void readSlots(const Json& list, Loop& l) {
    for (const Json& e : list) {
        if (l.note_slots.size() >= static_cast<size_t>(kMaxNoteSlots)) break;
        if (!e.is_object()) continue;
        const std::string* id = lenientStr(member(e, "id"));
        const std::string* roleKeyText = lenientStr(member(e, "role"));
        int64_t note = 0;
        if (id == nullptr || roleKeyText == nullptr || !lenientInt(member(e, "note"), note)) continue;
        NoteSlot s;
        if (!roleFromKey(*roleKeyText, s.role)) continue;
        int64_t tier = 0;
        if (!lenientInt(member(e, "tier"), tier)) tier = 0;
        if (id->empty() || id->size() > kMaxIdBytes || note < 0 || note > 127) continue;
        if (tier != 0 && !(tier >= 2 && tier <= 4 && s.role == Role::Tom)) continue;
        const bool clash = std::any_of(l.note_slots.begin(), l.note_slots.end(), [&](const NoteSlot& o) {
            return o.note == note || (o.id == *id && o.role == s.role && o.tier == tier);
        });
        if (clash) continue;
        s.id = *id;
        s.tier = static_cast<int32_t>(tier);
        s.note = static_cast<int32_t>(note);
        l.note_slots.push_back(std::move(s));
    }
}

void readBarFills(const Json& list, Loop& l) {
    for (const Json& e : list) {
        if (l.bar_fills.size() >= static_cast<size_t>(kMaxBarFills)) break;
        if (!e.is_object()) continue;
        int64_t bar = 0;
        const std::string* type = lenientStr(member(e, "type"));
        if (!lenientInt(member(e, "bar"), bar) || type == nullptr) continue;
        uint32_t seed = 0;
        const Json* sv = member(e, "seed");
        if (sv != nullptr && sv->is_number_unsigned())
            seed = static_cast<uint32_t>(*sv->get_ptr<const Json::number_unsigned_t*>());
        else if (sv != nullptr && sv->is_number_integer() && *sv->get_ptr<const Json::number_integer_t*>() >= 0)
            seed = static_cast<uint32_t>(*sv->get_ptr<const Json::number_integer_t*>());
        Fill kind = Fill::SnareRoll;
        if (bar < 0 || bar > 3 || (*type != "none" && !fillFromKey(*type, kind))) continue;
        const bool taken = std::any_of(l.bar_fills.begin(), l.bar_fills.end(),
                                       [&](const BarFill& f) { return f.bar == bar; });
        if (taken) continue;
        l.bar_fills.push_back(BarFill{static_cast<int32_t>(bar), *type, seed});
    }
}

void readFillEdits(const Json& list, Loop& l) {
    std::set<std::pair<std::string, int32_t>> seen;
    for (const Json& e : list) {
        if (l.fill_edits.size() >= static_cast<size_t>(kMaxFillEdits)) break;
        if (!e.is_object()) continue;
        const std::string* track = lenientStr(member(e, "track"));
        int64_t step = 0;
        if (track == nullptr || !lenientInt(member(e, "step"), step)) continue;
        FillEdit f;
        f.off = lenientBool(member(e, "off"), false);
        int64_t w = 0;
        f.prob = lenientInt(member(e, "prob"), w) ? clampTo(w, 0, 100) : 100;
        f.ratchet = lenientInt(member(e, "ratchet"), w) ? clampTo(w, 1, 4) : 1;
        if (track->empty() || track->size() > kMaxIdBytes || step < 0 || step >= kMaxSteps) continue;
        if (!seen.emplace(*track, static_cast<int32_t>(step)).second) continue;
        f.track = *track;
        f.step = static_cast<int32_t>(step);
        l.fill_edits.push_back(std::move(f));
    }
}

void readGroove(const Json& root, Loop& l) {
    const Json* ms = member(root, "groove_ms");
    const Json* vel = member(root, "groove_vel");
    if (ms == nullptr || vel == nullptr || !ms->is_array() || !vel->is_array()) return;
    if (ms->size() != static_cast<size_t>(kGrooveSteps) || vel->size() != static_cast<size_t>(kGrooveSteps)) return;
    l.groove_ms.resize(kGrooveSteps);
    l.groove_vel.resize(kGrooveSteps);
    for (size_t i = 0; i < static_cast<size_t>(kGrooveSteps); ++i) {
        const Json& m = (*ms)[i];
        const Json& v = (*vel)[i];
        const double md = m.is_number() ? doubleOf(m) : NAN;
        const double vd = v.is_number() ? doubleOf(v) : NAN;
        l.groove_ms[i] = std::isfinite(md) ? static_cast<float>(clampD(md, -40.0, 40.0)) : 0.0f;
        l.groove_vel[i] = std::isfinite(vd) ? static_cast<float>(clampD(vd, 0.3, 1.5)) : 1.0f;
    }
}

void readLoop(const Json& root, Loop& l, bool& lib1) {
    // A top level that is no object fails at the first strict key, with the
    // library's message.
    if (!root.is_object()) (void)root.value("version", 1);

    l.version = saturate32(strictInt(root, "version", 1));
    l.rules_schema = strictStr(root, "rules_schema", "");
    int64_t rawLib = 1;
    if (!lenientInt(member(root, "lib"), rawLib)) rawLib = 1;
    l.lib = clampTo(rawLib, 2, 99);
    l.genre = stringOf(required(root, "genre"));
    l.seed = readSeed(required(root, "seed"));
    const double bpm = doubleOf(required(root, "bpm"));
    if (!std::isfinite(bpm) || bpm < 20.0 || bpm > 400.0) refuse("bpm out of range");
    l.bpm = static_cast<float>(bpm);
    l.bars = clampTo(strictInt(root, "bars", kBars), 1, 4);
    l.steps_per_bar = clampTo(strictInt(root, "steps_per_bar", kStepsPerBar), 4, 32);
    l.beat_steps = clampTo(strictInt(root, "beat_steps", 4), 2, 8);
    l.swing_ratio = finiteIn(strictNum(root, "swing_ratio", 0.5), 0.5, 0.5, 0.8);
    l.backbeat_mode = strictStr(root, "backbeat_mode", "none");
    const double ref = strictNum(root, "ref_gain", 0.0);
    l.ref_gain = (std::isfinite(ref) && ref >= 0.0 && ref <= 400.0) ? static_cast<float>(ref) : 0.0f;
    l.fill = strictStr(root, "fill", "none");
    const int64_t lb = strictInt(root, "length_bars", 0);
    l.length_bars = (lb == 2 || lb == 4) ? static_cast<int32_t>(lb) : 0;
    l.energy = clampTo(strictInt(root, "energy", 50), 0, 100);
    l.last_bar_fill = strictBool(root, "last_bar_fill", false);
    l.feel = clampTo(strictInt(root, "feel", 0), 0, 100);
    l.sidechain = clampTo(strictInt(root, "sidechain", 0), 0, 100);
    l.room = clampTo(strictInt(root, "room", 35), 0, 100);
    l.song_mode = strictBool(root, "song_mode", false);
    l.key_root = clampTo(strictInt(root, "key_root", -1), -1, 11);
    l.own_share = clampTo(strictInt(root, "own_share", -1), -1, 100);
    l.detail = clampTo(strictInt(root, "detail", 0), 0, 100);
    l.mutate = clampTo(strictInt(root, "mutate", 0), 0, 100);
    int64_t w = 0;
    l.rules_version = lenientInt(member(root, "rules_version"), w) ? clampTo(w, 1, 8) : 1;
    l.hat_choke = lenientBool(member(root, "hat_choke"), false);
    l.bpm_auto = lenientBool(member(root, "bpm_auto"), false);
    l.bpm_lock = lenientBool(member(root, "bpm_lock"), false);
    l.bpm_host = lenientBool(member(root, "bpm_host"), false);
    l.swing_lock = lenientBool(member(root, "swing_lock"), false);
    double local = 0.0;
    if (lenientNum(member(root, "bpm_local"), local) && std::isfinite(local) && local >= 20.0 && local <= 400.0)
        l.bpm_local = static_cast<float>(local);

    // Tempo: a text that says nothing about it reads as a locked tempo.
    if (!l.bpm_host) {
        l.bpm_local = 0.0f;
        if (!l.bpm_auto && !l.bpm_lock) l.bpm_lock = !lenientBool(member(root, "bpm_temp"), false);
    }

    // Master effect: "zorva" alone is the amount with the effect on; the
    // off form keeps the amount under "zorva_amount".
    int64_t zorva = 0;
    const bool zorvaIsInt = lenientInt(member(root, "zorva"), zorva);
    int32_t amount = zorvaIsInt ? clampTo(zorva, 0, 100) : 0;
    l.zorva_algo = lenientInt(member(root, "zorva_algo"), w) ? clampTo(w, 1, 1000) : 1;
    if (lenientInt(member(root, "zorva_amount"), w)) amount = clampTo(w, 0, 100);
    const Json* zorvaOn = member(root, "zorva_on");
    const bool onFlag = zorvaOn != nullptr && zorvaOn->is_boolean() ? zorvaOn->get<bool>() : (zorvaIsInt && zorva > 0);
    l.zorva_amount = amount;
    l.zorva_on = amount > 0 && onFlag;

    const std::string* kit = lenientStr(member(root, "kit"));
    if (kit != nullptr && (*kit == "live" || *kit == "synthetic")) l.kit = *kit;
    l.hat_choke_user = lenientBool(member(root, "hat_choke_user"), false);
    l.page_edits = lenientInt(member(root, "page_edits"), w) && w == 1 ? 1 : 0;
    const std::string* proc = lenientStr(member(root, "processing"));
    l.processing = proc != nullptr && *proc == "per_part" ? 1 : 0;
    l.processing_scale = lenientInt(member(root, "processing_scale"), w) ? clampTo(w, 0, 100) : 100;
    l.bars34 = lenientInt(member(root, "bars34"), w) && w == 1 ? 1 : 0;
    l.ml = lenientInt(member(root, "ml"), w) && w == 1 ? 1 : 0;
    const std::string* noteMap = lenientStr(member(root, "note_map"));
    l.note_map = noteMap != nullptr && *noteMap == "compact" ? 1 : 0;
    if (l.note_map == 1) {
        const Json* slots = member(root, "note_slots");
        if (slots != nullptr && slots->is_array()) readSlots(*slots, l);
    }
    const Json* fills = member(root, "bar_fills");
    if (fills != nullptr && fills->is_array()) readBarFills(*fills, l);
    const Json* edits = member(root, "fill_edits");
    if (edits != nullptr && edits->is_array()) readFillEdits(*edits, l);
    readGroove(root, l);

    const Json& tracks = required(root, "tracks");
    // An object's values count as the elements; any other value is visited
    // as the only element and refused as a part that is no object.
    if (tracks.size() > static_cast<size_t>(kMaxTracks)) refuse("too many tracks");
    ReadCtx c;
    c.last = l.bars * l.steps_per_bar - 1;
    c.bars34 = l.bars34 == 1;
    lib1 = rawLib < 2;
    if (lib1) l.lib = 2;
    l.tracks.resize(tracks.size());
    size_t i = 0;
    for (const Json& t : tracks) readTrack(t, c, l.tracks[i++]);

    const Json* warnings = member(root, "warnings");
    if (warnings != nullptr) {
        if (!warnings->is_array()) (void)warnings->get<std::vector<std::string>>();
        l.warnings.reserve(warnings->size());
        for (const Json& s : *warnings) l.warnings.push_back(stringOf(s));
    }
}

}  // namespace

std::string Loop::toJson(int indent) const {
    std::string out;
    out.reserve(sizeHint(*this, indent));
    Writer w(out, indent);
    writeLoop(w, *this);
    return out;
}

namespace {

// Arrays and objects nested deeper than this are never read: the deepest
// value the reader looks at is a field of a hit, at depth 5.
constexpr int kKeptDepth = 32;

// The deepest nesting of arrays and objects in the text; exact for valid JSON
// (and any text the parser would refuse is refused whatever this says).
int nestingDepth(const std::string& text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    const char* p = text.data();
    const char* const end = p + text.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// The library copies a member's value, recursively, when the object that
// holds it grows, so a text nested some ten thousand levels deep would
// overflow the stack while it is parsed. Such a text is parsed with the
// deep parts left out: they are still checked as JSON, and nothing the
// reader looks at changes.
Json parseText(const std::string& text) {
    if (nestingDepth(text) <= kKeptDepth) return Json::parse(text, nullptr, true, false);
    const Json::parser_callback_t keepShallow = [](int depth, Json::parse_event_t, Json&) {
        return depth <= kKeptDepth;
    };
    return Json::parse(text, keepShallow, true, false);
}

}  // namespace

bool loopFromJsonAsStored(const std::string& text, Loop& out, std::string* err, bool* lib1) {
    try {
        const Json root = parseText(text);
        Loop loop;
        bool old = false;
        readLoop(root, loop, old);
        if (lib1 != nullptr) *lib1 = old;
        out = std::move(loop);
        return true;
    } catch (const Refusal& r) {
        if (err != nullptr) *err = r.reason;
    } catch (const std::exception& e) {
        if (err != nullptr) *err = e.what();
    }
    return false;
}

}  // namespace tbx
