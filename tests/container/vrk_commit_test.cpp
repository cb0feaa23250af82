/*
 * Tests how committing a VRK container rewrites its header, entry table and blocks on disk: a
 * rewrite kept in place or moved, deletions left behind as entries named "********.***", commits
 * with nothing to write, bytewise table order, shared reference-counted inner file objects, and
 * the time and attributes stored for each entry. Each test builds a container through the fixture
 * helpers put, get, entries and file_bytes, commits, then reads raw fields at fixed offsets. Those
 * offsets take the table to start at 128 with 288-byte entries (260-byte names plus 28). Many
 * tests reopen the file to check that the result reads back from disk.
 */
#include "platform/base/file_system.h"
#include "vrk_test_support.h"

using namespace vrktest;
using platform::base::FILETIME;

namespace {

class Commit : public ContainerTest {
protected:
    // Lists the entry names in the order entries reports them, which is table order.
    static std::vector<std::string> names(VRK const& box)
    {
        std::vector<std::string> out;
        for (auto const& e : entries(box))
            out.push_back(e.name);
        return out;
    }

    // A container with "f" (100 bytes) committed, opened again for writing.
    void make_with_f(VRK& box)
    {
        ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
        put(box, "f", pattern(100, 3));
        ASSERT_TRUE(box.commit());
        box.close();
        // Passing false as the read-only flag means each test starts from a loaded table it can
        // still change and commit.
        ASSERT_TRUE(box.open("C:\\c.vrk", false, nullptr));
    }
};

} // namespace

TEST_F(Commit, RewriteSmallerKeepsTheBlockAndLargerMovesIt)
{
    struct Case {
        std::size_t new_size;
        bool moves;
    };
    // Sizes up to the 100 bytes allocated for "f" reuse its block. For 101 and 300, "f" gets a new
    // block and the old block is kept as a freed entry.
    constexpr Case kCases[] = { { 40, false }, { 100, false }, { 101, true }, { 300, true } };
    for (auto const& c : kCases) {
        // Each case starts from a fresh container, so the offsets checked below hold every time.
        std::filesystem::remove(native("c.vrk"));
        VRK box;
        make_with_f(box);
        std::uint64_t const size_before = file_bytes("c.vrk").size();
        Bytes const content = pattern(c.new_size, 11);
        VRK_FILE* f = box.lookup_inner_file("f");
        ASSERT_NE(f, nullptr);
        // Truncating first makes the file exactly new_size bytes long, even when new_size is below
        // 100.
        ASSERT_TRUE(f->set_file_size(0));
        ASSERT_TRUE(f->write(content.data(), 0, std::uint32_t(content.size())));
        ASSERT_TRUE(box.commit());

        Bytes const bytes = file_bytes("c.vrk");
        EXPECT_EQ(get(box, "f"), content) << c.new_size;
        if (!c.moves) {
            EXPECT_EQ(box.get_max_file(), 1);
            EXPECT_EQ(bytes.size(), size_before) << c.new_size;
            // In entry 0, offset 16 holds the allocated length and offset 20 the file length. For
            // new_size 40 these read 100 and 40, and the file size does not change.
            EXPECT_EQ(u32_at(bytes, 128 + 16), 100u); // allocated length kept
            EXPECT_EQ(u32_at(bytes, 128 + 20), c.new_size); // file length lowered
        } else {
            // The old block stays as a freed entry; the table grew over it, so every block
            // in the way moved behind the new table.
            EXPECT_EQ(names(box), (std::vector<std::string> { "********.***", "f" }));
            // The header's u32 at offset 20 is the entry count. It is 2 here: the freed entry plus
            // "f".
            EXPECT_EQ(u32_at(bytes, 20), 2u);
            // Byte '*' (0x2A) sorts before 'f', so the freed entry comes first and "f" is the
            // second entry at 128 + 288.
            EXPECT_EQ(u32_at(bytes, 128 + 288 + 20), c.new_size);
        }
        box.close();
        // Reopening read-only confirms that the new content is read from the file, not from
        // memory.
        ASSERT_TRUE(box.open("C:\\c.vrk", true, nullptr));
        EXPECT_EQ(get(box, "f"), content) << c.new_size;
    }
}

TEST_F(Commit, DeleteRenamesTheEntryAndKeepsTheCount)
{
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    put(box, "x", pattern(5, 1));
    put(box, "y", pattern(6, 2));
    ASSERT_TRUE(box.commit());
    VRK_FILE* x = box.lookup_inner_file("x");
    ASSERT_NE(x, nullptr);
    // Deleting a stored file keeps its entry and renames it to the freed name. Its length stays 5
    // and the count stays 2.
    EXPECT_TRUE(x->delete_file());
    ASSERT_TRUE(box.commit());
    auto list = entries(box);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "********.***");
    EXPECT_EQ(list[0].length, 5u);
    EXPECT_EQ(list[1].name, "y");
    EXPECT_EQ(get(box, "x"), std::nullopt);
    EXPECT_EQ(u32_at(file_bytes("c.vrk"), 20), 2u);
}

TEST_F(Commit, ANewFileNeverWrittenIsStoredEmpty)
{
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    VRK_FILE* blank = box.create_inner_file("blank");
    // A created file that was never written exports as an empty file, and the commit stores it
    // with length 0.
    ASSERT_TRUE(blank->export_file("C:\\blank.out"));
    EXPECT_TRUE(file_bytes("blank.out").empty());
    ASSERT_TRUE(box.commit());
    EXPECT_EQ(names(box), (std::vector<std::string> { "blank" }));
    EXPECT_EQ(get(box, "blank"), Bytes {});
}

TEST_F(Commit, DeletingANewFileWritesNothing)
{
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    VRK_FILE* gone = put(box, "gone", pattern(50, 1));
    put(box, "kept", pattern(8, 2));
    EXPECT_TRUE(gone->delete_file());
    // Deleting a file that was never committed sets it back to Unchanged, so the commit writes no
    // block for it.
    EXPECT_EQ(gone->state(), VRK_FILE::State::Unchanged);
    ASSERT_TRUE(box.commit());
    EXPECT_EQ(names(box), (std::vector<std::string> { "kept" }));
    // Only "kept" is stored: a 128-byte header, one 288-byte entry and 8 content bytes, 424 bytes
    // in all.
    EXPECT_EQ(file_bytes("c.vrk").size(), 128u + 288 + 8);
}

TEST_F(Commit, AbortDropsTheTransaction)
{
    VRK box;
    make_with_f(box);
    Bytes const before = file_bytes("c.vrk");
    put(box, "new", pattern(10, 1));
    VRK_FILE* f = box.lookup_inner_file("f");
    ASSERT_TRUE(f->write("zz", 0, 2));
    // Abort drops both the new file and the write to "f", and leaves the file on disk byte for
    // byte as it was.
    EXPECT_TRUE(box.abort());
    EXPECT_EQ(box.lookup_inner_file("new"), nullptr);
    EXPECT_EQ(get(box, "f"), pattern(100, 3));
    EXPECT_EQ(file_bytes("c.vrk"), before);
}

TEST_F(Commit, EmptyCommitRewritesTableAndHeader)
{
    VRK box;
    make_with_f(box);
    Bytes before = file_bytes("c.vrk");
    ASSERT_TRUE(box.commit());
    Bytes after = file_bytes("c.vrk");
    // After this second commit, the only header change is the u32 at offset 32, which now reads 2.
    EXPECT_EQ(u32_at(after, 32), 2u);
    put_u32(before, 32, 2);
    put_u32(before, 128 + 24, 0); // the added flag, cleared when the table was loaded
    EXPECT_TRUE(same_bytes(after, before));
}

TEST_F(Commit, TableIsSortedBytewiseOnDisk)
{
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    // Unsigned bytewise order puts 'B' (0x42) before '_' (0x5F) before lowercase, "a" before "a/x"
    // because it is a prefix, and 0xC3 last.
    for (char const* name : { "b", "B", "\xC3\xA9", "a/x", "a", "_" })
        put(box, name, pattern(1, 1));
    ASSERT_TRUE(box.commit());
    EXPECT_EQ(names(box), (std::vector<std::string> { "B", "_", "a", "a/x", "b", "\xC3\xA9" }));
}

TEST_F(Commit, ReferenceCounting)
{
    VRK box;
    make_with_f(box);
    VRK_FILE* first = box.lookup_inner_file("f");
    VRK_FILE* second = box.lookup_inner_file("f");
    // A lookup of a name that is already open returns the same object and adds a reference.
    ASSERT_EQ(first, second);
    ASSERT_TRUE(first->write("AB", 0, 2));
    first->close();
    EXPECT_EQ(second->get_file_size(), 100u); // still alive with its change
    Bytes head(2);
    ASSERT_TRUE(second->read(head.data(), 0, 2));
    EXPECT_EQ(head, (Bytes { 'A', 'B' }));
    second->close(); // the last reference: the change is dropped
    EXPECT_EQ(get(box, "f"), pattern(100, 3));

    VRK_FILE* created = box.create_inner_file("n");
    EXPECT_EQ(box.create_inner_file("n"), nullptr); // already open
    EXPECT_EQ(box.lookup_inner_file("n"), created);
    created->close();
    // Two closes match the create and the lookup. Once the last reference goes, the uncommitted
    // file is gone, so the name can be created again.
    created->close();
    EXPECT_EQ(box.lookup_inner_file("n"), nullptr); // never stored
    EXPECT_NE(box.create_inner_file("n"), nullptr);
}

TEST_F(Commit, CreatingAStoredNameKeepsItsContent)
{
    VRK box;
    make_with_f(box);
    // Creating a name that is already stored opens it with its content and the Stored state,
    // instead of emptying it.
    VRK_FILE* f = box.create_inner_file("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->state(), VRK_FILE::State::Stored);
    EXPECT_EQ(f->get_file_size(), 100u);
    Bytes content(100);
    // kWholeFile as the length reads the file from the offset to its end.
    ASSERT_TRUE(f->read(content.data(), 0, VRK_FILE::kWholeFile));
    EXPECT_EQ(content, pattern(100, 3));
}

TEST_F(Commit, SetFileSizeZeroStoresAnEmptyFile)
{
    VRK box;
    make_with_f(box);
    // Truncating to zero is stored as an entry of length 0, not as a deletion.
    ASSERT_TRUE(box.lookup_inner_file("f")->set_file_size(0));
    ASSERT_TRUE(box.commit());
    box.close();
    ASSERT_TRUE(box.open("C:\\c.vrk", true, nullptr));
    EXPECT_EQ(get(box, "f"), Bytes {});
    EXPECT_EQ(entries(box)[0].length, 0u);
}

TEST_F(Commit, AFileOnlyReadIsStampedWithItsObjectsTimeAndAttributes)
{
    // An imported file keeps the outside file's time and attributes...
    write_bytes("outside.bin", pattern(30, 5));
    // The outside file's time is set far in the past, so the stamp taken later on lookup surely
    // differs from it.
    FILETIME const old_time = platform::base::file_time_from_unix(1'000'000'000);
    ASSERT_TRUE(platform::base::set_file_last_write_time("C:\\outside.bin", old_time));
    VRK box;
    ASSERT_TRUE(box.create("C:\\c.vrk", 260, 0, 0, nullptr));
    ASSERT_TRUE(box.create_inner_file("f")->import("C:\\outside.bin"));
    ASSERT_TRUE(box.commit());
    EXPECT_EQ(entries(box)[0].time, old_time);
    EXPECT_EQ(entries(box)[0].attributes, platform::base::FILE_ATTRIBUTE_ARCHIVE);

    // ...until a lookup that merely reads it is committed: the entry then takes the
    // object's stamp and attributes.
    VRK_FILE* f = box.lookup_inner_file("f");
    // The lookup gives the object its own stamp. Committing a file that was only read stores this
    // stamp and attributes 128 in place of the imported ones.
    FILETIME const stamp = f->last_write_time();
    Bytes content(30);
    ASSERT_TRUE(f->read(content.data(), 0, VRK_FILE::kWholeFile));
    ASSERT_TRUE(box.commit());
    EXPECT_EQ(entries(box)[0].time, stamp);
    EXPECT_NE(stamp, old_time);
    EXPECT_EQ(entries(box)[0].attributes, 128u);
    EXPECT_EQ(get(box, "f"), pattern(30, 5));
}
