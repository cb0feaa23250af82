#include "platform/registry/settings_store.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace platform::registry;

namespace {

TEST(SettingsStoreThreads, WritersAndReadersOnSeveralThreadsKeepEveryValue)
{
    krbtest::TempDir dir;
    set_store_path(dir.file("settings.reg"));
    constexpr int kThreads = 4;
    constexpr std::uint32_t kWrites = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            auto key = Key::create(Hive::CurrentUser, "Software\\Threads\\T" + std::to_string(t));
            ASSERT_TRUE(key);
            for (std::uint32_t i = 1; i <= kWrites; ++i) {
                ASSERT_EQ(key->set_dword("n", i), platform::base::ERROR_SUCCESS);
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
    EXPECT_EQ(parent->sub_key_names().size(), std::size_t(kThreads));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(Key::open(Hive::CurrentUser, "Software\\Threads\\T" + std::to_string(t))->query_dword("n"),
            kWrites);
    set_store_path("");
}

} // namespace
