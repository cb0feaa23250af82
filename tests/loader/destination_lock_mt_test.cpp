#include "loader/jobs/destination_lock.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A run that held the destination removes it (its cancelled copy made it) just as another run
// finds it there: the other makes it again and locks it, rather than failing as if it could not
// be made. Another thread makes and removes the folder over and over while runs lock it.
TEST(DestinationLock, AFolderRemovedAsItIsFoundIsMadeAgain)
{
    krbtest::TempDir dir;
    fs::path const folder = dir.path() / "copy";
    std::atomic<bool> done { false };
    std::thread churn([&] {
        while (!done) {
            std::error_code ec;
            fs::create_directory(folder, ec);
            fs::remove(folder, ec);
        }
    });
    int refused = 0;
    for (int i = 0; i < 300; ++i) {
        auto lock = DestinationLock::acquire(CnString(folder.string().c_str()), nullptr);
        if (!lock) ++refused;
    }
    done = true;
    churn.join();
    EXPECT_EQ(refused, 0);
}

// Something that is no folder at the destination is refused at once, not waited on.
TEST(DestinationLock, AFileOrADanglingLinkInItsPlaceIsRefused)
{
    krbtest::TempDir dir;
    fs::path const file = dir.path() / "file";
    std::ofstream(file) << "x";
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    for (fs::path const& path : { file, dir.path() / "dangling" }) {
        int turns = 0;
        auto lock = DestinationLock::acquire(CnString(path.string().c_str()), [&] { ++turns; });
        EXPECT_FALSE(lock) << path;
        EXPECT_LE(turns, 200) << path;
    }
}

} // namespace
