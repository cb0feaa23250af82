/*
 * Tests saving a bitmap, or a rectangle of it, to PNG with save_bitmap_png. Bitmaps of 32, 24, 16
 * and 8 bits per pixel in both row orders are filled with varied colours, saved, read back as RGB
 * triplets and compared pixel by pixel with what the bitmap reports; the external pngcheck tool
 * then validates the file. One test makes a save fail in a child process with a small file-size
 * limit and checks that the earlier file survives with nothing else left beside it. Another checks
 * that a character device and a FIFO are written to in place rather than replaced.
 */
#include "platform/gdi/bitmap.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/ui/surface_png.h"
#include "tests/support/child_probe.h"
#include "tests/support/read_png.h"
#include "tests/support/temp_dir.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace platform;

namespace {

namespace fs = std::filesystem;

std::string slurp(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A bitmap with a different colour in every pixel (gradients, noise and flat runs).
std::shared_ptr<gdi::Bitmap> patterned(int bpp, gdi::Orientation orientation, int width = 97, int height = 61)
{
    auto bitmap = gdi::Bitmap::create_section(width, height, bpp, orientation);
    // A null bitmap is returned as is, so the caller's ASSERT reports the failed creation.
    if (!bitmap) return bitmap;
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A fixed linear congruential step, so the noise is the same on every run; only its
            // top byte is used.
            seed = seed * 1103515245u + 12345u;
            // Red ramps across the width: with width 97, x=96 gives 96*255/97=252.
            int const red = (x * 255) / width;
            int const green = (y * 255) / height;
            // Right of the middle, blue is flat at 40, giving long runs of equal pixels beside the
            // noise.
            int const blue = x > width / 2 ? 40 : int(seed >> 24);
            bitmap->set_pixel(x, y, gdi::COLORREF(red | green << 8 | blue << 16));
        }
    return bitmap;
}

TEST(SurfacePng, EveryDepthSavesTheBitmapsOwnColours)
{
    krbtest::TempDir dir;
    struct Case {
        int bpp;
        gdi::Orientation orientation;
        ui::Rect area;
    };
    Case const cases[] = {
        { 32, gdi::Orientation::TopDown, {} },
        { 32, gdi::Orientation::BottomUp, { 3, 5, 90, 60 } },
        { 24, gdi::Orientation::TopDown, {} },
        { 24, gdi::Orientation::BottomUp, { 1, 2, 50, 40 } },
        { 16, gdi::Orientation::TopDown, {} },
        { 8, gdi::Orientation::BottomUp, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.bpp);
        auto bitmap = patterned(c.bpp, c.orientation);
        ASSERT_TRUE(bitmap);
        std::string const path = dir.file("depth" + std::to_string(c.bpp) + ".png");
        ASSERT_TRUE(ui::save_bitmap_png(*bitmap, c.area, path));
        ui::Rect const area
            = c.area.is_empty() ? ui::Rect { 0, 0, bitmap->width(), bitmap->height() } : c.area;
        std::uint32_t width = 0, height = 0;
        auto const rgb = krbtest::read_png(path, width, height);
        ASSERT_EQ(width, std::uint32_t(area.width()));
        ASSERT_EQ(height, std::uint32_t(area.height()));
        for (int y = 0; y < area.height(); ++y)
            for (int x = 0; x < area.width(); ++x) {
                // Compared with what the bitmap reads back rather than what was set, since the 16-
                // and 8-bit formats cannot hold every colour exactly.
                gdi::COLORREF const want = bitmap->pixel(area.left + x, area.top + y);
                // Rows are packed red, green, blue triplets: for area {3,5,90,60} the width is 87,
                // so pixel (2,1) starts at byte (1*87+2)*3=267.
                std::uint8_t const* got = &rgb[(std::size_t(y) * width + x) * 3];
                ASSERT_EQ(got[0], gdi::red_of(want)) << x << "," << y;
                ASSERT_EQ(got[1], gdi::green_of(want)) << x << "," << y;
                ASSERT_EQ(got[2], gdi::blue_of(want)) << x << "," << y;
            }
        // Another decoder reads it as a valid PNG.
        std::string const check = "pngcheck -q '" + path + "' > /dev/null 2>&1";
        // std::system returns nonzero when the shell cannot run pngcheck, so this check also needs
        // the tool installed.
        EXPECT_EQ(std::system(check.c_str()), 0);
    }
}

TEST(SurfacePng, AFailedSaveKeepsTheEarlierFileAndLeavesNothingElse)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("view.png");
    auto bitmap = patterned(32, gdi::Orientation::TopDown, 640, 480);
    ASSERT_TRUE(ui::save_bitmap_png(*bitmap, {}, path));
    std::string const earlier = slurp(path);
    // The earlier file must be larger than the child's 1000-byte limit, so a write cut off at that
    // limit cannot leave the same bytes.
    ASSERT_GT(earlier.size(), 2000u);

    // Files cannot grow past 1000 bytes in the child, as on a full disk.
    auto const child = krbtest::run_in_child([&] {
        // Going past RLIMIT_FSIZE raises SIGXFSZ, which would kill the child; with it ignored, the
        // write returns an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit const bound { 1000, 1000 };
        // Returning false makes the test fail rather than pass with no limit in place.
        if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) return false;
        auto other = patterned(32, gdi::Orientation::TopDown, 300, 300);
        // The child reports true only when the save itself returns false.
        return !ui::save_bitmap_png(*other, {}, path);
    });
    // Requires the child to finish and to return true.
    EXPECT_TRUE(child.finished && child.value) << "the save reports the failure";
    EXPECT_EQ(slurp(path), earlier);
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Only the earlier file may remain; the failed save must leave no temporary or partial file in
    // the directory.
    EXPECT_EQ(names, std::vector<std::string> { "view.png" });
}

TEST(SurfacePng, ADeviceOrPipeIsWrittenNotReplaced)
{
    auto bitmap = patterned(32, gdi::Orientation::TopDown);
    // /dev/null accepts the data, and afterwards it must still be a character device, not a
    // regular file put in its place.
    EXPECT_TRUE(ui::save_bitmap_png(*bitmap, {}, "/dev/null"));
    struct stat info { };
    ASSERT_EQ(::stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    // A pipe gets the PNG and stays a pipe.
    krbtest::TempDir dir;
    std::string const fifo = dir.file("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening the read end first, non-blocking, gives the FIFO a reader, so the save's open for
    // writing does not wait for one.
    int const reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(ui::save_bitmap_png(*bitmap, {}, fifo));
    unsigned char head[8] = {};
    EXPECT_EQ(::read(reader, head, sizeof head), 8);
    // The first eight bytes read from the pipe must be the PNG signature.
    EXPECT_EQ(png_sig_cmp(head, 0, 8), 0);
    ::close(reader);
    // lstat checks the path itself, so a file put in the FIFO's place would be caught.
    ASSERT_EQ(::lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

} // namespace
