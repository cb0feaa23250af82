// The print's temporary copy of a downloaded image: gone when krb print is ended by a signal in
// the middle of the download.
#include "isolated_settings.h"
#include "run_tool.h"
#include "tests/support/loopback_servers.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// The names of the print's temporary files in `folder`.
std::vector<std::string> print_copies(std::filesystem::path const& folder)
{
    std::vector<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        std::string const name = entry.path().filename().string();
        if (name.starts_with("KPP") && name.ends_with(".tmp")) names.push_back(name);
    }
    return names;
}

// While it lives, krb child processes keep their temporary files in a folder of their own.
struct IsolatedTempFolder {
    krbtest::TempDir dir;
    krbtest::ScopedEnv tmpdir { "TMPDIR", dir.path().string() };
};

// SIGINT, SIGTERM, SIGHUP or SIGKILL while the image comes in: krb ends by the signal, and
// nothing of the copy it was downloading into is left (an unnamed copy goes with the process;
// a named one the clean-up of the first three removes).
TEST(KrbPrintTemporaryCopy, ASignalMidDownloadLeavesNoCopy)
{
    tooltest::IsolatedSettings settings;
    IsolatedTempFolder temp;
    // A server that sends the start of the image and then holds the rest back.
    std::atomic<int> requests { 0 };
    auto const hold = krbtest::RawServer::reply_then_hold(
        "HTTP/1.0 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(1000, 'x'), 30s);
    krbtest::RawServer slow([&](int fd, std::atomic<bool> const& stop) {
        ++requests;
        hold(fd, stop);
    });
    for (int const signal_number : { SIGINT, SIGTERM, SIGHUP, SIGKILL }) {
        SCOPED_TRACE(signal_number);
        int const earlier = requests.load();
        tooltest::KrbArgv command(
            { "print", slow.url("/photo.jpg"), "-o", (settings.dir.path() / "out.pdf").string() });
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The child starts with every signal at its default, whatever the test runner set.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, KRB_TOOL_PATH, &actions, &attributes, command.argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // The download has begun once the server has its request (its copy is made before).
        auto const until = std::chrono::steady_clock::now() + 30s;
        while (requests.load() == earlier && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(requests.load(), earlier + 1);
        // A moment for the download to be under way.
        std::this_thread::sleep_for(200ms);
        ::kill(pid, signal_number);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_EQ(print_copies(temp.dir.path()), std::vector<std::string> {});
    }
}

} // namespace
