// Container files built by fixed sequences of operations must keep exactly the bytes they
// had when these values were recorded: the format is read by other programs and by older
// builds, and every speed-up of commit or look-up must leave it alone.
//
// Time stamps of changed files are the wall-clock time of the run; each one is checked to
// lie within the run and to be whole milliseconds, and then counted as one fixed value.
// Every other byte, the times of imported files and the zero times of freed blocks included,
// is compared through a 64-bit hash and the file's length. With KRB_PRINT_CONTAINER_PINS
// set, the test prints the values it finds instead of comparing them.

#include "platform/base/file_system.h"
#include "vrk_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace vrktest;
using platform::base::FILETIME;

namespace {

struct Pin {
    std::size_t size;
    std::uint64_t hash;
};

class Pinned : public ContainerTest {
protected:
    void SetUp() override
    {
        ContainerTest::SetUp();
        m_from = platform::base::to_uint64(platform::base::file_time_now_local()) - 10'000'000;
    }

    // The pin of the container file `name` as it is now.
    Pin pin_of(std::string const& name)
    {
        Bytes bytes = file_bytes(name);
        std::uint64_t const to
            = platform::base::to_uint64(platform::base::file_time_now_local()) + 10'000'000;
        EXPECT_GE(bytes.size(), 36u);
        if (bytes.size() < 36) return {};
        std::uint32_t const width = std::uint32_t(bytes[18] | bytes[19] << 8) + 28u;
        std::uint32_t const count = u32_at(bytes, 20);
        std::uint32_t const table = u32_at(bytes, 24);
        EXPECT_LE(std::uint64_t(table) + std::uint64_t(width) * count, bytes.size());
        for (std::uint32_t i = 0; i < count && table + std::uint64_t(width) * (i + 1) <= bytes.size(); ++i) {
            std::size_t const at = table + std::size_t(width) * i;
            std::uint64_t const time = std::uint64_t(u32_at(bytes, at + 4)) << 32 | u32_at(bytes, at);
            if (time >= m_from && time <= to) {
                EXPECT_EQ(time % 10'000, 0u) << "entry " << i << ": not whole milliseconds";
                put_u32(bytes, at, 1);
                put_u32(bytes, at + 4, 0);
            }
        }
        std::uint64_t hash = 14695981039346656037ull;
        for (std::uint8_t byte : bytes) {
            hash ^= byte;
            hash *= 1099511628211ull;
        }
        return { bytes.size(), hash };
    }

    // Compares the container `name` with the next recorded pin (or prints it).
    void check(std::string const& name, std::vector<Pin> const& recorded, std::size_t& next)
    {
        Pin const got = pin_of(name);
        if (std::getenv("KRB_PRINT_CONTAINER_PINS")) {
            std::printf(
                "        { %zu, 0x%016llxull },\n", got.size, static_cast<unsigned long long>(got.hash));
            return;
        }
        ASSERT_LT(next, recorded.size()) << "more snapshots than recorded pins";
        EXPECT_EQ(got.size, recorded[next].size) << "snapshot " << next;
        EXPECT_EQ(got.hash, recorded[next].hash) << "snapshot " << next;
        ++next;
    }

    static Bytes mixed(std::size_t size, std::uint32_t seed)
    {
        Bytes bytes(size);
        std::uint32_t x = seed * 2654435761u + 1;
        for (auto& b : bytes) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = std::uint8_t(x);
        }
        return bytes;
    }

    static std::string tile_name(int i)
    {
        char name[64];
        std::snprintf(name, sizeof name, "%d/%02X/%02X.jpg", i % 5, (i >> 8) & 0xFF, i & 0xFF);
        return name;
    }

    std::uint64_t m_from { 0 };
};

} // namespace

TEST_F(Pinned, GrowthRewritesDeletesImportsAndReopens)
{
    static std::vector<Pin> const recorded = {
        { 128, 0xadfe0913855f3ab2ull },
        { 9886, 0x7d4d2f3c9f4e70a0ull },
        { 82926, 0x568ef6c020f3582bull },
        { 83056, 0x786915507acc650cull },
        { 83833, 0x28e065c265eb42f2ull },
        { 83833, 0x014198b0fec246a1ull },
        { 2692996, 0x1b8a2097a4074002ull },
        { 3075913, 0xfc4160a0bbf37fe8ull },
    };
    std::size_t next = 0;
    std::string const path = "C:\\pinned.vrk";
    {
        VRKVOKA box;
        ASSERT_TRUE(box.create(path.c_str(), 260, 7, 9, "text"));
        check("pinned.vrk", recorded, next);

        // First commit: files of several sizes, an empty one, one never written, a name with
        // bytes above 127 (its bucket hashes them as signed).
        put(box, "a", mixed(10, 1));
        put(box, "b", mixed(20, 2));
        put(box, "c", mixed(3000, 3));
        put(box, "level\\Zeta.JPG", Bytes {});
        put(box, "\xE9t\xE9.txt", mixed(5000, 4));
        ASSERT_NE(box.create_inner_file("never-written"), nullptr);
        ASSERT_TRUE(box.commit());
        check("pinned.vrk", recorded, next);

        // The table grows over the first blocks, which move to the end.
        put(box, "d", mixed(10, 5));
        put(box, "e", mixed(70000, 6));
        ASSERT_TRUE(box.commit());
        check("pinned.vrk", recorded, next);

        // Rewrites in place and beyond the block, a delete, a file only read, a new file
        // deleted again.
        VRK_FILE* a = box.lookup_inner_file("a");
        ASSERT_TRUE(a && a->set_file_size(4));
        VRK_FILE* b = box.lookup_inner_file("b");
        Bytes const grown = mixed(100, 7);
        ASSERT_TRUE(b && b->write(grown.data(), 30, std::uint32_t(grown.size())));
        VRK_FILE* c = box.lookup_inner_file("c");
        ASSERT_TRUE(c && c->delete_file());
        VRK_FILE* e = box.lookup_inner_file("e");
        Bytes some(16);
        ASSERT_TRUE(e && e->read(some.data(), 100, 16));
        VRK_FILE* gone = put(box, "gone", mixed(50, 8));
        ASSERT_TRUE(gone && gone->delete_file());
        ASSERT_TRUE(box.commit());
        check("pinned.vrk", recorded, next);

        // An import with a fixed outside time, and a commit of nothing.
        write_bytes("outside.bin", mixed(777, 9));
        ASSERT_TRUE(platform::base::set_file_last_write_time(
            "C:\\outside.bin", platform::base::file_time_from_unix(1'000'000'000)));
        VRK_FILE* imported = box.create_inner_file("imported");
        ASSERT_TRUE(imported && imported->import("C:\\outside.bin"));
        ASSERT_TRUE(box.commit());
        check("pinned.vrk", recorded, next);
        ASSERT_TRUE(box.commit());
        check("pinned.vrk", recorded, next);

        // Many files at once, more than a megabyte of them, with blocks in the way of the
        // grown table.
        for (int i = 0; i < 600; ++i)
            put(box, tile_name(i).c_str(), mixed(i % 3 == 0 ? 4096 : std::size_t(i * 37 % 9000), 100 + i));
        ASSERT_TRUE(box.commit());
        check("pinned.vrk", recorded, next);
    }
    {
        // Reopened: stored files grow and shrink, new ones join, one is deleted.
        VRKVOKA box;
        ASSERT_TRUE(box.open(path.c_str(), false, nullptr));
        for (int i = 0; i < 600; i += 7) {
            VRK_FILE* file = box.lookup_inner_file(tile_name(i).c_str());
            ASSERT_NE(file, nullptr);
            Bytes const bytes = mixed(std::size_t(i * 53 % 6000), 5000 + i);
            ASSERT_TRUE(file->set_file_size(0));
            ASSERT_TRUE(file->write(bytes.data(), 0, std::uint32_t(bytes.size())));
        }
        for (int i = 600; i < 700; ++i)
            put(box, tile_name(i).c_str(), mixed(std::size_t(i * 11 % 5000), 100 + i));
        VRK_FILE* d = box.lookup_inner_file("d");
        ASSERT_TRUE(d && d->delete_file());
        ASSERT_TRUE(box.commit());
        check("pinned.vrk", recorded, next);
    }
    EXPECT_EQ(next, recorded.size());
}

TEST_F(Pinned, NarrowNamesAndSmallTables)
{
    static std::vector<Pin> const recorded = {
        { 1308, 0xb1cceabb16d1b218ull },
        { 5135, 0x6f72ed10f3fc8f37ull },
        { 10651, 0x7ae6c86d22b5d434ull },
        { 18744, 0xa0dc7f7ff181d2c7ull },
    };
    std::size_t next = 0;
    VRK box;
    ASSERT_TRUE(box.create("C:\\narrow.vrk", 13, 0, 0, nullptr));
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 5 + 9 * round; ++i) {
            std::string const name = "f" + std::to_string(round) + "-" + std::to_string(i);
            put(box, name.c_str(),
                mixed(std::size_t(1 + (i * 97 + round * 13) % 400), std::uint32_t(round * 100 + i)));
        }
        if (round > 0) {
            VRK_FILE* file = box.lookup_inner_file("f0-1");
            Bytes const bytes = mixed(std::size_t(30 + round * 200), 999);
            ASSERT_TRUE(file && file->write(bytes.data(), 0, std::uint32_t(bytes.size())));
        }
        ASSERT_TRUE(box.commit());
        check("narrow.vrk", recorded, next);
    }
    EXPECT_EQ(next, recorded.size());
}

// Blocks that are rewritten in place in the commit whose grown table moves them: the moved
// block carries the new content, and the table's area keeps what lay there.
TEST_F(Pinned, RewrittenBlocksInTheWayOfTheGrownTable)
{
    static std::vector<Pin> const recorded = {
        { 820, 0x9a6c62fe049bba0eull },
        { 1385, 0x8b8b916881faea81ull },
    };
    std::size_t next = 0;
    VRK box;
    ASSERT_TRUE(box.create("C:\\moved.vrk", 40, 0, 0, nullptr));
    for (int i = 0; i < 4; ++i)
        put(box, ("first-" + std::to_string(i)).c_str(), mixed(std::size_t(60 + 30 * i), std::uint32_t(i)));
    ASSERT_TRUE(box.commit());
    check("moved.vrk", recorded, next);
    // Two rewritten shorter and one opened only: all three are written back into their blocks.
    for (int i = 0; i < 3; ++i) {
        VRK_FILE* file = box.lookup_inner_file(("first-" + std::to_string(i)).c_str());
        ASSERT_NE(file, nullptr);
        if (i < 2) {
            Bytes const bytes = mixed(std::size_t(60 + 30 * i - 20 * (1 - i)), std::uint32_t(50 + i));
            ASSERT_TRUE(file->set_file_size(0));
            ASSERT_TRUE(file->write(bytes.data(), 0, std::uint32_t(bytes.size())));
        }
    }
    for (int i = 0; i < 6; ++i)
        put(box, ("second-" + std::to_string(i)).c_str(), mixed(std::size_t(25 + i), std::uint32_t(100 + i)));
    ASSERT_TRUE(box.commit());
    check("moved.vrk", recorded, next);
    for (int i = 0; i < 4; ++i) {
        Bytes const expected = i == 0 ? mixed(40, 50)
            : i == 1                  ? mixed(90, 51)
                                      : mixed(std::size_t(60 + 30 * i), std::uint32_t(i));
        EXPECT_EQ(get(box, ("first-" + std::to_string(i)).c_str()), expected) << i;
    }
    EXPECT_EQ(next, recorded.size());
}
