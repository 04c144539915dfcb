// tbxtool song and arrange --song: the song that song mode plays, printed the
// same way by both.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../common/shell.h"
#include "../library/scan_fixture.h"
#include "arrange/arrange.h"
#include "arrange/song.h"
#include "demo_fixture.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::quoted;

TEST(TbxtoolSong, PrintsTheSongThatSongModePlays) {
    const tbxtest::DemoLibrary demo;
    const fs::path file = demo.dir.path / "loop.json";
    tbx::Loop loop = demo.generate("funk", 3);
    ASSERT_FALSE(loop.tracks.empty());
    ASSERT_FALSE(loop.song_mode);
    // A loop that ends on a fill, except in song mode, where the song writes
    // its own.
    loop.last_bar_fill = true;
    tbx::scantest::writeText(file, loop.toJson(2));
    const std::string f = quoted(file.string());

    // The loop as song mode plays it: arranged in song mode, then unfolded.
    tbx::Loop inSongMode = loop;
    inSongMode.song_mode = true;
    const std::string want = tbx::playable(inSongMode).toJson(2) + "\n";
    const tbxtest::Shell song = tbxtest::tbxtool("song " + f, false);
    ASSERT_EQ(song.status, 0);
    EXPECT_EQ(song.out, want);
    tbx::Loop withLoopFill = tbx::songFrom(tbx::arrange(loop, nullptr));
    withLoopFill.song_mode = true;
    EXPECT_NE(song.out, withLoopFill.toJson(2) + "\n");
    EXPECT_NE(song.out.find("\n  \"bars\": 52,\n"), std::string::npos);
    EXPECT_EQ(tbxtest::tbxtool("song " + f, false).out, song.out);
    EXPECT_EQ(tbxtest::tbxtool("arrange " + f + " --song", false).out, song.out);
    const tbxtest::Shell withCells = tbxtest::tbxtool("arrange --cells " + f + " --song", false);
    ASSERT_EQ(withCells.status, 0);
    EXPECT_EQ(withCells.out.rfind(song.out, 0), 0u);

    // Without --song, the arranged loop as before.
    EXPECT_EQ(tbxtest::tbxtool("arrange " + f, false).out, tbx::arrange(loop, nullptr).toJson(2) + "\n");
    EXPECT_EQ(tbxtest::tbxtool("arrange " + f + " --cells", false).out.rfind(tbx::arrange(loop, nullptr).toJson(2), 0),
              0u);

    const struct {
        std::string args;
        int status;
    } refused[] = {
        {"song", 2},
        {"song " + f + " " + f, 2},
        {"song " + f + " --cells", 2},
        {"song " + quoted(demo.dir.path.string()), 1},
        {"song " + quoted((demo.dir.path / "missing.json").string()), 1},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.args);
        const tbxtest::Shell s = tbxtest::tbxtool(r.args);
        EXPECT_EQ(s.status, r.status) << s.out;
        if (r.status == 2) {
            EXPECT_EQ(s.out.rfind("usage: tbxtool song", 0), 0u) << s.out;
        }
    }
}

}  // namespace
