/*
 * Holds the loop's JSON reader and writer to their format: what is refused, clamped, dropped,
 * migrated and printed. Helpers merge a patch into a smallest valid text at loop, part or note
 * level, and readOk turns the result into a Loop, failing the running test if the reader refuses
 * it. Tables then compare error texts, single fields, or whole loops through their printed form.
 * Later tests go from a Loop to text and back, and the last ones run stored fixtures, saved fuzz
 * inputs and the command-line tool. The build must define TBX_TEST_DATA and TBX_FUZZ_CASES.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/files.h"
#include "../common/shell.h"
#include "../fuzz/loop_json_check.h"
#include "library/loop_read.h"
#include "model/loop.h"
#include "rules/rules.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using tbxtest::fileText;
using tbxtest::filesIn;
using Json = nlohmann::ordered_json;

// The smallest text the reader takes, with `patch` merged over it (a key of
// the patch replaces the base's key; null in the patch removes it).
std::string text(const char* patch = "{}") {
    // The ordered JSON type keeps the keys as listed, so "tracks" comes last and the unpatched
    // text ends in "[]}". The refusal test cuts off exactly these three characters to put in a
    // longer list; a key added behind "tracks" would break that.
    Json base = {{"genre", "g"}, {"seed", "1"}, {"bpm", 124}, {"tracks", Json::array()}};
    // Objects are merged key by key, but an array in the patch replaces the old one whole. A null
    // inside an array's element therefore stays in the text, while a null directly under a patched
    // object removes its key.
    base.merge_patch(Json::parse(patch));
    return base.dump();
}

// One kick part in a 2-bar, 16-step loop, the part's keys patched.
std::string withTrack(const char* trackPatch, const char* loopPatch = "{}") {
    // The text names no grid: 2 bars of 16 steps are what the reader fills in. The expected last
    // step of 31 in later tests rests on these defaults.
    Json t = {{"id", "k"}, {"role", "kick"}, {"notes", Json::array()}};
    t.merge_patch(Json::parse(trackPatch));
    Json l = Json::parse(text(loopPatch));
    // Set after the loop patch is merged, so a "tracks" key in loopPatch would be overwritten
    // here.
    l["tracks"] = Json::array({t});
    return l.dump();
}

// Puts one hit, step 0 at velocity 100 with its keys patched, into the kick part. The patch cannot
// bring a second hit, as the list is made anew around this one.
std::string withNote(const char* notePatch) {
    Json n = {{"step", 0}, {"vel", 100}};
    n.merge_patch(Json::parse(notePatch));
    Json l = Json::parse(withTrack("{}"));
    l["tracks"][0]["notes"] = Json::array({n});
    return l.dump();
}

// Uses EXPECT because ASSERT needs a function that returns void. After a refusal it still returns
// the loop as constructed, with no tracks, so tests that go on to index a track check the size
// first or rely on the text being accepted.
Loop readOk(const std::string& json) {
    Loop l;
    std::string err;
    EXPECT_TRUE(Loop::fromJson(json, l, &err)) << err << "\n" << json;
    return l;
}

TEST(LoopJson, SmallestTextReadsAsDefaults) {
    // A missing key does not always read as a new Loop has it. A new loop has lib 3 and hat_choke
    // true, as the writer test shows, while a text without these keys gives lib 2 and false. The
    // expected loop is set to those values before the two are compared.
    Loop want;
    want.genre = "g";
    want.hat_choke = false;
    want.bpm_lock = true;
    want.lib = 2;
    const Loop got = readOk(text());
    // Compares the compact texts in place of the fields, so it covers what the writer prints and
    // nothing else. A field the writer leaves out needs its own check.
    EXPECT_EQ(got.toJson(-1), want.toJson(-1));
    EXPECT_EQ(got.seed, 1u);
    EXPECT_EQ(got.lib, 2);
    EXPECT_FALSE(got.hat_choke);
    EXPECT_TRUE(got.bpm_lock);
}

// ------------------------------------------------------------- refusals

struct RefusalCase {
    std::string json;
    std::string reason;  // exact, or the library's message id when it starts "["
};

// Every text is read into a copy of a known loop, which must print the same afterwards. This makes
// the reader finish all its checks before it changes the caller's loop.
TEST(LoopJson, RefusalsLeaveTheTargetUnchanged) {
    // The index runs from 0 to 64, so the array holds 65 parts. The comma goes in front of each
    // entry but the first.
    std::string many64 = "[";
    for (int i = 0; i < 65; ++i) many64 += std::string(i ? "," : "") + R"({"id":"t","role":"kick","notes":[]})";
    many64 += "]";
    // The same 65 parts as an object with the keys "0" to "64". The reader takes an object's
    // values as parts too, so the limit has to count them as well.
    std::string tracksObj = "{";
    for (int i = 0; i < 65; ++i) tracksObj += (i ? ",\"" : "\"") + std::to_string(i) + R"(":{"id":"t","role":"kick","notes":[]})";
    tracksObj += "}";
    // Hits with the indexes 0 to 512 make 513. They all share one step and a valid velocity, so
    // the length of the list is the reason for the refusal.
    std::string notes513 = "[";
    for (int i = 0; i < 513; ++i) notes513 += std::string(i ? "," : "") + R"({"step":0,"vel":1})";
    notes513 += "]";
    // Makes the loop an unlinked one. Without this key the reader passes over "notes_b" and
    // "notes_a0", and the overlong lists in those rows would be accepted.
    const std::string b34 = R"({"bars34":1})";

    // A null in a patch takes the key out, so those rows test a missing key and expect id 403. To
    // show the reader a real null, as for "category", the text is written out in full. Id 302 is a
    // value of the wrong type, 304 and 306 come from looking up members in something that cannot
    // have them, and 406 is a number too large for a double.
    const RefusalCase cases[] = {
        {"{", "[json.exception.parse_error.101]"},
        {"", "[json.exception.parse_error.101]"},
        {"{\"genre\":\"g\"} x", "[json.exception.parse_error.101]"},
        {"/* c */" + text(), "[json.exception.parse_error.101]"},
        {text(R"({"genre":null})"), "[json.exception.out_of_range.403]"},
        {text(R"({"seed":null})"), "[json.exception.out_of_range.403]"},
        {text(R"({"bpm":null})"), "[json.exception.out_of_range.403]"},
        {R"({"genre":"g","seed":"1","bpm":124})", "[json.exception.out_of_range.403]"},
        {withTrack(R"({"id":null})"), "[json.exception.out_of_range.403]"},
        {withTrack(R"({"role":null})"), "[json.exception.out_of_range.403]"},
        {withTrack(R"({"notes":null})"), "[json.exception.out_of_range.403]"},
        {withNote(R"({"step":null})"), "[json.exception.out_of_range.403]"},
        {withNote(R"({"vel":null})"), "[json.exception.out_of_range.403]"},
        // Strict keys want their JSON type; the library's conversions would
        // take a boolean for a number, the format does not.
        {text(R"({"bars":"2"})"), "[json.exception.type_error.302] type must be number, but is string"},
        {text(R"({"bars":true})"), "[json.exception.type_error.302] type must be number, but is boolean"},
        {text(R"({"swing_ratio":[]})"), "[json.exception.type_error.302] type must be number, but is array"},
        {text(R"({"song_mode":1})"), "[json.exception.type_error.302] type must be boolean, but is number"},
        {text(R"({"genre":5})"), "[json.exception.type_error.302] type must be string, but is number"},
        {text(R"({"bpm":"124"})"), "[json.exception.type_error.302] type must be number, but is string"},
        {text(R"({"seed":true})"), "[json.exception.type_error.302] type must be number, but is boolean"},
        {text(R"({"warnings":"x"})"), "[json.exception.type_error.302] type must be array, but is string"},
        {text(R"({"warnings":["a",1]})"), "[json.exception.type_error.302] type must be string, but is number"},
        {text(R"({"tracks":"x"})"), "[json.exception.type_error.304]"},
        {text(R"({"tracks":[1]})"), "[json.exception.type_error.304]"},
        {withTrack(R"({"notes":[[0,100]]})"), "[json.exception.type_error.304]"},
        {R"({"genre":"g","seed":"1","bpm":124,"tracks":[{"id":"k","role":"kick","category":null,"notes":[]}]})",
         "[json.exception.type_error.302] type must be string, but is null"},
        {withTrack(R"({"mute":0})"), "[json.exception.type_error.302] type must be boolean, but is number"},
        {withTrack(R"({"rev_beats":"x","role":"reverse_hat"})"), "[json.exception.type_error.302]"},
        {withNote(R"({"swing":1})"), "[json.exception.type_error.302] type must be boolean, but is number"},
        {withNote(R"({"nudge_ms":"0"})"), "[json.exception.type_error.302] type must be number, but is string"},
        {"[1,2]", "[json.exception.type_error.306]"},
        {"null", "[json.exception.type_error.306]"},
        {text(R"({"seed":"x12"})"), "stoull"},
        {text(R"({"seed":"18446744073709551616"})"), "stoull"},
        {text(R"({"bpm":19.99})"), "bpm out of range"},
        {text(R"({"bpm":400.0001})"), "bpm out of range"},
        // The parser takes no number beyond the double range, so no text
        // holds a non-finite value.
        {R"({"genre":"g","seed":"1","bpm":1e400,"tracks":[]})", "[json.exception.out_of_range.406]"},
        {R"({"genre":"g","seed":"1","bpm":124,"tracks":[{"id":"k","role":"kick","notes":[{"step":-1e400,"vel":1}]}]})",
         "[json.exception.out_of_range.406]"},
        {text().substr(0, text().size() - 3) + many64 + "}", "too many tracks"},
        {text().substr(0, text().size() - 3) + tracksObj + "}", "too many tracks"},
        {withTrack(R"({"role":"cowbell"})"), "unknown role"},
        {withTrack(R"({"role":"Kick"})"), "unknown role"},
        {withTrack(R"({"role":"low_perc"})"), "unknown role"},
        {withTrack(("{\"notes\":" + notes513 + "}").c_str()), "too many notes"},
        {withTrack(("{\"notes_b\":" + notes513 + "}").c_str(), b34.c_str()), "too many notes"},
        {withTrack(("{\"notes_b\":[],\"notes_a0\":" + notes513 + "}").c_str(), b34.c_str()), "too many notes"},
        // The list's length is checked in its place, before later keys.
        {withTrack(("{\"role\":\"reverse_clap\",\"rev_beats\":\"x\",\"notes\":" + notes513 + "}").c_str()),
         "too many notes"},
    };
    const Loop sentinel = tbxfuzz::loopJsonSentinel();
    // The compact text serves as a fingerprint of the loop: a field the writer prints and the
    // reader changed before refusing would show up as a difference.
    const std::string before = sentinel.toJson(-1);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 200));
        // A fresh copy for each row, so damage done by one refusal is not blamed on the rows after
        // it.
        Loop target = sentinel;
        // The starting text contains none of the expected reasons, so a refusal that forgot to set
        // the message would fail the comparison below.
        std::string err = "untouched";
        EXPECT_FALSE(Loop::fromJson(c.json, target, &err));
        // Library messages go on after the id with details such as the position, so only the part
        // given in the table is compared. The program's own reasons may stand anywhere in the
        // message, which also lets "stoull" match inside an exception's text.
        if (c.reason.front() == '[')
            EXPECT_EQ(err.substr(0, c.reason.size()), c.reason) << err;
        else
            EXPECT_NE(err.find(c.reason), std::string::npos) << err;
        EXPECT_EQ(target.toJson(-1), before);
        // No error text wanted: still refused, still untouched.
        EXPECT_FALSE(Loop::fromJson(c.json, target, nullptr));
        EXPECT_EQ(target.toJson(-1), before);
    }
}

TEST(LoopJson, AcceptedEdgesOfTheRefusals) {
    EXPECT_FLOAT_EQ(readOk(text(R"({"bpm":400})")).bpm, 400.0f);
    EXPECT_FLOAT_EQ(readOk(text(R"({"bpm":20})")).bpm, 20.0f);
    // Part B of a linked loop is not read, however long.
    std::string notes513 = "[";
    // One hit more than a list may hold, as in the refusal test, but this time without "bars34",
    // so the loop is linked and the list is passed over before it is counted.
    for (int i = 0; i < 513; ++i) notes513 += std::string(i ? "," : "") + R"({"step":0,"vel":1})";
    notes513 += "]";
    EXPECT_TRUE(readOk(withTrack(("{\"notes_b\":" + notes513 + "}").c_str())).tracks[0].notes_b.empty());
    // "tracks" as an object: its values are the parts; null is no parts.
    const Loop obj = readOk(text(R"({"tracks":{"x":{"id":"a","role":"clap","notes":{"p":{"step":3,"vel":9}}}}})"));
    ASSERT_EQ(obj.tracks.size(), 1u);
    EXPECT_EQ(obj.tracks[0].role, Role::Clap);
    ASSERT_EQ(obj.tracks[0].notes.size(), 1u);
    EXPECT_EQ(obj.tracks[0].notes[0].step, 3);
    // Written out in full because a null in the patch would remove "tracks", and a text without
    // that key is refused. Present but null is accepted as an empty list.
    const Loop none = readOk(R"({"genre":"g","seed":"1","bpm":124,"tracks":null})");
    EXPECT_TRUE(none.tracks.empty());
    // The null is inside an array element and so survives the merge: "notes" is really null here,
    // not missing.
    EXPECT_TRUE(readOk(text(R"({"tracks":[{"id":"k","role":"kick","notes":null}]})")).tracks[0].notes.empty());
}

TEST(LoopJson, DeepNestingIsReadWithoutExhaustingTheStack) {
    // A reader that called itself once per bracket would need 300000 nested calls and overflow the
    // stack, so the failure to expect here is a crash of the test program, not a failed
    // comparison.
    const std::string deep = std::string(300000, '[') + std::string(300000, ']');
    // Deep parts the reader never looks at change nothing.
    const std::string plain = text(R"({"warnings":["w"]})");
    // Drops the closing brace of the plain text, adds an unknown key "x" and closes both objects
    // with the last two braces. The member "z" behind the deep value shows that reading goes on
    // properly after it.
    const std::string padded = plain.substr(0, plain.size() - 1) + ",\"x\":{\"y\":" + deep + ",\"z\":1}}";
    EXPECT_EQ(readOk(padded).toJson(-1), readOk(plain).toJson(-1));
    // Where the reader does look, the deep value is still of its own type.
    Loop target = tbxfuzz::loopJsonSentinel();
    std::string err;
    // The plain text already has "warnings", so the key now occurs twice and the later one counts;
    // with the earlier ["w"] the text would be accepted. The outermost bracket passes as the list,
    // and its first element is an array where a string is due.
    const std::string inWarnings = plain.substr(0, plain.size() - 1) + ",\"warnings\":" + deep + "}";
    EXPECT_FALSE(Loop::fromJson(inWarnings, target, &err));
    EXPECT_EQ(err, "[json.exception.type_error.302] type must be string, but is array");
    // And it is still parsed: a syntax error deep down refuses the text.
    const std::string broken = plain.substr(0, plain.size() - 1) + ",\"x\":" + std::string(100000, '[') + "1e400" +
                               std::string(100000, ']') + "}";
    EXPECT_FALSE(Loop::fromJson(broken, target, &err));
    // The first 34 characters are the bracketed id and the space behind it. The id in the next
    // check is one character shorter, hence 33 there.
    EXPECT_EQ(err.substr(0, 34), "[json.exception.out_of_range.406] ");
    // The brackets are never closed, so the brace arrives while 100000 arrays are still open, and
    // the parser has to drop all of them without deep recursion as well.
    const std::string unbalanced = "{\"a\":" + std::string(100000, '[') + "}";
    EXPECT_FALSE(Loop::fromJson(unbalanced, target, &err));
    EXPECT_EQ(err.substr(0, 33), "[json.exception.parse_error.101] ");
    // The three refusals above shared this target and nothing reset it between them, so one
    // comparison at the end covers them all.
    EXPECT_EQ(target.toJson(-1), tbxfuzz::loopJsonSentinel().toJson(-1));
}

// A seed uses all 64 bits and may come as a string or a number. Strings follow stoull, which stops
// at the first character that is no digit, and integers keep every bit. A number with a fraction
// or exponent is cut toward zero and clamped to the range.
TEST(LoopJson, SeedForms) {
    const struct {
        // The sign is treated differently by form: the integer -1 wraps round to 2^64 - 1, while
        // -5.5 is a floating-point value and is clamped to 0.
        const char* patch;
        uint64_t want;
    } cases[] = {
        {R"({"seed":"18446744073709551615"})", UINT64_MAX},
        {R"({"seed":"0"})", 0},
        {R"({"seed":"42abc"})", 42},  // a leading decimal number is enough
        {R"({"seed":42})", 42},
        {R"({"seed":18446744073709551615})", UINT64_MAX},
        {R"({"seed":-1})", UINT64_MAX},       // modulo 2^64, as the text "-1" reads
        {R"({"seed":"-1"})", UINT64_MAX},
        {R"({"seed":12.9})", 12},
        {R"({"seed":1e300})", UINT64_MAX},    // clamped: no undefined conversion
        {R"({"seed":-5.5})", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(readOk(text(c.patch)).seed, c.want) << c.patch;
    Loop l;
    l.seed = UINT64_MAX;
    // The seed is written in quotes. As a bare number its 20 digits would be rounded by any
    // program that keeps JSON numbers as doubles, which are exact only up to 2^53.
    EXPECT_NE(l.toJson(-1).find(R"("seed":"18446744073709551615")"), std::string::npos);
}

// ------------------------------------------------------------- clamps

using Get = double (*)(const Loop&);
// One text, the field to look at and the value it must have. The getter is a plain function
// pointer, so its lambda may not capture anything. It returns a double, which holds bools, 32-bit
// integers and floats exactly, and so one table serves them all.
struct ClampCase {
    std::string json;
    Get get;
    // Compared exactly with a float widened to double. Limits that binary cannot hold must
    // therefore be written as floats, such as 0.8f or 0.95f, while 0.5 and 250.5 are the same in
    // both types.
    double want;
};

// Reads a float field of the first part through a member pointer. With at(), a loop without parts
// throws, which the test framework reports, where [] would be undefined.
double t0(const Loop& l, float Track::*f) { return l.tracks.at(0).*f; }
// The reference points into the loop passed in, so it must be used while that loop is alive, as
// the getters do within one expression.
const Note& n0(const Loop& l) { return l.tracks.at(0).notes.at(0); }

// The rows show three outcomes. A number past a limit moves to it, as 7 bars become 4. A value
// outside a fixed set falls back, as length_bars 3 gives 0. A value of the wrong JSON type falls
// back for tolerant keys, and some of these want a number written as an integer: rules_version 5
// is kept, 5.0 gives 1. Where fractions are allowed for an integer they are cut first, so
// length_bars 2.5 is 2, which is in the set.
TEST(LoopJson, ValuesAreClampedOrFallBack) {
    // The generation counters and the version are 32-bit integers. Input such as 1e300 or
    // 9223372036854775807 must land on these limits, since converting an out-of-range double to an
    // integer is undefined in C++.
    constexpr double kIntMax = std::numeric_limits<int32_t>::max();
    constexpr double kIntMin = std::numeric_limits<int32_t>::min();
    // Some getters pack two fields into one number. For the zorva rows it is the amount plus 1000
    // when on, so 1030 means amount 30 and on, and plain 30 the same amount switched off. Mode and
    // curve are packed as tens and ones: 12 is mode 1 with curve 2. Zero can have a meaning of its
    // own: swing_pct 30 rises to 50 but -2 gives 0, and length_steps 1 rises to 2 while 0.5 is cut
    // to 0 and stays.
    const ClampCase cases[] = {
        // grid
        {text(R"({"bars":7})"), [](const Loop& l) -> double { return l.bars; }, 4},
        {text(R"({"bars":0})"), [](const Loop& l) -> double { return l.bars; }, 1},
        {text(R"({"bars":2.0})"), [](const Loop& l) -> double { return l.bars; }, 2},
        {text(R"({"bars":3.9})"), [](const Loop& l) -> double { return l.bars; }, 3},
        {text(R"({"bars":1e300})"), [](const Loop& l) -> double { return l.bars; }, 4},
        {text(R"({"bars":-1e300})"), [](const Loop& l) -> double { return l.bars; }, 1},
        {text(R"({"bars":18446744073709551615})"), [](const Loop& l) -> double { return l.bars; }, 4},
        {text(R"({"steps_per_bar":40})"), [](const Loop& l) -> double { return l.steps_per_bar; }, 32},
        {text(R"({"steps_per_bar":2})"), [](const Loop& l) -> double { return l.steps_per_bar; }, 4},
        {text(R"({"beat_steps":9})"), [](const Loop& l) -> double { return l.beat_steps; }, 8},
        {text(R"({"version":1e300})"), [](const Loop& l) -> double { return l.version; }, kIntMax},
        {text(R"({"version":-7})"), [](const Loop& l) -> double { return l.version; }, -7},
        // settings
        {text(R"({"swing_ratio":0.9})"), [](const Loop& l) -> double { return l.swing_ratio; }, 0.8f},
        {text(R"({"swing_ratio":0.1})"), [](const Loop& l) -> double { return l.swing_ratio; }, 0.5},
        {text(R"({"ref_gain":401})"), [](const Loop& l) -> double { return l.ref_gain; }, 0},
        {text(R"({"ref_gain":-1})"), [](const Loop& l) -> double { return l.ref_gain; }, 0},
        {text(R"({"ref_gain":250.5})"), [](const Loop& l) -> double { return l.ref_gain; }, 250.5},
        {text(R"({"length_bars":3})"), [](const Loop& l) -> double { return l.length_bars; }, 0},
        {text(R"({"length_bars":4})"), [](const Loop& l) -> double { return l.length_bars; }, 4},
        {text(R"({"length_bars":2.5})"), [](const Loop& l) -> double { return l.length_bars; }, 2},
        {text(R"({"energy":101})"), [](const Loop& l) -> double { return l.energy; }, 100},
        {text(R"({"room":-1})"), [](const Loop& l) -> double { return l.room; }, 0},
        {text(R"({"key_root":-5})"), [](const Loop& l) -> double { return l.key_root; }, -1},
        {text(R"({"key_root":12})"), [](const Loop& l) -> double { return l.key_root; }, 11},
        {text(R"({"own_share":-3})"), [](const Loop& l) -> double { return l.own_share; }, -1},
        {text(R"({"own_share":1e300})"), [](const Loop& l) -> double { return l.own_share; }, 100},
        {text(R"({"rules_version":5.0})"), [](const Loop& l) -> double { return l.rules_version; }, 1},
        {text(R"({"rules_version":5})"), [](const Loop& l) -> double { return l.rules_version; }, 5},
        {text(R"({"rules_version":9})"), [](const Loop& l) -> double { return l.rules_version; }, 8},
        {text(R"({"hat_choke":1})"), [](const Loop& l) -> double { return l.hat_choke; }, 0},
        {text(R"({"hat_choke":true})"), [](const Loop& l) -> double { return l.hat_choke; }, 1},
        {text(R"({"bars34":true})"), [](const Loop& l) -> double { return l.bars34; }, 0},
        {text(R"({"bars34":1})"), [](const Loop& l) -> double { return l.bars34; }, 1},
        {text(R"({"bars34":2})"), [](const Loop& l) -> double { return l.bars34; }, 0},
        {text(R"({"page_edits":1.0})"), [](const Loop& l) -> double { return l.page_edits; }, 0},
        {text(R"({"ml":3})"), [](const Loop& l) -> double { return l.ml; }, 0},
        {text(R"({"processing":"per_part"})"), [](const Loop& l) -> double { return l.processing; }, 1},
        {text(R"({"processing":1})"), [](const Loop& l) -> double { return l.processing; }, 0},
        {text(R"({"processing_scale":150})"), [](const Loop& l) -> double { return l.processing_scale; }, 100},
        {text(R"({"processing_scale":-5})"), [](const Loop& l) -> double { return l.processing_scale; }, 0},
        {text(R"({"processing_scale":50.0})"), [](const Loop& l) -> double { return l.processing_scale; }, 100},
        // tempo rule
        {text(), [](const Loop& l) -> double { return l.bpm_lock; }, 1},
        {text(R"({"bpm_temp":true})"), [](const Loop& l) -> double { return l.bpm_lock; }, 0},
        {text(R"({"bpm_auto":true})"), [](const Loop& l) -> double { return l.bpm_lock; }, 0},
        {text(R"({"bpm_host":true})"), [](const Loop& l) -> double { return l.bpm_lock; }, 0},
        {text(R"({"bpm_host":true,"bpm_local":130.5})"), [](const Loop& l) -> double { return l.bpm_local; }, 130.5},
        {text(R"({"bpm_host":true,"bpm_local":10})"), [](const Loop& l) -> double { return l.bpm_local; }, 0},
        {text(R"({"bpm_local":130})"), [](const Loop& l) -> double { return l.bpm_local; }, 0},
        // master effect
        {text(R"({"zorva":30})"), [](const Loop& l) -> double { return l.zorva_amount + 1000 * l.zorva_on; }, 1030},
        {text(R"({"zorva":0,"zorva_amount":30,"zorva_on":false})"),
         [](const Loop& l) -> double { return l.zorva_amount + 1000 * l.zorva_on; }, 30},
        {text(R"({"zorva":30,"zorva_on":false})"),
         [](const Loop& l) -> double { return l.zorva_amount + 1000 * l.zorva_on; }, 30},
        {text(R"({"zorva_amount":30})"), [](const Loop& l) -> double { return l.zorva_amount + 1000 * l.zorva_on; }, 30},
        {text(R"({"zorva":150})"), [](const Loop& l) -> double { return l.zorva_amount + 1000 * l.zorva_on; }, 1100},
        {text(R"({"zorva":0,"zorva_on":true})"), [](const Loop& l) -> double { return l.zorva_amount + 1000 * l.zorva_on; }, 0},
        {text(R"({"zorva":30.0})"), [](const Loop& l) -> double { return l.zorva_amount + 1000 * l.zorva_on; }, 0},
        {text(R"({"zorva_algo":5000})"), [](const Loop& l) -> double { return l.zorva_algo; }, 1000},
        {text(R"({"zorva_algo":0})"), [](const Loop& l) -> double { return l.zorva_algo; }, 1},
        // part values
        {withTrack(R"({"gain_pct":300})"), [](const Loop& l) { return t0(l, &Track::gain_pct); }, 200},
        {withTrack(R"({"pan":-3})"), [](const Loop& l) { return t0(l, &Track::pan); }, -1},
        {withTrack(R"({"pitch":30})"), [](const Loop& l) { return t0(l, &Track::pitch); }, 24},
        {withTrack(R"({"decay_pct":1})"), [](const Loop& l) { return t0(l, &Track::decay_pct); }, 5},
        {withTrack(R"({"lowpass_hz":10})"), [](const Loop& l) { return t0(l, &Track::lowpass_hz); }, 200},
        {withTrack(R"({"highpass_hz":5000})"), [](const Loop& l) { return t0(l, &Track::highpass_hz); }, 2000},
        {withTrack(R"({"reverb":150})"), [](const Loop& l) { return t0(l, &Track::reverb); }, 100},
        {withTrack(R"({"layer_gain":-1})"), [](const Loop& l) { return t0(l, &Track::layer_gain); }, 0},
        {withTrack(R"({"swing_pct":30})"), [](const Loop& l) { return t0(l, &Track::swing_pct); }, 50},
        {withTrack(R"({"swing_pct":80})"), [](const Loop& l) { return t0(l, &Track::swing_pct); }, 75},
        {withTrack(R"({"swing_pct":-2})"), [](const Loop& l) { return t0(l, &Track::swing_pct); }, 0},
        {withTrack(R"({"swing_held":0.2})"), [](const Loop& l) { return t0(l, &Track::swing_held); }, 0.5},
        {withTrack(R"({"swing_held":0.9})"), [](const Loop& l) { return t0(l, &Track::swing_held); }, 0.75},
        {withTrack(R"({"length_steps":1})"), [](const Loop& l) -> double { return l.tracks[0].length_steps; }, 2},
        {withTrack(R"({"length_steps":-3})"), [](const Loop& l) -> double { return l.tracks[0].length_steps; }, 2},
        {withTrack(R"({"length_steps":500})"), [](const Loop& l) -> double { return l.tracks[0].length_steps; }, 128},
        {withTrack(R"({"length_steps":0.5})"), [](const Loop& l) -> double { return l.tracks[0].length_steps; }, 0},
        {withTrack(R"({"variation":150})"), [](const Loop& l) -> double { return l.tracks[0].variation; }, 100},
        {withTrack(R"({"variation":20.0})"), [](const Loop& l) -> double { return l.tracks[0].variation; }, 50},
        {withTrack(R"({"midi_gen":1e300})"), [](const Loop& l) -> double { return l.tracks[0].midi_gen; }, kIntMax},
        {withTrack(R"({"sample_gen":-1e300})"), [](const Loop& l) -> double { return l.tracks[0].sample_gen; }, kIntMin},
        {withTrack(R"({"midi_gen":9223372036854775807})"), [](const Loop& l) -> double { return l.tracks[0].midi_gen; }, kIntMax},
        {withTrack(R"({"role":"crash","phrase":20})"), [](const Loop& l) -> double { return l.tracks[0].phrase; }, 15},
        {withTrack(R"({"role":"crash","phrase":-9})"), [](const Loop& l) -> double { return l.tracks[0].phrase; }, -1},
        {withTrack(R"({"role":"reverse_clap","phrase":300})"), [](const Loop& l) -> double { return l.tracks[0].phrase; }, 255},
        {withTrack(R"({"phrase":3})"), [](const Loop& l) -> double { return l.tracks[0].phrase; }, -1},
        {withTrack(R"({"role":"reverse_hat","rev_beats":2})"), [](const Loop& l) { return t0(l, &Track::rev_beats); }, 1},
        {withTrack(R"({"rev_beats":0.5})"), [](const Loop& l) { return t0(l, &Track::rev_beats); }, 0},
        {withTrack(R"({"role":"reverse_hat","rev_phase":1})"), [](const Loop& l) { return t0(l, &Track::rev_phase); }, 0.95f},
        {withTrack(R"({"role":"reverse_clap","rev_fwd_ms":5000})"), [](const Loop& l) { return t0(l, &Track::rev_fwd_ms); }, 1000},
        {withTrack(R"({"pair_level":1})"), [](const Loop& l) -> double { return l.tracks[0].pair_level; }, 0},
        // hits (2 bars of 16 steps: the last step is 31)
        {withNote(R"({"step":40})"), [](const Loop& l) -> double { return n0(l).step; }, 31},
        {withNote(R"({"step":-5})"), [](const Loop& l) -> double { return n0(l).step; }, 0},
        {withNote(R"({"step":1e300})"), [](const Loop& l) -> double { return n0(l).step; }, 31},
        {withNote(R"({"step":7.9})"), [](const Loop& l) -> double { return n0(l).step; }, 7},
        {withNote(R"({"vel":0})"), [](const Loop& l) -> double { return n0(l).vel; }, 1},
        {withNote(R"({"vel":1e300})"), [](const Loop& l) -> double { return n0(l).vel; }, 127},
        {withNote(R"({"vel":-9223372036854775809})"), [](const Loop& l) -> double { return n0(l).vel; }, 1},
        {withNote(R"({"prob":150})"), [](const Loop& l) -> double { return n0(l).prob; }, 100},
        {withNote(R"({"prob":-1})"), [](const Loop& l) -> double { return n0(l).prob; }, 0},
        {withNote(R"({"ratchet":2.0})"), [](const Loop& l) -> double { return n0(l).ratchet; }, 1},
        {withNote(R"({"ratchet":9})"), [](const Loop& l) -> double { return n0(l).ratchet; }, 4},
        {withNote(R"({"pitch":-30})"), [](const Loop& l) -> double { return n0(l).pitch; }, -24},
        {withNote(R"({"pitch":"3"})"), [](const Loop& l) -> double { return n0(l).pitch; }, 0},
        {withNote(R"({"nudge_ms":99})"), [](const Loop& l) -> double { return n0(l).nudge_ms; }, 50},
        // processing of a part
        {withTrack(R"({"processing":{"amount":-5}})"), [](const Loop& l) -> double { return l.tracks[0].processing.amount; }, 0},
        {withTrack(R"({"processing":{"amount":150}})"), [](const Loop& l) -> double { return l.tracks[0].processing.amount; }, 100},
        {withTrack(R"({"processing":{"phase":0.5}})"), [](const Loop& l) -> double { return l.tracks[0].processing.phase; }, 0.25},
        {withTrack(R"({"processing":{"release":0.01}})"), [](const Loop& l) -> double { return l.tracks[0].processing.release; }, 0.1f},
        {withTrack(R"({"processing":{"release":"1"}})"), [](const Loop& l) -> double { return l.tracks[0].processing.release; }, 0.45f},
        {withTrack(R"({"processing":{"shape":"duck_length","phase":0.2}})"), [](const Loop& l) -> double { return l.tracks[0].processing.phase; }, 0},
        {withTrack(R"({"processing":{"shape":"duck_length","release":0.9}})"), [](const Loop& l) -> double { return l.tracks[0].processing.release; }, 0.7f},
        {withTrack(R"({"processing":{"shape":"duck_length","release":0.1}})"), [](const Loop& l) -> double { return l.tracks[0].processing.release; }, 1.0f / 6.0f},
        {withTrack(R"({"processing":{"mode":"kick","curve":"pump"}})"), [](const Loop& l) -> double { return l.tracks[0].processing.mode * 10 + l.tracks[0].processing.curve; }, 12},
        {withTrack(R"({"processing":{"mode":"KICK","curve":"wobble"}})"), [](const Loop& l) -> double { return l.tracks[0].processing.mode * 10 + l.tracks[0].processing.curve; }, 0},
        {withTrack(R"({"processing":{"on":1,"lock":true}})"), [](const Loop& l) -> double { return l.tracks[0].processing.on * 10 + l.tracks[0].processing.lock; }, 1},
        {withTrack(R"({"processing":"on"})"), [](const Loop& l) -> double { return l.tracks[0].processing == Proc{}; }, 1},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.json);
        const Loop l = readOk(c.json);
        // A refused text leaves a loop without parts, on which the part getters would throw. The
        // flag belongs to the whole test and is not reset per row, so after the first failure the
        // later rows are still read but no longer compared.
        if (!HasFailure()) {
            EXPECT_EQ(c.get(l), c.want);
        }
    }
}

// A text that breaks its rule is dropped whole and never shortened: a layer name of 201 characters
// reads as empty, one of 200 is kept in full. Fixed words such as the kit are compared with their
// case, so "Live" is not "live".
TEST(LoopJson, TextsAreKeptOrDropped) {
    const std::string long201(201, 'x');
    const std::string long65(65, 'p');
    EXPECT_EQ(readOk(text(R"({"kit":"live"})")).kit, "live");
    EXPECT_EQ(readOk(text(R"({"kit":"Live"})")).kit, "");
    EXPECT_EQ(readOk(text(R"({"kit":3})")).kit, "");
    EXPECT_EQ(readOk(withTrack(("{\"layer\":\"" + long201 + "\"}").c_str())).tracks[0].layer, "");
    EXPECT_EQ(readOk(withTrack(("{\"layer\":\"" + long201.substr(1) + "\"}").c_str())).tracks[0].layer.size(), 200u);
    EXPECT_EQ(readOk(withTrack(("{\"role\":\"reverse_hat\",\"parent\":\"" + long65 + "\"}").c_str())).tracks[0].parent, "");
    EXPECT_EQ(readOk(withTrack(R"({"role":"reverse_hat","parent":"h1"})")).tracks[0].parent, "h1");
    // The same parent as in the line before, but on a kick. The key counts for a reverse part and
    // is ignored here, without refusing the text.
    EXPECT_EQ(readOk(withTrack(R"({"parent":"h1"})")).tracks[0].parent, "");
    const Loop w = readOk(text(R"({"warnings":["a","b"],"backbeat_mode":"clap","fill":"stutter"})"));
    EXPECT_EQ(w.warnings, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(w.backbeat_mode, "clap");
    EXPECT_EQ(w.fill, "stutter");
}

// ------------------------------------------------------------- lists

TEST(LoopJson, NoteSlotsNeedTheCompactMapAndPassEveryCheck) {
    // Four of these thirteen entries survive. The second repeats note 36, the third gives the same
    // kick another note, and the later ones fail on tier, id, role, range or type. Toms may have
    // one slot per tier, so 45 and 47 both stay. A tier given as a string counts as 0, which lets
    // note 54 in. An unknown role drops just its entry here, whereas in a part it refuses the
    // whole loop.
    const char* slots = R"([
        {"id":"k","role":"kick","note":36},
        {"id":"k2","role":"kick","note":36},
        {"id":"k","role":"kick","note":37},
        {"id":"t","role":"tom","note":45},
        {"id":"t","role":"tom","note":47,"tier":2},
        {"id":"t","role":"tom","note":48,"tier":5},
        {"id":"s","role":"snare","note":50,"tier":2},
        {"id":"","role":"snare","note":51},
        {"id":"s","role":"cowbell","note":52},
        {"id":"s","role":"snare","note":128},
        {"id":"s","role":"snare","note":53.0},
        {"id":"s","role":"snare","note":54,"tier":"2"},
        7
    ])";
    // The same list without "note_map": the slots are skipped altogether, valid ones too, and the
    // text is still accepted.
    const Loop off = readOk(text((std::string(R"({"note_slots":)") + slots + "}").c_str()));
    EXPECT_TRUE(off.note_slots.empty());
    EXPECT_EQ(off.note_map, 0);
    const Loop on = readOk(text((std::string(R"({"note_map":"compact","note_slots":)") + slots + "}").c_str()));
    EXPECT_EQ(on.note_map, 1);
    std::vector<std::string> got;
    // Each accepted slot as id/role/tier/note, in the order of the text.
    for (const NoteSlot& s : on.note_slots)
        got.push_back(s.id + "/" + roleKey(s.role) + "/" + std::to_string(s.tier) + "/" + std::to_string(s.note));
    EXPECT_EQ(got, (std::vector<std::string>{"k/kick/0/36", "t/tom/0/45", "t/tom/2/47", "s/snare/0/54"}));

    // Only the first 128 accepted slots count.
    Json many = Json::parse(text(R"({"note_map":"compact"})"));
    // The notes run from 0 to 127 and then start over with 0 and 1. With the first entry's note
    // made invalid below, p1 to p127 take the notes 1 to 127 and p128 gets the free 0, which makes
    // 128 slots. p129 comes after the limit.
    for (int i = 0; i < 130; ++i) many["note_slots"].push_back({{"id", "p" + std::to_string(i)}, {"role", "perc_mid"}, {"note", i % 128}});
    many["note_slots"][0]["note"] = 200;  // skipped; does not count
    const Loop capped = readOk(many.dump());
    ASSERT_EQ(capped.note_slots.size(), 128u);
    EXPECT_EQ(capped.note_slots.front().id, "p1");
    EXPECT_EQ(capped.note_slots.back().id, "p128");
}

TEST(LoopJson, BarFillsAndFillEdits) {
    // The first valid entry for a bar wins, and a dropped one does not use up its bar: bar 2 goes
    // to the third entry that names it, after an unknown type and a 2.0 that is no integer. Bars
    // run from 0 to 3. A seed of -3 or 1.5 becomes 0, while 4294967297, which is 2^32 + 1, comes
    // out as 1.
    const Loop l = readOk(text(R"({
        "bar_fills":[
            {"bar":1,"type":"tom_run","seed":7},
            {"bar":1,"type":"snare_roll"},
            {"bar":4,"type":"stutter"},
            {"bar":2,"type":"drum_solo"},
            {"bar":2.0,"type":"stutter"},
            {"bar":2,"type":"none","seed":-3},
            {"bar":0,"type":"hat_roll","seed":4294967297},
            {"bar":3,"type":"clap_run","seed":1.5},
            {"bar":3,"type":"perc_run"}
        ],
        "fill_edits":[
            {"track":"sn","step":28,"off":true},
            {"track":"sn","step":28,"prob":10},
            {"track":"sn","step":128},
            {"track":"","step":3},
            {"track":"sn","step":3.0},
            {"track":"sn","step":29,"prob":150,"ratchet":0,"off":"yes"},
            {"track":"tm","step":29,"ratchet":7}
        ]})"));
    std::vector<std::string> fills;
    for (const BarFill& f : l.bar_fills) fills.push_back(std::to_string(f.bar) + f.type + std::to_string(f.seed));
    // The fills keep the order of the text and are not sorted by bar.
    EXPECT_EQ(fills, (std::vector<std::string>{"1tom_run7", "2none0", "0hat_roll1", "3clap_run0"}));
    // An edit is identified by track and step together. The second entry for "sn" at 28 is
    // dropped, but "tm" may use step 29 beside "sn". Values inside an accepted edit are repaired
    // instead: prob 150 gives 100, ratchet 0 gives 1 and 7 gives 4, and "yes" is no boolean, so
    // off stays false.
    std::vector<std::string> edits;
    for (const FillEdit& e : l.fill_edits)
        edits.push_back(e.track + std::to_string(e.step) + (e.off ? "x" : "-") + std::to_string(e.prob) + "/" +
                        std::to_string(e.ratchet));
    EXPECT_EQ(edits, (std::vector<std::string>{"sn28x100/1", "sn29-100/1", "tm29-100/4"}));

    // Reading stops once 512 edits are accepted.
    Json many = Json::parse(text());
    // Steps 0 to 127 for the tracks t0 to t4 make 520 different pairs, so none is lost as a
    // duplicate and the limit alone explains the 512.
    for (int i = 0; i < 520; ++i) many["fill_edits"].push_back({{"track", "t" + std::to_string(i / 128)}, {"step", i % 128}});
    EXPECT_EQ(readOk(many.dump()).fill_edits.size(), 512u);
}

// The two lists count as a pair. A bad entry is repaired in its place, but a list of the wrong
// length, or a missing one, drops both.
TEST(LoopJson, GrooveNeedsTwoListsOfSixteen) {
    Json ok = Json::parse(text());
    for (int i = 0; i < 16; ++i) {
        // Entries 1 to 3 carry the bad values: 99 is clamped to 40, the string becomes 0 and
        // -1e300 is clamped to -40. The others are half their index, so entry 5 must read 2.5.
        // Each branch is wrapped in Json because a conditional expression needs one common type.
        ok["groove_ms"].push_back(i == 1 ? Json(99) : i == 2 ? Json("x") : i == 3 ? Json(-1e300) : Json(i * 0.5));
        // For the velocity factor the lower limit is 0.3, and the fallback for a null is 1, which
        // leaves the velocity as it is, where the timing list falls back to 0.
        ok["groove_vel"].push_back(i == 1 ? Json(0.1) : i == 2 ? Json(nullptr) : Json(1.25));
    }
    const Loop l = readOk(ok.dump());
    ASSERT_EQ(l.groove_ms.size(), 16u);
    ASSERT_EQ(l.groove_vel.size(), 16u);
    EXPECT_EQ(l.groove_ms[0], 0.0f);
    EXPECT_EQ(l.groove_ms[1], 40.0f);
    EXPECT_EQ(l.groove_ms[2], 0.0f);
    EXPECT_EQ(l.groove_ms[3], -40.0f);
    EXPECT_EQ(l.groove_ms[5], 2.5f);
    EXPECT_EQ(l.groove_vel[1], 0.3f);
    EXPECT_EQ(l.groove_vel[2], 1.0f);
    EXPECT_EQ(l.groove_vel[4], 1.25f);

    Json shortVel = ok;
    // Leaves fifteen factors beside sixteen valid timings; the timings have to go as well.
    shortVel["groove_vel"].erase(0);
    const Loop s = readOk(shortVel.dump());
    EXPECT_TRUE(s.groove_ms.empty());
    EXPECT_TRUE(s.groove_vel.empty());
    Json onlyMs = ok;
    onlyMs.erase("groove_vel");
    EXPECT_TRUE(readOk(onlyMs.dump()).groove_ms.empty());
}

TEST(LoopJson, PartBOnlyInAnUnlinkedLoop) {
    // The velocities 1 to 4 of part B number its hits in text order, so the sorted result also
    // shows which of the two hits on step 4 came first.
    const char* part = R"({"midi_gen":5,"notes":[{"step":0,"vel":100},{"step":8,"vel":90}],
        "notes_b":[{"step":12,"vel":1},{"step":4,"vel":2},{"step":70,"vel":3},{"step":4,"vel":4}]})";
    // No "bars34" key, so the loop is linked: the valid part B is ignored, and nothing is derived
    // for it from the part's notes or midi_gen either.
    const Loop linked = readOk(withTrack(part));
    EXPECT_FALSE(linked.tracks[0].owns_b);
    EXPECT_TRUE(linked.tracks[0].notes_b.empty());
    EXPECT_TRUE(linked.tracks[0].notes_a0.empty());
    EXPECT_EQ(linked.tracks[0].gen_b, 0);

    const Loop l = readOk(withTrack(part, R"({"bars34":1})"));
    const Track& t = l.tracks[0];
    EXPECT_TRUE(t.owns_b);
    std::vector<std::pair<int, int>> b;
    for (const Note& n : t.notes_b) b.emplace_back(n.step, n.vel);
    // Sorted by step, equal steps in text order; a step past bar 4 lands on 63.
    EXPECT_EQ(b, (std::vector<std::pair<int, int>>{{4, 2}, {4, 4}, {12, 1}, {63, 3}}));
    ASSERT_EQ(t.notes_a0.size(), 2u);  // a copy of the part's notes
    EXPECT_EQ(t.notes_a0[1].step, 8);
    EXPECT_EQ(t.gen_b, 5);             // the part's midi_gen

    // An empty "notes_b" is enough for "notes_a0" and "gen_b" to be read from the text instead of
    // being filled from the part. The counter stops at 2^30, well below the integer's limit.
    const Loop g = readOk(withTrack(R"({"notes_b":[],"notes_a0":[{"step":99,"vel":5}],"gen_b":2147483647})", R"({"bars34":1})"));
    ASSERT_EQ(g.tracks[0].notes_a0.size(), 1u);
    EXPECT_EQ(g.tracks[0].notes_a0[0].step, 31);  // the loop's last step, not part B's
    EXPECT_EQ(g.tracks[0].gen_b, 1 << 30);
    // "notes_b" that is no array gives no part B.
    EXPECT_FALSE(readOk(withTrack(R"({"notes_b":{"a":{"step":1,"vel":1}}})", R"({"bars34":1})")).tracks[0].owns_b);
}

// ------------------------------------------------------------- library-1 migration

TEST(LoopJson, LibraryOneLoopsAreMigrated) {
    // The first table maps old sample ids to new ones, the second lists the known groups of each
    // category. A renamed sample takes its new id without the trailing number as its group,
    // provided the second table has that group.
    Rules rules;
    rules.legacy_ids = {{"Clap_House_Classic_1", "Clap_Classic_16"}, {"Kick_Old_3", "Kick_Odd_Bank_9"}, {"Ride_1", "Ride_2"}};
    rules.inventory = {{"CLAP", {{"Clap_Classic", 20}}}, {"KICK", {{"Kick_House", 10}}}};
    // The three parts split the cases: the clap has both its sample and its layer in the table,
    // the kick moves to an id whose group is unknown, and the ride has just a listed layer, which
    // must not touch its group.
    const char* parts = R"({"tracks":[
        {"id":"c","role":"clap","category":"CAT","group":"Old","sample":"Clap_House_Classic_1","layer":"Ride_1","notes":[]},
        {"id":"k","role":"kick","group":"Old","sample":"Kick_Old_3","notes":[]},
        {"id":"r","role":"ride","group":"Old","sample":"Ride_9","layer":"Clap_House_Classic_1","notes":[]}]})";
    // Only an integer of 2 or more counts as a newer library. A missing key, 1, -4, the fraction
    // form 3.0 and the string "3" are all taken as library 1, migrated and then marked as 2. A
    // large number is held to 99 and not migrated.
    const struct {
        const char* lib;  // the raw "lib" member, or none
        bool migrated;
        int lib2;
    } cases[] = {
        {nullptr, true, 2}, {"1", true, 2}, {"-4", true, 2}, {"3.0", true, 2}, {"\"3\"", true, 2},
        {"2", false, 2}, {"3", false, 3}, {"150", false, 99},
    };
    for (const auto& c : cases) {
        Json j = Json::parse(text(parts));
        // Parsed from raw text so that 3.0 stays a floating-point number and "3" a string; the
        // reader tells these forms from the integer 3.
        if (c.lib) j["lib"] = Json::parse(c.lib);
        SCOPED_TRACE(j.dump());
        Loop l;
        std::string err;
        // Calls loopFromJson rather than going through readOk, because the migration tables have
        // to be handed in.
        ASSERT_TRUE(loopFromJson(j.dump(), l, &err, &rules)) << err;
        EXPECT_EQ(l.lib, c.lib2);
        const Track& clap = l.tracks[0];
        const Track& kick = l.tracks[1];
        const Track& ride = l.tracks[2];
        if (c.migrated) {
            EXPECT_EQ(clap.sample, "Clap_Classic_16");
            EXPECT_EQ(clap.group, "Clap_Classic");  // the new id's prefix is a known group
            EXPECT_EQ(clap.category, "CAT");        // never changed
            EXPECT_EQ(clap.layer, "Ride_2");
            EXPECT_EQ(kick.sample, "Kick_Odd_Bank_9");
            EXPECT_EQ(kick.group, "Old");           // "Kick_Odd_Bank" is in no category
            EXPECT_EQ(ride.sample, "Ride_9");       // not listed: unchanged, group kept
            EXPECT_EQ(ride.group, "Old");
            EXPECT_EQ(ride.layer, "Clap_Classic_16");
        } else {
            // The old ids are in the table here too, yet stay: the library number alone decides
            // whether it is consulted.
            EXPECT_EQ(clap.sample, "Clap_House_Classic_1");
            EXPECT_EQ(clap.group, "Old");
            EXPECT_EQ(clap.layer, "Ride_1");
            EXPECT_EQ(ride.layer, "Clap_House_Classic_1");
        }
    }
}

// ------------------------------------------------------------- writing

TEST(LoopJson, WriterKeyOrderAndNumberForm) {
    Loop l;
    l.genre = "house";
    l.seed = 9;
    l.bpm = 124.0f;
    l.bpm_auto = true;
    // The effect has an amount but is off. It is then written as "zorva":0 with the real amount
    // and the flag in keys of their own, so the amount is not lost. Once it is on, a single
    // "zorva":20 carries both.
    l.zorva_amount = 20;
    l.zorva_algo = 4;
    Track t;
    t.id = "k";
    t.notes = {Note{0, 100}};
    t.notes[0].prob = 50;
    t.notes[0].mark = 2;  // never written
    // The nearest float to 0.45 is 0.44999998807907104 when widened to double, and that is what
    // the writer prints. Reading it back gives exactly the same float.
    t.processing.release = 0.45f;
    t.processing.on = true;
    l.tracks.push_back(t);
    l.warnings = {"w"};
    // Comparing the entire text fixes the order of the keys. Float fields keep a decimal part, as
    // in 124.0, and integers have none. The note's prob appears because it is off its default,
    // while its pitch and ratchet are left out at theirs.
    EXPECT_EQ(l.toJson(-1),
              R"({"version":1,"rules_schema":"","lib":3,"genre":"house","seed":"9","bpm":124.0,"bars":2,)"
              R"("steps_per_bar":16,"beat_steps":4,"swing_ratio":0.5,"backbeat_mode":"none","ref_gain":0.0,)"
              R"("fill":"none","length_bars":0,"energy":50,"last_bar_fill":false,"feel":0,"sidechain":0,"room":35,)"
              R"("song_mode":false,"key_root":-1,"own_share":-1,"detail":0,"mutate":0,"rules_version":1,)"
              R"("hat_choke":true,"bpm_auto":true,"zorva":0,"zorva_amount":20,"zorva_on":false,"zorva_algo":4,)"
              R"("tracks":[{"id":"k","role":"kick","category":"","group":"","sample":"","rhythm":"","gain_pct":100.0,)"
              R"("pan":0.0,"pan_user":false,"lock_midi":false,"lock_sample":false,"mute":false,"solo":false,)"
              R"("midi_gen":0,"sample_gen":0,"pitch":0.0,"decay_pct":100.0,"lowpass_hz":20000.0,"highpass_hz":20.0,)"
              R"("drive":0.0,"reverb":0.0,"layer":"","layer_gain":60.0,"length_steps":0,"swing_pct":0.0,)"
              R"("variation":50,"notes":[{"step":0,"vel":100,"swing":false,"nudge_ms":0.0,"prob":50}],)"
              R"("processing":{"on":true,"mode":"beat","amount":0.0,"curve":"tight","phase":0.0,)"
              R"("release":0.44999998807907104}}],"warnings":["w"]})");
    l.zorva_on = true;
    // The tempo is now neither automatic nor locked, and the writer says so with "bpm_temp".
    // Without that key the reader would take the tempo as locked.
    l.bpm_auto = false;
    l.processing = 1;  // at the full scale, which goes unwritten
    l.tracks.clear();
    const std::string on = l.toJson(-1);
    EXPECT_NE(on.find(R"("bpm_auto":false,"bpm_temp":true,"zorva":20,"zorva_algo":4,"processing":"per_part",)"
                      R"("tracks":[])"),
              std::string::npos)
        << on;
}

TEST(LoopJson, IndentForms) {
    Loop l;
    l.genre = "g";
    // Indent 0 still puts each member on a line of its own with a space after the colon; it merely
    // adds no leading blanks. A negative indent gives the compact form. Empty lists stay on one
    // line as [].
    const std::string zero = l.toJson(0);
    EXPECT_EQ(zero.substr(0, 30), "{\n\"version\": 1,\n\"rules_schema\"");
    EXPECT_NE(zero.find("\"tracks\": [],\n\"warnings\": []\n}"), std::string::npos);
    const std::string two = l.toJson(2);
    EXPECT_EQ(two.substr(0, 17), "{\n  \"version\": 1,");
    EXPECT_EQ(l.toJson(-1).find('\n'), std::string::npos);
    EXPECT_EQ(l.toJson(-5), l.toJson(-1));
}

TEST(LoopJson, WriterNeverThrowsOnBadText) {
    Loop l;
    l.genre = "caf\xc3\xa9";
    // The byte ff cannot occur in UTF-8, and e2 82 is a three-byte character without its last
    // byte. Each becomes a single U+FFFD, the bytes ef bf bd. The JSON library's own printing
    // throws on such text by default.
    l.warnings = {"bad \xff byte", "cut \xe2\x82"};
    Track t;
    t.id = "\x80";
    l.tracks.push_back(t);
    std::string out;
    ASSERT_NO_THROW(out = l.toJson(2));
    EXPECT_NE(out.find("\"caf\xc3\xa9\""), std::string::npos);  // not escaped
    EXPECT_NE(out.find("\"bad \xef\xbf\xbd byte\""), std::string::npos);
    EXPECT_NE(out.find("\"cut \xef\xbf\xbd\""), std::string::npos);
    EXPECT_NE(out.find("\"id\": \"\xef\xbf\xbd\""), std::string::npos);
    // What was written reads back, and then writes the same.
    const Loop back = readOk(out);
    // The original bad bytes are gone after the first write. The replacement characters are valid
    // UTF-8, so from then on the text no longer changes.
    EXPECT_EQ(back.toJson(2), out);
    // Control characters and quotes take the library's escapes.
    l.genre = std::string("q\"b\\n\n\x01\x7f\0", 9);
    // The genre is built with a length of 9 so that the zero byte at its end belongs to it. The
    // bytes 0 and 1 must come out as escapes, while 7f is written unchanged.
    const std::string esc = l.toJson(-1);
    EXPECT_NE(esc.find("\"genre\":\"q\\\"b\\\\n\\n\\u0001\x7f\\u0000\","), std::string::npos) << esc;
    // Runs the fuzz check on the indented text written before the genre was changed; an empty
    // result is what the check has to return.
    EXPECT_EQ(tbxfuzz::checkLoopJsonInput(reinterpret_cast<const uint8_t*>(out.data()), out.size()), "");
}

TEST(LoopJson, WriterFormIsTheLibrarysOwn) {
    // The writer prints the text itself; it must be exactly what the JSON
    // library prints for the same document, in every indentation.
    Loop l = readOk(fileText(fs::path(TBX_TEST_DATA) / "loops" / "full_part_b.json"));
    // Set directly in the loop, so the reader's limits do not apply. The values need an exponent,
    // the sign of a negative zero, a size near the largest float and many digits, where a
    // hand-made number printer is most likely to differ from the library. The emptied note list
    // and the empty warning cover the short forms.
    l.tracks[0].gain_pct = 1e-7f;
    l.tracks[0].pan = -0.0f;
    l.tracks[1].lowpass_hz = 3.4e38f;
    l.tracks[1].notes[0].nudge_ms = -49.999f;
    l.tracks[2].notes.clear();
    l.warnings.push_back("");
    for (int indent : {-1, 0, 1, 2, 4}) {
        const std::string out = l.toJson(indent);
        // Works because this JSON type keeps the order of the keys. The library's default type
        // sorts them, and the two texts would differ by order alone.
        EXPECT_EQ(Json::parse(out).dump(indent), out) << indent;
    }
    EXPECT_NE(l.toJson(-1).find(R"("gain_pct":1.0000000116860974e-07,"pan":-0.0,)"), std::string::npos);
}

TEST(LoopJson, NonFiniteValuesAreWrittenAsTheirFallback) {
    // A null in place of a strict number would refuse the whole loop when it
    // is read back.
    Loop l;
    // The JSON library prints infinity and NaN as null. The writer has to put a number there
    // instead, since the reader refuses a missing or null bpm.
    l.bpm = std::numeric_limits<float>::infinity();
    l.swing_ratio = std::numeric_limits<float>::quiet_NaN();
    Track t;
    t.gain_pct = std::numeric_limits<float>::quiet_NaN();
    t.notes = {Note{0, 100}};
    t.notes[0].nudge_ms = -std::numeric_limits<float>::infinity();
    l.tracks.push_back(t);
    const std::string out = l.toJson(-1);
    EXPECT_EQ(out.find("null"), std::string::npos) << out;
    const Loop back = readOk(out);
    // Infinity comes back as the fallback 124, not as the upper limit of 400 that a clamp would
    // give.
    EXPECT_EQ(back.bpm, 124.0f);
    EXPECT_EQ(back.swing_ratio, 0.5f);
    EXPECT_EQ(back.tracks[0].gain_pct, 100.0f);
    EXPECT_EQ(back.tracks[0].notes[0].nudge_ms, 0.0f);
}

TEST(LoopJson, InRangeLoopKeepsEveryStoredField) {
    // Every field off its default, inside its range; the round trip keeps all
    // but the documented losses.
    const std::string file = fileText(fs::path(TBX_TEST_DATA) / "loops" / "full_part_b.json");
    const Loop l = readOk(file);
    ASSERT_EQ(l.tracks.size(), 4u);
    // The copy gets values in three fields that are not part of the format. They read back as 0,
    // and the text still equals that of the untouched loop.
    Loop copy = l;
    copy.tracks[0].notes[0].mark = 1;
    copy.tracks[0].rev_len_ms = 5.0f;
    copy.tracks[0].cut_ms = 3.0f;
    const Loop back = readOk(copy.toJson(0));
    EXPECT_EQ(back.tracks[0].notes[0].mark, 0);
    EXPECT_EQ(back.tracks[0].rev_len_ms, 0.0f);
    EXPECT_EQ(back.tracks[0].cut_ms, 0.0f);
    EXPECT_EQ(back.toJson(2), l.toJson(2));

    // Losses named by the format: slots without the compact map, the scale
    // without per-part processing, part B in a linked loop, the effect's
    // algorithm at amount 0.
    Loop lossy = l;
    lossy.note_map = 0;
    lossy.processing = 0;
    // The scale goes with per-part processing, which was just switched off, so 40 is not carried
    // over and the reader fills in 100.
    lossy.processing_scale = 40;
    lossy.bars34 = 0;
    lossy.zorva_amount = 0;
    lossy.zorva_algo = 9;
    // With an amount of 0 there is nothing to switch on: the flag reads back as false and the
    // algorithm as 1.
    lossy.zorva_on = true;
    const Loop lost = readOk(lossy.toJson(-1));
    EXPECT_TRUE(lost.note_slots.empty());
    EXPECT_EQ(lost.processing_scale, 100);
    EXPECT_FALSE(lost.tracks[0].owns_b);
    EXPECT_TRUE(lost.tracks[0].notes_b.empty());
    EXPECT_EQ(lost.tracks[0].gen_b, 0);
    EXPECT_EQ(lost.zorva_algo, 1);
    EXPECT_FALSE(lost.zorva_on);
}

// ------------------------------------------------------------- fixtures

// Files named legacy_* hold texts the program no longer writes (library 1,
// loose types, clamped values); every other file is the writer's own form.
TEST(LoopJson, FixturesRoundTrip) {
    const auto files = filesIn(fs::path(TBX_TEST_DATA) / "loops");
    // Without a minimum, an empty folder would let the loop below run zero times and the test
    // pass.
    ASSERT_GE(files.size(), 5u);
    for (const fs::path& f : files) {
        SCOPED_TRACE(f.filename().string());
        const std::string file = fileText(f);
        const Loop first = readOk(file);
        // The first reading may repair an older text, so the file is not compared with it in
        // general. What has been written once must be stable: reading and writing again may not
        // change a byte.
        const std::string once = first.toJson(2);
        const std::string twice = readOk(once).toJson(2);
        EXPECT_EQ(once, twice);
        if (f.filename().string().rfind("legacy_", 0) != 0) {
            // The writer ends without a newline and the file has one. A fixture edited by hand
            // must keep the two-space form and the writer's key order, or have a name starting
            // with legacy_.
            EXPECT_EQ(file, once + "\n");
        }
    }
}

TEST(LoopJson, LegacyFixtureReadsAsExpected) {
    // The limits tested one by one in the clamp table meet here in a single stored file: swing
    // 0.8, energy 100, gain 200, velocities 127 and 1, step 31. The missing or loosely typed keys
    // have to fall back beside them without refusing the loop.
    const Loop l = readOk(fileText(fs::path(TBX_TEST_DATA) / "loops" / "legacy_lib1.json"));
    EXPECT_EQ(l.lib, 2);
    EXPECT_EQ(l.swing_ratio, 0.8f);
    EXPECT_EQ(l.energy, 100);
    EXPECT_FALSE(l.hat_choke);
    EXPECT_EQ(l.rules_version, 1);
    EXPECT_TRUE(l.zorva_on);
    EXPECT_EQ(l.zorva_amount, 30);
    // Stops the test if a part is missing, because the lines below index into the list and hold
    // references to it.
    ASSERT_EQ(l.tracks.size(), 2u);
    const Track& k = l.tracks[0];
    EXPECT_EQ(k.gain_pct, 200.0f);
    EXPECT_EQ(k.variation, 50);
    ASSERT_EQ(k.notes.size(), 2u);
    EXPECT_EQ(k.notes[0].vel, 127);
    EXPECT_EQ(k.notes[1].step, 31);
    EXPECT_EQ(k.notes[1].vel, 1);
    EXPECT_EQ(k.notes[1].prob, 100);
    EXPECT_EQ(k.notes[1].ratchet, 1);
    EXPECT_EQ(l.tracks[1].notes.size(), 2u);
    EXPECT_FALSE(l.tracks[1].owns_b);
}

// ------------------------------------------------------------- fuzz cases

TEST(LoopJson, SavedFuzzCasesHold) {
    const auto files = filesIn(fs::path(TBX_FUZZ_CASES) / "loop_json");
    // A new case needs no code, just a file in this folder. The bytes go in with their size, so
    // inputs with zero bytes or broken UTF-8 are passed on whole.
    for (const fs::path& f : files) {
        const std::string bytes = fileText(f);
        EXPECT_EQ(tbxfuzz::checkLoopJsonInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << f.filename();
    }
    // The fixtures hold too.
    for (const fs::path& f : filesIn(fs::path(TBX_TEST_DATA) / "loops")) {
        const std::string bytes = fileText(f);
        EXPECT_EQ(tbxfuzz::checkLoopJsonInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << f.filename();
    }
}

// ------------------------------------------------------------- tbxtool loop check

tbxtest::Shell tool(const std::string& args) { return tbxtest::tbxtool(args); }

TEST(LoopJson, ToolPrintsTheCanonicalTextOrTheRefusal) {
    const fs::path dir = fs::path(TBX_TEST_DATA) / "loops";
    // The single quotes keep a path with spaces together as one argument.
    const tbxtest::Shell ok = tool("loop check '" + (dir / "full_part_b.json").string() + "'");
    EXPECT_EQ(ok.status, 0);
    // The fixture is in the writer's own form, so by default the tool has to print it back byte
    // for byte, final newline included.
    EXPECT_EQ(ok.out, fileText(dir / "full_part_b.json"));
    // The minus sign must be taken as the value of --indent and not as the start of another
    // option.
    const tbxtest::Shell compact = tool("loop check --indent -1 '" + (dir / "minimal.json").string() + "'");
    EXPECT_EQ(compact.status, 0);
    EXPECT_EQ(compact.out, readOk(fileText(dir / "minimal.json")).toJson(-1) + "\n");

    const fs::path bad = fs::path(testing::TempDir()) / "tbx_loop_bad.json";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the tool opens it. A bpm of 12 is under the lower limit of 20.
    std::ofstream(bad) << text(R"({"bpm":12})");
    const tbxtest::Shell refused = tool("loop check '" + bad.string() + "'");
    // Scripts can tell the outcomes apart by the status: 0 for an accepted loop, 1 for a refused
    // text or a file that is not there, 2 for a wrong command line.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "tbxtool: bpm out of range\n");
    fs::remove(bad);
    EXPECT_EQ(tool("loop check '" + (dir / "no_such_file.json").string() + "'").status, 1);

    // Covers a missing command or path, one path too many, an unknown command, an indent that is
    // no number or too large, and an unknown option. Status 2 in place of 1 means the arguments
    // are judged before a file matters.
    for (const char* usage : {"loop", "loop check", "loop check a b", "loop frobnicate x", "loop check --indent x f",
                              "loop check --indent 99 f", "loop check --bogus"})
        EXPECT_EQ(tool(usage).status, 2) << usage;
}

}  // namespace
}  // namespace tbx
