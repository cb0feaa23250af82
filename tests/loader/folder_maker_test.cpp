#include "loader/storage/folder_maker.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using State = FolderMaker::State;

class FolderMakerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_base = ::open(m_dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(m_base, 0);
    }
    void TearDown() override { ::close(m_base); }

    fs::path native(char const* relative) const { return m_dir.path() / relative; }

    krbtest::TempDir m_dir;
    int m_base { -1 };
};

// Folders are made with their parents and told apart: made here, or found.
TEST_F(FolderMakerTest, MakesFoldersAndKnowsWhichItMade)
{
    fs::create_directories(native("old/kept"));
    FolderMaker maker;
    maker.reset(m_base, false);
    EXPECT_EQ(maker.make("old"), State::Found);
    EXPECT_EQ(maker.make("old\\new\\deeper"), State::Made);
    EXPECT_TRUE(fs::is_directory(native("old/new/deeper")));
    EXPECT_GE(maker.held(), 0);
    EXPECT_EQ(maker.make("old/new/"), State::Made) << "made as a parent; \"/\" separates too";

    EXPECT_FALSE(maker.is_new("old"));
    EXPECT_FALSE(maker.is_new("old/kept")) << "below a found folder anything may be there";
    EXPECT_TRUE(maker.is_new("old/new/deeper"));
    EXPECT_TRUE(maker.is_new("old/new/not/yet")) << "below a made folder nothing is older";
    EXPECT_FALSE(maker.is_new("elsewhere"));

    // Below a base the run made, everything is new.
    FolderMaker fresh;
    fresh.reset(m_base, true);
    EXPECT_TRUE(fresh.is_new("anything/below"));
}

// Each folder is asked about once: what the maker knows it does not make again.
TEST_F(FolderMakerTest, AsksAboutEachFolderOnce)
{
    FolderMaker maker;
    maker.reset(m_base, false);
    EXPECT_EQ(maker.make("a/b"), State::Made);
    EXPECT_EQ(maker.make("a/b"), State::Made);
    maker.clear();
    EXPECT_FALSE(maker.is_new("a/b"));
    maker.reset(m_base, false);
    EXPECT_EQ(maker.make("a/b"), State::Found);
}

// A link, a file, or a name that appeared in a folder the run made, in a folder's place is
// never gone through: the folder the link names stays empty.
TEST_F(FolderMakerTest, WhatCannotBeMadeOrIsNotGoneThrough)
{
    std::ofstream(native("file")) << "in the way";
    fs::create_directory(native("elsewhere"));
    fs::create_directory_symlink(native("elsewhere"), native("link"));
    FolderMaker maker;
    maker.reset(m_base, false);
    EXPECT_EQ(maker.make("file"), State::Missing);
    EXPECT_EQ(maker.make("file/sub"), State::Missing);
    EXPECT_EQ(maker.make("link"), State::Missing);
    EXPECT_EQ(maker.make("link/sub"), State::Missing);
    EXPECT_EQ(maker.make(""), State::Missing);
    EXPECT_EQ(maker.make("../up"), State::Missing);
    EXPECT_TRUE(fs::is_empty(native("elsewhere")));
    EXPECT_EQ(maker.held(), -1);

    // Swapped for a link after it was made: the held folder is still the one made.
    EXPECT_EQ(maker.make("made/inner"), State::Made);
    fs::rename(native("made"), native("moved"));
    fs::create_directory_symlink(native("elsewhere"), native("made"));
    EXPECT_EQ(maker.make("made/inner/deeper"), State::Missing);
    EXPECT_TRUE(fs::is_empty(native("elsewhere")));
}

} // namespace
