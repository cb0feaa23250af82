#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "platform/base/temp_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>

using namespace platform::base;

TEST(TempFile, TempPathEndsInASeparatorAndExists)
{
    std::string folder = temp_path();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(get_file_attributes(folder), FILE_ATTRIBUTE_DIRECTORY);
}

TEST(TempFile, CreatesEmptyUniqueFilesWithThePrefix)
{
    krbtest::TempDir dir;
    std::string folder = dir.path().string();
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        auto name = temp_file_name(folder, "KPPX");
        ASSERT_TRUE(name);
        EXPECT_TRUE(std::regex_match(*name, std::regex(".*/KPP[0-9A-F]{1,4}\\.tmp"))) << *name;
        auto info = file_information(*name);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->size, 0u);
        names.insert(*name);
    }
    EXPECT_EQ(names.size(), 50u);
}

TEST(TempFile, GivenNumberOnlyFormsTheName)
{
    krbtest::TempDir dir;
    clear_drive_map();
    set_drive_root("C:", dir.path().string());
    auto name = temp_file_name("C:\\", "ab", 0x1A2B3);
    EXPECT_EQ(name, "C:\\abA2B3.tmp");
    EXPECT_FALSE(path_exists(*name));
    EXPECT_EQ(temp_file_name("C:", "KPP", 7), "C:\\KPP7.tmp");
    EXPECT_FALSE(temp_file_name("C:\\missing", "KPP"));
    EXPECT_EQ(get_last_error(), ERROR_DIRECTORY);
    clear_drive_map();
}

// A private temporary file: 16 random hexadecimal digits after the prefix, empty, and readable
// and writable by its owner alone.
TEST(TempFile, PrivateFilesAreTheOwnersAloneWithRandomNames)
{
    krbtest::TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        auto name = create_private_temp_file(dir.path().string(), "KPPX");
        ASSERT_TRUE(name);
        EXPECT_TRUE(std::regex_match(*name, std::regex(".*/KPP[0-9A-F]{16}\\.tmp"))) << *name;
        struct stat info { };
        ASSERT_EQ(::stat(name->c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        names.insert(*name);
    }
    EXPECT_EQ(names.size(), 20u);
    EXPECT_FALSE(create_private_temp_file((dir.path() / "missing").string(), "KPP"));
}
