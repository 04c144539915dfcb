/*
 * Exercises the Catalog in two parts: lookups over its samples, and the audio it hands out on
 * request. The lookup tests change the samples by replacing, adding, editing and copying, and
 * check after each step that ids, groups and genres answer from the new state. The audio tests
 * scan short tones from a temporary folder, then call pcm() and read pcmStats() to see what was
 * decoded, what the store keeps under its budget, and what handles still hold. Samples that
 * already carry their audio are handed out directly, so there the handle's hold on the catalog
 * matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "library/catalog.h"
#include "rules/rules.h"
#include "scan_fixture.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
using scantest::TempDir;
using scantest::writeText;
using scantest::writeTone;

Sample named(const std::string& id, const std::string& group) {
    Sample s;
    s.id = id;
    s.group = group;
    return s;
}

// The lookups follow every way the samples change, in place included, so a
// sound renamed or moved to another group is never found under its old name.
TEST(Catalog, LookupsFollowEveryChange) {
    Catalog c;
    // The repeated "a" is kept as a sample and counted in its group, but byId returns the first
    // position, 0. Matching is exact, so "A" and "g1" find nothing, and an unknown id gives -1.
    c.setSamples({named("a", "G1"), named("b", "G2"), named("a", "G1"), named("c", "G1")});
    EXPECT_EQ(c.byId("a"), 0);
    EXPECT_EQ(c.byId("c"), 3);
    EXPECT_EQ(c.byId("A"), -1);
    EXPECT_EQ(c.byId(""), -1);
    EXPECT_EQ(c.groupSize("G1"), 3);
    EXPECT_EQ(c.groupSize("g1"), 0);
    EXPECT_EQ(c.inGroup("G1"), (std::vector<int32_t>{0, 2, 3}));
    EXPECT_TRUE(c.inGroup("none").empty());

    c.addSample(named("d", "G2"));
    c.addSample(named("c", "G3"));  // a repeated id: the first stays the one found
    EXPECT_EQ(c.byId("d"), 4);
    EXPECT_EQ(c.byId("c"), 3);
    EXPECT_EQ(c.inGroup("G2"), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(c.inGroup("G3"), (std::vector<int32_t>{5}));

    // Renaming and erasing in one edit moves the positions too. The order becomes renamed, a, c,
    // d, c, so "d" goes from 4 to 3 and G2 keeps just that one.
    c.editSamples([](std::vector<Sample>& s) {
        s[1].id = "renamed";
        s[1].group = "G1";
        s.erase(s.begin());
    });
    EXPECT_EQ(c.byId("b"), -1);
    EXPECT_EQ(c.byId("renamed"), 0);
    EXPECT_EQ(c.byId("d"), 3);
    EXPECT_EQ(c.inGroup("G1"), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(c.groupSize("G2"), 1);

    // The user's own sounds with genres set stand in for their category.
    Sample own = named("mine", "G9");
    // Two otherwise equal samples land at positions 5 and 6, and only the first has genresSet, so
    // the list holds 5 alone. Clearing the flag in place must take it out again.
    own.category = "PERC";
    own.user = true;
    own.genresSet = true;
    c.addSample(own);
    own.genresSet = false;
    c.addSample(own);
    EXPECT_EQ(c.ownWithGenres("PERC"), (std::vector<int32_t>{5}));
    c.editSamples([](std::vector<Sample>& s) { s[5].genresSet = false; });
    EXPECT_TRUE(c.ownWithGenres("PERC").empty());
    // Drops the two samples added above, so the copy is made from the five that remain.
    c.editSamples([](std::vector<Sample>& s) { s.resize(5); });

    // A copy carries its lookups with its samples.
    const Catalog copy = c;
    EXPECT_EQ(copy.byId("d"), 3);
    EXPECT_EQ(copy.groupSize("G2"), 1);
    // Emptying the original must not reach the copy's lookups.
    c.setSamples({});
    EXPECT_EQ(c.byId("d"), -1);
    EXPECT_EQ(copy.byId("d"), 3);
}

TEST(Catalog, AllowedInStyle) {
    Sample s;
    EXPECT_TRUE(allowedInStyle(s, "tech_house"));
    s.genres = {"tech_house"};
    EXPECT_TRUE(allowedInStyle(s, "deep_house"));  // genres count only when set from the import
    s.genresSet = true;
    EXPECT_TRUE(allowedInStyle(s, "tech_house"));
    EXPECT_FALSE(allowedInStyle(s, "deep_house"));
    // With genresSet on, an empty list allows no style; it does not mean "no restriction".
    s.genres.clear();
    EXPECT_FALSE(allowedInStyle(s, "tech_house"));
}

TEST(Catalog, RulesForFallsBackWithoutVariant) {
    Catalog c;
    c.version = 3;
    // Version 3 uses the embedded rules when they carry no variant for it. The results are
    // compared by address, so it must be the same object, not an equal one.
    if (!Rules::embedded().library3_rules) {
        EXPECT_EQ(&rulesFor(c), &Rules::embedded());
    }
    c.version = 2;
    EXPECT_EQ(&rulesFor(c), &Rules::embedded());
}

TEST(Catalog, LibraryVersionOfAFolder) {
    TempDir d;
    // Makes a folder with the given library.json text and returns its path; the separate names
    // keep the cases apart.
    const auto marker = [&](const std::string& name, const std::string& text) {
        const fs::path f = d.path / name;
        fs::create_directories(f);
        writeText(f / "library.json", text);
        return f.string();
    };
    // A whole number is held to 1..99, so 0 and -4 give 1, while 150 and 2^64 - 1 give 99. A
    // number written as 2.0, a product that is not the right text, broken JSON and an array do not
    // count as a marker; with no telling folders either, the answer is 1.
    EXPECT_EQ(libraryVersionAt(marker("zero", R"({"product": "tambrix-library", "library": 0})")), 1);
    EXPECT_EQ(libraryVersionAt(marker("big", R"({"product": "tambrix-library", "library": 150})")), 99);
    EXPECT_EQ(libraryVersionAt(marker("neg", R"({"product": "tambrix-library", "library": -4})")), 1);
    EXPECT_EQ(libraryVersionAt(marker("huge", R"({"product": "tambrix-library", "library": 18446744073709551615})")), 99);
    EXPECT_EQ(libraryVersionAt(marker("two", R"({"product": "tambrix-library", "library": 2, "x": 1})")), 2);
    EXPECT_EQ(libraryVersionAt(marker("float", R"({"product": "tambrix-library", "library": 2.0})")), 1);
    EXPECT_EQ(libraryVersionAt(marker("product", R"({"product": 5, "library": 3})")), 1);
    EXPECT_EQ(libraryVersionAt(marker("broken", R"({"product": "tambrix-library", "library": 3)")), 1);
    EXPECT_EQ(libraryVersionAt(marker("array", R"([3])")), 1);

    // When the marker does not count, folder names decide: "Kick Bass" points to library 3, "Kick
    // Big Room" to library 2.
    const std::string probe3 = marker("probe3", "{}");
    fs::create_directories(fs::path(probe3) / "Kick" / "Kick Bass");
    EXPECT_EQ(libraryVersionAt(probe3), 3);
    const std::string probe2 = marker("probe2", "nonsense");
    fs::create_directories(fs::path(probe2) / "Kick" / "Kick Big Room");
    EXPECT_EQ(libraryVersionAt(probe2), 2);
    // A marker that counts wins over the folders.
    const std::string both = marker("both", R"({"product": "tambrix-library", "library": 2})");
    fs::create_directories(fs::path(both) / "Kick" / "Kick World");
    EXPECT_EQ(libraryVersionAt(both), 2);
    fs::create_directories(d.path / "empty");
    EXPECT_EQ(libraryVersionAt((d.path / "empty").string()), 1);
    writeText(d.path / "plain", "x");
    EXPECT_EQ(libraryVersionAt((d.path / "plain").string()), 1);
    EXPECT_EQ(libraryVersionAt(""), 1);
    EXPECT_EQ(libraryVersionAt((d.path / "missing").string()), 1);
}

// Rules with a single group of three sounds. The number does not limit a scan: the thread test
// below finds four files and gets four samples.
Rules oneGroup() {
    Rules r;
    r.inventory = {{"KICK", {{"Kick", 3}}}};
    return r;
}

TEST(CatalogPcm, ReloadShareEvictAndVerify) {
    TempDir lib;
    writeTone(lib.path / "Kick_1.wav", 100, 200);
    writeTone(lib.path / "Kick_2.wav", 150, 200);
    writeTone(lib.path / "Kick_3.wav", 200, 200);
    const auto c = Catalog::scan(lib.str(), oneGroup(), "", 1);
    ASSERT_EQ(c->samples().size(), 3u);

    EXPECT_EQ(c->pcm(-1), nullptr);
    EXPECT_EQ(c->pcm(3), nullptr);

    SampleRef a = c->pcm(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->left.size(), c->samples()[0].frames);
    EXPECT_EQ(a->right.size(), c->samples()[0].frames);
    EXPECT_FALSE(a->pcmDropped);
    EXPECT_EQ(a->id, "Kick_1");
    // The same pointer comes back, so a second request shares the first decode, and the load count
    // stays at 1.
    EXPECT_EQ(c->pcm(0), a);  // one decode while alive
    EXPECT_EQ(c->pcmStats().loads, 1u);
    // The store counts the bytes reserved by both channels (capacity, 4 per float), not the bytes
    // in use.
    const uint64_t one = uint64_t(a->left.capacity() + a->right.capacity()) * 4;
    EXPECT_EQ(c->pcmStats().cachedBytes, one);

    // A budget of one byte keeps only the sound used last.
    c->setPcmBudget(1);
    SampleRef b = c->pcm(1);
    PcmStats st = c->pcmStats();
    EXPECT_EQ(st.cachedBytes, uint64_t(b->left.capacity() + b->right.capacity()) * 4);
    EXPECT_EQ(st.liveSamples, 2u);  // `a` is still held by this test
    c->setPcmBudget(0);
    EXPECT_EQ(c->pcmStats().cachedBytes, 0u);
    EXPECT_EQ(a->left.size(), c->samples()[0].frames);  // handles outlive eviction


    // Another sound of the same length and name fails the fingerprint test.
    writeTone(lib.path / "Kick_3.wav", 900, 200);
    // This sound has not been loaded yet, so the request reads the replaced file and finds that it
    // is not what the scan saw. The caller gets a handle without audio and with 0 frames rather
    // than null, so checking for null is not enough to detect a failed load.
    SampleRef bad = c->pcm(2);
    ASSERT_NE(bad, nullptr);
    EXPECT_TRUE(bad->left.empty());
    EXPECT_EQ(bad->frames, 0u);
    EXPECT_EQ(c->pcmStats().failures, 1u);

    // A copy starts with an empty store of its own.
    Catalog copy = *c;
    EXPECT_EQ(copy.pcmStats().loads, 0u);
    EXPECT_NE(copy.pcmStore.store, c->pcmStore.store);
    SampleRef fromCopy = copy.pcm(0);
    EXPECT_NE(fromCopy, a);
    EXPECT_EQ(fromCopy->left, a->left);
}

TEST(CatalogPcm, ManyThreadsReloadingUnderATightBudget) {
    TempDir lib;
    for (int i = 1; i <= 4; ++i) writeTone(lib.path / ("Kick_" + std::to_string(i) + ".wav"), 100.0 * i, 150);
    const auto c = Catalog::scan(lib.str(), oneGroup(), "", 1);
    ASSERT_EQ(c->samples().size(), 4u);
    // With room for just the sound used last, the threads keep evicting what others are asking
    // for.
    c->setPcmBudget(1);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 150; ++k) {
                const int32_t i = (t + k) % 4;
                const SampleRef h = c->pcm(i);
                // Six threads start at staggered positions and make 900 requests in all. Misses
                // are counted in an atomic and judged after the join.
                if (!h || h->left.size() != c->samples()[size_t(i)].frames || h->id != c->samples()[size_t(i)].id) ++bad;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(bad.load(), 0);
    const PcmStats st = c->pcmStats();
    EXPECT_EQ(st.failures, 0u);
    EXPECT_GE(st.loads, 4u);
    // Once the threads have ended, their handles are gone, so a live sample can only be one that
    // the store still caches.
    EXPECT_EQ(st.liveSamples, st.cachedBytes > 0 ? 1u : 0u);  // only the store's own holds remain
}

TEST(CatalogPcm, ResidentSampleIsHandedOutAsIs) {
    auto c = std::make_shared<Catalog>();
    Sample s = scantest::tone(440);
    s.id = "x";
    s.path = "/nonexistent/x.wav";
    c->addSample(s);
    EXPECT_EQ(makeLazy(*c), 0u);  // its file is gone: it keeps its audio
    SampleRef h = c->pcm(0);
    EXPECT_EQ(h.get(), &c->samples()[0]);
    std::weak_ptr<Catalog> weak = c;
    c.reset();
    // The caller's own pointer is gone, yet the handle shares ownership of the catalog, because it
    // points into the catalog's samples. Releasing it frees both.
    EXPECT_FALSE(weak.expired());  // the handle keeps the catalog alive
    h.reset();
    EXPECT_TRUE(weak.expired());
    // Not owned by a handle: the sample itself, owning nothing.
    Catalog plain;
    // A catalog on the stack has no shared owner to keep alive, so a handle from it is valid only
    // as long as the catalog is.
    plain.addSample(s);
    EXPECT_EQ(plain.pcm(0).get(), &plain.samples()[0]);
    EXPECT_EQ(plain.pcmStats().liveBytes, uint64_t(s.left.capacity() + s.right.capacity()) * 4);
}

}  // namespace
}  // namespace tbx
