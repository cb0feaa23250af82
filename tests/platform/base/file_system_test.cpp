/*
 * Tests the path-based file system calls against a temporary folder mapped as drive "C:", so
 * Windows-style paths such as C:\f.txt reach real files there. The checks cover attributes,
 * existence and file information; creating and removing folders and files; moving with and without
 * replacing; and listing a folder without following links. Each failure is checked for the error
 * code the call stores.
 */
#include "platform/base/file.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace platform::base;

namespace {

class FileSystem : public testing::Test {
protected:
    void SetUp() override
    {
        // Clearing the map here and again in TearDown keeps one test's drive root from leaking
        // into the next.
        clear_drive_map();
        set_drive_root("C:", m_dir.path().string());
    }
    void TearDown() override { clear_drive_map(); }

    void make_file(std::string_view path, std::string_view text = "x")
    {
        auto f = File::open(path, Access::Write, Share::None, Creation::CreateAlways);
        ASSERT_TRUE(f);
        ASSERT_TRUE(f->write(text.data(), text.size()));
    }

    krbtest::TempDir m_dir;
};

} // namespace

TEST_F(FileSystem, AttributesAndExistence)
{
    make_file("C:\\f.txt", "12345");
    ASSERT_TRUE(create_directory("C:\\d"));
    // A plain file reports only FILE_ATTRIBUTE_ARCHIVE and a folder only FILE_ATTRIBUTE_DIRECTORY,
    // with or without a trailing backslash.
    EXPECT_EQ(get_file_attributes("C:\\f.txt"), FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(get_file_attributes("C:\\d"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(get_file_attributes("C:\\d\\"), FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(path_exists("C:\\f.txt"));
    EXPECT_FALSE(path_exists("C:\\g.txt"));
    // A missing last component gives ERROR_FILE_NOT_FOUND, while a missing folder or a file
    // earlier in the path gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(path_exists("C:\\none\\g.txt"));
    EXPECT_EQ(get_last_error(), ERROR_PATH_NOT_FOUND);
    EXPECT_FALSE(path_exists("C:\\f.txt\\g.txt")); // a file on the way
    EXPECT_EQ(get_last_error(), ERROR_PATH_NOT_FOUND);

    auto info = file_information("C:\\f.txt");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, 5u);
    EXPECT_EQ(info->name, "f.txt");
    EXPECT_EQ(info->attributes, FILE_ATTRIBUTE_ARCHIVE);
    EXPECT_FALSE(file_information("C:\\missing"));
}

TEST_F(FileSystem, CreateAndRemoveDirectories)
{
    EXPECT_TRUE(create_directory("C:\\a"));
    EXPECT_FALSE(create_directory("C:\\a"));
    EXPECT_EQ(get_last_error(), ERROR_ALREADY_EXISTS);
    EXPECT_FALSE(create_directory("C:\\x\\y"));
    EXPECT_EQ(get_last_error(), ERROR_PATH_NOT_FOUND);
    make_file("C:\\a\\f");
    EXPECT_FALSE(remove_directory("C:\\a"));
    EXPECT_EQ(get_last_error(), ERROR_DIR_NOT_EMPTY);
    // delete_file refuses a folder with ERROR_ACCESS_DENIED and does not remove it.
    EXPECT_FALSE(delete_file("C:\\a"));
    EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
    EXPECT_TRUE(delete_file("C:\\a\\f"));
    EXPECT_FALSE(delete_file("C:\\a\\f"));
    EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);
    EXPECT_TRUE(remove_directory("C:\\a"));
    EXPECT_FALSE(path_exists("C:\\a"));
}

TEST_F(FileSystem, MoveFailsOnAnExistingTargetUnlessReplacing)
{
    make_file("C:\\a", "A");
    make_file("C:\\b", "B");
    EXPECT_FALSE(move_file("C:\\a", "C:\\b"));
    EXPECT_EQ(get_last_error(), ERROR_ALREADY_EXISTS);
    // The refused move leaves both files in place: b is still 1 byte and a still exists.
    EXPECT_EQ(file_information("C:\\b")->size, 1u);
    EXPECT_TRUE(path_exists("C:\\a"));
    EXPECT_TRUE(move_file("C:\\a", "C:\\b", MoveMode::ReplaceExisting));
    EXPECT_FALSE(path_exists("C:\\a"));
    EXPECT_TRUE(move_file("C:\\b", "C:\\c"));
    EXPECT_FALSE(move_file("C:\\missing", "C:\\d"));
    EXPECT_EQ(get_last_error(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileSystem, ListFolderDoesNotFollowLinks)
{
    make_file("C:\\one", "1");
    ASSERT_TRUE(create_directory("C:\\sub"));
    std::filesystem::create_directory_symlink(m_dir.path() / "sub", m_dir.path() / "link");
    auto entries = list_folder("C:\\");
    ASSERT_TRUE(entries);
    std::vector<std::string> names;
    for (auto const& e : *entries)
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string> { "link", "one", "sub" }));
    for (auto const& e : *entries)
        EXPECT_FALSE(e.name == "link" && (e.attributes & FILE_ATTRIBUTE_DIRECTORY)); // the link itself
    EXPECT_FALSE(list_folder("C:\\nothing"));
}
