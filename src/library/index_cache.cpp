/*
 * Converts between the index's JSON file and a list of entries, and fills a catalog from such a
 * list. Reading feeds the parser's events to CacheReader, which checks an entry when its object
 * closes; readIndexCache takes over the collected list once the parse, the root, the version and
 * the list have been accepted. Writing builds a version-2 document in memory and passes its bytes
 * to the atomic writer. addIndexedSounds filters and ranks entries, compares size and time on disk
 * through indexStamp, and decodes the files that still match and fit the limits.
 */
#include "library/index_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/features.h"
#include "library/single_hit.h"
#include "library/wav.h"
#include "model/file_io.h"
#include "model/fnv.h"
#include "rules/rules.h"

namespace tbx {

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The whole file is held in memory while it is read; a larger one is no
// index this program wrote (20,000 files make a few megabytes).
constexpr std::size_t kMaxCacheBytes = 268435456;
constexpr std::size_t kMaxPathBytes = 4096;
constexpr std::size_t kMaxLeftOutBytes = 64;

// ---- reading ----

// A JSON number of any kind, converted without undefined behaviour: out of
// range values saturate, a NaN reads as 0.
struct Number {
    // Selects which one of i, u and d holds the value; the other two keep their zero.
    enum Kind { integer, unsigned_, floating } kind = integer;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;

    uint64_t asU64() const {
        switch (kind) {
        case unsigned_: return u;
        case integer: return i < 0 ? 0 : static_cast<uint64_t>(i);
        case floating:
            // Written as a negation so that NaN takes this exit along with zero and negatives.
            if (!(d > 0)) return 0;
            // The bound is 2^64, the first double too large for the type; converting it or
            // anything above would be undefined. Below it the fraction is cut off, so 3.9 gives 3.
            if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
            return static_cast<uint64_t>(d);
        }
        return 0;
    }
    int64_t asI64() const {
        switch (kind) {
        case unsigned_:
            return u > uint64_t(std::numeric_limits<int64_t>::max()) ? std::numeric_limits<int64_t>::max()
                                                                     : static_cast<int64_t>(u);
        case integer: return i;
        case floating:
            if (std::isnan(d)) return 0;
            if (d >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
            // -2^63 is itself a valid int64_t and exact as a double, so only values below it
            // saturate, whereas the upper test must include 2^63.
            if (d < -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
            return static_cast<int64_t>(d);
        }
        return 0;
    }
    double asDouble() const {
        switch (kind) {
        case unsigned_: return static_cast<double>(u);
        case integer: return static_cast<double>(i);
        case floating: return d;
        }
        return 0;
    }
};

// Limits v to 0..hi before narrowing: with hi 400, a value of 900 gives 400 and -3 gives 0.
float clampedFloat(double v, double hi) {
    if (!(v > 0)) return 0;  // negatives and NaN
    return static_cast<float>(std::min(v, hi));
}

// Reads the file as a stream of events rather than a document: only the
// entries are kept, so a large file costs little more memory than its text,
// and anything unexpected (other keys, nested values, repeated keys, the
// version after the list) is met without building it.
class CacheReader final : public nlohmann::json_sax<Json> {
public:
    // Both absent and other make readIndexCache refuse the file.
    enum class Version { absent, other, one, two };

    bool rootIsObject = false;
    Version version = Version::absent;
    bool filesIsArray = false;
    std::vector<IndexEntry> entries;

    bool null() override { return scalar(Kind::null, {}, nullptr, false); }
    bool boolean(bool val) override { return scalar(Kind::boolean, {}, nullptr, val); }
    bool number_integer(number_integer_t val) override {
        Number n;
        n.kind = Number::integer;
        n.i = val;
        return scalar(Kind::number, n, nullptr, false);
    }
    bool number_unsigned(number_unsigned_t val) override {
        Number n;
        n.kind = Number::unsigned_;
        n.u = val;
        return scalar(Kind::number, n, nullptr, false);
    }
    bool number_float(number_float_t val, const string_t&) override {
        Number n;
        n.kind = Number::floating;
        n.d = val;
        return scalar(Kind::number, n, nullptr, false);
    }
    bool string(string_t& val) override { return scalar(Kind::string, {}, &val, false); }
    bool binary(binary_t&) override { return scalar(Kind::null, {}, nullptr, false); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& val) override {
        if (skipping_) return true;
        if (depth_ == 1) topKey_ = val;
        // Depth 3 is inside an entry's object. The key is kept until its value arrives, as a
        // scalar or as an opening bracket.
        if (depth_ == 3 && inElement_) fieldKey_ = val;
        return true;
    }
    // Returning false ends the parse without an exception; sax_parse then reports failure and the
    // entries collected so far are not handed out.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    enum class Kind { null, boolean, number, string };
    // The values before fCount index present_ and bad_, so a new field belongs before it. fUnknown
    // lies beyond both arrays and must be turned away before either is indexed.
    enum Field { fPath, fSize, fMtime, fOk, fLoop, fCategory, fGroup, fProblem, fConfidence, fBpm, fLength, fHash,
                 fLeftOut, fCount, fUnknown };

    static Field fieldOf(const std::string& k) {
        static const std::map<std::string, Field> kFields = {
            {"path", fPath},         {"size", fSize},       {"mtime", fMtime},     {"ok", fOk},
            {"loop", fLoop},         {"category", fCategory}, {"group", fGroup},   {"problem", fProblem},
            {"confidence", fConfidence}, {"bpm", fBpm},     {"length_ms", fLength}, {"hash", fHash},
            {"left_out", fLeftOut}};
        const auto it = kFields.find(k);
        return it == kFields.end() ? fUnknown : it->second;
    }

    // Must run before open() raises depth_: the remembered depth is the one the matching close()
    // returns to. For an unknown top-level key holding [[1]], skipAt_ is 1, the depth climbs to 3,
    // and skipping ends when it is back at 1.
    void skip() {
        skipping_ = true;
        skipAt_ = depth_;
    }

    bool open(bool object) {
        if (!skipping_) {
            if (depth_ == 0) {
                rootIsObject = object;
                if (!object) skip();
            } else if (depth_ == 1) {
                if (topKey_ == "v") {
                    // A nested value is no version number. Setting this also overrides a valid "v"
                    // seen earlier, so the last one counts.
                    version = Version::other;
                    skip();
                } else if (topKey_ == "files") {
                    // A repeated key counts with its last value, as a document
                    // reader would keep it.
                    entries.clear();
                    filesIsArray = !object;
                    if (object) skip();
                    else inFiles_ = true;
                } else {
                    skip();
                }
            } else if (depth_ == 2 && inFiles_ && object) {
                beginElement();
            } else {
                // An object or array in place of a field's plain value spoils that field, so
                // "size": [12] costs the whole entry. Under an unknown key it is passed over
                // without harm.
                if (depth_ == 3 && inElement_) markBad(fieldOf(fieldKey_));
                skip();
            }
        }
        ++depth_;
        return true;
    }

    // The depth is lowered first, so the tests below see the level outside the bracket: 2 means an
    // entry has just ended, 1 the file list. Brackets inside a skipped value change nothing but
    // the depth.
    bool close() {
        --depth_;
        if (skipping_) {
            if (depth_ == skipAt_) skipping_ = false;
            return true;
        }
        if (depth_ == 2 && inElement_) endElement();
        else if (depth_ == 1 && inFiles_) inFiles_ = false;
        return true;
    }

    // Plain values matter at three levels: as the root itself, as a top-level value, and as a
    // field of an entry. Those directly in the file list, at depth 2, are ignored.
    bool scalar(Kind kind, const Number& n, const std::string* s, bool b) {
        if (skipping_) return true;
        if (depth_ == 0) {
            rootIsObject = false;
        } else if (depth_ == 1) {
            if (topKey_ == "v") {
                version = Version::other;
                if (kind == Kind::number) {
                    const double v = n.asDouble();
                    // Integers are compared as integers, the other kinds as doubles, so 2 and 2.0
                    // both mean version 2 while 2.5 stays other.
                    if (n.kind == Number::integer ? n.i == 1 : v == 1.0) version = Version::one;
                    if (n.kind == Number::integer ? n.i == 2 : v == 2.0) version = Version::two;
                }
            } else if (topKey_ == "files") {
                entries.clear();
                filesIsArray = false;
            }
        } else if (depth_ == 3 && inElement_) {
            field(fieldOf(fieldKey_), kind, n, s, b);
        }
        return true;
    }

    void beginElement() {
        inElement_ = true;
        // Resetting here is required because endElement may have moved the previous entry away,
        // and because a field absent from the file must read as its default.
        entry_ = IndexEntry{};
        for (int f = 0; f < fCount; ++f) present_[f] = bad_[f] = false;
    }

    void markBad(Field f) {
        if (f == fUnknown) return;
        present_[f] = true;
        bad_[f] = true;
    }

    void field(Field f, Kind kind, const Number& n, const std::string* s, bool b) {
        if (f == fUnknown) return;
        const bool wantString = f == fPath || f == fCategory || f == fGroup || f == fProblem || f == fLeftOut;
        const bool wantBool = f == fOk || f == fLoop;
        const bool fits = wantString ? kind == Kind::string : wantBool ? kind == Kind::boolean : kind == Kind::number;
        present_[f] = true;
        // Assigned rather than accumulated, so for a repeated key the last value decides: a
        // fitting one clears an earlier mismatch, and a mismatch spoils an earlier good value.
        bad_[f] = !fits;
        if (!fits) return;
        switch (f) {
        case fPath: entry_.path = *s; break;
        case fCategory: entry_.category = *s; break;
        case fGroup: entry_.group = *s; break;
        case fProblem: entry_.problem = *s; break;
        case fLeftOut: entry_.left_out = *s; break;
        case fOk: entry_.ok = b; break;
        case fLoop: entry_.loop = b; break;
        case fSize: entry_.size = n.asU64(); break;
        case fHash: entry_.hash = n.asU64(); break;
        case fMtime: entry_.mtime = n.asI64(); break;
        // Clamped while still 64 bits wide, so that a huge number becomes 100 instead of wrapping
        // when narrowed.
        case fConfidence: entry_.confidence = static_cast<int32_t>(std::clamp<int64_t>(n.asI64(), 0, 100)); break;
        case fBpm: entry_.bpm = clampedFloat(n.asDouble(), 400.0); break;
        case fLength: entry_.length_ms = clampedFloat(n.asDouble(), 10000000.0); break;
        default: break;
        }
    }

    void endElement() {
        inElement_ = false;
        // One field of the wrong type drops the entry, but not the file. Of the missing fields
        // only path, size and mtime do so; without "ok", for example, the entry stays and counts
        // as not usable.
        for (int f = 0; f < fCount; ++f)
            if (bad_[f]) return;
        if (!present_[fPath] || !present_[fSize] || !present_[fMtime]) return;
        if (entry_.left_out.size() > kMaxLeftOutBytes) entry_.left_out.clear();
        if (entry_.path.empty() || entry_.path.size() > kMaxPathBytes) return;
        entries.push_back(std::move(entry_));
    }

    // Number of open brackets: 0 outside the root, 1 in the root object, 2 in the file list, 3 in
    // an entry.
    std::size_t depth_ = 0;
    bool skipping_ = false;
    std::size_t skipAt_ = 0;
    std::string topKey_;
    std::string fieldKey_;
    bool inFiles_ = false;
    bool inElement_ = false;
    IndexEntry entry_;
    bool present_[fCount] = {};
    bool bad_[fCount] = {};
};

// The file clock's epoch depends on the platform, so the time is moved to the system clock before
// it is counted from 1970.
int64_t wholeSeconds(fs::file_time_type t) {
    const auto sys = std::chrono::file_clock::to_sys(t);
    const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count();
    return ns / 1000000000;  // toward zero, also before 1970
}

}  // namespace

IndexCacheState readIndexCache(const fs::path& file, std::vector<IndexEntry>& out) {
    // Cleared first, so that every early return leaves the list empty.
    out.clear();
    const FileRead read = readFileCapped(file, kMaxCacheBytes);
    switch (read.status.error) {
    case FileError::none: break;
    case FileError::notFound: return IndexCacheState::missing;
    case FileError::isFolder:
    case FileError::notRegular:
    case FileError::tooLarge: return IndexCacheState::notIndex;
    default: return IndexCacheState::unreadable;
    }
    CacheReader reader;
    bool parsed = false;
    try {
        // The last two arguments make text after the root value an error and refuse comments.
        parsed = Json::sax_parse(read.bytes, &reader, Json::input_format_t::json, true, false);
    } catch (const std::exception&) {
        parsed = false;  // memory exhaustion while collecting entries
    }
    if (!parsed || !reader.rootIsObject || !reader.filesIsArray ||
        (reader.version != CacheReader::Version::one && reader.version != CacheReader::Version::two))
        return IndexCacheState::notIndex;
    const bool current = reader.version == CacheReader::Version::two;
    // Version-1 entries are marked as not current, which makes addIndexedSounds test their decoded
    // audio again.
    for (IndexEntry& e : reader.entries) e.current = current;
    out = std::move(reader.entries);
    return IndexCacheState::ok;
}

bool loadIndexCache(const fs::path& file, std::vector<IndexEntry>& out) {
    return readIndexCache(file, out) == IndexCacheState::ok;
}

std::string indexCacheBytes(const std::vector<IndexEntry>& entries) {
    Json files = Json::array();
    for (const IndexEntry& e : entries) {
        Json o = Json::object();  // keys sorted by the object type itself
        // Widening a float to double is exact and the dump writes enough digits to restore it, so
        // reading gives back the same float.
        o["bpm"] = static_cast<double>(e.bpm);
        o["category"] = e.category;
        o["confidence"] = e.confidence;
        o["group"] = e.group;
        o["hash"] = e.hash;
        o["left_out"] = e.left_out;
        o["length_ms"] = static_cast<double>(e.length_ms);
        o["loop"] = e.loop;
        o["mtime"] = e.mtime;
        o["ok"] = e.ok;
        o["path"] = e.path;
        o["problem"] = e.problem;
        o["size"] = e.size;
        files.push_back(std::move(o));
    }
    Json root = Json::object();
    root["files"] = std::move(files);
    root["v"] = 2;
    // The replace handler matters because the default one throws on invalid UTF-8, and a single
    // bad name would then prevent the whole index from being written.
    return root.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string writeIndexCache(const fs::path& file, const std::vector<IndexEntry>& entries) {
    std::string bytes;
    try {
        bytes = indexCacheBytes(entries);
    } catch (const std::exception&) {
        return "out of memory";
    }
    std::error_code ec;
    // A bare file name has no parent to create. The error code is not examined, since a folder
    // that could not be made shows up as a failure of the write that follows.
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    return writeFileAtomic(file, bytes);
}

bool saveIndexCache(const fs::path& file, const std::vector<IndexEntry>& entries) {
    return writeIndexCache(file, entries).empty();
}

std::string indexedId(const IndexEntry& entry) {
    // The mask keeps 48 bits, which is exactly 12 hex digits; with the terminator they fill the 13
    // bytes. A small value is padded, so 0xabc becomes 000000000abc.
    const uint64_t h = fnvExtend(kAudioHashStart, entry.path) & 0xFFFFFFFFFFFFull;
    char hex[13];
    std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(h));
    return "lib_" + entry.group + "_" + hex;
}

bool indexStamp(const fs::path& file, uint64_t& size, int64_t& mtime) {
    size = 0;
    mtime = 0;
    std::error_code ec;
    const uintmax_t s = fs::file_size(file, ec);
    if (ec) return false;
    size = s;
    const fs::file_time_type t = fs::last_write_time(file, ec);
    // An unreadable time still counts as success and leaves mtime at 0, so such a file matches an
    // entry that was also stored with 0.
    if (!ec) mtime = wholeSeconds(t);
    return true;
}

int addIndexedSounds(Catalog& catalog, const std::vector<IndexEntry>& entries, const Rules& rules, int minConfidence,
                     std::size_t maxPerCategory, double maxSeconds) {
    // Points into `entries`, which therefore must stay unchanged until the function returns.
    std::vector<const IndexEntry*> candidates;
    for (const IndexEntry& e : entries) {
        if (!e.ok || e.loop || !e.left_out.empty() || e.confidence < minConfidence || e.group.empty()) continue;
        // Written as a negation so that a NaN length is rejected too.
        if (!(e.length_ms > 0 && e.length_ms <= 4000)) continue;
        // A sound without a category could never be chosen for a part; only
        // a hand-made file holds one marked usable.
        if (e.category.empty() || e.category != rules.categoryOf(rules.bank(e.group))) continue;
        candidates.push_back(&e);
    }
    // Highest confidence first, then the shorter sound; full ties keep their index order, so the
    // same index gives the same ranking. Entries of 90/500 ms, 80/100 ms and 90/200 ms are tried
    // as 90/200, 90/500, 80/100.
    std::stable_sort(candidates.begin(), candidates.end(), [](const IndexEntry* a, const IndexEntry* b) {
        if (a->confidence != b->confidence) return a->confidence > b->confidence;
        return a->length_ms < b->length_ms;
    });

    std::unordered_set<uint64_t> hashes;
    // Starting with the sounds already in the catalog makes an indexed copy of one of them count
    // as a duplicate.
    for (const Sample& s : catalog.samples()) hashes.insert(audioHash(s));

    std::map<std::string, std::size_t> perCategory;
    double seconds = 0;
    int added = 0;
    for (const IndexEntry* e : candidates) {
        std::size_t& count = perCategory[e->category];
        if (count >= maxPerCategory) continue;
        // Goes on rather than stopping, because a later, shorter sound may still fit. With a limit
        // of 10 s and 9.5 s used, 800 ms is passed over but 400 ms is taken.
        if (double(e->length_ms) / 1000 + seconds > maxSeconds) continue;

        std::error_code ec;
        if (!fs::is_regular_file(e->path, ec)) continue;
        uint64_t size = 0;
        int64_t mtime = 0;
        if (!indexStamp(e->path, size, mtime) || size != e->size || mtime != e->mtime) continue;

        const std::string id = indexedId(*e);
        if (catalog.byId(id) >= 0) continue;

        Sample s;
        std::string error;
        if (!decodeAudio(e->path, s, error)) continue;
        analyse(s);
        if (!(double(s.peak) > 0.00001) || s.left.empty()) continue;
        // The limits hold for what is decoded, not only for what the file
        // says: an entry that understates its sound (edited by hand, or a
        // file rewritten within the same second at the same size) cannot
        // bring in more audio than the budget allows.
        if (s.lengthMs > double(e->length_ms) + 1.0 && (s.lengthMs > 4000 || s.lengthMs / 1000 + seconds > maxSeconds))
            continue;
        if (!e->current && !leftOutReason(s, e->category, nullptr, 120).empty()) continue;
        // Kept as the last test because it also records the hash: a sound rejected earlier must
        // not block an identical one further down the list.
        if (!hashes.insert(audioHash(s)).second) continue;

        s.id = id;
        s.group = rules.bank(e->group);
        s.category = e->category;
        s.path = e->path;
        s.user = true;
        s.indexed = true;
        // Scales the sound towards an RMS of 0.2, within 0.05 to 20: an RMS of 0.05 gives 4, and
        // 0.001 would give 200 but is held at 20. A level too close to zero to divide by keeps
        // gain 1.
        s.gain = double(s.rms) > 0.000001 ? static_cast<float>(std::clamp(0.2 / double(s.rms), 0.05, 20.0)) : 1.0f;
        ++count;
        ++catalog.report.userSounds;
        // Charges the decoded length, not the stored one, and must read it before the sample is
        // moved into the catalog.
        seconds += s.lengthMs / 1000;
        catalog.addSample(std::move(s));
        ++added;
    }
    return added;
}

}  // namespace tbx
