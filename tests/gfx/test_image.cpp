// Images of our own: PNG bytes there and back, the safe write of a picture,
// and the comparison the picture tests rest on.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/size_limited.h"
#include "../common/temp_dir.h"
#include "gfx/image.h"
#include "model/file_io.h"

namespace {

using namespace iplug::igraphics;
namespace fs = std::filesystem;

Image sample() {
    Image img(7, 5);
    img.Fill(IColor(255, 11, 11, 13));
    uint8_t* data = img.Data();
    // Stride() counts bytes, so the row offset is added before the cast to 32-bit pixels. The
    // result points at row 2.
    auto* row = reinterpret_cast<uint32_t*>(data + 2 * img.Stride());
    row[3] = 0xffe10600u;  // kRed
    row[4] = 0x80400000u;  // half-transparent red, premultiplied
    return img;
}

TEST(Png, PixelsComeBackAsTheyWent) {
    const Image img = sample();
    const std::string png = img.EncodePng();
    ASSERT_EQ(png.substr(1, 3), "PNG");
    std::string why;
    const Image back = Image::DecodePng(png, &why);
    ASSERT_FALSE(back.Empty()) << why;
    EXPECT_EQ(back.Width(), 7);
    EXPECT_EQ(back.Height(), 5);
    EXPECT_EQ(back.Pixel(3, 2), IColor(255, 225, 6, 0));
    // Stored colours are premultiplied, while Pixel() gives them back divided by alpha: red 0x40
    // is 64, and 64 * 255 / 128 = 127.5, rounded to 128.
    EXPECT_EQ(back.Pixel(4, 2), IColor(128, 128, 0, 0));
    EXPECT_EQ(back.Pixel(0, 0), IColor(255, 11, 11, 13));
    EXPECT_EQ(ComparePictures(back, img, 0).differing, 0);

    // Bytes that do not decode give an empty image and a reason, not an exception.
    EXPECT_TRUE(Image::DecodePng("not a picture", &why).Empty());
    EXPECT_FALSE(why.empty());
}

// A picture that cannot be written leaves nothing behind: no file, no
// temporary file, and an older picture of that name as it was.
TEST(Png, AFailedWriteLeavesNothingHalfWritten) {
    struct Case {
        const char* name;
        bool missingFolder;
        bool readOnly;
        rlim_t limit;
        const char* reason;
    };
    // The limit of 40 bytes is too small for any PNG: signature, header chunk and end chunk alone
    // take 8 + 25 + 12 = 45.
    const Case cases[] = {
        {"missing folder", true, false, RLIM_INFINITY, "No such file or directory"},
        {"read-only folder", false, true, RLIM_INFINITY, "Permission denied"},
        {"full disk", false, false, 40, "File too large"},
    };
    const Image img = sample();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tbxtest::TempDir dir;
        fs::permissions(dir.path, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        const fs::path file = (c.missingFolder ? dir.path / "gone" : dir.path) / "shot.png";
        if (!c.missingFolder) {
            // The old picture has to be written before the folder loses its write permission.
            ASSERT_EQ(tbx::writeFileAtomic(file, "old", false), "");
        }
        if (c.readOnly) fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::remove);
        const tbxtest::LimitedRun r = tbxtest::runSizeLimited(c.limit, [&](std::string& err) {
            // Root ignores permission bits, so the read-only case gives up its privileges first.
            // If that fails, the message differs from the expected reason and the case fails
            // instead of passing by accident.
            if (c.readOnly && !tbxtest::unprivileged()) {
                err = "could not drop privileges";
                return true;
            }
            err = img.WritePng(file);
            return err.empty();
        });
        // Write permission comes back before the directory object ends, as files cannot be removed
        // from a folder without it.
        fs::permissions(dir.path, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.reason);
        if (c.missingFolder) {
            EXPECT_TRUE(tbxtest::tree(dir.path).empty());
        } else {
            // The list must hold exactly the one file, so a leftover temporary file would show up
            // here.
            EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file});
            EXPECT_EQ(tbxtest::fileText(file), "old");
        }
    }
    // And a write that can succeed replaces the old picture whole.
    tbxtest::TempDir dir;
    const fs::path file = dir.path / "shot.png";
    ASSERT_EQ(tbx::writeFileAtomic(file, "old", false), "");
    ASSERT_EQ(img.WritePng(file), "");
    EXPECT_EQ(tbxtest::fileText(file), img.EncodePng());
    EXPECT_EQ(tbxtest::filesIn(dir.path), std::vector<fs::path>{file});
}

TEST(ComparePictures, CountsWhatIsBeyondTheToleranceAndShowsWhere) {
    const Image expected = sample();
    Image near = expected, far = expected;
    // The background is (11, 11, 13). Red 0x0d is 13, so pixel 1 of row 0 is off by 2.
    reinterpret_cast<uint32_t*>(near.Data())[1] = 0xff0d0b0du;  // 2 levels off
    // Red 0x20 is 32, and 32 - 11 = 21, at pixel 6 of row 1.
    reinterpret_cast<uint32_t*>(far.Data() + far.Stride())[6] = 0xff200b0du;  // 21 levels off
    const PictureDiff same = ComparePictures(expected, expected, 0);
    EXPECT_TRUE(same.sameSize);
    EXPECT_EQ(same.pixels, 35);
    EXPECT_EQ(same.differing, 0);

    const PictureDiff n = ComparePictures(near, expected, 3);
    EXPECT_EQ(n.differing, 0);
    // The largest difference is reported even when it lies within the tolerance and no pixel
    // counts as differing.
    EXPECT_EQ(n.maxChannelDelta, 2);
    EXPECT_EQ(n.picture.Pixel(1, 0), IColor(255, 255, 255, 0));  // yellow: within the tolerance
    EXPECT_EQ(ComparePictures(near, expected, 1).differing, 1);

    const PictureDiff f = ComparePictures(far, expected, 3);
    EXPECT_EQ(f.differing, 1);
    EXPECT_EQ(f.maxChannelDelta, 21);
    EXPECT_EQ(f.picture.Pixel(6, 1), IColor(255, 255, 0, 0));  // red: beyond it
    EXPECT_EQ(f.picture.Pixel(0, 0).A, 255);

    EXPECT_FALSE(ComparePictures(Image(7, 4), expected, 3).sameSize);
    // Two empty images do not count as the same size, so a comparison of nothing with nothing
    // cannot pass as a match.
    EXPECT_FALSE(ComparePictures(Image(), Image(), 3).sameSize);
}

}  // namespace
