/*
 * Runs the settings store under concurrency in two tests. In the first, four threads of one
 * process each write and read back their own subkey while listing the parent that all four fill.
 * In the second, 48 forked processes of two threads each write their own key and one value under a
 * shared key. In both, the writers run to the end, then setting the path again makes the store
 * read the file afresh, and every key and value is counted there.
 */
#include "platform/registry/settings_store.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform::registry;

namespace {

TEST(SettingsStoreThreads, WritersAndReadersOnSeveralThreadsKeepEveryValue)
{
    // Each run gets its own folder, so runs never share a store file.
    krbtest::TempDir dir;
    set_store_path(dir.file("settings.reg"));
    constexpr int kThreads = 4;
    constexpr std::uint32_t kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The lambda captures only its index, so keys T0 to T3 have one writer each. The
        // sub_key_names call reads the parent that the other threads are filling at the same time,
        // so reads and writes interleave.
        threads.emplace_back([t] {
            auto key = Key::create(Hive::CurrentUser, "Software\\Threads\\T" + std::to_string(t));
            // An ASSERT inside a thread only returns from the lambda. The failure is still
            // recorded, and the final counts below then fail as well.
            ASSERT_TRUE(key);
            for (std::uint32_t i = 1; i <= kWrites; ++i) {
                ASSERT_EQ(key->set_dword("n", i), platform::base::ERROR_SUCCESS);
                // Reading back at once checks that this thread sees its own latest value, 1 to 25,
                // while other threads rewrite the store.
                EXPECT_EQ(key->query_dword("n"), i);
                (void)Key::open(Hive::CurrentUser, "Software\\Threads")->sub_key_names();
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    set_store_path(dir.file("settings.reg")); // read again from the file
    auto parent = Key::open(Hive::CurrentUser, "Software\\Threads");
    ASSERT_TRUE(parent);
    // Exactly four subkeys, T0 to T3: a lost or a duplicated create changes this count.
    EXPECT_EQ(parent->sub_key_names().size(), std::size_t(kThreads));
    // Each thread's last write was kWrites = 25, so a lost update shows as a smaller n.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(Key::open(Hive::CurrentUser, "Software\\Threads\\T" + std::to_string(t))->query_dword("n"),
            kWrites);
    set_store_path("");
}

// Many processes of two threads each change one store at once, as parallel krb runs and their
// threads do: each change waits its turn while the lock passes from change to change, however
// long the queue before it, so every change of every one is made and kept. (A queue of changes
// is not a holder that keeps the lock: the wait for one holder stays bounded.)
TEST(SettingsStoreThreads, ChangesOfManyProcessesAndThreadsAtOnceWaitTheirTurnAndAreAllKept)
{
    // 48 processes times 2 threads gives 96 writers. Each makes 10 changes to its own key and 1 to
    // the shared key: 96 x 11 = 1056 changes on one store, plus the creates.
    constexpr int kProcesses = 48;
    constexpr int kThreads = 2;
    constexpr std::uint32_t kChanges = 10;
    krbtest::TempDir dir;
    std::string const path = dir.file("krb/settings.reg");
    int start[2];
    // The pipe is a start gate. Each child blocks in read until every write end is closed, and
    // that happens only when the parent closes its copy after forking them all.
    ASSERT_EQ(::pipe(start), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        // The child has a copy of the parent's memory but only the forking thread, and it sets the
        // store path itself before any store call.
        pid_t const pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            char byte = 0;
            // The child closes its inherited write end first; otherwise read would never return 0
            // and the child would wait on itself.
            while (::read(start[0], &byte, 1) > 0) { } // all start when the pipe closes
            set_store_path(path);
            // The two threads share this counter through the [&] capture, so it is atomic.
            std::atomic<int> failed { 0 };
            std::vector<std::thread> threads;
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    // Names P0T0 to P47T1 are unique across all processes and threads, so each key
                    // and each shared value has exactly one writer.
                    std::string const own = "P" + std::to_string(p) + "T" + std::to_string(t);
                    auto key = Key::create(Hive::CurrentUser, "Software\\Queue\\" + own);
                    auto shared = Key::create(Hive::CurrentUser, "Software\\Queue");
                    if (!key || !shared) {
                        ++failed;
                        return;
                    }
                    for (std::uint32_t i = 1; i <= kChanges; ++i)
                        if (key->set_dword("n", i) != platform::base::ERROR_SUCCESS) ++failed;
                    // All 96 writers change this one key, each adding one value named after
                    // itself.
                    if (shared->set_string(own, own) != platform::base::ERROR_SUCCESS) ++failed;
                });
            for (auto& thread : threads)
                thread.join();
            // The child's own test results never reach the parent, only its exit status does, so
            // the store's problem text goes to stderr.
            if (failed != 0)
                std::fprintf(stderr, "%d changes failed: %s\n", failed.load(), store_problem().c_str());
            ::_exit(failed == 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(start[1]);
    // Counts children that crashed, were killed or exited nonzero; each of these means at least
    // one change of that process failed.
    int refused = 0;
    for (pid_t const pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++refused;
    }
    EXPECT_EQ(refused, 0) << "processes with a change refused";

    set_store_path(path);
    auto const shared = Key::open(Hive::CurrentUser, "Software\\Queue");
    ASSERT_TRUE(shared);
    // 96 values come from set_string and 96 subkeys from Key::create, so a lost or a duplicated
    // change shows in either count.
    EXPECT_EQ(shared->value_names().size(), std::size_t(kProcesses * kThreads));
    EXPECT_EQ(shared->sub_key_names().size(), std::size_t(kProcesses * kThreads));
    for (int p = 0; p < kProcesses; ++p)
        for (int t = 0; t < kThreads; ++t) {
            std::string const own = "P" + std::to_string(p) + "T" + std::to_string(t);
            EXPECT_EQ(shared->query_string(own), own);
            auto const key = Key::open(Hive::CurrentUser, "Software\\Queue\\" + own);
            // A missing key yields nullopt, which fails against 10 and prints the key's name.
            EXPECT_EQ(key ? key->query_dword("n") : std::nullopt, kChanges) << own;
        }
    set_store_path("");
}

} // namespace
