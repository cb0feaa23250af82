// Edges of the format and of inner files that the other tests leave open: the bucket hash of
// longer names, a block that starts exactly where a grown table ends, the length a freed
// block keeps, reads past a file that shrank, and the time stamp of a write.

#include "container/vrk_filemap.h"
#include "vrk_test_support.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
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

// A table of 100k entries (its search keys fill more than one large page): every name is
// found, a name differing only in case is found next to the search's end, and absent names
// are not.
TEST_F(Edges, LookUpInALargeTable)
{
    constexpr int kCount = 100'000;
    constexpr std::uint32_t kWidth = 260 + 28;
    std::vector<std::string> names;
    for (int i = 0; i < kCount; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "%d/%02x/%02x/%02x.jpg", i % 8, (i >> 19) & 0xFF, (i >> 11) & 0xFF,
            (i >> 3) & 0xFF);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::uint32_t const table_end = 128 + kWidth * kCount;
    Bytes bytes(table_end + 4 * std::size_t(kCount), 'x');
    std::fill(bytes.begin(), bytes.begin() + table_end, 0);
    std::memcpy(bytes.data(), "VRK 1.0", 7);
    put_u16(bytes, 18, 260);
    put_u32(bytes, 20, kCount);
    put_u32(bytes, 24, 128);
    put_u32(bytes, 28, table_end);
    for (int i = 0; i < kCount; ++i) {
        std::size_t const at = 128 + std::size_t(kWidth) * std::size_t(i);
        put_u32(bytes, at + 12, table_end + 4 * std::uint32_t(i));
        put_u32(bytes, at + 16, 4);
        put_u32(bytes, at + 20, 4);
        std::memcpy(&bytes[at + 28], names[std::size_t(i)].data(), names[std::size_t(i)].size());
    }
    write_bytes("large.vrk", bytes);
    VRK box;
    ASSERT_TRUE(box.open("C:\\large.vrk", true, nullptr));
    for (int i = 0; i < kCount; i += 97) {
        VRK_FILE* file = box.lookup_inner_file(names[std::size_t(i)].c_str());
        ASSERT_NE(file, nullptr) << names[std::size_t(i)];
        EXPECT_EQ(file->name(), names[std::size_t(i)]);
        file->close();
    }
    EXPECT_EQ(box.lookup_inner_file("0/00/00/01.png"), nullptr);
    EXPECT_EQ(box.lookup_inner_file("9/00/00/00.jpg"), nullptr);
    EXPECT_EQ(box.lookup_inner_file(""), nullptr);
    // The first name in capitals sorts before it: the search ends next to it.
    std::string name = names.front();
    for (char& c : name)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    VRK_FILE* file = box.lookup_inner_file(name.c_str());
    ASSERT_NE(file, nullptr) << name;
    EXPECT_EQ(file->name(), names.front());
    file->close();
}

// Names that share their first 16 bytes or more are told apart by the rest of the name.
TEST_F(Edges, LookUpNamesSharingLongPrefixes)
{
    std::vector<std::string> const names
        = { "level-0000/aaaaa/1.jpg", "level-0000/aaaaa/2.jpg", "level-0000/aaaaa/10.jpg",
              "level-0000/aaaaab", "level-0000/aaaaa", "level-0000/aaaa", "level-0000/aaaaa/" };
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    for (std::size_t i = 0; i < names.size(); ++i)
        put(box, names[i].c_str(), pattern(names[i].size(), std::uint8_t(i)));
    ASSERT_TRUE(box.commit());
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(get(box, names[i].c_str()), pattern(names[i].size(), std::uint8_t(i))) << names[i];
    EXPECT_EQ(get(box, "level-0000/aaaaa/3.jpg"), std::nullopt);
    EXPECT_EQ(get(box, "level-0000/aaaaa/1.jpgx"), std::nullopt);
}
