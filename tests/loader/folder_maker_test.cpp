#include "loader/storage/folder_maker.h"
#include "platform/base/native_path.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using State = FolderMaker::State;

class FolderMakerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(platform::base::set_drive_root("C:", m_dir.path().string())); }
    void TearDown() override { platform::base::clear_drive_map(); }

    fs::path native(char const* relative) const { return m_dir.path() / relative; }

    krbtest::TempDir m_dir;
};

// Folders are made with their parents and told apart: made here, or found.
TEST_F(FolderMakerTest, MakesFoldersAndKnowsWhichItMade)
{
    fs::create_directories(native("old/kept"));
    FolderMaker maker;
    EXPECT_EQ(maker.make("C:\\old"), State::Found);
    EXPECT_EQ(maker.make("C:\\old\\new\\deeper"), State::Made);
    EXPECT_TRUE(fs::is_directory(native("old/new/deeper")));
    EXPECT_EQ(maker.make("C:/old/new/"), State::Made) << "made as a parent; \"/\" separates too";

    EXPECT_FALSE(maker.is_new("C:\\old"));
    EXPECT_FALSE(maker.is_new("C:\\old\\kept")) << "below a found folder anything may be there";
    EXPECT_TRUE(maker.is_new("C:\\old\\new\\deeper"));
    EXPECT_TRUE(maker.is_new("C:\\old\\new\\not\\yet")) << "below a made folder nothing is older";
    EXPECT_FALSE(maker.is_new("C:\\elsewhere"));
}

// Each folder is asked about once: what the maker knows it does not look up again.
TEST_F(FolderMakerTest, AsksAboutEachFolderOnce)
{
    FolderMaker maker;
    EXPECT_EQ(maker.make("C:\\a\\b"), State::Made);
    fs::remove_all(native("a"));
    EXPECT_EQ(maker.make("C:\\a\\b"), State::Made);
    EXPECT_FALSE(fs::exists(native("a")));
    maker.clear();
    EXPECT_FALSE(maker.is_new("C:\\a\\b"));
    EXPECT_EQ(maker.make("C:\\a\\b"), State::Made);
    EXPECT_TRUE(fs::is_directory(native("a/b")));
}

// Blanks around a folder's name are not part of it.
TEST_F(FolderMakerTest, BlanksAroundAFolderAreDropped)
{
    FolderMaker maker;
    EXPECT_EQ(maker.make(" \tC:\\a\\b \r\n"), State::Made);
    EXPECT_TRUE(fs::is_directory(native("a/b")));
    EXPECT_EQ(maker.make("C:\\a\\b"), State::Made) << "the same folder, known";
    EXPECT_TRUE(maker.is_new("  C:/a/b/c  "));
    EXPECT_EQ(maker.make(" \t "), State::Missing);
}

TEST_F(FolderMakerTest, WhatCannotBeMade)
{
    std::ofstream(native("file")) << "in the way";
    FolderMaker maker;
    EXPECT_EQ(maker.make("C:\\file"), State::Missing);
    EXPECT_EQ(maker.make("C:\\file\\sub"), State::Missing);
    EXPECT_EQ(maker.make("C:"), State::Missing);
    EXPECT_EQ(maker.make("\\\\server\\share"), State::Missing);
    EXPECT_EQ(maker.make(""), State::Missing);
    EXPECT_EQ(maker.make("Q:\\unmapped\\deep"), State::Missing);
    EXPECT_FALSE(maker.is_new("C:\\file\\sub"));
}

} // namespace
