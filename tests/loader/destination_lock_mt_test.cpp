#include "loader/jobs/destination_lock.h"
#include "platform/base/last_error.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

// A drop folder another user may write into but not read (mode 0333), taken by that user: the
// folder itself cannot be locked, and is refused at once (access denied, nothing made or
// changed in it); a new folder inside it is made, locked and known as this run's own.
TEST(DestinationLock, AFolderThatCanBeWrittenButNotReadIsRefusedAndAFolderInsideItIsTaken)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as a second user needs root";
    krbtest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::path const drop = dir.path() / "drop";
    fs::create_directory(drop);
    ASSERT_EQ(::chmod(drop.c_str(), 0333), 0);
    // As nobody: bit 0 set when the drop folder is refused with access denied, bit 1 when the
    // folder inside it is made and locked, 200 when the child cannot become nobody.
    pid_t const pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
        int answer = 0;
        auto refused = DestinationLock::acquire(CnString(drop.string().c_str()), nullptr);
        if (!refused && platform::base::get_last_error() == platform::base::ERROR_ACCESS_DENIED) answer |= 1;
        auto inside = DestinationLock::acquire(CnString((drop / "pic").string().c_str()), nullptr);
        if (inside && inside->made_folder()) answer |= 2;
        ::_exit(answer);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 200) << "cannot act as nobody";
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_TRUE(fs::is_directory(drop / "pic"));
}

} // namespace
