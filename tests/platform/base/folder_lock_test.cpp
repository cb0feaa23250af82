#include "platform/base/folder_lock.h"
#include "platform/base/last_error.h"
#include "tests/support/child_hold.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace platform::base;

namespace {

namespace fs = std::filesystem;

// One holder at a time, in this process and across processes; the lock goes with its object.
TEST(FolderLock, OneHolderAtATime)
{
    krbtest::TempDir dir;
    std::string const folder = (dir.path() / "copy").string();
    fs::create_directory(folder);
    {
        auto held = FolderLock::try_lock(folder);
        ASSERT_TRUE(held);
        EXPECT_FALSE(FolderLock::try_lock(folder)) << "a second open of this process";
        EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION);
        auto moved = std::move(*held);
        EXPECT_FALSE(FolderLock::try_lock(folder)) << "a moved lock is still held";
    }
    {
        krbtest::ChildHold child([&](krbtest::ChildHold::Hold const& hold) {
            auto lock = FolderLock::try_lock(folder);
            hold(lock.has_value());
        });
        ASSERT_TRUE(child.opened());
        EXPECT_FALSE(FolderLock::try_lock(folder)) << "held by another process";
        EXPECT_EQ(get_last_error(), ERROR_SHARING_VIOLATION);
        child.release();
    }
    EXPECT_TRUE(FolderLock::try_lock(folder));
}

// A folder that is missing, or that its holder removed (and someone made again), is not held
// by a lock on what was there.
TEST(FolderLock, MissingOrReplacedFolders)
{
    krbtest::TempDir dir;
    std::string const folder = (dir.path() / "copy").string();
    EXPECT_FALSE(FolderLock::try_lock(folder));
    EXPECT_EQ(get_last_error(), ERROR_PATH_NOT_FOUND);
    fs::create_directory(folder);
    auto held = FolderLock::try_lock(folder);
    ASSERT_TRUE(held);
    fs::remove(folder);
    fs::create_directory(folder);
    EXPECT_TRUE(FolderLock::try_lock(folder)) << "the new folder is free";
    std::string const file = (dir.path() / "file").string();
    std::ofstream(file) << "x";
    EXPECT_FALSE(FolderLock::try_lock(file));
}

} // namespace
