#pragma once
// Picture checks against the goldens in tests/data/goldens: a drawn image
// matches when every channel of every pixel is within a few levels of the
// golden's, but for a small share of pixels (antialiased edges move a little
// with a new cairo, FreeType or font package). A failure writes
// <name>.actual.png and <name>.diff.png into the build's picture-failures
// folder and names both.
//
// With TBX_UPDATE_GOLDENS=1 the check writes the golden instead
// (tools/update-goldens).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gfx/image.h"
#include "model/file_io.h"

namespace tbxtest {

struct PictureTolerance {
    int channelLevels = 3;         // per channel, 0..255
    double differingShare = 0.002;  // of all pixels, beyond channelLevels
};

inline std::filesystem::path goldenPath(const std::string& name) {
    return std::filesystem::path(TBX_TEST_DATA) / "goldens" / (name + ".png");
}

inline bool updatingGoldens() {
    const char* v = std::getenv("TBX_UPDATE_GOLDENS");
    return v != nullptr && std::string(v) == "1";
}

inline testing::AssertionResult matchesGolden(const iplug::igraphics::Image& actual, const std::string& name,
                                              const PictureTolerance& tol = {}) {
    namespace fs = std::filesystem;
    using iplug::igraphics::Image;
    const fs::path golden = goldenPath(name);
    if (updatingGoldens()) {
        std::error_code ec;
        fs::create_directories(golden.parent_path(), ec);
        const std::string err = actual.WritePng(golden);
        if (!err.empty()) return testing::AssertionFailure() << "could not write " << golden << ": " << err;
        std::printf("wrote the golden %s\n", golden.c_str());
        return testing::AssertionSuccess();
    }
    const tbx::FileRead read = tbx::readFileCapped(golden, 64u << 20);
    std::string why;
    const Image expected = read.ok() ? Image::DecodePng(read.bytes, &why) : Image();
    if (!read.ok()) why = read.status.message();
    const iplug::igraphics::PictureDiff d = iplug::igraphics::ComparePictures(actual, expected, tol.channelLevels);

    const fs::path out = fs::path(TBX_PICTURE_OUTPUT);
    auto writeFailure = [&](testing::AssertionResult r) {
        std::error_code ec;
        fs::create_directories(out, ec);
        const fs::path a = out / (name + ".actual.png"), p = out / (name + ".diff.png");
        if (actual.WritePng(a).empty()) r << "\n  drew:  " << a.string();
        if (!d.picture.Empty() && d.picture.WritePng(p).empty()) r << "\n  diff:  " << p.string();
        r << "\n  golden: " << golden.string() << " (tools/update-goldens makes it again)";
        return r;
    };
    if (expected.Empty())
        return writeFailure(testing::AssertionFailure() << "no golden picture " << name << ": " << why);
    if (!d.sameSize)
        return writeFailure(testing::AssertionFailure()
                            << name << ": drew " << actual.Width() << " x " << actual.Height() << ", the golden is "
                            << expected.Width() << " x " << expected.Height());
    const double share = static_cast<double>(d.differing) / static_cast<double>(d.pixels);
    if (share > tol.differingShare)
        return writeFailure(testing::AssertionFailure()
                            << name << ": " << d.differing << " of " << d.pixels << " pixels differ by more than "
                            << tol.channelLevels << " levels (at most " << d.maxChannelDelta << ")");
    return testing::AssertionSuccess();
}

}  // namespace tbxtest
