/*
 * Tests File's gathering write_at, which writes a list of byte spans starting at an offset. 2500
 * pieces of varying size, every seventh one empty, must land back to back from byte 60 over a
 * 100-byte head, and the returned count must be the total of their sizes. A file opened for
 * reading only must refuse the write.
 */
#include "platform/base/file.h"
#include "platform/base/native_path.h"
#include "tests/support/temp_dir.h"

#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

using namespace platform::base;

namespace {

std::vector<std::byte> bytes_of(std::size_t size, unsigned seed)
{
    std::vector<std::byte> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = std::byte((seed + i * 13) & 0xFF);
    return bytes;
}

} // namespace

// More pieces than one system call takes, empty pieces among them, written after existing
// bytes: the file holds the pieces back to back, and the bytes before stay.
TEST(FileGather, PiecesLandBackToBackFromTheOffset)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("g.bin");
    auto file = File::open(path, Access::ReadWrite, Share::None, Creation::CreateAlways);
    ASSERT_TRUE(file);
    auto const head = bytes_of(100, 1);
    ASSERT_TRUE(file->write_at(0, head));
    std::vector<std::vector<std::byte>> owned;
    for (int i = 0; i < 2500; ++i)
        owned.push_back(bytes_of(std::size_t(i % 7 == 0 ? 0 : 1 + i % 300), unsigned(i)));
    std::vector<std::span<std::byte const>> pieces(owned.begin(), owned.end());
    std::vector<std::byte> want = head;
    // Only the first 60 head bytes survive: the gathered write starts at offset 60, covers the
    // last 40 head bytes and runs well past the old end of the file.
    want.resize(60);
    for (auto const& piece : owned)
        want.insert(want.end(), piece.begin(), piece.end());
    auto written = file->write_at(60, pieces);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, want.size() - 60);
    file.reset();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> got((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size()), 0);
}

TEST(FileGather, AFileOpenForReadingOnlyFails)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("r.bin");
    std::ofstream(path) << "x";
    auto file = File::open(path, Access::Read, Share::Read, Creation::OpenExisting);
    ASSERT_TRUE(file);
    auto const piece = bytes_of(10, 3);
    std::span<std::byte const> const pieces[] = { piece };
    EXPECT_FALSE(file->write_at(0, pieces));
}
