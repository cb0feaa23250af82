// Edges of the format and of inner files that the other tests leave open: the bucket hash of
// longer names, a block that starts exactly where a grown table ends, the length a freed
// block keeps, reads past a file that shrank, and the time stamp of a write.

#include "container/vrk_filemap.h"
#include "vrk_test_support.h"

#include <chrono>
#include <thread>

using namespace vrktest;
using platform::base::FILETIME;

namespace {

class Edges : public ContainerTest { };

} // namespace

// Every position of the four multipliers (101, 103, 107, 1), counted from the last character,
// and characters above 127 taken as negative.
TEST_F(Edges, BucketHashOfLongerNames)
{
    struct Case {
        char const* name;
        std::uint32_t bucket;
    };
    constexpr Case kCases[] = {
        { "abcd", 340 }, // (100 x 101 + 99 x 103 + 98 x 107 + 97 x 1) mod 509
        { "abcde", 269 }, // the fifth character from the end is 101 again
        { "level/0a/1b.jpg", 204 },
        { "\xE9t\xE9.txt", 433 },
        { "\xFF\xFE\xFD\xFC\xFB", 32 },
    };
    for (auto const& c : kCases)
        EXPECT_EQ(VRK_FILEMAP::bucket_of(c.name), c.bucket) << c.name;
}

// A block that starts exactly at the end the grown table needs counts as in its way: it moves
// behind the file's end, and the table area reaches to the end of the last block collected.
TEST_F(Edges, ABlockStartingAtTheGrownTablesEndMoves)
{
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    // Table area 128..704; a (288 bytes) at 704, b (100 bytes) at 992, the file ends at 1092.
    put(box, "a", pattern(288, 1));
    put(box, "b", pattern(100, 2));
    ASSERT_TRUE(box.commit());
    Bytes bytes = file_bytes("c.vrk");
    ASSERT_EQ(u32_at(bytes, 128 + 12), 704u);
    ASSERT_EQ(u32_at(bytes, 128 + 288 + 12), 992u);

    // c lands at 1092; three entries need 128..992, so a (704..992) and b (from 992) are in
    // the way and move, in table order, to 1102 and 1390.
    put(box, "c", pattern(10, 3));
    ASSERT_TRUE(box.commit());
    bytes = file_bytes("c.vrk");
    EXPECT_EQ(bytes.size(), 1490u);
    EXPECT_EQ(u32_at(bytes, 28), 1092u); // end of the table area: the end of b's old block
    EXPECT_EQ(u32_at(bytes, 128 + 12), 1102u); // a
    EXPECT_EQ(u32_at(bytes, 128 + 288 + 12), 1390u); // b
    EXPECT_EQ(u32_at(bytes, 128 + 2 * 288 + 12), 1092u); // c
    EXPECT_EQ(get(box, "a"), pattern(288, 1));
    EXPECT_EQ(get(box, "b"), pattern(100, 2));
    EXPECT_EQ(get(box, "c"), pattern(10, 3));
}

// The entry left for a block that a file outgrew describes the whole block: its file length
// is the block's allocated length, even when the file had shrunk inside it before.
TEST_F(Edges, AFreedBlockKeepsItsAllocatedLength)
{
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    put(box, "f", pattern(100, 1));
    ASSERT_TRUE(box.commit());
    VRK_FILE* f = box.lookup_inner_file("f");
    ASSERT_TRUE(f && f->set_file_size(60));
    ASSERT_TRUE(box.commit());
    f = box.lookup_inner_file("f");
    Bytes const grown = pattern(150, 2);
    ASSERT_TRUE(f && f->write(grown.data(), 0, std::uint32_t(grown.size())));
    ASSERT_TRUE(box.commit());

    auto const list = entries(box);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "********.***");
    EXPECT_EQ(list[0].length, 100u);
    Bytes const bytes = file_bytes("c.vrk");
    EXPECT_EQ(u32_at(bytes, 128 + 16), 100u); // allocated length
    EXPECT_EQ(u32_at(bytes, 128 + 20), 100u); // file length
    EXPECT_EQ(get(box, "f"), grown);
}

// A file rewritten smaller keeps its block, but reads end at its new length: the old tail of
// the block is never handed out, before or after the container is opened again.
TEST_F(Edges, ReadsEndAtTheLengthOfAFileThatShrank)
{
    {
        VRK box;
        ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
        put(box, "f", pattern(100, 1));
        ASSERT_TRUE(box.commit());
        VRK_FILE* f = box.lookup_inner_file("f");
        ASSERT_TRUE(f && f->set_file_size(40));
        ASSERT_TRUE(box.commit());
    }
    Bytes const whole = pattern(100, 1);
    Bytes const kept(whole.begin(), whole.begin() + 40);
    for (bool read_only : { false, true }) {
        VRK box;
        ASSERT_TRUE(box.open("C:\\c.vrk", read_only, nullptr));
        VRK_FILE* f = box.lookup_inner_file("f");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->get_file_size(), 40u);
        Bytes buffer(100, 0xEE);
        EXPECT_FALSE(f->read(buffer.data(), 0, 100));
        EXPECT_FALSE(f->read(buffer.data(), 40, 1));
        EXPECT_FALSE(f->read(buffer.data(), 39, 2));
        EXPECT_TRUE(f->read(buffer.data(), 39, 1));
        EXPECT_EQ(get(box, "f"), kept);
        ASSERT_TRUE(f->export_file("C:\\out.bin"));
        EXPECT_EQ(file_bytes("out.bin").size(), 40u);
        f->close();
    }
}

// A write stamps the file with the local time of the write, which the commit stores; a file
// only read keeps the stamp of its object.
TEST_F(Edges, AWriteStampsTheFileAndTheCommitStoresIt)
{
    using platform::base::to_uint64;
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    put(box, "f", pattern(10, 1));
    ASSERT_TRUE(box.commit());
    VRK_FILE* f = box.lookup_inner_file("f");
    ASSERT_NE(f, nullptr);
    FILETIME const made = f->last_write_time();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    std::uint64_t const before = to_uint64(platform::base::file_time_now_local());
    ASSERT_TRUE(f->write("xy", 2, 2));
    std::uint64_t const after = to_uint64(platform::base::file_time_now_local());
    FILETIME const written = f->last_write_time();
    // Whole milliseconds of the local clock, taken during the write.
    EXPECT_GE(to_uint64(written) + 10'000, before);
    EXPECT_LE(to_uint64(written), after);
    EXPECT_EQ(to_uint64(written) % 10'000, 0u);
    EXPECT_GE(to_uint64(written), to_uint64(made) + 200'000);
    ASSERT_TRUE(box.commit());
    EXPECT_EQ(entries(box)[0].time, written);
    box.close();

    // A container open for reading only never stores a stamp: its files show their entry's.
    ASSERT_TRUE(box.open("C:\\c.vrk", true, nullptr));
    f = box.lookup_inner_file("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->last_write_time(), written);
    f->close();
}
