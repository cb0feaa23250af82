/*
 * Pins the on-disk layout of VRK containers byte for byte. The Layout fixture rebuilds the
 * expected header area and file table from known values, and each test compares a written file
 * against them. The table helper reads each entry's time back through get_file_info, so its
 * expected bytes only match if the container already holds the entries in the given order. Other
 * tests cover create's refusals, the file-map hash buckets, reopening after commits, and that
 * container types cannot be copied.
 */
#include "container/vrk_filemap.h"
#include "vrk_test_support.h"

#include <type_traits>

using namespace vrktest;

namespace {

class Layout : public ContainerTest {
protected:
    // The header area as the container writes it.
    static Bytes header_area(
        std::uint16_t max_name, std::uint32_t count, std::uint32_t table_end, std::uint32_t counter)
    {
        // The header area is 128 bytes. Only the first 36 carry fields, and the rest stays zero.
        Bytes bytes(128, 0);
        std::memcpy(bytes.data(), "VRK 1.0", 7);
        put_u16(bytes, 18, max_name);
        put_u32(bytes, 20, count);
        // The table starts at 128 in every expected header, directly after the header area.
        put_u32(bytes, 24, 128);
        put_u32(bytes, 28, table_end);
        put_u32(bytes, 32, counter);
        return bytes;
    }

    struct Entry {
        std::string name;
        std::uint32_t offset;
        std::uint32_t length;
    };

    // The table of `entries` (N = 260) with the times the container reports for them.
    static Bytes table(VRK const& box, std::vector<Entry> const& entries)
    {
        Bytes bytes;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            platform::base::FILETIME time;
            std::uint32_t attributes = 0;
            std::uint32_t length = 0;
            char name[260];
            // Entry times cannot be predicted, so they are taken from the container. Requiring
            // index i to report entries[i].name also checks the table order.
            EXPECT_TRUE(box.get_file_info(int(i), time, attributes, length, name));
            EXPECT_EQ(std::string(name), entries[i].name);
            // Each entry is 288 bytes: 28 bytes of fields and a 260-byte NUL-padded name. Two
            // entries therefore end at 128 + 576 = 704.
            Bytes entry(288, 0);
            put_u32(entry, 0, time.dwLowDateTime);
            put_u32(entry, 4, time.dwHighDateTime);
            put_u32(entry, 8, 128);
            put_u32(entry, 12, entries[i].offset);
            put_u32(entry, 16, entries[i].length);
            put_u32(entry, 20, entries[i].length);
            put_u32(entry, 24, 1); // added by a commit since the container was opened
            std::memcpy(&entry[28], entries[i].name.data(), entries[i].name.size());
            bytes.insert(bytes.end(), entry.begin(), entry.end());
        }
        return bytes;
    }
};

} // namespace

TEST_F(Layout, NewContainerIsTheBareHeaderArea)
{
    VRKVOKA box;
    ASSERT_TRUE(box.create("C:\\new.vrk", 260, 7, 9, nullptr));
    EXPECT_EQ(box.get_max_path(), 260);
    EXPECT_EQ(box.get_max_file(), 0);
    // An empty container is only the header: count 0 and a table end equal to its start of 128, so
    // no table bytes follow.
    Bytes want = header_area(260, 0, 128, 0);
    // The third and fourth create arguments land as single bytes at offsets 17 and 16
    // respectively.
    want[16] = 9; // b
    want[17] = 7; // a
    EXPECT_EQ(file_bytes("new.vrk"), want);
    box.close();

    // Reopening must read the empty table back and find no entry under any name.
    ASSERT_TRUE(box.open("C:\\new.vrk", false, nullptr));
    EXPECT_EQ(box.get_max_file(), 0);
    EXPECT_EQ(box.lookup_inner_file("anything"), nullptr);
}

TEST_F(Layout, CreateRefusesAnExistingPathAndLeavesItAlone)
{
    write_bytes("taken.vrk", { 1, 2, 3 });
    std::filesystem::create_directory(native("folder"));
    VRKVOKA box;
    EXPECT_FALSE(box.create("C:\\taken.vrk", 260, 0, 0, nullptr));
    // The forward-slash spelling names the same file and is refused too.
    EXPECT_FALSE(box.create("C:/taken.vrk", 260, 0, 0, nullptr));
    // A directory is refused whether it is named with a trailing separator or reached through a ..
    // step.
    EXPECT_FALSE(box.create("C:\\folder\\", 260, 0, 0, nullptr));
    EXPECT_FALSE(box.create("C:\\x\\..\\folder", 260, 0, 0, nullptr));
    // Failed creates must leave the existing file and directory untouched.
    EXPECT_EQ(file_bytes("taken.vrk"), (Bytes { 1, 2, 3 }));
    EXPECT_TRUE(std::filesystem::is_directory(native("folder")));
    // The name field must hold the freed-block name "********.***" and its NUL.
    EXPECT_FALSE(box.create("C:\\narrow.vrk", 0, 0, 0, nullptr));
    EXPECT_FALSE(box.create("C:\\narrow.vrk", 12, 0, 0, nullptr));
    EXPECT_TRUE(box.create("C:\\narrow.vrk", 13, 0, 0, nullptr));
}

TEST_F(Layout, OpenFileMapBucketsFollowTheNameHash)
{
    struct Case {
        char const* name;
        std::uint32_t bucket;
    };
    constexpr Case kCases[] = {
        { "a", 126 },
        { "ab", 38 },
        { "b", 227 },
        { "", 0 },
    };
    // Expected buckets are fixed values; an empty name falls in bucket 0.
    for (auto const& c : kCases)
        EXPECT_EQ(VRK_FILEMAP::bucket_of(c.name), c.bucket) << c.name;
    // Bytes above 0x7F count as negative.
    EXPECT_EQ(VRK_FILEMAP::bucket_of("\xFF"), std::uint32_t(-101) % 509);
}

TEST_F(Layout, TwoCommitsByteForByte)
{
    Bytes const a = pattern(10, 1);
    Bytes const b = pattern(20, 50);
    Bytes const c = pattern(10, 99);
    {
        VRKVOKA box;
        ASSERT_TRUE(box.create("C:\\two.vrk", 260, 0, 0, nullptr));
        // Created b first: the commit still writes a first, as its bucket (126) comes
        // before b's (227).
        put(box, "b", b);
        put(box, "a", a);
        ASSERT_TRUE(box.commit());
        EXPECT_EQ(box.get_max_file(), 2);

        // Two entries put the table end at 704. Block a sits there for 10 bytes and b follows at
        // 714, so the file is 734 bytes, and the commit counter is now 1.
        Bytes want = header_area(260, 2, 704, 1);
        Bytes entries = table(box, { { "a", 704, 10 }, { "b", 714, 20 } });
        want.insert(want.end(), entries.begin(), entries.end());
        want.insert(want.end(), a.begin(), a.end());
        want.insert(want.end(), b.begin(), b.end());
        ASSERT_EQ(want.size(), 734u);
        EXPECT_TRUE(same_bytes(file_bytes("two.vrk"), want));

        put(box, "c", c);
        ASSERT_TRUE(box.commit());
        // The table (3 x 288 bytes, up to 992) outgrew the 576 bytes reserved: all three
        // blocks lay in its way and moved, in table order, behind it.
        want = header_area(260, 3, 992, 2);
        // Three entries end at 128 + 864 = 992. Blocks follow at 992, 1002 and 1022, giving 1032
        // bytes in all, and the counter reaches 2.
        entries = table(box, { { "a", 992, 10 }, { "b", 1002, 20 }, { "c", 1022, 10 } });
        want.insert(want.end(), entries.begin(), entries.end());
        want.insert(want.end(), a.begin(), a.end());
        want.insert(want.end(), b.begin(), b.end());
        want.insert(want.end(), c.begin(), c.end());
        ASSERT_EQ(want.size(), 1032u);
        EXPECT_TRUE(same_bytes(file_bytes("two.vrk"), want));
    }
    VRKVOKA box;
    // Reopening must read all three entries back from the second commit's layout.
    ASSERT_TRUE(box.open("C:\\two.vrk", true, nullptr));
    EXPECT_EQ(box.get_max_file(), 3);
    EXPECT_EQ(get(box, "a"), a);
    EXPECT_EQ(get(box, "b"), b);
    EXPECT_EQ(get(box, "c"), c);
}

TEST_F(Layout, ContainersAreNotCopyable)
{
    static_assert(!std::is_copy_constructible_v<VRK> && !std::is_copy_assignable_v<VRK>);
    static_assert(!std::is_copy_constructible_v<VRKVOKA> && !std::is_copy_assignable_v<VRKVOKA>);
    static_assert(!std::is_copy_constructible_v<VRK_FILE> && !std::is_copy_assignable_v<VRK_FILE>);
    // 36 bytes matches the header fields written by header_area, whose last field ends at offset
    // 36.
    static_assert(sizeof(VRK_FILEHEADER) == 36);
    SUCCEED();
}
