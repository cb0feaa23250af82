/*
 * Tests the local storage functions on Windows-style paths. SetUp maps drive "C:" onto a temporary
 * folder, so "C:\\..." paths land there, and TearDown clears the map. The tests cover making the
 * parent folders of a file path, making a folder tree, removing a tree, moving and replacing
 * files, existence and size queries, and converting locations to local paths.
 */
#include "foundation/strings/cn_url.h"
#include "loader/storage/local_storage.h"
#include "platform/base/native_path.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class LocalStorageTest : public ::testing::Test {
protected:
    // ASSERT stops the test if the drive cannot be mapped, so no path resolves outside the
    // temporary folder.
    void SetUp() override { ASSERT_TRUE(platform::base::set_drive_root("C:", m_dir.path().string())); }
    void TearDown() override { platform::base::clear_drive_map(); }

    fs::path native(char const* relative) const { return m_dir.path() / relative; }
    static void write_file(fs::path const& path, char const* text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }

    krbtest::TempDir m_dir;
};

TEST_F(LocalStorageTest, CreatesFoldersOfAFilePath)
{
    // Only the parent folders of the file are made; the file itself is not created.
    EXPECT_TRUE(create_file_folders("C:\\a\\b\\file.txt"));
    EXPECT_TRUE(fs::is_directory(native("a")));
    EXPECT_TRUE(fs::is_directory(native("a/b")));
    EXPECT_FALSE(fs::exists(native("a/b/file.txt")));
    // Blanks and trailing separators are trimmed first.
    EXPECT_TRUE(create_file_folders("  C:\\x\\y\\z\\\\ \r\n"));
    EXPECT_TRUE(fs::is_directory(native("x/y")));
    EXPECT_FALSE(fs::exists(native("x/y/z")));
    // Nothing to create without a separator.
    EXPECT_TRUE(create_file_folders("file.txt"));
}

TEST_F(LocalStorageTest, FolderTreeStopsAtRoots)
{
    EXPECT_TRUE(create_folder_tree("C:\\p\\q\\r"));
    EXPECT_TRUE(fs::is_directory(native("p/q/r")));
    EXPECT_TRUE(create_folder_tree("C:\\p\\q\\r"));
    // A bare drive and a server share root are refused: there is no folder name to create.
    EXPECT_FALSE(create_folder_tree("C:"));
    EXPECT_FALSE(create_folder_tree("\\\\server\\share"));
    // An unmapped drive or a relative name whose parents cannot be made ends, without a loop.
    EXPECT_FALSE(create_folder_tree("Q:\\nowhere\\deep"));
    EXPECT_FALSE(create_folder_tree(""));
}

TEST_F(LocalStorageTest, RemovesATreeWithoutFollowingLinksOrMovingTheCurrentFolder)
{
    write_file(native("tree/a.txt"), "a");
    write_file(native("tree/sub/b.txt"), "b");
    write_file(native("tree/sub/deeper/c.txt"), "c");
    write_file(native("outside/keep.txt"), "keep");
    // The tree holds a link to a folder outside it, whose file must survive the removal.
    fs::create_directory_symlink(native("outside"), native("tree/sub/link"));
    auto const cwd = fs::current_path();

    EXPECT_TRUE(remove_folder_tree("C:\\tree"));
    EXPECT_FALSE(fs::exists(native("tree")));
    EXPECT_TRUE(fs::exists(native("outside/keep.txt")));
    // Removing the tree leaves the process's current folder where it was.
    EXPECT_EQ(fs::current_path(), cwd);

    EXPECT_FALSE(remove_folder_tree(""));
    // The C++ literal is a single backslash, a bare root, which is refused like an empty path.
    EXPECT_FALSE(remove_folder_tree("\\"));
    EXPECT_FALSE(remove_folder_tree("C:\\missing"));
}

TEST_F(LocalStorageTest, MoveRefusesAnExistingTargetAndReplaceIsOneStep)
{
    write_file(native("m/from"), "new");
    write_file(native("m/to"), "old");
    // move_file refuses to overwrite and leaves the source in place. replace_file overwrites the
    // target in one call.
    EXPECT_FALSE(move_file("C:\\m\\from", "C:\\m\\to"));
    EXPECT_TRUE(fs::exists(native("m/from")));
    EXPECT_FALSE(move_file("", "C:\\m\\to"));
    EXPECT_TRUE(replace_file("C:\\m\\from", "C:\\m\\to"));
    EXPECT_FALSE(fs::exists(native("m/from")));
    std::ifstream in(native("m/to"));
    std::string text;
    in >> text;
    EXPECT_EQ(text, "new");
    EXPECT_TRUE(file_exists("C:\\m\\to"));
    EXPECT_EQ(local_file_size("C:\\m\\to").value_or(0), 3u);
    // A folder has no file size, so the optional comes back empty.
    EXPECT_FALSE(local_file_size("C:\\m").has_value());
    EXPECT_TRUE(folder_exists("C:\\m"));
}

TEST_F(LocalStorageTest, LocalPathOfALocation)
{
    EXPECT_EQ(local_path_of("file://C:/data/pic/pic.IMH"), CnString("C:\\data\\pic\\pic.IMH"));
    EXPECT_EQ(local_path_of("file:///srv/x"), CnString("\\srv\\x"));
    EXPECT_EQ(local_path_of("http://host/x"), CnString("http://host/x"));
    EXPECT_EQ(parent_of_path("C:\\a\\b.txt"), CnString("C:\\a"));
    // A path with no separator has an empty parent.
    EXPECT_EQ(parent_of_path("b.txt"), CnString());
}

// Every "file://" location comes out as the address's own conversion gives it, whether it is
// plain ASCII (converted byte by byte) or not.
TEST_F(LocalStorageTest, LocalPathOfAFileLocationMatchesTheAddressConversion)
{
    char const* const locations[] = {
        "file://C:/data/pic/2/00/00/00/10.IM",
        "file://C:/data\\pic/mixed\\slashes",
        "file://C:/trailing/blanks \t\r\n",
        "file:///srv/x/",
        "file://",
        "file://  ",
        "FILE://C:/upper/case",
        "File:///srv/mixed",
        "file://C:/caf\xC3\xA9/pic.IMH",
        "file://C:/\x95\x5C/pic.IMH",
    };
    // The list covers mixed slashes, trailing blanks, an empty path, upper- and mixed-case
    // schemes, and non-ASCII bytes.
    for (char const* location : locations)
        EXPECT_EQ(local_path_of(location), CnUrl(location).to_local_path()) << location;
}

} // namespace
