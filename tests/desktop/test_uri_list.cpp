// Files dropped onto the window and dragged out of it, as text/uri-list.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/uri_list.h"

namespace {

using iplug::desktop::FileUri;
using iplug::desktop::PathsFromUriList;
using Paths = std::vector<std::string>;

TEST(UriList, TakesTheLocalFilesAndLeavesOutWhatNamesNone) {
    struct Case {
        const char* name;
        std::string text;
        Paths paths;
    };
    // Each line is judged alone: a refused one drops out and its neighbours still count, so the
    // studio case yields only /y.wav. In the expected paths a \x escape takes in every hex digit
    // after it; \xBC ends only because s is not one.
    const Case cases[] = {
        {"two files, CR LF", "file:///a/b.wav\r\nfile:///c/d%20e.aif\r\n", {"/a/b.wav", "/c/d e.aif"}},
        {"bare LF and no final line end", "file:///a\nfile:///b", {"/a", "/b"}},
        {"localhost in any case", "file://localhost/x\r\nFILE://LocalHost/y\r\n", {"/x", "/y"}},
        {"a comment and an empty line", "# from the file manager\r\n\r\nfile:///k.wav\r\n", {"/k.wav"}},
        {"UTF-8 escapes", "file:///M%C3%BCsic/caf%c3%a9.wav", {"/M\xC3\xBCsic/caf\xC3\xA9.wav"}},
        {"another machine's file", "file://studio/x.wav\r\nfile:///y.wav", {"/y.wav"}},
        {"another scheme", "https://example.org/x.wav\r\nsmb://host/x.wav", {}},
        {"a NUL escape would cut the path", "file:///a%00b", {}},
        {"an escaped slash would move folders", "file:///a%2Fb", {}},
        {"a cut escape", "file:///a%2", {}},
        {"not hex", "file:///a%zz", {}},
        {"a fragment", "file:///a#b", {}},
        {"no path", "file://localhost", {}},
        {"nothing", "", {}},
    };
    for (const Case& c : cases) {
        // EXPECT_EQ lets the loop go on after a mismatch, so the trace tells which case failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathsFromUriList(c.text), c.paths);
    }
}

// A dragged file's URI names exactly the file, whatever its name holds.
TEST(UriList, AFileUriComesBackAsThePathItWasMadeOf) {
    // The names hold characters with a meaning in a URI or a list. A bare % before "percent", for
    // one, would read as a bad escape and lose the file.
    for (const std::string path : {"/plain/kick.wav", "/with space/and#hash%percent.wav",
                                   "/caf\xC3\xA9/\xE2\x99\xAB.wav", "/line\nbreak", "/q?uery&'quote\"", "/"}) {
        SCOPED_TRACE(path);
        const std::string uri = FileUri(path);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        EXPECT_EQ(uri.rfind("file:///", 0), 0u) << uri;
        // A raw line feed would split the entry in two, and a raw # would make it a fragment,
        // which the reader refuses.
        EXPECT_EQ(uri.find_first_of(" #\n\"'"), std::string::npos) << uri;
        EXPECT_EQ(PathsFromUriList(uri + "\r\n"), Paths{path});
    }
    // Only an absolute path has a file URI; others give an empty string.
    EXPECT_EQ(FileUri("relative/x.wav"), "");
    EXPECT_EQ(FileUri(""), "");
}

}  // namespace
