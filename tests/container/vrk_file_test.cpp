/*
 * Tests inner files of a VRK container: reads over a range from each content source (a stored
 * block, bytes written in memory, an imported outside file), writes and size changes, deletion,
 * import and export. Every test starts from the fixture's container, which already holds the
 * committed file "s". Tests add files with put or create_inner_file, then check results through
 * the file's own calls, through commit and get, or by reopening the container.
 */
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "tests/support/child_probe.h"
#include "vrk_test_support.h"

using namespace vrktest;
using platform::base::FILETIME;
using platform::base::get_last_error;

namespace {

class InnerFile : public ContainerTest {
protected:
    // A container holding "s", a stored 1000-byte file, open for writing.
    void SetUp() override
    {
        ContainerTest::SetUp();
        ASSERT_TRUE(m_box.create("C:\\f.vrk", 260, 0, 0, nullptr));
        put(m_box, "s", pattern(1000, 9));
        // The commit makes "s" a stored block, so lookup_inner_file later returns it as the stored
        // content source.
        ASSERT_TRUE(m_box.commit());
    }

    // Tests that close and reopen the container reuse this same object.
    VRK m_box;
};

} // namespace

TEST_F(InnerFile, ReadRangesOfEveryContentSource)
{
    write_bytes("imp.bin", pattern(1000, 9));
    VRK_FILE* stored = m_box.lookup_inner_file("s");
    VRK_FILE* in_memory = put(m_box, "m", pattern(1000, 9));
    VRK_FILE* imported = m_box.create_inner_file("i");
    ASSERT_TRUE(imported->import("C:\\imp.bin"));

    struct Case {
        std::uint32_t offset;
        std::uint32_t length;
        bool ok;
    };
    // The bad cases probe the end offset in 32 bits: 1 + 0xFFFFFFFF and 0x80000000 + 0x80000000
    // both wrap to 0, and 0xFFFFFFFF + 2 wraps to 1. A check done in 32 bits would pass them. An
    // empty read at 1000 sits exactly at the end and succeeds, while one at 1001 is past it.
    constexpr Case kCases[] = {
        { 0, 0xFFFFFFFF, true }, // the whole file
        { 0, 1000, true },
        { 999, 1, true },
        { 1000, 0, true },
        { 1, 1000, false }, // one past the end
        { 1, 0xFFFFFFFF, false }, // wraps around in 32 bits
        { 0xFFFFFFFF, 2, false },
        { 0x80000000, 0x80000000, false },
        { 1001, 0, false },
    };
    for (VRK_FILE* file : { stored, in_memory, imported }) {
        for (auto const& c : kCases) {
            // The 0xEE fill makes bytes that a read left unwritten differ from the pattern.
            Bytes buffer(1000, 0xEE);
            EXPECT_EQ(file->read(buffer.data(), c.offset, c.length), c.ok)
                << file->name() << " " << c.offset << "+" << c.length;
            // Failed and empty reads are checked only for their result.
            if (c.ok && c.length > 0) {
                Bytes const all = pattern(1000, 9);
                // A whole-file read covers all 1000 bytes, so {0, 0xFFFFFFFF} compares bytes 0 to
                // 999.
                std::uint32_t const n = c.length == 0xFFFFFFFF ? 1000 : c.length;
                EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + n, all.begin() + c.offset))
                    << file->name();
            }
        }
    }
    VRK_FILE* empty = m_box.create_inner_file("empty");
    Bytes one(1);
    EXPECT_FALSE(empty->read(one.data(), 0, 1)); // no content at all
}

TEST_F(InnerFile, WriteGrowsAndKeepsTheStoredBytes)
{
    Bytes const stored = { 1, 2, 3, 4, 5, 6, 7, 8 };
    put(m_box, "eight", stored);
    ASSERT_TRUE(m_box.commit());
    VRK_FILE* f = m_box.lookup_inner_file("eight");
    // Writing 4 bytes at offset 10 of an 8-byte file leaves bytes 8 and 9 as a zero gap, so the
    // size is 10 + 4 = 14.
    ASSERT_TRUE(f->write("wxyz", 10, 4));
    EXPECT_EQ(f->get_file_size(), 14u);
    Bytes content(14);
    ASSERT_TRUE(f->read(content.data(), 0, VRK_FILE::kWholeFile));
    EXPECT_EQ(content, (Bytes { 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 'w', 'x', 'y', 'z' }));
    EXPECT_EQ(f->state(), VRK_FILE::State::Stored);
}

TEST_F(InnerFile, WritePastFourGigabytesFails)
{
    VRK_FILE* f = m_box.create_inner_file("w");
    // 0xFFFFFFFF + 2 passes 32 bits, and 0xFFFFFFFE + 2 ends at exactly 2^32. Both are refused.
    EXPECT_FALSE(f->write("ab", 0xFFFFFFFF, 2));
    EXPECT_FALSE(f->write("ab", 0xFFFFFFFE, 2));
    // Neither refused write changed the size.
    EXPECT_EQ(f->get_file_size(), 0u);
}

// A write or size whose end no commit could store (the container's end plus the file's
// length passes 4 GiB) fails at once, and the gap before it is never held in memory.
TEST_F(InnerFile, AnEndNoCommitCanStoreFailsWithoutHoldingTheGap)
{
    auto const idle = krbtest::run_in_child([] { return true; });
    auto const run = krbtest::run_in_child([&] {
        VRK_FILE* fresh = m_box.create_inner_file("w");
        VRK_FILE* stored = m_box.lookup_inner_file("s");
        // This write ends at 0xFFFFFFFF, which fits in 32 bits, yet it fails with ERROR_DISK_FULL
        // because the container's end plus the length passes 4 GiB. The set_file_size call fails
        // the same way.
        bool const refused = !fresh->write("a", 0xFFFFFFFE, 1)
            && get_last_error() == platform::base::ERROR_DISK_FULL && !stored->set_file_size(0xFFFFFF00)
            && get_last_error() == platform::base::ERROR_DISK_FULL;
        // Both refusals leave the sizes as they were.
        return refused && fresh->get_file_size() == 0 && stored->get_file_size() == 1000;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(run.value);
    // A peak within 64 MB of the idle child shows that the nearly 4 GiB gap was never allocated.
    EXPECT_LT(run.peak_mb, idle.peak_mb + 64);
    // What fits in the file's own block, or past the container's end, is taken.
    VRK_FILE* stored = m_box.lookup_inner_file("s");
    // Offset 999 stays inside the 1000-byte block of "s". Offset 1,000,000 lies past the
    // container's end but far below 4 GiB.
    EXPECT_TRUE(stored->write("z", 999, 1));
    EXPECT_TRUE(stored->write("z", 1'000'000, 1));
}

// A deleted file, stored or new, is gone for this transaction: reads fail, and so do writes,
// size changes and imports, rather than report success for bytes no commit stores.
TEST_F(InnerFile, ADeletedFileIsNeitherReadNorWritten)
{
    write_bytes("imp.bin", pattern(10, 1));
    VRK_FILE* stored = m_box.lookup_inner_file("s");
    VRK_FILE* fresh = put(m_box, "n", pattern(10, 2));
    for (VRK_FILE* file : { stored, fresh }) {
        SCOPED_TRACE(file->name());
        ASSERT_TRUE(file->delete_file());
        Bytes bytes(10);
        EXPECT_FALSE(file->read(bytes.data(), 0, 10));
        EXPECT_EQ(get_last_error(), platform::base::ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(file->read(bytes.data(), 0, VRK_FILE::kWholeFile));
        EXPECT_EQ(file->get_file_size(), 0u);
        EXPECT_FALSE(file->write("x", 0, 1));
        EXPECT_EQ(get_last_error(), platform::base::ERROR_FILE_NOT_FOUND);
        EXPECT_FALSE(file->set_file_size(5));
        EXPECT_FALSE(file->import("C:\\imp.bin"));
        EXPECT_FALSE(file->export_file("C:\\out.bin"));
    }
    // The failed export did not create the target file.
    EXPECT_FALSE(std::filesystem::exists(native("out.bin")));
    ASSERT_TRUE(m_box.commit());
    EXPECT_EQ(get(m_box, "s"), std::nullopt);
    EXPECT_EQ(get(m_box, "n"), std::nullopt);
}

// A deleted stored file stays gone when its last handle is closed: a lookup later in the
// transaction reads nothing, and the commit frees its block.
TEST_F(InnerFile, ADeletedFileStaysGoneWhenItsLastHandleCloses)
{
    // Both rounds run on one container: "t" is stored and committed again each round, then deleted
    // and closed.
    for (bool reopened : { false, true }) {
        SCOPED_TRACE(reopened ? "looked up and closed again" : "closed once");
        put(m_box, "t", pattern(20, 3));
        ASSERT_TRUE(m_box.commit());
        VRK_FILE* file = m_box.lookup_inner_file("t");
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(file->delete_file());
        // Closing the last handle must not bring the stored entry back.
        file->close();
        if (reopened) {
            VRK_FILE* again = m_box.lookup_inner_file("t");
            ASSERT_NE(again, nullptr);
            again->close();
        }
        EXPECT_EQ(get(m_box, "t"), std::nullopt) << "read after the close";
        // The neighbouring file "s" stays as it was throughout.
        EXPECT_EQ(get(m_box, "s"), pattern(1000, 9));
        ASSERT_TRUE(m_box.commit());
        EXPECT_EQ(get(m_box, "t"), std::nullopt) << "stored by the commit";
        EXPECT_EQ(get(m_box, "s"), pattern(1000, 9));
    }
    m_box.close();
    VRK box;
    ASSERT_TRUE(box.open("C:\\f.vrk", true, nullptr));
    // After both rounds' commits only "s" remains on disk.
    EXPECT_EQ(inner_files(box), (std::map<std::string, Bytes> { { "s", pattern(1000, 9) } }));
}

TEST_F(InnerFile, SetFileSizeTruncatesAndExtendsWithZeros)
{
    VRK_FILE* f = m_box.lookup_inner_file("s");
    FILETIME const stamp = f->last_write_time();
    // After truncating to 3 and extending to 5, bytes 3 and 4 read as zeros, not the old pattern
    // bytes.
    ASSERT_TRUE(f->set_file_size(3));
    ASSERT_TRUE(f->set_file_size(5));
    Bytes content(5);
    ASSERT_TRUE(f->read(content.data(), 0, VRK_FILE::kWholeFile));
    Bytes want = pattern(3, 9);
    want.resize(5, 0);
    EXPECT_EQ(content, want);
    // Neither size change moved the last write time.
    EXPECT_EQ(f->last_write_time(), stamp);
}

TEST_F(InnerFile, InMemoryContentHasPrecedenceOverImport)
{
    write_bytes("imp.bin", pattern(10, 1));
    VRK_FILE* f = m_box.create_inner_file("p");
    ASSERT_TRUE(f->write("abc", 0, 3));
    // The import succeeds, but the 3 bytes already written stay the content: the size and the
    // committed bytes both come from them.
    ASSERT_TRUE(f->import("C:\\imp.bin"));
    EXPECT_EQ(f->get_file_size(), 3u);
    ASSERT_TRUE(m_box.commit());
    EXPECT_EQ(get(m_box, "p"), (Bytes { 'a', 'b', 'c' }));
}

TEST_F(InnerFile, ImportOfAMissingFileKeepsAttributesAndFallsBack)
{
    VRK_FILE* f = m_box.lookup_inner_file("s");
    FILETIME const stamp = f->last_write_time();
    // Importing a missing path still reports success. Attributes and time stay unchanged, and the
    // content falls back to the stored block.
    ASSERT_TRUE(f->import("C:\\nowhere.bin"));
    EXPECT_EQ(f->attributes(), 128u);
    EXPECT_EQ(f->last_write_time(), stamp);
    EXPECT_EQ(f->get_file_size(), 1000u); // the stored block
}

TEST_F(InnerFile, ImportAndExportRoundTrip)
{
    Bytes const outside = pattern(5000, 77);
    write_bytes("in.bin", outside);
    FILETIME const time = platform::base::file_time_from_unix(1'100'000'000, 250'000'000);
    // The outside file's time is set so that the import can be seen carrying it into the entry and
    // back out on export.
    ASSERT_TRUE(platform::base::set_file_last_write_time("C:\\in.bin", time));

    ASSERT_TRUE(m_box.create_inner_file("dir/copy.bin")->import("C:\\in.bin"));
    ASSERT_TRUE(m_box.commit());
    FILETIME entry_time;
    std::uint32_t attributes = 0;
    std::uint32_t length = 0;
    ASSERT_TRUE(m_box.get_file_info(0, entry_time, attributes, length, nullptr));
    EXPECT_EQ(length, 5000u);
    EXPECT_EQ(attributes, platform::base::FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(entry_time, time);

    // Reopening makes the export read the committed block rather than bytes held in memory.
    m_box.close();
    ASSERT_TRUE(m_box.open("C:\\f.vrk", true, nullptr));
    VRK_FILE* copy = m_box.lookup_inner_file("dir/copy.bin");
    ASSERT_NE(copy, nullptr);
    // Missing folders are made on the way.
    ASSERT_TRUE(copy->export_file("C:\\out\\deeper\\back.bin"));
    EXPECT_EQ(file_bytes("out/deeper/back.bin"), outside);
    EXPECT_EQ(platform::base::file_information("C:\\out\\deeper\\back.bin")->last_write_time, time);
}

TEST_F(InnerFile, ExportReplacesALongerFileWhole)
{
    write_bytes("long.bin", pattern(4000, 1));
    VRK_FILE* f = put(m_box, "short", { 'o', 'k' });
    // The 4000-byte target is cut down to the 2 exported bytes, not overwritten only at its start.
    ASSERT_TRUE(f->export_file("C:\\long.bin"));
    EXPECT_EQ(file_bytes("long.bin"), (Bytes { 'o', 'k' }));
}

TEST_F(InnerFile, ExportFailsWhenTheTargetCannotBeWritten)
{
    std::filesystem::create_directory(native("blocked"));
    VRK_FILE* f = put(m_box, "x", { 1 });
    // The export fails for a folder as the target, for a drive with no mapping, and for an empty
    // path.
    EXPECT_FALSE(f->export_file("C:\\blocked"));
    EXPECT_FALSE(f->export_file("Q:\\unmapped\\x.bin"));
    EXPECT_FALSE(f->export_file(""));
}
