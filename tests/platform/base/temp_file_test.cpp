/*
 * Tests temporary files: the temp folder, numbered names made from a three-character prefix and up
 * to four hex digits, private files with sixteen random hex digits and owner-only permissions, and
 * PrivateTempFile copies that may have no name at all. Each test works inside a TempDir of its
 * own. Tests that map drive letters clear the map before and after.
 * PrivateTempFile::set_unnamed_files is process-wide, so the last test sets it back to true before
 * its final check.
 */
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "platform/base/temp_file.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <regex>
#include <set>
#include <span>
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
    // Fifty calls in one folder must give fifty different names, and each must already exist as an
    // empty file.
    for (int i = 0; i < 50; ++i) {
        auto name = temp_file_name(folder, "KPPX");
        ASSERT_TRUE(name);
        // Only the first three characters of the prefix are used, so KPPX becomes KPP.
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
    // With a nonzero number only its low 16 bits, in uppercase hex, form the name: 0x1A2B3 gives
    // A2B3. The prefix keeps its case, and no file is created.
    auto name = temp_file_name("C:\\", "ab", 0x1A2B3);
    EXPECT_EQ(name, "C:\\abA2B3.tmp");
    EXPECT_FALSE(path_exists(*name));
    // A drive given without a trailing backslash gets one added before the name.
    EXPECT_EQ(temp_file_name("C:", "KPP", 7), "C:\\KPP7.tmp");
    EXPECT_FALSE(temp_file_name("C:\\missing", "KPP"));
    // The failure for a missing folder is reported through the last error as ERROR_DIRECTORY.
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
        // The mask keeps the permission and special bits and drops the file type bits, so only
        // read and write for the owner may remain.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(info.st_size, 0);
        names.insert(*name);
    }
    EXPECT_EQ(names.size(), 20u);
    // Creation fails when the folder does not exist.
    EXPECT_FALSE(create_private_temp_file((dir.path() / "missing").string(), "KPP"));
}

// A private copy: where the folder allows it an unnamed file, which leaves no name in the folder
// and is read by its descriptor's name; else a named private file. Either way writing replaces
// its content, and the object takes the copy with it.
TEST(TempFile, PrivateCopiesAreUnnamedWhereTheyCanBe)
{
    krbtest::TempDir dir;
    auto const names = [&] {
        std::vector<std::string> out;
        for (auto const& entry : std::filesystem::directory_iterator(dir.path()))
            out.push_back(entry.path().filename().string());
        return out;
    };
    // The same checks run in both modes, and the setting changes every later create call.
    for (bool const unnamed : { true, false }) {
        SCOPED_TRACE(unnamed ? "unnamed" : "named");
        PrivateTempFile::set_unnamed_files(unnamed);
        {
            auto copy = PrivateTempFile::create(dir.path().string(), "KPPX");
            ASSERT_TRUE(copy);
            EXPECT_EQ(copy->unnamed(), unnamed);
            if (unnamed) {
                // An unnamed copy is reached through its descriptor's /proc path, so the folder
                // stays empty.
                EXPECT_TRUE(copy->name().starts_with("/proc/self/fd/")) << copy->name();
                EXPECT_TRUE(names().empty());
            } else {
                EXPECT_TRUE(std::regex_match(copy->name(), std::regex(".*/KPP[0-9A-F]{16}\\.tmp")))
                    << copy->name();
                EXPECT_EQ(names().size(), 1u);
            }
            struct stat info { };
            ASSERT_EQ(::stat(copy->name().c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0600u);
            std::string const first(10000, 'a');
            std::string const second = "bb";
            // Writing 10000 bytes and then 2 checks that each write replaces the content and
            // leaves no tail of the longer one behind.
            for (std::string const& text : { first, second }) {
                ASSERT_TRUE(copy->write(std::as_bytes(std::span(text))));
                std::ifstream in(copy->name(), std::ios::binary);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
            }
            // Moved, it is still one copy.
            auto moved = std::move(*copy);
            // Destroying the moved-from object must not remove the file that the new owner now
            // holds.
            copy.reset();
            EXPECT_EQ(names().size(), unnamed ? 0u : 1u);
            std::ifstream in(moved.name(), std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), second);
        }
        // Leaving the scope destroys the moved copy, which removes a named file as well.
        EXPECT_TRUE(names().empty());
    }
    PrivateTempFile::set_unnamed_files(true);
    // A copy cannot be made in a missing folder, even when unnamed files are on.
    EXPECT_FALSE(PrivateTempFile::create((dir.path() / "missing").string(), "KPP"));
}
