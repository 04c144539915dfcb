// One call from a loop to its export folder: rendered whole or stem by stem,
// the files are the same; a folder that cannot be made costs no rendering.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/temp_dir.h"
#include "audio/export_all.h"
#include "library/catalog.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;

// A decaying sine at hz: 7639.4 is about 48000 / (2 * pi), so the phase advances by hz cycles a
// second at this rate. The envelope starts at 0.8 and falls to 1/e of that after 4000 frames. The
// peak is taken from the left channel alone, since the right is a copy.
tbx::Sample sound(const std::string& id, size_t frames, double hz) {
    tbx::Sample s;
    s.id = id;
    s.rate = 48000;
    for (size_t i = 0; i < frames; ++i)
        s.left.push_back(float(0.8 * std::exp(-double(i) / 4000.0) * std::sin(double(i) * hz / 7639.4)));
    s.right = s.left;
    s.frames = s.left.size();
    for (const float x : s.left) s.peak = std::max(s.peak, std::fabs(x));
    return s;
}

// Has no sample called gone, which one part of the loop below asks for.
std::shared_ptr<tbx::Catalog> kit() {
    auto c = std::make_shared<tbx::Catalog>();
    c->setSamples({sound("kick", 6000, 60), sound("hat", 2000, 5000)});
    return c;
}

tbx::Track part(const std::string& id, tbx::Role role, const std::string& sample, std::vector<int> steps) {
    tbx::Track t;
    t.id = id;
    t.role = role;
    t.sample = sample;
    for (const int s : steps) t.notes.push_back(tbx::plainHit(s, 100));
    return t;
}

// The kick and hat parts give two stems, the hat's reverb setting adds a third, and the clap part
// names a sample the kit lacks, so it is reported missing and gets no stem.
tbx::Loop loop() {
    tbx::Loop l;
    l.bpm = 150.0f;
    l.bars = 1;
    l.zorva_on = true;
    l.zorva_amount = 40;
    l.tracks = {part("k", tbx::Role::Kick, "kick", {0, 4, 8, 12}), part("h", tbx::Role::ClosedHat, "hat", {2, 6, 10, 14}),
                part("x", tbx::Role::Clap, "gone", {4, 12})};
    l.tracks[1].reverb = 30.0f;
    return l;
}

// A non-null result pointer makes exportAll hand back the whole render; with null the stems are
// streamed. The files of both folders are compared byte for byte, so the two paths must not drift
// apart.
TEST(ExportAll, HeldAndStreamedRendersWriteTheSameFolder) {
    tbxtest::TempDir dir;
    const auto catalog = kit();
    tbx::Loop edited = loop();
    edited.genre = "only-in-the-source";

    tbx::RenderResult held;
    tbx::RenderSummary heldSum, streamedSum;
    std::string err;
    ASSERT_TRUE(tbx::exportAll(loop(), *catalog, dir.path / "held", 48000, 24, tbx::RenderMode::Loop, &held, &err,
                               &edited, &heldSum))
        << err;
    ASSERT_TRUE(tbx::exportAll(loop(), *catalog, dir.path / "streamed", 48000, 24, tbx::RenderMode::Loop, nullptr,
                               &err, &edited, &streamedSum))
        << err;

    const std::vector<std::string> want = {"loop.mid", "mix.wav", "project.json", "stems", "stems/h_hat.wav",
                                           "stems/k_kick.wav", "stems/reverb.wav"};
    EXPECT_EQ(tbxtest::tree(dir.path / "held"), want);
    for (const std::string& f : want) {
        if (f == "stems") continue;
        EXPECT_EQ(tbxtest::fileText(dir.path / "held" / f), tbxtest::fileText(dir.path / "streamed" / f)) << f;
    }
    EXPECT_NE(tbxtest::fileText(dir.path / "held" / "project.json").find("only-in-the-source"), std::string::npos);

    // The held render is handed over, and both ways report the same.
    EXPECT_EQ(held.rate, 48000);
    EXPECT_EQ(held.stems.size(), 3u);
    EXPECT_EQ(held.mix.frames(), size_t(heldSum.frames));
    for (const tbx::RenderSummary* s : {&heldSum, &streamedSum}) {
        EXPECT_EQ(s->missing, std::vector<size_t>{2});
        // Stem names come in part order with the reverb last, unlike the sorted folder listing
        // above.
        EXPECT_EQ(s->stemNames, (std::vector<std::string>{"k_kick", "h_hat", "reverb"}));
        // Four beats at 150 BPM last 1.6 s, and 1.6 * 48000 = 76800.
        EXPECT_EQ(s->frames, 76800);  // one bar at 150 BPM
    }
    EXPECT_EQ(heldSum.peakDb, streamedSum.peakDb);
}

TEST(ExportAll, AFolderThatCannotBeMadeFailsBeforeRendering) {
    tbxtest::TempDir dir;
    const auto catalog = kit();
    // A plain file cannot hold the export folder, so making it fails whatever the rights of the
    // user running the test.
    const fs::path file = dir.path / "plain file";
    std::ofstream(file) << "x";

    tbx::RenderResult out;
    tbx::RenderSummary sum;
    std::string err;
    EXPECT_FALSE(tbx::exportAll(loop(), *catalog, file / "export", 48000, 24, tbx::RenderMode::Loop, &out, &err,
                                nullptr, &sum));
    EXPECT_NE(err.find("cannot create"), std::string::npos) << err;
    // Zero is the value the struct starts with, so it shows that exportAll never filled it.
    EXPECT_EQ(out.rate, 0) << "nothing was rendered";
    EXPECT_EQ(sum.frames, 0) << "nothing was rendered";
    EXPECT_EQ(tbxtest::tree(dir.path), std::vector<std::string>{"plain file"});
}

// A folder of the user's at the export's place is no failure: the export
// goes beside it, and says where.
TEST(ExportAll, TellsWhereTheFolderWent) {
    tbxtest::TempDir dir;
    const auto catalog = kit();
    const fs::path full = dir.path / "full";
    fs::create_directories(full);
    std::ofstream(full / "keep.txt") << "mine";
    // The second pass finds full 2 already there from the first. As it holds only an export it is
    // replaced, so both passes report the same place.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "streamed");
        tbx::RenderResult out;
        fs::path placed;
        std::string err;
        ASSERT_TRUE(tbx::exportAll(loop(), *catalog, full, 48000, 24, tbx::RenderMode::Loop, held ? &out : nullptr,
                                   &err, nullptr, nullptr, &placed))
            << err;
        EXPECT_EQ(placed, dir.path / "full 2");
    }
    EXPECT_EQ(tbxtest::tree(full), std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(tbxtest::fileText(full / "keep.txt"), "mine");
}

}  // namespace
