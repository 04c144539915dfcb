/*
 * Exercises the JSON form of a kit, the sounds and settings of a loop's parts, from writing it to
 * applying it to another loop. Small fixtures build a loop whose values differ from the reader's
 * defaults and a catalog that lacks the loop's old sounds, so whatever a load changes or leaves
 * alone shows. Some tests call the text writer, the parser or the apply step directly; others go
 * through the save and load commands, with real files in a temporary folder, and also check the
 * message and the callbacks. Parsing comes before applying, so a refused text must leave the loop,
 * the undo count and the parser's output as they were.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "library/catalog.h"
#include "model/file_io.h"
#include "model/loop.h"
#include "plugin/kit_file.h"
#include "rules/rules.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using tbxtest::TempDir;

// Builds a catalog entry; without the last argument it is a library sound rather than one of the
// user's own, a difference the version tests depend on.
Sample sound(const std::string& id, const std::string& category, const std::string& group, bool user = false) {
    Sample s;
    s.id = id;
    s.category = category;
    s.group = group;
    s.user = user;
    s.frames = 100;
    return s;
}

// The version decides which ids a stored sound name is translated to, so tests of translation pass
// it explicitly and the others take 3.
Catalog catalogOf(std::vector<Sample> samples, int32_t version = 3) {
    Catalog c;
    c.version = version;
    c.setSamples(std::move(samples));
    return c;
}

// The group "old group" belongs to no catalog sound here, so a part that still has it was not
// given a new sound. Gain, filters and the rest stay at Track's own defaults, which the exact-text
// test relies on.
Track part(const std::string& id, Role role, const std::string& category, const std::string& sample) {
    Track t;
    t.id = id;
    t.role = role;
    t.category = category;
    t.sample = sample;
    t.group = "old group";
    return t;
}

// A loop whose parts all hold values other than the kit reader's defaults,
// so that every value a load sets shows.
Loop twoParts() {
    // Room 12 and sidechain 7 are referred to by number in later tests as the values a kit without
    // usable ones must leave in place.
    Loop l;
    l.genre = "house";
    l.room = 12;
    l.sidechain = 7;
    Track k = part("kick", Role::Kick, "KICK", "KickOld");
    Track h = part("hat", Role::ClosedHat, "HAT", "HatOld");
    // The loop goes over pointers so that it changes k and h themselves, not copies.
    for (Track* t : {&k, &h}) {
        t->gain_pct = 77;
        t->pan = -0.25f;
        t->decay_pct = 50;
        t->drive = 9;
        t->highpass_hz = 300;
        t->lowpass_hz = 900;
        t->pitch = 3;
        t->reverb = 44;
        t->layer = "SomeLayer";
        t->layer_gain = 11;
    }
    // This copies both parts, so it has to come after the settings above are filled in.
    l.tracks = {k, h};
    return l;
}

// Two kicks in different groups let a test see the group change. The hat and clap allow category
// mismatches, and the user's kick serves as a layer. KickOld and HatOld are left out, so a part
// still naming them was not applied.
Catalog kitCatalog() {
    return catalogOf({sound("KickA", "KICK", "Kick Deep"), sound("KickB", "KICK", "Kick Punch"),
                      sound("HatA", "HAT", "Hat Tight"), sound("ClapA", "CLAP", "Clap Room"),
                      sound("MyKick", "KICK", "My Sounds", true)});
}

// The file's layout, byte for byte: keys in byte order, two-space indent,
// floats as the double of the float, no final line break.
TEST(KitFile, WritesTheKitExactly) {
    Loop l;
    // The umlaut is given as its two UTF-8 bytes and must come out unescaped, while the quotes
    // gain backslashes. The hex escape ends at the "u" because that is no hex digit; a letter from
    // a to f there would be read as part of it.
    l.genre = "h\xc3\xa4us \"deep\"";
    l.room = 35;
    l.sidechain = 20;
    Track t = part("hat", Role::ClosedHat, "HAT", "Hat_01");
    // 0.3 has no exact float, so the text must show the widened value 0.30000001192092896; -2.5 is
    // exact and stays short.
    t.pan = 0.3f;
    t.pitch = -2.5f;
    l.tracks = {t};
    const Catalog v3 = catalogOf({}, 3);
    EXPECT_EQ(kitText(l, &v3),
              "{\n"
              "  \"genre\": \"h\xc3\xa4us \\\"deep\\\"\",\n"
              "  \"lib\": 3,\n"
              "  \"parts\": [\n"
              "    {\n"
              "      \"decay_pct\": 100.0,\n"
              "      \"drive\": 0.0,\n"
              "      \"gain_pct\": 100.0,\n"
              "      \"highpass_hz\": 20.0,\n"
              "      \"id\": \"hat\",\n"
              "      \"layer\": \"\",\n"
              "      \"layer_gain\": 60.0,\n"
              "      \"lowpass_hz\": 20000.0,\n"
              "      \"pan\": 0.30000001192092896,\n"
              "      \"pitch\": -2.5,\n"
              "      \"reverb\": 0.0,\n"
              "      \"role\": \"Closed Hat\",\n"
              "      \"sample\": \"Hat_01\"\n"
              "    }\n"
              "  ],\n"
              "  \"product\": \"tambrix-kit\",\n"
              "  \"room\": 35,\n"
              "  \"sidechain\": 20,\n"
              "  \"version\": 1\n"
              "}");

    // No parts, and a library of version 2 or none at all.
    l.tracks.clear();
    const Catalog v2 = catalogOf({}, 2);
    // The cast gives both list elements the same pointer type; a bare nullptr would stop the
    // list's type from being deduced.
    for (const Catalog* c : {&v2, static_cast<const Catalog*>(nullptr)}) {
        const std::string text = kitText(l, c);
        // Searching across the line breaks also checks that "parts" directly follows "lib" and
        // that an empty list stays on one line.
        EXPECT_NE(text.find("  \"lib\": 2,\n  \"parts\": [],\n"), std::string::npos) << text;
    }
}

TEST(KitFile, ASavedKitLoadsBackIntoTheSameParts) {
    TempDir dir;
    const Catalog cat = kitCatalog();
    // The values changed below lie inside the reader's limits, so clamping can't alter them. Those
    // kept from twoParts() differ from the reader's defaults: a decay lost on the way would come
    // back as 100, not 50.
    Loop src = twoParts();
    src.tracks[0].sample = "KickB";
    src.tracks[0].layer = "MyKick";
    src.tracks[0].pan = 0.3f;
    src.tracks[0].gain_pct = 123.25f;
    src.tracks[1].sample = "HatA";
    src.tracks[1].layer = "";
    src.tracks[1].lowpass_hz = 4321.5f;
    src.room = 64;
    src.sidechain = 90;
    const fs::path file = dir.path / "TAMBRIX kit.json";
    std::string message;
    ASSERT_TRUE(saveKit(file, &src, &cat, message));
    EXPECT_EQ(message, "Kit saved.");

    Loop dst = twoParts();
    dst.tracks[0].lock_sample = false;
    int pushes = 0, changes = 0;
    // One load must make one undo entry and one change notice, however many parts it sets; here
    // two parts give a count of 1 each.
    EXPECT_TRUE(loadKit(file, &dst, &cat, [&] { ++pushes; }, [&] { ++changes; }, message));
    EXPECT_EQ(message, "Kit loaded: 2 parts. Sounds locked.");
    EXPECT_EQ(pushes, 1);
    EXPECT_EQ(changes, 1);
    for (size_t i = 0; i < 2; ++i) {
        const Track& a = src.tracks[i];
        const Track& b = dst.tracks[i];
        SCOPED_TRACE(a.id);
        EXPECT_EQ(b.sample, a.sample);
        EXPECT_EQ(b.layer, a.layer);
        // Floats are compared exactly, since a float written as its double and narrowed again
        // gives the same float, even for a pan of 0.3f.
        EXPECT_EQ(b.gain_pct, a.gain_pct);
        EXPECT_EQ(b.pan, a.pan);
        EXPECT_EQ(b.decay_pct, a.decay_pct);
        EXPECT_EQ(b.drive, a.drive);
        EXPECT_EQ(b.highpass_hz, a.highpass_hz);
        EXPECT_EQ(b.lowpass_hz, a.lowpass_hz);
        EXPECT_EQ(b.pitch, a.pitch);
        EXPECT_EQ(b.reverb, a.reverb);
        EXPECT_EQ(b.layer_gain, a.layer_gain);
        EXPECT_TRUE(b.lock_sample);
    }
    // The part's group follows its new sound.
    EXPECT_EQ(dst.tracks[0].group, "Kick Punch");
    EXPECT_EQ(dst.tracks[1].group, "Hat Tight");
    EXPECT_EQ(dst.room, 64);
    EXPECT_EQ(dst.sidechain, 90);
}

// What is not a kit is refused as a whole: no undo entry, nothing changed.
TEST(KitFile, WhatIsNotAKitIsRefusedBeforeAnythingChanges) {
    TempDir dir;
    const Catalog cat = kitCatalog();
    const std::string parts = R"("parts": [{"id": "kick", "sample": "KickA"}])";
    // Each text breaks one requirement: valid JSON, an object on top, the exact product string, or
    // a list of parts. Bad UTF-8 and a number beyond double's range spoil the whole text, even in
    // members a load could do without. The run of open brackets is exactly at the size limit, so
    // it is the parser, not the size check, that must refuse it.
    const std::string texts[] = {
        "",
        "[]",
        "{",
        "{}",
        "null",
        R"({"product": "tambrix-kit"})",
        R"({"product": "tambrix-kit", "parts": {"id": "kick", "sample": "KickA"}})",
        R"({"product": "tambrix-kit", "parts": "kick"})",
        "{" + parts + "}",
        R"({"product": "tambrix-kits", )" + parts + "}",
        R"({"product": "TAMBRIX-KIT", )" + parts + "}",
        R"({"product": ["tambrix-kit"], )" + parts + "}",
        R"({"product": "tambrix-kit", )" + parts + "} {}",
        R"(/* kit */ {"product": "tambrix-kit", )" + parts + "}",
        R"({"product": "tambrix-kit", )" + parts + R"(, "genre": "bad )" + "\xff" + R"("})",
        R"({"product": "tambrix-kit", )" + parts + R"(, "room": 1e400})",
        std::string(kMaxKitBytes, '['),
        // A valid kit, padded past the size limit.
        R"({"product": "tambrix-kit", )" + parts + "}" + std::string(kMaxKitBytes, ' '),
    };
    const fs::path file = dir.path / "kit.json";
    for (const std::string& t : texts) {
        SCOPED_TRACE(t.substr(0, 60));
        // An empty string from writeFileAtomic means success; anything else would leave the
        // previous text in the file and test that again.
        ASSERT_EQ(writeFileAtomic(file, t, false), "");
        Loop l = twoParts();
        const Loop before = l;
        int pushes = 0;
        std::string message;
        EXPECT_FALSE(loadKit(file, &l, &cat, [&] { ++pushes; }, nullptr, message));
        EXPECT_EQ(message, "That is not a TAMBRIX kit.");
        EXPECT_EQ(pushes, 0);
        // Comparing the loop's whole JSON also catches changes to fields that a kit has no
        // business touching.
        EXPECT_EQ(l.toJson(-1), before.toJson(-1));
    }
    // Neither a folder nor a missing file is a kit.
    for (const fs::path& p : {dir.path, dir.path / "none.json", fs::path()}) {
        Loop l = twoParts();
        std::string message;
        EXPECT_FALSE(loadKit(p, &l, &cat, nullptr, nullptr, message)) << p;
        EXPECT_EQ(message, "That is not a TAMBRIX kit.");
    }
    // White space around the object is allowed, and the size limit itself is.
    const std::string ok = R"({"product": "tambrix-kit", )" + parts + "}";
    // The two leading characters, the object and the padding add up to exactly kMaxKitBytes: 2 +
    // ok.size() + (kMaxKitBytes - ok.size() - 2).
    ASSERT_EQ(writeFileAtomic(file, "\n " + ok + std::string(kMaxKitBytes - ok.size() - 2, '\n'), false), "");
    Loop l = twoParts();
    std::string message;
    // Both callbacks are null on a load that succeeds, so loadKit has to work without them.
    EXPECT_TRUE(loadKit(file, &l, &cat, nullptr, nullptr, message)) << message;
}

// A kit cut short at any byte is refused whole.
TEST(KitFile, ATruncatedKitIsRefusedAtEveryLength) {
    const Catalog cat = kitCatalog();
    Loop src = twoParts();
    src.tracks[0].sample = "KickA";
    src.tracks[1].sample = "HatA";
    const std::string text = kitText(src, &cat);
    Kit kit;
    // The loop stops one byte short of the full text. This works because kitText ends with the
    // closing brace: with a final line break, the longest prefix would already be a complete kit
    // and parse.
    for (size_t n = 0; n < text.size(); ++n) {
        Kit out;
        // A parsed version lies between 1 and 999, so -7 can't come from the parser; if it is
        // still there, a failed parse left its output alone.
        out.lib = -7;
        ASSERT_FALSE(parseKit(std::string_view(text).substr(0, n), out)) << n;
        ASSERT_EQ(out.lib, -7);
    }
    ASSERT_TRUE(parseKit(text, kit));
    EXPECT_EQ(kit.parts.size(), 2u);
}

// Each number on its own: missing, of the wrong type or not finite gives the
// default (for gain and pan the part's current value); others are clamped.
TEST(KitFile, NumbersFallBackToDefaultsAndAreClamped) {
    const Catalog cat = kitCatalog();
    // The pointer to member lets one loop check any float setting of the part; want is the value
    // after loading into the kick of twoParts(), whose gain is 77 and pan -0.25.
    struct Case {
        const char* member;  // JSON members beside id and sample
        float Track::*field;
        float want;
    };
    // Limits must be applied before narrowing to float: 1e308 fits a double but no float, yet has
    // to end at 8000. The two huge integers are the largest unsigned and the smallest signed
    // 64-bit values, so both integer kinds the JSON library stores are covered; read as signed,
    // the first would turn into -1 and clamp to 0 instead of 100.
    const Case cases[] = {
        {R"("gain_pct": 250)", &Track::gain_pct, 200.0f},
        {R"("gain_pct": -3)", &Track::gain_pct, 0.0f},
        {"", &Track::gain_pct, 77.0f},  // kept
        {R"("gain_pct": "90")", &Track::gain_pct, 77.0f},
        {R"("pan": 0.3)", &Track::pan, 0.3f},
        {"", &Track::pan, -0.25f},
        {R"("pan": -7)", &Track::pan, -1.0f},
        {R"("pan": null)", &Track::pan, -0.25f},
        {"", &Track::decay_pct, 100.0f},
        {R"("decay_pct": 1)", &Track::decay_pct, 5.0f},
        {R"("decay_pct": true)", &Track::decay_pct, 100.0f},
        {R"("drive": 18446744073709551615)", &Track::drive, 100.0f},  // unsigned
        {R"("drive": -9223372036854775808)", &Track::drive, 0.0f},
        {"", &Track::drive, 0.0f},
        {R"("highpass_hz": 1e308)", &Track::highpass_hz, 8000.0f},  // beyond any float
        {R"("highpass_hz": 5)", &Track::highpass_hz, 20.0f},
        {"", &Track::highpass_hz, 20.0f},
        {R"("lowpass_hz": 0)", &Track::lowpass_hz, 200.0f},
        {R"("lowpass_hz": [1000])", &Track::lowpass_hz, 20000.0f},
        {R"("pitch": -100)", &Track::pitch, -24.0f},
        {R"("pitch": 7.5)", &Track::pitch, 7.5f},
        {"", &Track::pitch, 0.0f},
        {R"("reverb": {"x": 1})", &Track::reverb, 0.0f},
        {R"("reverb": 150.5)", &Track::reverb, 100.0f},
        {R"("layer_gain": -1)", &Track::layer_gain, 0.0f},
        {"", &Track::layer_gain, 60.0f},
        {R"("layer_gain": 201)", &Track::layer_gain, 200.0f},
    };
    for (const Case& c : cases) {
        std::string p = R"({"id": "kick", "sample": "KickA")";
        // An empty member adds nothing, not even the comma, as a trailing comma would make the
        // JSON invalid.
        if (*c.member) p += std::string(", ") + c.member;
        const std::string text = R"({"product": "tambrix-kit", "parts": [)" + p + "}]}";
        Kit kit;
        ASSERT_TRUE(parseKit(text, kit)) << text;
        Loop l = twoParts();
        const KitApplied r = applyKit(l, cat, kit);
        // KickA is in the catalog, so the part is applied even when its number is unusable; a bad
        // number costs only that setting.
        EXPECT_EQ(r.applied, 1) << text;
        EXPECT_EQ(l.tracks[0].*c.field, c.want) << text;
    }
}

// Both values are whole numbers cut toward zero, not rounded: 35.9 gives 35 and 99.999 gives 99,
// where rounding would give 100. Values outside 0 to 100 go to the nearer end, and a missing or
// non-numeric one leaves the loop's own.
TEST(KitFile, RoomAndSidechainAreClampedAndTruncated) {
    const Catalog cat = kitCatalog();
    struct Case {
        const char* value;
        int room;  // twoParts() has room 12
    };
    const Case cases[] = {
        {"35.9", 35}, {"-5", 0}, {"1000", 100}, {"99.999", 99}, {"\"35\"", 12},
        {"true", 12}, {"null", 12}, {"18446744073709551615", 100}, {"", 12},
    };
    for (const Case& c : cases) {
        std::string text = R"({"product": "tambrix-kit", "parts": [])";
        // Room and sidechain get the same value, so one expected number serves for both; an empty
        // value leaves both members out.
        if (*c.value) text += std::string(R"(, "room": )") + c.value + R"(, "sidechain": )" + c.value;
        text += "}";
        Kit kit;
        ASSERT_TRUE(parseKit(text, kit)) << text;
        Loop l = twoParts();
        applyKit(l, cat, kit);
        EXPECT_EQ(l.room, c.room) << text;
        // An expected room of 12 stands for "kept", so the sidechain must be its old 7. This holds
        // only while no case has 12 as a real result.
        EXPECT_EQ(l.sidechain, c.room == 12 ? 7 : c.room) << text;
    }
}

// Which parts receive a sound, which count as missing, and the sentence.
TEST(KitFile, PartsThatMissAreCountedAndKeepTheirSound) {
    const Catalog cat = kitCatalog();
    // The parts text goes between the brackets of the list, so it can hold several entries or none
    // that are usable. The flag ok is what loadKit returns: true once at least one part was
    // applied, even if others missed.
    struct Case {
        const char* name;
        const char* parts;
        const char* message;
        bool ok;
        const char* kickSample;
        const char* kickLayer;
        const char* hatSample;
    };
    // The first number in the message counts applied entries, not distinct parts, so two entries
    // for the kick give 2. The second counts sounds and layers not found; a sound of another
    // category counts as not found, but a layer may come from any category. A missing layer does
    // not stop its part, so one entry can add to both. These kits have no "lib", hence the mark
    // "lib1:" on a lost layer.
    const Case cases[] = {
        {"second sound of another category",
         R"({"id": "kick", "sample": "KickA"}, {"id": "hat", "sample": "ClapA"})",
         "Kit loaded: 1 parts, 1 sounds not in this library. Sounds locked.", true, "KickA", "", "HatOld"},
        {"all missing", R"({"id": "kick", "sample": "Nope"}, {"id": "hat", "sample": "KickA"})",
         "Kit loaded: 0 parts, 2 sounds not in this library. Sounds locked.", false, "KickOld", "SomeLayer",
         "HatOld"},
        {"unknown part ids are skipped without a count",
         R"({"id": "tom", "sample": "Nope"}, {"id": "hat", "sample": "HatA"})",
         "Kit loaded: 1 parts. Sounds locked.", true, "KickOld", "SomeLayer", "HatA"},
        {"elements without an id or a sample string are skipped",
         R"(7, "kick", [], {"id": "kick"}, {"sample": "KickA"}, {"id": 1, "sample": "KickA"},
            {"id": "kick", "sample": null})",
         "Kit loaded: 0 parts. Sounds locked.", false, "KickOld", "SomeLayer", "HatOld"},
        {"a layer not in the library is marked and counted",
         R"({"id": "kick", "sample": "KickA", "layer": "GoneLayer"})",
         "Kit loaded: 1 parts, 1 sounds not in this library. Sounds locked.", true, "KickA", "lib1:GoneLayer",
         "HatOld"},
        {"an already marked layer keeps its mark",
         R"({"id": "kick", "sample": "KickA", "layer": "lib2:GoneLayer"})",
         "Kit loaded: 1 parts, 1 sounds not in this library. Sounds locked.", true, "KickA", "lib2:GoneLayer",
         "HatOld"},
        {"a layer of the wrong type counts as none",
         R"({"id": "kick", "sample": "KickA", "layer": 5})", "Kit loaded: 1 parts. Sounds locked.", true, "KickA",
         "", "HatOld"},
        {"a layer found in the library", R"({"id": "kick", "sample": "KickB", "layer": "ClapA"})",
         "Kit loaded: 1 parts. Sounds locked.", true, "KickB", "ClapA", "HatOld"},
        {"the last of two entries for one part wins",
         R"({"id": "kick", "sample": "KickA"}, {"id": "kick", "sample": "KickB"})",
         "Kit loaded: 2 parts. Sounds locked.", true, "KickB", "", "HatOld"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path / "kit.json";
        ASSERT_EQ(writeFileAtomic(file, std::string(R"({"product": "tambrix-kit", "parts": [)") + c.parts + "]}",
                                  false),
                  "");
        Loop l = twoParts();
        int pushes = 0, changes = 0;
        std::string message;
        EXPECT_EQ(loadKit(file, &l, &cat, [&] { ++pushes; }, [&] { ++changes; }, message), c.ok);
        EXPECT_EQ(message, c.message);
        // The undo entry stays whether or not a part was applied.
        EXPECT_EQ(pushes, 1);
        // The change notice also comes when no part was applied, since the kit was accepted and
        // the undo entry made.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(l.tracks[0].sample, c.kickSample);
        EXPECT_EQ(l.tracks[0].layer, c.kickLayer);
        EXPECT_EQ(l.tracks[1].sample, c.hatSample);
        // Only applied parts are locked; a part left alone keeps its values.
        EXPECT_EQ(l.tracks[0].lock_sample, std::string(c.kickSample) != "KickOld");
        // The conversion to std::string compares the characters; comparing the bare pointers would
        // compare addresses.
        if (std::string(c.kickSample) == "KickOld") {
            EXPECT_EQ(l.tracks[0].group, "old group");
            EXPECT_EQ(l.tracks[0].decay_pct, 50.0f);
        }
    }
}

// Ids stored under another library version are found under the catalog's;
// a kit without "lib" was made with version 1.
TEST(KitFile, StoredIdsAreTranslatedByTheKitsLibraryVersion) {
    const Rules& rules = Rules::embedded();
    // Where the rules carry no separate set for library 3, the same rules serve for both lookups.
    const Rules& r3 = rules.library3_rules ? *rules.library3_rules : rules;
    std::string id2, id3;
    // Picks a real pair from the embedded tables instead of fixed names. The id must change, so
    // that translation shows, and must be unknown to the version 1 table, so that only the step
    // from 2 to 3 can explain the result.
    for (const auto& [from, to] : r3.ids_2_to_3)
        if (from != to && !to.empty() && rules.legacy_ids.count(from) == 0) {
            id2 = from;
            id3 = to;
            break;
        }
    // Without such a pair the cases below would run on empty names and prove nothing, so the test
    // stops here.
    ASSERT_FALSE(id2.empty());
    std::string id1, id1in2;
    // The same for the step from 1 to 2: neither the old nor the new name may be a key of the 2 to
    // 3 table, which keeps that step out of the result.
    for (const auto& [from, to] : rules.legacy_ids)
        if (from != to && r3.ids_2_to_3.count(to) == 0 && r3.ids_2_to_3.count(from) == 0) {
            id1 = from;
            id1in2 = to;
            break;
        }
    ASSERT_FALSE(id1.empty());

    struct Case {
        const char* name;
        std::string lib;  // the "lib" member, "" for none
        std::string stored;
        int32_t catalogVersion;
        std::string catalogId;
        bool user;
        std::string want;  // "" when the part misses
    };
    // The same stored id is tried with different "lib" members, so hit or miss depends on the
    // stated version alone. 2.0 equals 2 but is a floating-point number in JSON, so it falls back
    // to version 1. With 9, newer than the catalog's 3, a matching name is enough only for a
    // user's sound.
    const Case cases[] = {
        {"version 2 id in a version 3 library", R"("lib": 2, )", id2, 3, id3, false, id3},
        {"read as version 3 it is another name", R"("lib": 3, )", id2, 3, id3, false, ""},
        {"without lib: version 1", "", id1, 2, id1in2, false, id1in2},
        {"lib that is not an integer: version 1", R"("lib": 2.0, )", id1, 2, id1in2, false, id1in2},
        {"stated version 2: not translated from 1", R"("lib": 2, )", id1, 2, id1in2, false, ""},
        {"a newer library finds the user's own sounds", R"("lib": 9, )", "Mine", 3, "Mine", true, "Mine"},
        {"a newer library finds nothing else", R"("lib": 9, )", "Theirs", 3, "Theirs", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The catalog holds a single sound under the translated id, so a part can be applied only
        // if the lookup arrives at exactly that id.
        const Catalog cat = catalogOf({sound(c.catalogId, "KICK", "G", c.user)}, c.catalogVersion);
        Kit kit;
        ASSERT_TRUE(parseKit(R"({)" + c.lib + R"("product": "tambrix-kit", "parts": [{"id": "kick", "sample": ")" +
                                 c.stored + R"("}]})",
                             kit));
        Loop l = twoParts();
        const KitApplied r = applyKit(l, cat, kit);
        EXPECT_EQ(r.applied, c.want.empty() ? 0 : 1);
        EXPECT_EQ(l.tracks[0].sample, c.want.empty() ? "KickOld" : c.want);
    }

    // "lib" holds a version a marked id can carry.
    const std::pair<const char*, int32_t> libs[] = {
        {"0", 1}, {"-4", 1}, {"3", 3}, {"999", 999}, {"1000", 999}, {"18446744073709551615", 999}, {"\"3\"", 1}};
    // The version is clamped to 1 to 999, and text such as "3" counts as missing, giving 1. The
    // largest unsigned 64-bit value must end at 999; taken as signed it would be -1 and end at 1.
    for (const auto& [text, want] : libs) {
        Kit kit;
        ASSERT_TRUE(parseKit(std::string(R"({"lib": )") + text + R"(, "product": "tambrix-kit", "parts": []})", kit));
        EXPECT_EQ(kit.lib, want) << text;
    }
}

// Saving needs a loop but no catalog, while loading needs both. A refused save must not create the
// file, and a refused load must not add an undo entry.
TEST(KitFile, CommandsWithoutALoopOrACatalogSaySo) {
    TempDir dir;
    const Catalog cat = kitCatalog();
    Loop l = twoParts();
    std::string message;
    EXPECT_FALSE(saveKit(dir.path / "k.json", nullptr, &cat, message));
    EXPECT_EQ(message, "Nothing to save yet.");
    EXPECT_FALSE(fs::exists(dir.path / "k.json"));
    // Saving needs no catalog.
    ASSERT_TRUE(saveKit(dir.path / "k.json", &l, nullptr, message));
    int pushes = 0;
    // The file is a valid kit by now, so only the missing loop, or the missing catalog below, can
    // cause the refusal.
    EXPECT_FALSE(loadKit(dir.path / "k.json", nullptr, &cat, [&] { ++pushes; }, nullptr, message));
    EXPECT_EQ(message, "Make a loop first.");
    EXPECT_FALSE(loadKit(dir.path / "k.json", &l, nullptr, [&] { ++pushes; }, nullptr, message));
    EXPECT_EQ(message, "Make a loop first.");
    EXPECT_EQ(pushes, 0);
}

// A save that fails leaves the kit that was there.
TEST(KitFile, AFailedSaveKeepsTheOldFile) {
    TempDir dir;
    const fs::path file = dir.path / "kit.json";
    Loop small;
    std::string message;
    ASSERT_TRUE(saveKit(file, &small, nullptr, message));
    const std::string before = tbxtest::fileText(file);
    const Loop big = twoParts();
    // The new kit must exceed the limit set below, the old size plus 64 bytes; otherwise the save
    // would succeed and the failure would not be tested.
    ASSERT_GT(kitText(big, nullptr).size(), before.size() + 64);
    // The lambda returns saveKit's result, and a failure shows as status 1. The reason is added to
    // the message so that both come back in the one string.
    const tbxtest::LimitedRun r = tbxtest::runSizeLimited(before.size() + 64, [&](std::string& err) {
        std::string reason;
        const bool ok = saveKit(file, &big, nullptr, err, &reason);
        err += " / " + reason;
        return ok;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not save the kit. / File too large");
    EXPECT_EQ(tbxtest::fileText(file), before);
    // The old kit must be the only file left, so a failed save may not leave a partial or
    // temporary file behind.
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file});

    std::string reason;
    EXPECT_FALSE(saveKit(dir.path / "no such folder" / "kit.json", &big, nullptr, message, &reason));
    EXPECT_EQ(message, "Could not save the kit.");
    EXPECT_FALSE(reason.empty());
    EXPECT_FALSE(saveKit(dir.path, &big, nullptr, message));  // a folder in the way
    EXPECT_TRUE(fs::is_directory(dir.path));
}

TEST(KitFile, LockingEveryPart) {
    Loop l;
    // A plain "all parts are locked" test would be true for an empty loop, so no parts has to
    // count as not locked.
    EXPECT_FALSE(kitLocked(l));  // no parts
    l = twoParts();
    EXPECT_FALSE(kitLocked(l));
    lockKit(l, true);
    EXPECT_TRUE(kitLocked(l));
    // One unlocked part is enough to make the whole kit count as unlocked.
    l.tracks[1].lock_sample = false;
    EXPECT_FALSE(kitLocked(l));
    lockKit(l, false);
    for (const Track& t : l.tracks) EXPECT_FALSE(t.lock_sample);
}

// Nesting far deeper than any kit, inside the size limit, is read without
// running out of stack and its odd elements are skipped.
TEST(KitFile, DeepNestingIsReadSafely) {
    // 200000 opening and as many closing brackets make 400000 bytes of valid JSON. A reader that
    // called itself once per level could exhaust the stack, while reading or when freeing the
    // result.
    const size_t depth = 200000;
    std::string nested = R"({"product": "tambrix-kit", "parts": [)";
    nested += std::string(depth, '[') + std::string(depth, ']');
    nested += R"(, {"id": "kick", "sample": "KickA"}]})";
    ASSERT_LE(nested.size(), kMaxKitBytes);
    Kit kit;
    ASSERT_TRUE(parseKit(nested, kit));
    // The nested list is dropped by the parser itself, not later when applying, so only the kick
    // remains, and an odd element does not keep the ones after it from being read.
    ASSERT_EQ(kit.parts.size(), 1u);
    EXPECT_EQ(kit.parts[0].id, "kick");
}

}  // namespace
}  // namespace tbx
