/*
 * Exercises the two KxFile back ends: KxMemFile over a caller's block or over its own growing
 * block, and KxIOFile over a C runtime FILE. The KxMemFile tests cover Read answering in whole
 * items, the Seek rules by origin, growth of capacity in 4096-byte steps, copying instead of
 * overwriting when a caller's block must grow, zero fill when writing past the end, and a write
 * whose size overflows. The KxIOFile test checks forwarding to the runtime, the answers of an
 * unopened file, and that a borrowed FILE stays open after Close.
 */
#include "raster/kx_io_file.h"
#include "raster/kx_mem_file.h"
#include "tests/support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>

TEST(KxMemFile, ReadAnswersWholeItems)
{
    uint8_t data[14] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13 };
    KxMemFile file(data, sizeof(data));
    ASSERT_TRUE(file.Seek(4, 0));
    uint8_t out[12] = {};
    EXPECT_EQ(file.Read(out, 4, 3), 2u); // 10 bytes left: copies 10, answers 2
    EXPECT_EQ(out[9], 13);
    EXPECT_EQ(file.Tell(), 14);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Read(out, 1, 1), 0u);
    ASSERT_TRUE(file.Seek(0, 0));
    EXPECT_EQ(file.Read(out, 0, 5), 0u); // item size 0: no division by zero
    EXPECT_EQ(file.Read(nullptr, 1, 5), 0u);
}

TEST(KxMemFile, SeekTable)
{
    uint8_t data[10] = {};
    KxMemFile file(data, sizeof(data));
    struct Case {
        long offset;
        int origin;
        bool ok;
        long position;
    } const cases[] = {
        { 3, 0, true, 3 },
        { 2, 1, true, 5 },
        { -1, 2, true, 9 },
        { 100, 2, true, 110 },
        { -200, 1, false, 110 },
        { 0, 3, false, 110 },
        { -1, 0, false, 110 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(file.Seek(c.offset, c.origin), c.ok);
        EXPECT_EQ(file.Tell(), c.position);
    }
    // At position 110, past the data, GetC answers -1 and Error then reports 1. A file never
    // opened reports -1, is at its end, and refuses Flush.
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_EQ(file.Error(), 1);
    KxMemFile none;
    EXPECT_EQ(none.Error(), -1);
    EXPECT_TRUE(none.Eof());
    EXPECT_FALSE(none.Flush());
}

TEST(KxMemFile, GrowthInWholeSteps)
{
    KxMemFile file;
    ASSERT_TRUE(file.Open());
    // A second Open on an already open file fails.
    EXPECT_FALSE(file.Open());
    EXPECT_TRUE(file.PutC('a'));
    // The first byte allocates a whole 4096-byte step, and the 4095 bytes after it fill that step
    // exactly without growing it.
    EXPECT_EQ(file.Capacity(), 4096u);
    std::vector<uint8_t> block(4095, 'b');
    EXPECT_EQ(file.Write(block.data(), 1, block.size()), block.size());
    EXPECT_EQ(file.Capacity(), 4096u);
    EXPECT_TRUE(file.PutC('c'));
    EXPECT_EQ(file.Capacity(), 8192u);
    EXPECT_EQ(file.Size(), 4097);
    std::vector<uint8_t> big(10000, 'd');
    EXPECT_EQ(file.Write(big.data(), 2, 5000), 5000u);
    // 10000 more bytes at position 4097 end at 14097, so capacity rounds up to 4 * 4096 = 16384.
    EXPECT_EQ(file.Capacity(), 16384u);
}

TEST(KxMemFile, GrowingACallersBlockLeavesItAlone)
{
    uint8_t caller[4] = { 1, 2, 3, 4 };
    {
        KxMemFile file(caller, sizeof(caller));
        ASSERT_TRUE(file.Seek(2, 0));
        uint8_t const more[4] = { 9, 9, 9, 9 };
        // Four bytes at position 2 of a 4-byte caller block end at 6, beyond the block, so the
        // data moves to a copy the file owns and the caller's bytes 2 and 3 keep 3 and 4.
        EXPECT_EQ(file.Write(more, 1, 4), 4u);
        EXPECT_EQ(file.Size(), 6);
        uint8_t* copy = file.GetBuffer(KxMemFile::Detach::No);
        EXPECT_NE(copy, caller);
        EXPECT_EQ(copy[0], 1);
        EXPECT_EQ(copy[5], 9);
    } // the destructor frees the file's own block, never the caller's
    EXPECT_EQ(caller[2], 3);
    EXPECT_EQ(caller[3], 4);

    // Within its size a caller's block is written in place.
    KxMemFile in_place(caller, sizeof(caller));
    EXPECT_TRUE(in_place.PutC(7));
    EXPECT_EQ(caller[0], 7);
}

TEST(KxMemFile, WritePastTheEndZeroFillsTheGap)
{
    KxMemFile file;
    ASSERT_TRUE(file.Open());
    // Dirty the block's capacity first, then shrink the data by reopening over it.
    std::vector<uint8_t> junk(100, 0xEE);
    file.Write(junk.data(), 1, junk.size());
    KxMemFile fresh;
    ASSERT_TRUE(fresh.Open());
    fresh.Write(junk.data(), 1, 10);
    ASSERT_TRUE(fresh.Seek(0, 0));
    // Position 50 is beyond the 10 bytes written, so PutC must fill bytes 10 to 49 with zeros.
    ASSERT_TRUE(fresh.Seek(50, 0));
    EXPECT_TRUE(fresh.PutC(1));
    uint8_t* data = fresh.GetBuffer(KxMemFile::Detach::No);
    for (int i = 10; i < 50; ++i)
        EXPECT_EQ(data[i], 0) << i;
    EXPECT_EQ(data[50], 1);
    // After a detach the caller owns the block: Close leaves it alone, and std::free releases it.
    uint8_t* detached = fresh.GetBuffer(KxMemFile::Detach::Yes);
    fresh.Close();
    EXPECT_EQ(detached[50], 1);
    std::free(detached);
}

TEST(KxMemFile, ImpossibleGrowthFailsCleanly)
{
    KxMemFile file;
    ASSERT_TRUE(file.Open());
    uint8_t byte = 1;
    // size_t(-1) / 2 times 4 overflows size_t. The write is refused with 0 items, size and
    // position stay 0, and the next write still succeeds.
    EXPECT_EQ(file.Write(&byte, size_t(-1) / 2, 4), 0u); // size x count overflows
    EXPECT_EQ(file.Size(), 0);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_EQ(file.Write(&byte, 1, 1), 1u);
}

TEST(KxIOFile, ForwardsToTheRuntime)
{
    krbtest::TempDir dir;
    std::string const path = dir.file("bytes.bin");
    {
        KxIOFile file;
        ASSERT_TRUE(file.Open(path.c_str(), "wb"));
        // Like KxMemFile, Open on an already open file fails.
        EXPECT_FALSE(file.Open(path.c_str(), "wb"));
        EXPECT_TRUE(file.PutC('x'));
        EXPECT_EQ(file.Write("yz", 1, 2), 2u);
        EXPECT_TRUE(file.Flush());
    }
    KxIOFile file;
    ASSERT_TRUE(file.Open(path.c_str(), "rb"));
    EXPECT_EQ(file.GetC(), 'x');
    EXPECT_EQ(file.Size(), 3);
    EXPECT_EQ(file.Tell(), 1); // Size keeps the position
    char rest[4] = {};
    // Only 2 of the 4 requested one-byte items remain after 'x', so Read answers 2 and the file is
    // then at its end.
    EXPECT_EQ(file.Read(rest, 1, 4), 2u);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.GetC(), -1);
    EXPECT_TRUE(file.Close());

    KxIOFile none;
    EXPECT_EQ(none.Tell(), -1);
    EXPECT_EQ(none.Size(), -1);
    EXPECT_EQ(none.Error(), -1);
    EXPECT_TRUE(none.Eof());
    // Opening a path in a folder that does not exist fails.
    EXPECT_FALSE(none.Open((dir.path() / "missing" / "x").c_str(), "rb"));

    // A borrowed FILE* stays open after Close.
    FILE* raw = std::fopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    {
        KxIOFile borrowed(raw);
        EXPECT_TRUE(borrowed.Close());
    }
    // Reading 'x' from position 0 shows the borrowed stream was neither closed nor moved.
    EXPECT_EQ(std::fgetc(raw), 'x');
    std::fclose(raw);
}
