// The analysis of dropped or indexed audio files: one item per file, typed
// from the name, a folder or the sound, refused with the first reason that
// applies, and the same items whatever the number of threads.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../common/temp_dir.h"
#include "demolib/demolib.h"
#include "library/audio_file.h"
#include "library/catalog.h"
#include "library/import_analysis.h"
#include "library/single_hit.h"
#include "library/wav.h"
#include "library/parallel.h"
#include "rules/rules.h"

namespace tbx {
namespace {

namespace fs = std::filesystem;
constexpr int kRate = 44100;

// Fills only the left channel. The right one stays empty until put() or the test itself copies or
// writes it, so a sample from here is not yet a complete stereo sound.
Sample silence(double seconds) {
    Sample s;
    s.rate = kRate;
    s.left.assign(size_t(seconds * kRate), 0.0f);
    return s;
}

// Short decaying clicks of `hz` at the given times (seconds).
Sample clicks(double seconds, const std::vector<double>& at, double hz = 150) {
    Sample s = silence(seconds);
    for (double t0 : at)
        for (size_t i = 0; i < size_t(0.06 * kRate); ++i) {
            // The start time becomes a sample index first, so every click begins at phase zero of
            // its sine: 0.5 s starts at sample 22050.
            const size_t k = size_t(t0 * kRate) + i;
            // A click that runs past the end is cut off there instead of lengthening the sample.
            if (k >= s.left.size()) break;
            // Added rather than assigned, so clicks closer than 60 ms overlap without erasing each
            // other. The envelope has a time constant of 10 ms and is down to e^-6, about 0.25 %,
            // when the click ends.
            s.left[k] += float(0.7 * std::sin(2 * M_PI * hz * double(i) / kRate) * std::exp(-double(i) / (0.01 * kRate)));
        }
    return s;
}

// One click at time zero. Whatever ms is, the sound itself lasts at most 60 ms and the rest of the
// file is silence.
Sample hit(double hz, int ms = 150) { return clicks(ms / 1000.0, {0.0}, hz); }

// A sustained tone that fades in over its first half second, so it has no sharp onset that could
// pass for a hit.
Sample steady(double hz, double seconds) {
    Sample s = silence(seconds);
    for (size_t i = 0; i < s.left.size(); ++i) {
        const double t = double(i) / kRate;
        s.left[i] = float(0.3 * std::sin(2 * M_PI * hz * t) * std::min(1.0, t / 0.5));
    }
    return s;
}

// Takes the sample by value because it overwrites the right channel with the left. A failed write
// marks the test as failed but still returns the path, so the caller goes on.
fs::path put(const fs::path& file, Sample s) {
    fs::create_directories(file.parent_path());
    s.right = s.left;
    std::string err;
    EXPECT_TRUE(writeWav24(file.string(), s, err)) << err;
    return file;
}

// Throws if the inventory lacks the category, and needs at least one group in it.
std::string firstGroup(const std::string& category) {
    return Rules::embedded().inventory.at(category).begin()->first;
}

// The expectations address items by their position in `files`, so the order of that list is part
// of the test: a file inserted in the middle shifts every index after it.
TEST(ImportAnalysis, EachFileEndsWithTheFirstOutcomeThatApplies) {
    tbxtest::TempDir t;
    const fs::path d = t.path;
    // Each hit has its own frequency. With equal ones, the later files would be reported as the
    // same sound as the first and never reach the folder checks.
    std::vector<fs::path> files = {
        put(d / "Kick 01.wav", hit(110)),
        put(d / "Kicks" / "Deep" / "Hit 03.wav", hit(120)),
        put(d / "Drum Loops" / "Kicks" / "Hit 05.wav", hit(130)),
        put(d / "Kicks" / "Loops" / "Hit 04.wav", hit(140)),
        put(d / "silent.wav", silence(0.2)),
        put(d / "pad.wav", steady(220, 15)),
        put(d / "beat 124 bpm.wav", clicks(3, {0, 0.5, 1.0, 1.5, 2.0, 2.5})),
        put(d / "three.wav", clicks(3, {0, 0.2, 0.4})),
    };
    // A hundred letters carry no audio header, so the file exists and can be opened but not
    // decoded.
    std::ofstream(d / "broken.wav", std::ios::binary) << std::string(100, 'x');
    files.push_back(d / "broken.wav");
    // A byte-for-byte copy, listed after its original because the later of two equal sounds is the
    // one refused.
    fs::copy_file(d / "Kick 01.wav", d / "Kick 01 copy.wav");
    files.push_back(d / "Kick 01 copy.wav");
    // Never created, to tell a file that cannot be opened from one with bad content.
    files.push_back(d / "absent.wav");

    const Rules& rules = Rules::embedded();
    const std::vector<ImportItem> items = analyseFiles(files, rules, nullptr, {});
    // Ends the test on a wrong count, since the indexing below would otherwise run past the end.
    ASSERT_EQ(items.size(), files.size());

    const ImportItem& kick = items[0];
    EXPECT_TRUE(kick.ok);
    EXPECT_TRUE(kick.checked);
    EXPECT_EQ(kick.name, "Kick 01.wav");
    EXPECT_EQ(kick.category, "KICK");
    EXPECT_EQ(kick.source, "name");
    EXPECT_EQ(kick.confidence, 80);
    EXPECT_EQ(kick.group, firstGroup("KICK")) << "without a vote, the first group of the category";
    EXPECT_EQ(kick.genres, suggestGenres(rules, "KICK", kick.group, 200));
    EXPECT_GT(kick.pitchHz, 0.0f);
    EXPECT_EQ(kick.problem, "");

    // "Kicks" gives the type from two levels up, past a folder that names none, and a "Drum Loops"
    // folder further out does not undo it. A folder is trusted less than a name: 70 against 80.
    for (int i : {1, 2}) {
        EXPECT_EQ(items[size_t(i)].category, "KICK") << items[size_t(i)].path;
        EXPECT_EQ(items[size_t(i)].source, "folder");
        EXPECT_EQ(items[size_t(i)].confidence, 70);
    }
    // The same two kinds of folder nested the other way round: with "Loops" nearest to the file,
    // "Kicks" above it gives no type. The user may still override this refusal.
    const ImportItem& inLoops = items[3];
    EXPECT_EQ(inLoops.category, "");
    EXPECT_EQ(inLoops.problem, "type unknown - rename it (kick, clap, hat ...)");
    EXPECT_TRUE(inLoops.canOverride);
    EXPECT_FALSE(inLoops.ok);

    EXPECT_EQ(items[4].problem, "silent");
    EXPECT_EQ(items[4].leftOut, kLeftSilent);
    EXPECT_EQ(items[5].problem, "longer than 12 s - not a single hit");
    EXPECT_EQ(items[5].leftOut, kLeftTooLong);
    // Too long is its own reason: the steady tone is not also marked as a loop.
    EXPECT_FALSE(items[5].isLoop);

    const ImportItem& loop = items[6];
    EXPECT_TRUE(loop.isLoop);
    // The clicks are 0.5 s apart, which is 120 BPM, so 124 can only come from the file name.
    EXPECT_EQ(loop.bpm, 124.0f) << "the named tempo wins";
    EXPECT_EQ(loop.leftOut, kLeftLoop);
    EXPECT_EQ(loop.problem, "a loop - TAMBRIX uses single hits");
    EXPECT_FALSE(items[7].isLoop) << "three hits are no loop";

    EXPECT_EQ(items[8].leftOut, kLeftCorrupt);
    // Only the presence of a reason is checked here, not its wording.
    EXPECT_FALSE(items[8].problem.empty());
    EXPECT_EQ(items[9].problem, "the same sound as Kick 01.wav");
    EXPECT_EQ(items[9].sameAs, "Kick 01.wav");
    // The copy has "Kick" in its name, yet it gets no category: the duplicate check comes before
    // typing.
    EXPECT_EQ(items[9].category, "");
    EXPECT_EQ(items[10].problem, "cannot read");
    // A file that cannot be read has a problem but no left-out reason, unlike the corrupt one
    // above.
    EXPECT_EQ(items[10].leftOut, "");
}

TEST(ImportAnalysis, TheSameItemsWhateverTheThreadsAndAStopKeepsWhatCameBefore) {
    tbxtest::TempDir t;
    std::vector<fs::path> files;
    // Frequencies from 300 to 540 Hz in steps of 40 keep the seven claps distinct, so the copy
    // added below is the one duplicate.
    for (int i = 0; i < 7; ++i) files.push_back(put(t.path / ("Clap " + std::to_string(i) + ".wav"), hit(300 + 40 * i)));
    fs::copy_file(files[2], t.path / "Clap copy.wav");
    files.push_back(t.path / "Clap copy.wav");
    files.push_back(put(t.path / "pad.wav", steady(220, 13)));

    // Flattens the items into one string so that two whole runs compare with a single check.
    // Genres enter only by their number; everything() further down lists them by name.
    const auto describe = [](const std::vector<ImportItem>& items) {
        std::string out;
        for (const ImportItem& i : items)
            out += i.path + "|" + std::to_string(i.ok) + std::to_string(i.checked) + "|" + i.problem + "|" + i.category +
                   "|" + i.group + "|" + std::to_string(i.confidence) + "|" + i.source + "|" +
                   std::to_string(i.lengthMs) + "|" + std::to_string(i.pitchHz) + "|" + i.note + "|" +
                   std::to_string(i.bpm) + "|" + i.sameAs + "|" + i.leftOut + "|" + std::to_string(i.genres.size()) +
                   "\n";
        return out;
    };
    const Rules& rules = Rules::embedded();
    const std::string one = describe(analyseFiles(files, rules, nullptr, {}, 1));
    EXPECT_EQ(describe(analyseFiles(files, rules, nullptr, {}, 3)), one);
    // Makes sure the duplicate was really found, because two runs that both missed it would also
    // be equal.
    EXPECT_NE(one.find("the same sound as Clap 2.wav"), std::string::npos);

    for (int threads : {1, 4}) {
        std::vector<std::size_t> calls;
        // The callback appends to `calls` without a lock, so it relies on being called by one
        // thread at a time, in file order, even when four threads analyse.
        const auto items = analyseFiles(files, rules, nullptr,
                                        [&](std::size_t n) {
                                            calls.push_back(n);
                                            // True for 1 and 2, false for 3. The item that was
                                            // just reported when the stop came is kept, hence
                                            // three items and not two.
                                            return n < 3;
                                        },
                                        threads);
        EXPECT_EQ(items.size(), 3u) << threads;
        EXPECT_EQ(calls, (std::vector<std::size_t>{1, 2, 3})) << threads;
        // What was kept must equal a run that was given only those three files, so nothing
        // analysed ahead by other threads leaks into it.
        EXPECT_EQ(describe(items), describe(analyseFiles({files[0], files[1], files[2]}, rules, nullptr, {})));
    }
}

TEST(ImportAnalysis, TheLibrarysOwnSoundsVoteOnTypeAndGroup) {
    tbxtest::TempDir t;
    const Rules& rules = Rules::embedded();
    const std::string group = firstGroup("KICK");
    std::vector<Sample> refs;
    for (int i = 0; i < 5; ++i) {
        Sample s;
        std::string err;
        const fs::path p = put(t.path / "lib" / ("k" + std::to_string(i) + ".wav"), hit(60 + 5 * i, 300));
        // Decoded back from disk, so the references have passed through the same 24-bit file as
        // the dropped copy. That is what lets again.wav match one of them exactly.
        ASSERT_TRUE(decodeAudio(p.string(), s, err));
        // The features must be computed before the sample is copied into refs.
        analyse(s);
        s.id = "lib_kick_" + std::to_string(i);
        s.category = "KICK";
        s.group = group;
        s.path = p.string();
        refs.push_back(s);
    }
    // Neither "Hit 09" nor the folder "drop" names a type, which leaves the sound to decide. At 62
    // Hz it lies between the references at 60 and 65 Hz.
    const fs::path unnamed = put(t.path / "drop" / "Hit 09.wav", hit(62, 300));
    const fs::path named = put(t.path / "drop" / "Kick 9.wav", hit(64, 290));
    const fs::path same = t.path / "drop" / "again.wav";
    fs::copy_file(refs[1].path, same);

    const auto catalog = std::make_shared<Catalog>();
    catalog->setSamples(refs);
    const auto items = analyseFiles({unnamed, named, same}, rules, catalog.get(), {});
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].category, "KICK");
    EXPECT_EQ(items[0].source, "sound");
    EXPECT_EQ(items[0].confidence, 85) << "all five neighbours are kicks";
    EXPECT_EQ(items[0].group, group);
    EXPECT_EQ(items[1].source, "name + sound");
    // The name alone gave 80 in the first test; neighbours that agree with it raise that to 90.
    EXPECT_EQ(items[1].confidence, 90);
    // A match in the catalog is reported by the id of the sample, not by a file name as within one
    // drop.
    EXPECT_EQ(items[2].problem, "the same sound as lib_kick_1");

    // Sounds from the indexed folders, and unconfirmed sounds of the user,
    // were typed by this analysis: they never vote.
    catalog->editSamples([](std::vector<Sample>& samples) {
        // Samples 0, 2 and 4 become indexed, 1 and 3 the user's own, so each of the five is barred
        // by exactly one flag.
        for (size_t i = 0; i < samples.size(); ++i) {
            samples[i].indexed = i % 2 == 0;
            samples[i].user = i % 2 == 1;
        }
    });
    const auto unvoted = analyseFiles({unnamed}, rules, catalog.get(), {});
    EXPECT_EQ(unvoted[0].category, "");
    EXPECT_EQ(unvoted[0].problem, "type unknown - rename it (kick, clap, hat ...)");
}

TEST(ImportAnalysis, LoopTestAndTempo) {
    // analyse() has to run first, because the loop test takes the peak it measures.
    const auto loopy = [](const std::vector<double>& at) {
        Sample s = clicks(3, at);
        s.right = s.left;
        analyse(s);
        return soundsLikeLoop(s.left, s.right, s.rate, s.peak);
    };
    EXPECT_FALSE(loopy({0, 0.2, 0.4}));
    EXPECT_TRUE(loopy({0, 0.2, 0.4, 0.6}));
    // 0.45 s is only 50 ms after 0.4 s, so the count stays at three and the fourth click changes
    // nothing.
    EXPECT_FALSE(loopy({0, 0.2, 0.4, 0.45})) << "an onset within 80 ms of a counted one does not count";

    // Sixteen clicks 0.5 s apart: 60 / 0.5 = 120 BPM.
    Sample beat = clicks(8, {0, 0.5, 1, 1.5, 2, 2.5, 3, 3.5, 4, 4.5, 5, 5.5, 6, 6.5, 7, 7.5});
    const float bpm = estimateLoopTempo(beat.left, beat.left, beat.rate);
    EXPECT_EQ(bpm, 120.0f);
    const Sample quiet = silence(4);
    // Zero stands for no tempo found.
    EXPECT_EQ(estimateLoopTempo(quiet.left, quiet.left, quiet.rate), 0.0f);
}

TEST(ImportAnalysis, SoundsWhoseChannelsCancelAreNotTakenForOneAnother) {
    // The mono mix of such a file is silent, so its audio has no hash; two
    // different ones must not count as the same sound.
    tbxtest::TempDir t;
    std::vector<fs::path> files;
    for (double hz : {100.0, 180.0}) {
        Sample s = hit(hz);
        s.right = s.left;
        // The exact negative of the left channel, so left plus right is zero at every sample while
        // each channel alone is loud. put() cannot write such a file, as it copies left over
        // right.
        for (float& v : s.right) v = -v;
        const fs::path p = t.path / ("Kick " + std::to_string(int(hz)) + ".wav");
        std::string err;
        ASSERT_TRUE(writeWav24(p.string(), s, err)) << err;
        files.push_back(p);
    }
    const auto items = analyseFiles(files, Rules::embedded(), nullptr, {});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].sameAs, "");
    // The second file is typed like any other, which shows that it was not refused as a duplicate.
    EXPECT_EQ(items[1].category, "KICK");
}

// Every field of every item, in order.
std::string everything(const std::vector<ImportItem>& items) {
    // Also covers the fields describe() leaves out, such as the name, the loop flag and the genre
    // names. Floats are printed with six decimals, so a smaller difference would not show.
    std::string out;
    for (const ImportItem& i : items) {
        out += i.path + "|" + i.name + "|" + std::to_string(i.ok) + std::to_string(i.checked) + "|" + i.problem + "|" +
               i.category + "|" + i.group + "|" + std::to_string(i.confidence) + "|" + i.source + "|" +
               std::to_string(i.lengthMs) + "|" + std::to_string(i.pitchHz) + "|" + i.note + "|" +
               std::to_string(i.bpm) + "|" + std::to_string(i.isLoop) + "|";
        for (const std::string& g : i.genres) out += g + ",";
        out += "|" + std::to_string(i.genresEdited) + "|" + i.sameAs + "|" + i.savedAs + "|" + i.leftOut + "|" +
               std::to_string(i.canOverride) + "\n";
    }
    return out;
}

TEST(ImportAnalysis, OneThreadAndEightGiveTheSameItemsForADemoLibrary) {
    // One demo library is the catalog (duplicates and the vote), a second
    // one, made from another seed, is dropped on it: named, folder-typed,
    // voted, AIFF and left-out files side by side.
    tbxtest::TempDir t;
    const Rules& rules = Rules::embedded();
    tbxdemo::DemoSummary known, dropped;
    std::string err;
    tbxdemo::DemoOptions o;
    o.perGroup = 1;
    o.out = (t.path / "known").string();
    ASSERT_TRUE(tbxdemo::makeDemoLibrary(rules, o, known, err)) << err;
    // The same options are used again with a new folder and seed; the other settings carry over
    // from the first library.
    o.out = (t.path / "dropped").string();
    o.seed = 2;
    ASSERT_TRUE(tbxdemo::makeDemoLibrary(rules, o, dropped, err)) << err;
    const auto catalog = Catalog::scan(known.libraryDir, rules, known.userDir, 1);
    std::vector<fs::path> files = collectAudio({dropped.libraryDir, dropped.otherDir, dropped.userDir}, 1000);
    // And a few of the catalog's own sounds: duplicates.
    const std::vector<fs::path> same = collectAudio({known.libraryDir}, 3);
    // Appended last, so the duplicates of the catalog come after all the dropped files.
    files.insert(files.end(), same.begin(), same.end());
    // Guards against an almost empty library, for which equal results would prove little.
    ASSERT_GT(files.size(), 50u);

    const Rules& used = rulesFor(*catalog);
    const std::vector<ImportItem> one = analyseFiles(files, used, catalog.get(), {}, 1);
    // The single-threaded run is the reference for the eight threads and also supplies the counts
    // below.
    ASSERT_EQ(one.size(), files.size());
    EXPECT_EQ(everything(analyseFiles(files, used, catalog.get(), {}, 8)), everything(one));

    // The run covers the paths worth comparing.
    std::set<std::string> sources;
    int duplicates = 0, leftOut = 0;
    for (const ImportItem& i : one) {
        sources.insert(i.source);
        duplicates += !i.sameAs.empty();
        leftOut += !i.leftOut.empty();
    }
    EXPECT_GT(duplicates, 0);
    EXPECT_GT(leftOut, 0);
    EXPECT_GE(sources.size(), 3u) << "name, folder or sound decided some";
}

TEST(ImportAnalysis, GenreSuggestions) {
    const Rules& rules = Rules::embedded();
    // An unknown group gives an empty list, not an error.
    EXPECT_TRUE(suggestGenres(rules, "KICK", "No_Such_Bank", 200).empty());
    const std::string group = firstGroup("KICK");
    const std::vector<std::string> all = suggestGenres(rules, "KICK", group, 200);
    ASSERT_FALSE(all.empty());
    // The limit cuts the full list from the end, so a limit of one leaves its first genre.
    EXPECT_EQ(suggestGenres(rules, "KICK", group, 1), std::vector<std::string>{all[0]});
}

}  // namespace
}  // namespace tbx
