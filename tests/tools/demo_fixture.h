#pragma once
// A small demo library that tbxtool makes in a test's own folder, the loops
// it generates over it, and the check of a table of refused command lines.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../common/shell.h"
#include "../common/temp_dir.h"
#include "model/loop.h"

namespace tbxtest {

// Makes a version-3 demo library with one sound of every group in dir/"d"
// and returns its library folder; a failed run fails the test.
inline std::filesystem::path makeDemoLibrary(const std::filesystem::path& dir) {
    const Shell made = tbxtool("demo-library --version 3 --per-group 1 --out " + quoted((dir / "d").string()));
    EXPECT_EQ(made.status, 0) << made.out;
    return dir / "d" / "Library";
}

// A demo library in a folder of the test's own, removed with it.
struct DemoLibrary {
    TempDir dir;
    std::filesystem::path libraryDir = makeDemoLibrary(dir.path);
    std::string library = quoted(libraryDir.string());  // as a shell word

    // The loop "generate --genre G --seed N --library L --user U" prints, U
    // being `user` or, when that is empty, no folder: the user's own folder
    // never plays a part. A failed run or an output that is no loop fails the
    // test.
    tbx::Loop generate(const std::string& genre, int seed, const std::filesystem::path& user = {}) const {
        const Shell gen = tbxtool("generate --genre " + genre + " --seed " + std::to_string(seed) + " --library " +
                                      library + " --user " + quoted(user.string()),
                                  false);
        EXPECT_EQ(gen.status, 0);
        tbx::Loop loop;
        std::string why;
        EXPECT_TRUE(tbx::Loop::fromJson(gen.out, loop, &why)) << why;
        return loop;
    }
};

// A command line tbxtool must refuse.
struct Refused {
    std::string args;
    int status;       // 2, a usage error, or 1, refused
    std::string out;  // the whole output; empty: any usage line, or any "tbxtool: " line
};

inline void expectRefused(const Refused& c) {
    SCOPED_TRACE(c.args);
    const Shell r = tbxtool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (!c.out.empty()) {
        EXPECT_EQ(r.out, c.out);
    } else if (c.status == 2) {
        EXPECT_EQ(r.out.rfind("usage: tbxtool ", 0), 0u) << r.out;
    } else {
        EXPECT_EQ(r.out.rfind("tbxtool: ", 0), 0u) << r.out;
    }
}

}  // namespace tbxtest
