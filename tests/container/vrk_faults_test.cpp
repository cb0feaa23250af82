#include "platform/base/last_error.h"
#include "vrk_test_support.h"

#include <unistd.h>

using namespace vrktest;

namespace {

class Faults : public ContainerTest {
protected:
    // The two-commit container of three files a, b, c (1032 bytes), closed.
    Bytes make_sample()
    {
        VRK box;
        EXPECT_TRUE(box.create("C:\\s.vrk", 260, 0, 0, nullptr));
        put(box, "a", pattern(10, 1));
        put(box, "b", pattern(20, 2));
        EXPECT_TRUE(box.commit());
        put(box, "c", pattern(10, 3));
        EXPECT_TRUE(box.commit());
        box.close();
        return file_bytes("s.vrk");
    }

    bool opens(Bytes const& bytes)
    {
        write_bytes("t.vrk", bytes);
        VRK box;
        return box.open("C:\\t.vrk", true, nullptr);
    }
};

} // namespace

TEST_F(Faults, EveryTruncationFailsToOpen)
{
    Bytes const sample = make_sample();
    ASSERT_EQ(sample.size(), 1032u);
    ASSERT_TRUE(opens(sample));
    for (std::size_t length = 0; length < sample.size(); ++length)
        EXPECT_FALSE(opens(Bytes(sample.begin(), sample.begin() + std::ptrdiff_t(length)))) << length;
}

TEST_F(Faults, ForeignAndCorruptContainersFailToOpen)
{
    Bytes const sample = make_sample();
    std::size_t const entry0 = 128;
    struct Case {
        char const* what;
        std::size_t offset;
        std::uint32_t value;
        int width;
    };
    Case const kCases[] = {
        { "magic", 0, 'X', 1 },
        { "magic padding", 10, 1, 1 },
        { "name width 0", 18, 0, 2 },
        { "name width too narrow for a freed block", 18, 12, 2 },
        { "huge entry count", 20, 0xFFFFFFFF, 4 },
        { "table beyond the file", 20, 4, 4 },
        { "table offset inside the header", 24, 20, 4 },
        { "table offset past its end", 24, 1000, 4 },
        { "table end beyond the file", 28, 5000, 4 },
        { "block beyond the file", entry0 + 12, 1030, 4 },
        { "block over the table", entry0 + 12, 900, 4 },
        { "block over the header", entry0 + 12, 0, 4 },
        { "blocks overlap", entry0 + 12, 1000, 4 }, // a at 1000..1010 over b at 1002
        { "block offset wraps", entry0 + 12, 0xFFFFFFF0, 4 },
        { "file length beyond its block", entry0 + 20, 11, 4 },
    };
    for (auto const& c : kCases) {
        Bytes bytes = sample;
        if (c.width == 1)
            bytes[c.offset] = std::uint8_t(c.value);
        else if (c.width == 2)
            put_u16(bytes, c.offset, std::uint16_t(c.value));
        else
            put_u32(bytes, c.offset, c.value);
        EXPECT_FALSE(opens(bytes)) << c.what;
    }
    // A name field without its NUL.
    Bytes unterminated = sample;
    std::fill(unterminated.begin() + entry0 + 28, unterminated.begin() + entry0 + 288, 'n');
    EXPECT_FALSE(opens(unterminated));
    // Not a container at all.
    EXPECT_FALSE(opens(pattern(4096, 5)));
    EXPECT_FALSE(opens({}));
}

TEST_F(Faults, AFailedOpenLeavesTheObjectClosed)
{
    make_sample();
    VRK box;
    write_bytes("bad.vrk", pattern(300, 1));
    EXPECT_FALSE(box.open("C:\\bad.vrk", false, nullptr));
    EXPECT_EQ(box.get_max_file(), 0);
    EXPECT_EQ(box.get_max_path(), 0);
    EXPECT_EQ(box.create_inner_file("x"), nullptr);
    EXPECT_FALSE(box.commit());
    EXPECT_TRUE(box.open("C:\\s.vrk", true, nullptr)); // reusable
    EXPECT_EQ(box.get_max_file(), 3);
}

TEST_F(Faults, CommitOntoAReadOnlyContainerFails)
{
    Bytes const sample = make_sample();
    VRK box;
    ASSERT_TRUE(box.open("C:\\s.vrk", true, nullptr));
    put(box, "new", pattern(5, 1));
    ASSERT_TRUE(box.lookup_inner_file("a")->write("zz", 0, 2));
    EXPECT_FALSE(box.commit());
    EXPECT_EQ(file_bytes("s.vrk"), sample);
    EXPECT_EQ(box.get_max_file(), 3);
    EXPECT_EQ(get(box, "a"), pattern(10, 1));
    EXPECT_EQ(box.lookup_inner_file("new"), nullptr); // the transaction ended
}

TEST_F(Faults, CommitStopsAtAReadErrorAndKeepsTheHeader)
{
    make_sample();
    VRK box;
    ASSERT_TRUE(box.open("C:\\s.vrk", false, nullptr));
    // Behind the container's back the file loses its last block.
    ASSERT_EQ(::truncate(native("s.vrk").c_str(), 1025), 0);
    Bytes const cut = file_bytes("s.vrk");
    VRK_FILE* c = box.lookup_inner_file("c");
    ASSERT_NE(c, nullptr);
    Bytes buffer(10, 0xEE);
    EXPECT_FALSE(c->read(buffer.data(), 0, 10)); // a short read is no success
    put(box, "d", pattern(7, 4));
    EXPECT_FALSE(box.commit()); // rewriting c in place cannot read it
    Bytes const after = file_bytes("s.vrk");
    EXPECT_EQ(Bytes(after.begin(), after.begin() + 128), Bytes(cut.begin(), cut.begin() + 128));
    EXPECT_EQ(box.get_max_file(), 3); // the table in memory is as before
}

// A file cut short behind the container's back: a commit that only adds a file would put
// its block over the last stored one, and the container would no longer open.
TEST_F(Faults, ACommitOntoAFileCutShortWritesNothing)
{
    make_sample();
    VRK box;
    ASSERT_TRUE(box.open("C:\\s.vrk", false, nullptr));
    ASSERT_EQ(::truncate(native("s.vrk").c_str(), 1025), 0);
    Bytes const cut = file_bytes("s.vrk");
    put(box, "d", pattern(7, 4));
    EXPECT_FALSE(box.commit());
    EXPECT_EQ(platform::base::get_last_error(), platform::base::ERROR_HANDLE_EOF);
    EXPECT_EQ(file_bytes("s.vrk"), cut);
    EXPECT_EQ(box.get_max_file(), 3);
}

TEST_F(Faults, CommitRefusesBlocksBeyondFourGigabytes)
{
    Bytes const sample = make_sample();
    // Blow the file up (sparse) to just below 4 GiB; the container stays sound.
    ASSERT_EQ(::truncate(native("s.vrk").c_str(), 0xFFFFFF00ll), 0);
    {
        VRK box;
        ASSERT_TRUE(box.open("C:\\s.vrk", false, nullptr));
        put(box, "first", pattern(200, 1)); // 0xFFFFFF00 + 200 wraps past 4 GiB
        put(box, "second", pattern(100, 2));
        EXPECT_FALSE(box.commit());
        EXPECT_EQ(box.get_max_file(), 3);
    }
    Bytes head(1032);
    {
        std::ifstream in(native("s.vrk"), std::ios::binary);
        in.read(reinterpret_cast<char*>(head.data()), 1032);
    }
    EXPECT_EQ(head, sample); // header, table and blocks untouched
    VRK box;
    ASSERT_TRUE(box.open("C:\\s.vrk", true, nullptr));
    EXPECT_EQ(get(box, "b"), pattern(20, 2));
}

TEST_F(Faults, AFailedCommitPutsEveryEntryBack)
{
    make_sample();
    ASSERT_EQ(::truncate(native("s.vrk").c_str(), 0xFFFFFF00ll), 0);
    VRK box;
    ASSERT_TRUE(box.open("C:\\s.vrk", false, nullptr));
    auto const before = entries(box);
    // Every kind of change a commit makes before its appends fail past 4 GiB: a deletion, a
    // rewrite in place, a file that outgrows its block (leaving a freed block), new files;
    // each fits in the 255 bytes left below 4 GiB, all of them do not.
    ASSERT_TRUE(box.lookup_inner_file("a")->delete_file());
    Bytes const rewrite = pattern(4, 8);
    ASSERT_TRUE(box.lookup_inner_file("b")->write(rewrite.data(), 0, 4));
    Bytes const grown = pattern(200, 5);
    ASSERT_TRUE(box.lookup_inner_file("c")->write(grown.data(), 0, 200));
    put(box, "d", pattern(30, 6));
    put(box, "0", pattern(30, 7));
    EXPECT_FALSE(box.commit());
    auto const after = entries(box);
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].name, before[i].name) << i;
        EXPECT_EQ(after[i].length, before[i].length) << i;
        EXPECT_EQ(after[i].attributes, before[i].attributes) << i;
        EXPECT_EQ(platform::base::to_uint64(after[i].time), platform::base::to_uint64(before[i].time)) << i;
    }
    // The blocks are where the table says and hold what they held: the deleted file, the
    // one rewritten in place and the grown one read as before, also from the file itself.
    EXPECT_EQ(get(box, "a"), pattern(10, 1));
    EXPECT_EQ(get(box, "b"), pattern(20, 2));
    EXPECT_EQ(get(box, "c"), pattern(10, 3));
    EXPECT_EQ(get(box, "d"), std::nullopt);
    box.close();
    ASSERT_TRUE(box.open("C:\\s.vrk", true, nullptr));
    EXPECT_EQ(get(box, "b"), pattern(20, 2));
}

TEST_F(Faults, AGrownTableWithNothingInItsWayKeepsItsArea)
{
    // One entry whose block lies well behind its table area: growing the table to two
    // entries (up to 704) moves nothing, and the file already reaches past 704.
    Bytes bytes(2010, 0);
    std::memcpy(bytes.data(), "VRK 1.0", 7);
    put_u16(bytes, 18, 260);
    put_u32(bytes, 20, 1);
    put_u32(bytes, 24, 128);
    put_u32(bytes, 28, 416);
    put_u32(bytes, 128 + 8, 128);
    put_u32(bytes, 128 + 12, 2000);
    put_u32(bytes, 128 + 16, 10);
    put_u32(bytes, 128 + 20, 10);
    bytes[128 + 28] = 'x';
    std::fill(bytes.begin() + 2000, bytes.end(), 0x5A);
    write_bytes("gap.vrk", bytes);
    {
        VRK box;
        ASSERT_TRUE(box.open("C:\\gap.vrk", false, nullptr));
        put(box, "y", pattern(4, 1));
        ASSERT_TRUE(box.commit());
    }
    EXPECT_GE(u32_at(file_bytes("gap.vrk"), 28), 704u); // the area holds the table
    VRK box;
    ASSERT_TRUE(box.open("C:\\gap.vrk", true, nullptr));
    EXPECT_EQ(get(box, "x"), Bytes(10, 0x5A));
    EXPECT_EQ(get(box, "y"), pattern(4, 1));
}

TEST_F(Faults, NamesOfNBytesOrMoreAreRefused)
{
    VRK box;
    ASSERT_TRUE(box.create("C:\\n.vrk", 16, 0, 0, nullptr));
    EXPECT_NE(box.create_inner_file("123456789012345"), nullptr);
    EXPECT_EQ(box.create_inner_file("1234567890123456"), nullptr);
    EXPECT_EQ(box.create_inner_file("12345678901234567890"), nullptr);
    EXPECT_EQ(box.lookup_inner_file("1234567890123456"), nullptr);
    ASSERT_TRUE(box.commit());
    box.close();
    ASSERT_TRUE(box.open("C:\\n.vrk", true, nullptr));
    char name[16];
    platform::base::FILETIME time;
    std::uint32_t attributes = 0;
    std::uint32_t length = 0;
    ASSERT_TRUE(box.get_file_info(0, time, attributes, length, name));
    EXPECT_STREQ(name, "123456789012345");
}

TEST_F(Faults, FileInfoRefusesIndicesOutsideTheTable)
{
    make_sample();
    VRK box;
    ASSERT_TRUE(box.open("C:\\s.vrk", true, nullptr));
    platform::base::FILETIME time;
    std::uint32_t attributes = 0;
    std::uint32_t length = 0;
    for (int index : { -1, -1000, 3, 4 })
        EXPECT_FALSE(box.get_file_info(index, time, attributes, length, nullptr)) << index;
    EXPECT_TRUE(box.get_file_info(2, time, attributes, length, nullptr));
}

TEST_F(Faults, NamesDifferingInCaseShareOneInnerFile)
{
    // "A" finds the stored "a" (the search ends next to it). Two objects over one entry
    // would each leave a freed block for it at commit: the table would describe one block
    // twice, and the container would no longer open.
    VRK box;
    ASSERT_TRUE(box.create("C:\\case.vrk", 260, 0, 0, nullptr));
    put(box, "a", pattern(10, 1));
    put(box, "b", pattern(2000, 2));
    ASSERT_TRUE(box.commit());
    put(box, "c", pattern(10, 3));
    ASSERT_TRUE(box.commit()); // the table area now reaches to the end of b: room to spare
    VRK_FILE* lower = box.lookup_inner_file("a");
    VRK_FILE* upper = box.lookup_inner_file("A");
    ASSERT_NE(lower, nullptr);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(upper, lower); // one more reference to the open object
    EXPECT_EQ(box.create_inner_file("A"), nullptr); // already open under another spelling
    Bytes const grown = pattern(100, 4);
    ASSERT_TRUE(lower->write(grown.data(), 0, std::uint32_t(grown.size())));
    ASSERT_TRUE(upper->write(grown.data(), 0, std::uint32_t(grown.size())));
    ASSERT_TRUE(box.commit());
    EXPECT_EQ(box.get_max_file(), 4); // a, b, c and one freed block
    box.close();
    ASSERT_TRUE(box.open("C:\\case.vrk", true, nullptr));
    EXPECT_EQ(get(box, "a"), grown);
    EXPECT_EQ(get(box, "b"), pattern(2000, 2));
}
