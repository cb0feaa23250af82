/*
 * Checks that CopyTile and StretchTile write the same pixel bytes as the platform's bit_blt and
 * stretch_blt, for each pairing of 24- and 32-bit source and target depths, and that a 16-bit
 * target gives the same bytes as the platform too. The test also checks that ClearPixels zeroes
 * exactly the requested block. Each comparison starts from two targets filled from the same seed,
 * one written by the viewer's code and one by the platform, so any byte that neither call writes
 * is still equal in both. same_pixels then compares only the pixel bytes of each row.
 */
#include "foundation/imaging/cn_img.h"
#include "platform/gdi/blit.h"
#include "viewer/image/tile_blit.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <vector>

namespace {

// Fills every byte from a seeded generator, so two calls with the same size, depth and seed give
// identical images.
std::unique_ptr<CnImg> make(int width, int height, int bpp, std::uint32_t seed)
{
    auto image = std::make_unique<CnImg>();
    image->set_top_down(true);
    EXPECT_TRUE(image->create(width, height, bpp));
    std::mt19937 random(seed);
    // Runs over image_size, so row padding is filled too, not only the pixel bytes.
    for (std::uint32_t i = 0; i < image->image_size(); ++i)
        image->bits()[i] = static_cast<std::uint8_t>(random());
    return image;
}

// The pixel bytes of every row (row padding is not compared).
::testing::AssertionResult same_pixels(CnImg const& a, CnImg const& b)
{
    // Checked first, so the row loop below never indexes past the end of the smaller image.
    if (a.image_size() != b.image_size()) return ::testing::AssertionFailure() << "sizes differ";
    // Pixel bytes in use per row: for example, 13 pixels at 24 bits give 39 bytes, while row_bytes
    // may be larger; the bytes past them are skipped.
    int const used = a.width() * a.bpp() / 8;
    for (int row = 0; row < a.height(); ++row)
        for (int i = 0; i < used; ++i) {
            std::uint8_t const x = a.bits()[row * a.row_bytes() + i];
            std::uint8_t const y = b.bits()[row * b.row_bytes() + i];
            if (x != y)
                return ::testing::AssertionFailure()
                    << "row " << row << " byte " << i << ": " << int(x) << " vs " << int(y);
        }
    return ::testing::AssertionSuccess();
}

struct Form {
    int from;
    int to;
};

// Source depth and target depth for each run; the mixed pairs make the code convert between 3- and
// 4-byte pixels.
Form const kForms[] = { { 24, 24 }, { 24, 32 }, { 32, 24 }, { 32, 32 } };

TEST(TileBlit, CopiesGiveThePlatformsPixels)
{
    // Widths of one and two pixels: the last pixel of a row has no bytes after it.
    for (int const width : { 1, 2, 13 })
        for (auto const& form : kForms) {
            auto const source = make(width, 7, form.from, 1);
            // ours and theirs share seed 2, so their contents are equal before either call writes.
            auto ours = make(width, 7, form.to, 2);
            auto theirs = make(width, 7, form.to, 2);
            ASSERT_TRUE(CopyTile(*source, *ours));
            ASSERT_TRUE(platform::gdi::bit_blt(
                *theirs->dc(), 0, 0, width, 7, source->dc(), 0, 0, platform::gdi::SRCCOPY));
            EXPECT_TRUE(same_pixels(*ours, *theirs)) << form.from << " to " << form.to << ", width " << width;
        }
}

TEST(TileBlit, StretchesGiveThePlatformsPixels)
{
    struct Rects {
        int sx, sy, sw, sh, x, y, w, h;
    };
    // Each case gives the source rectangle (sx, sy, sw, sh) and the target rectangle (x, y, w, h)
    // within 8 x 8 images.
    Rects const cases[] = {
        { 4, 4, 4, 4, 0, 0, 8, 8 }, // a quarter enlarged
        { 0, 0, 8, 8, 4, 0, 4, 4 }, // reduced into a quarter
        { 7, 3, 1, 1, 0, 0, 8, 8 }, // one pixel over the tile
        { 1, 2, 5, 3, 0, 0, 8, 8 }, // odd ratios
        { 0, 0, 8, 8, 0, 0, 3, 5 },
    };
    for (auto const& form : kForms)
        for (auto const& r : cases) {
            auto const source = make(8, 8, form.from, 3);
            auto ours = make(8, 8, form.to, 4);
            auto theirs = make(8, 8, form.to, 4);
            ASSERT_TRUE(StretchTile(*source, r.sx, r.sy, r.sw, r.sh, *ours, r.x, r.y, r.w, r.h));
            ASSERT_TRUE(platform::gdi::stretch_blt(*theirs->dc(), r.x, r.y, r.w, r.h, source->dc(), r.sx,
                r.sy, r.sw, r.sh, platform::gdi::SRCCOPY));
            EXPECT_TRUE(same_pixels(*ours, *theirs))
                << form.from << " to " << form.to << " from " << r.sx << "," << r.sy;
        }
}

TEST(TileBlit, OtherDepthsGoThroughThePlatform)
{
    auto const source = make(8, 8, 24, 5);
    // A 16-bit target is neither of the depths in kForms; CopyTile must still succeed and match
    // what bit_blt writes.
    auto target = make(8, 8, 16, 6);
    auto theirs = make(8, 8, 16, 6);
    ASSERT_TRUE(CopyTile(*source, *target));
    platform::gdi::bit_blt(*theirs->dc(), 0, 0, 8, 8, source->dc(), 0, 0, platform::gdi::SRCCOPY);
    EXPECT_TRUE(same_pixels(*target, *theirs));
}

TEST(ClearPixelsTest, ClearsExactlyTheBlockAtAnyAlignmentAndSize)
{
    constexpr std::size_t kTileBytes = 256 * 256 * 4;
    // Sizes either side of kStreamingClearBytes, plus zero, one byte and a whole 256 x 256 tile at
    // 4 bytes a pixel, so every size class is tried.
    std::size_t const sizes[] = { 0, 1, 15, 16, 63, kStreamingClearBytes - 1, kStreamingClearBytes,
        kStreamingClearBytes + 1, kStreamingClearBytes + 63, kTileBytes, kTileBytes + 5 };
    std::vector<std::uint8_t> memory(kTileBytes + 128);
    for (std::size_t offset : { 0, 1, 7, 8, 15 }) {
        for (std::size_t size : sizes) {
            std::fill(memory.begin(), memory.end(), std::uint8_t { 0xA5 });
            // 64-byte alignment of the vector's block is not promised: start from a known one.
            auto* base = reinterpret_cast<std::uint8_t*>(
                (reinterpret_cast<std::uintptr_t>(memory.data()) + 63) & ~std::uintptr_t { 63 });
            // base lies at most 63 bytes past the start of the vector; adding an offset of up to
            // 15 and a size of up to kTileBytes + 5 still fits in the 128 spare bytes.
            std::size_t const start = static_cast<std::size_t>(base - memory.data()) + offset;
            ClearPixels(memory.data() + start, size);
            std::size_t wrong = memory.size();
            // Stops at the first byte that is wrong, either a byte left uncleared inside the block
            // or a byte changed outside it; memory.size() means none was found.
            for (std::size_t i = 0; i < memory.size() && wrong == memory.size(); ++i)
                if (memory[i] != (i >= start && i < start + size ? 0 : 0xA5)) wrong = i;
            ASSERT_EQ(wrong, memory.size()) << "a clear of " << size << " at offset " << offset;
        }
    }
}

} // namespace
