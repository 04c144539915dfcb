// The export folder: what it holds, stems taken one at a time, and failures
// that leave no folder behind and are reported with the file they hit.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "audio/export.h"
#include "audio/writers.h"
#include "model/loop.h"

namespace {

namespace fs = std::filesystem;
using tbxtest::tree;
using Stems = std::vector<std::pair<std::string, tbx::Stereo>>;

// The stream is a temporary that closes when the statement ends, so the bytes are in the file by
// the time this returns. An existing file is truncated first.
void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The right channel is the negated left, so swapped channels show up in a comparison. Values are
// not held to -1..1: ramp(1000, -1.1f, 0.0022f) runs from -1.1 to about 1.098. A step of 0 gives a
// constant level.
tbx::Stereo ramp(size_t frames, float from, float step) {
    tbx::Stereo s;
    for (size_t i = 0; i < frames; ++i) {
        s.left.push_back(from + step * float(i));
        s.right.push_back(-(from + step * float(i)));
    }
    return s;
}

// The note count tells loops apart and makes their files larger. Steps wrap at 16, so 40 notes put
// three hits on each of steps 0 to 7 and two on each of steps 8 to 15.
tbx::Loop smallLoop(int notes) {
    tbx::Loop l;
    l.bpm = 120.0f;
    l.bars = 1;
    tbx::Track t;
    t.id = "k1";
    t.role = tbx::Role::Kick;
    t.sample = "Kick A";
    for (int i = 0; i < notes; ++i) t.notes.push_back(tbx::plainHit(i % 16, 100));
    l.tracks.push_back(t);
    return l;
}

// The 24-bit samples libsndfile reads from `path`, after checking the format.
std::vector<int> read24(const fs::path& path, int rate) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << path;
    // ASSERT macros need a function that returns void, so the failure is only recorded above, and
    // this return keeps a null handle out of the calls below.
    if (!f) return {};
    EXPECT_EQ(info.samplerate, rate);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);
    std::vector<int> v(size_t(info.frames) * 2);
    EXPECT_EQ(sf_readf_int(f, v.data(), info.frames), info.frames);
    sf_close(f);
    // libsndfile scales integer reads to the full 32 bits, leaving a 24-bit sample in the upper
    // three bytes. The shift keeps the sign and undoes that: 8388607 * 256 comes back as 8388607.
    for (int& x : v) x >>= 8;
    return v;
}

// Builds the expected side of read24: left and right interleaved, clamped, scaled and rounded to
// nearest. An input of 0.5 gives 4194303.5 and so 4194304, while -1.1 ends at -8388607, not
// -8388608. The tests compare exactly, so the writer has to clip and round the same way.
std::vector<int> as24(const tbx::Stereo& s) {
    std::vector<int> v;
    for (size_t i = 0; i < s.frames(); ++i)
        for (float x : {s.left[i], s.right[i]}) v.push_back(int(std::lround(std::clamp(x, -1.0f, 1.0f) * 8388607.0)));
    return v;
}

TEST(Export, WritesEveryFileOfTheFolder) {
    tbxtest::TempDir dir;
    const fs::path out = dir.path / "nested" / "My Export";
    tbx::Loop arranged = smallLoop(4);
    tbx::Loop edited = arranged;
    // Only the genre differs, so project.json reveals which of the two loops was written.
    edited.genre = "edited-only";
    // Overshoots full scale at both ends, so the comparison of mix.wav covers clipping too.
    const tbx::Stereo mix = ramp(1000, -1.1f, 0.0022f);
    const Stems stems = {{"k1_Kick A", ramp(1000, 0.0f, 0.0005f)}, {"reverb", ramp(1000, 0.3f, -0.0001f)}};
    std::string err;
    ASSERT_TRUE(tbx::exportFolder(out, 48000, 24, mix, stems, arranged, &edited, &err)) << err;

    EXPECT_EQ(tree(dir.path), (std::vector<std::string>{"nested", "nested/My Export", "nested/My Export/loop.mid",
                                                        "nested/My Export/mix.wav", "nested/My Export/project.json",
                                                        "nested/My Export/stems",
                                                        "nested/My Export/stems/k1_Kick A.wav",
                                                        "nested/My Export/stems/reverb.wav"}));
    EXPECT_EQ(read24(out / "mix.wav", 48000), as24(mix));
    EXPECT_EQ(read24(out / "stems" / "k1_Kick A.wav", 48000), as24(stems[0].second));
    EXPECT_EQ(read24(out / "stems" / "reverb.wav", 48000), as24(stems[1].second));
    std::vector<uint8_t> midi;
    ASSERT_TRUE(tbxtest::readBytes(out / "loop.mid", midi));
    EXPECT_EQ(midi, tbx::toMidi(arranged, &edited));
    EXPECT_EQ(tbxtest::fileText(out / "project.json"), edited.toJson(2));

    // Without a source the written loop is the document.
    const fs::path plain = dir.path / "plain";
    // With no stems at all, the stems folder still has to be made.
    ASSERT_TRUE(tbx::exportFolder(plain, 44100, 16, mix, {}, arranged, nullptr, &err)) << err;
    EXPECT_EQ(tbxtest::fileText(plain / "project.json"), arranged.toJson(2));
    EXPECT_TRUE(fs::is_directory(plain / "stems"));
}

// The renderer hands each stem over and reuses its buffer: every file holds
// the stem it was given when it was given.
TEST(Export, StemsStreamThroughOneBuffer) {
    tbxtest::TempDir dir;
    tbx::ExportWriter w;
    ASSERT_TRUE(w.begin(dir.path / "out", 44100, 24)) << w.error();
    tbx::StemSink& sink = w;
    tbx::Stereo buffer;
    for (int i = 0; i < 3; ++i) {
        // Overwrites what the previous call was given. A writer that only kept a reference would
        // end up with the level of the last pass, 0.2, in all three files.
        buffer = ramp(500, 0.1f * float(i), 0.0f);
        ASSERT_TRUE(sink.stem("p" + std::to_string(i), buffer)) << w.error();
    }
    ASSERT_TRUE(w.mix(ramp(500, 0.5f, 0.0f)));
    ASSERT_TRUE(w.finish(smallLoop(1), nullptr)) << w.error();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read24(dir.path / "out" / "stems" / ("p" + std::to_string(i) + ".wav"), 44100),
                  as24(ramp(500, 0.1f * float(i), 0.0f)));
}

// Each name must end as one plain file directly in stems. Separators turn into underscores, so a/b
// takes a_b and the real a_b becomes a_b-2. The empty name and .. both come out as an underscore,
// the second with -2. Kick and kick count as the same name, so they cannot collide where the file
// system ignores case.
TEST(Export, StemNamesStayInsideTheStemsFolder) {
    tbxtest::TempDir dir;
    tbx::ExportWriter w;
    ASSERT_TRUE(w.begin(dir.path / "out", 44100, 24));
    std::string longName;
    for (int i = 0; i < 150; ++i) longName += "\xC3\xA9";  // 300 bytes of e-acute
    for (const std::string& name : {std::string("../escape"), std::string("a/b"), std::string("a_b"), std::string(""),
                                    std::string(".."), std::string("Kick"), std::string("kick"), longName})
        ASSERT_TRUE(w.stem(name, ramp(4, 0.0f, 0.0f))) << name << ": " << w.error();
    ASSERT_TRUE(w.mix(ramp(4, 0.0f, 0.0f)));
    ASSERT_TRUE(w.finish(smallLoop(1), nullptr)) << w.error();

    std::string cut;
    // The 300-byte name is cut to 200 bytes, which is 100 whole two-byte characters; a cut at an
    // odd byte would leave broken UTF-8.
    for (int i = 0; i < 100; ++i) cut += "\xC3\xA9";
    EXPECT_EQ(tree(dir.path / "out" / "stems"),
              (std::vector<std::string>{".._escape.wav", "Kick.wav", "_-2.wav", "_.wav", "a_b-2.wav", "a_b.wav",
                                        "kick-2.wav", cut + ".wav"}));
    // Listing the parent as well shows that ../escape left nothing beside the stems folder.
    EXPECT_EQ(tree(dir.path), (std::vector<std::string>{"out", "out/loop.mid", "out/mix.wav", "out/project.json",
                                                        "out/stems", "out/stems/.._escape.wav",
                                                        "out/stems/Kick.wav", "out/stems/_-2.wav", "out/stems/_.wav",
                                                        "out/stems/a_b-2.wav", "out/stems/a_b.wav",
                                                        "out/stems/kick-2.wav", "out/stems/" + cut + ".wav"}));
}

// Refusals before anything is written: nothing is made, nothing replaced.
TEST(Export, RefusesBeforeWriting) {
    tbxtest::TempDir dir;
    const fs::path file = dir.path / "file";
    ASSERT_EQ(tbx::writeFileAtomic(file, "a file"), "");

    struct Case {
        fs::path folder;
        int rate, bits;
        std::string error;
    };
    // The first folder would lie below a plain file, so the system refuses to make it. For the
    // other two only the depth or the rate is wrong, and the listing after the loop shows that no
    // x was left behind.
    const Case cases[] = {
        {file / "below", 44100, 24, "cannot create " + (file / "below").string() + ": Not a directory"},
        {dir.path / "x", 44100, 12, "unsupported bit depth 12"},
        {dir.path / "x", 0, 24, "unsupported sample rate 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder.string());
        tbx::ExportWriter w;
        EXPECT_FALSE(w.begin(c.folder, c.rate, c.bits));
        EXPECT_EQ(w.error(), c.error);
        // After a failed begin the later calls fail as well, and must not put a message of their
        // own in place of the first.
        EXPECT_FALSE(w.mix(ramp(4, 0.0f, 0.0f)));
        EXPECT_FALSE(w.finish(smallLoop(1), nullptr));
        EXPECT_EQ(w.error(), c.error);  // the first cause is kept
    }
    EXPECT_EQ(tree(dir.path), (std::vector<std::string>{"file"}));

    // An empty folder may receive the export.
    const fs::path empty = dir.path / "empty";
    fs::create_directories(empty);
    std::string err;
    EXPECT_TRUE(tbx::exportFolder(empty, 44100, 24, ramp(4, 0.0f, 0.0f), {}, smallLoop(1), nullptr, &err)) << err;
    EXPECT_TRUE(fs::exists(empty / "loop.mid"));
}

// Every entry below `root` but those below `except`, with what it holds: a
// file's bytes, a link's target, "folder".
std::map<std::string, std::string> contents(const fs::path& root, const fs::path& except = {}) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        const fs::path& p = e.path();
        // The added slash keeps neighbours apart: with Loop excepted, Loop/mix.wav is skipped but
        // Loop 2/mix.wav stays.
        if (!except.empty() && (p == except || p.string().rfind(except.string() + "/", 0) == 0)) continue;
        const std::string rel = p.lexically_relative(root).generic_string();
        // Links are tested first because is_directory follows them: a link to a folder would
        // otherwise be recorded as a folder, and one without a target would be read as a file.
        out[rel] = e.is_symlink() ? "link to " + fs::read_symlink(p).string()
                   : e.is_directory() ? std::string("folder")
                                      : tbxtest::fileText(p);
    }
    return out;
}

// Exporting again under the same name: an earlier export there gives way to
// the new one whole (its stems too), once the new one is complete. A folder
// that holds anything an export does not write stays as it is, and the new
// export takes the first numbered name that is free or holds an export.
TEST(Export, AgainReplacesAnEarlierExportAndNothingElse) {
    // The earlier export has a reverb stem and another kick name, neither of which the new one
    // writes, so a stem left over from it would show.
    const Stems oldStems = {{"k1_Kick A", ramp(64, 0.2f, 0.0f)}, {"reverb", ramp(64, 0.05f, 0.0f)}};
    const Stems newStems = {{"k1_Kick B", ramp(32, -0.3f, 0.002f)}};
    const tbx::Stereo newMix = ramp(32, -0.2f, 0.001f);
    const auto earlier = [&](const fs::path& at) {
        std::string err;
        ASSERT_TRUE(tbx::exportFolder(at, 44100, 24, ramp(64, 0.1f, 0.0f), oldStems, smallLoop(2), nullptr, &err))
            << err;
    };
    const auto foreign = [&](const fs::path& at) {
        earlier(at);
        put(at / "notes.txt", "the user's notes");
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path& loop)> before;  // `loop` is the folder asked for
        std::function<void(const fs::path& loop)> during;  // while the new export is written
        const char* placed;
    };
    // Three outcomes: Loop itself when it holds nothing but an export, Loop 2 when Loop must stay,
    // and Loop 3 when Loop 2 must stay too. An export already at Loop 2 is replaced just as one at
    // Loop would be.
    const Case cases[] = {
        {"an earlier export", earlier, nullptr, "Loop"},
        {"a file of the user's beside it", foreign, nullptr, "Loop 2"},
        {"a file of the user's among the stems",
         [&](const fs::path& at) {
             earlier(at);
             put(at / "stems" / "take 3.aif", "audio of the user's");
         },
         nullptr, "Loop 2"},
        {"a folder of the user's in it",
         [&](const fs::path& at) {
             earlier(at);
             fs::create_directory(at / "bounces");
         },
         nullptr, "Loop 2"},
        {"a link where the mix was",
         [&](const fs::path& at) {
             earlier(at);
             fs::remove(at / "mix.wav");
             // The name is one an export writes, but a link in its place makes the folder the
             // user's. The target does not exist, so contents has to record the link itself.
             fs::create_symlink(at.parent_path() / "elsewhere.wav", at / "mix.wav");
         },
         nullptr, "Loop 2"},
        {"a file of that name", [](const fs::path& at) { put(at, "a file"); }, nullptr, "Loop 2"},
        {"a file of the user's arriving meanwhile", earlier,
         [](const fs::path& at) { put(at / "notes.txt", "the user's notes"); }, "Loop 2"},
        {"the numbered name taken too",
         [&](const fs::path& at) {
             foreign(at);
             fs::create_directories(at.string() + " 2/mine");
         },
         nullptr, "Loop 3"},
        {"an export at the numbered name",
         [&](const fs::path& at) {
             foreign(at);
             earlier(at.string() + " 2");
         },
         nullptr, "Loop 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbxtest::TempDir dir;
        const fs::path loop = dir.path / "Loop";
        const fs::path placed = dir.path / c.placed;
        c.before(loop);
        tbx::ExportWriter w;
        ASSERT_TRUE(w.begin(loop, 44100, 24)) << w.error();
        ASSERT_TRUE(w.mix(newMix)) << w.error();
        // Runs after begin has succeeded with a plain export at Loop, so the place has to be
        // judged at the end and not just at the start.
        if (c.during) c.during(loop);
        // The temporary folder aside, which must be gone at the end.
        std::map<std::string, std::string> others = contents(dir.path, placed);
        // Keys are relative to the test folder, so the prefix catches the temporary folder and all
        // below it. With them out of the expected set, a leftover fails the last comparison.
        std::erase_if(others, [](const auto& entry) { return entry.first.rfind(".Loop.", 0) == 0; });
        ASSERT_TRUE(w.stem(newStems[0].first, newStems[0].second)) << w.error();
        ASSERT_TRUE(w.finish(smallLoop(3), nullptr)) << w.error();

        EXPECT_EQ(w.placed(), placed);
        EXPECT_EQ(tree(placed), (std::vector<std::string>{"loop.mid", "mix.wav", "project.json", "stems",
                                                          "stems/k1_Kick B.wav"}));
        EXPECT_EQ(read24(placed / "mix.wav", 44100), as24(newMix));
        EXPECT_EQ(tbxtest::fileText(placed / "project.json"), smallLoop(3).toJson(2));
        // Everything else as it was, and nothing temporary left.
        EXPECT_EQ(contents(dir.path, placed), others);
    }
}

TEST(Export, AnAbandonedExportLeavesNothing) {
    tbxtest::TempDir dir;
    {
        // The inner block ends the writer's life before the folder is listed, so its destructor
        // has to do the clearing.
        tbx::ExportWriter w;
        ASSERT_TRUE(w.begin(dir.path / "out", 44100, 24));
        ASSERT_TRUE(w.stem("p", ramp(10, 0.0f, 0.0f)));
        ASSERT_TRUE(w.mix(ramp(10, 0.0f, 0.0f)));
    }
    EXPECT_TRUE(tree(dir.path).empty());

    tbx::ExportWriter w;
    ASSERT_TRUE(w.begin(dir.path / "out", 44100, 24));
    ASSERT_TRUE(w.stem("p", ramp(10, 0.0f, 0.0f)));
    // This writer is still alive when the folder is listed, so the failed finish has to clear up
    // by itself.
    EXPECT_FALSE(w.finish(smallLoop(1), nullptr));
    EXPECT_EQ(w.error(), "no mix to export");
    EXPECT_TRUE(tree(dir.path).empty());
}

// A disk that fills part-way, at each file of the export in turn (a file-size
// limit in a child process stands in for it): the export fails naming the
// file, and leaves neither the folder nor anything temporary; what was at the
// folder's place before (an empty folder, an earlier export) stays as it was.
TEST(Export, AFullDiskAtAnyFileFailsAndLeavesNoFolder) {
    const tbx::Loop loop = smallLoop(40);
    const size_t midiBytes = tbx::toMidi(loop, nullptr).size();
    const size_t jsonBytes = loop.toJson(2).size();
    const size_t tiny = 8;          // frames: 92 bytes at 24 bits
    // A WAV here is a 44-byte header plus 6 bytes a frame. 44 + 8 * 6 = 92 must fit under
    // midiBytes - 1, or a WAV would hit that limit before loop.mid does.
    ASSERT_LT(44 + tiny * 6, midiBytes);
    // Makes midiBytes + 64 a limit that the MIDI file passes and project.json does not.
    ASSERT_LT(midiBytes + 64, jsonBytes);

    enum class Before { nothing, emptyFolder, earlierExport };
    struct Case {
        const char* file;
        size_t mixFrames, stemFrames, limit;
        Before before;
    };
    // Each limit stops the named file: 4000 frames take 44 + 24000 = 24044 bytes, well past 4096,
    // while tiny ones take 92. Under midiBytes - 1 project.json would be too large as well, so
    // that case also fixes that loop.mid is written before it.
    const Case cases[] = {
        {"mix.wav", 4000, tiny, 4096, Before::nothing},
        {"stems/p1_S.wav", tiny, 4000, 4096, Before::nothing},
        {"loop.mid", tiny, tiny, midiBytes - 1, Before::nothing},
        {"project.json", tiny, tiny, midiBytes + 64, Before::emptyFolder},
        {"stems/p1_S.wav", tiny, 4000, 4096, Before::earlierExport},
        {"project.json", tiny, tiny, midiBytes + 64, Before::earlierExport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " before: " + std::to_string(int(c.before)));
        tbxtest::TempDir dir;
        const fs::path out = dir.path / "out";
        if (c.before == Before::emptyFolder) fs::create_directories(out);
        if (c.before == Before::earlierExport) {
            std::string err;
            ASSERT_TRUE(tbx::exportFolder(out, 44100, 24, ramp(tiny, 0.4f, 0.0f), {{"p0_S", ramp(tiny, 0.5f, 0.0f)}},
                                          smallLoop(2), nullptr, &err))
                << err;
        }
        // Taken after the setup, so an empty folder or an earlier export has to be found
        // unchanged, byte for byte.
        const std::map<std::string, std::string> before = contents(dir.path);

        const tbxtest::LimitedRun run = tbxtest::runSizeLimited(c.limit, [&](std::string& err) {
            return tbx::exportFolder(out, 44100, 24, ramp(c.mixFrames, 0.1f, 0.0f),
                                     {{"p0_S", ramp(tiny, 0.2f, 0.0f)}, {"p1_S", ramp(c.stemFrames, 0.3f, 0.0f)}},
                                     loop, nullptr, &err);
        });
        EXPECT_EQ(run.status, 1);
        // The path is the one under the requested folder, although that folder must not have been
        // made or changed.
        EXPECT_EQ(run.err, "cannot write " + (out / c.file).string() + ": File too large");
        EXPECT_EQ(contents(dir.path), before);
    }
}

}  // namespace
