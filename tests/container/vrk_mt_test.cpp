#include "vrk_test_support.h"

#include <atomic>
#include <thread>

using namespace vrktest;

TEST_F(ContainerTest, InnerFilesOfOneContainerFromSeveralThreads)
{
    VRKVOKA box;
    ASSERT_TRUE(box.create("C:\\mt.vrk", 260, 0, 0, nullptr));
    VRK_FILE* shared = box.create_inner_file("shared");
    ASSERT_NE(shared, nullptr);

    constexpr int kThreads = 4;
    constexpr std::uint32_t kWrites = 200;
    std::atomic<bool> sizes_ok { true };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::string const own_name = "own/" + std::to_string(t);
            VRK_FILE* own = box.create_inner_file(own_name.c_str());
            VRK_FILE* mine = box.lookup_inner_file("shared"); // one more reference
            for (std::uint32_t i = 0; i < kWrites; ++i) {
                std::uint8_t const byte = std::uint8_t(t);
                own->write(&byte, i, 1);
                mine->write(&byte, std::uint32_t(t) * kWrites + i, 1);
                // The size is read while other threads grow the same content.
                if (mine->get_file_size() > kThreads * kWrites) sizes_ok = false;
            }
            mine->close();
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(sizes_ok);
    EXPECT_EQ(shared->get_file_size(), kThreads * kWrites);
    ASSERT_TRUE(box.commit());
    for (int t = 0; t < kThreads; ++t) {
        std::string const own_name = "own/" + std::to_string(t);
        EXPECT_EQ(get(box, own_name.c_str()), Bytes(kWrites, std::uint8_t(t)));
    }
    auto all = get(box, "shared");
    ASSERT_TRUE(all);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(Bytes(all->begin() + t * kWrites, all->begin() + (t + 1) * kWrites),
            Bytes(kWrites, std::uint8_t(t)));
}
