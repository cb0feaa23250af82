#include "platform/base/last_error.h"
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

// A second container object in the same process keeps trying to open the container for
// reading while the first commits: every try is refused (a writer holds the file), and none of
// the commits fails, whatever moment of a commit a try meets.
TEST_F(ContainerTest, ReadersTryingToOpenNeverMakeTheWritersCommitsFail)
{
    VRKVOKA box;
    ASSERT_TRUE(box.create("C:\\busy.vrk", 260, 0, 0, nullptr));
    std::atomic<bool> done { false };
    std::atomic<int> opened { 0 };
    std::thread reader([&] {
        while (!done) {
            VRKVOKA other;
            if (other.open("C:\\busy.vrk", true, nullptr)) ++opened;
        }
    });
    constexpr int kCommits = 200;
    int failed = 0;
    platform::base::ErrorCode error = 0;
    for (int i = 0; i < kCommits; ++i) {
        store(box, ("file/" + std::to_string(i % 8)).c_str(), content(64 + std::size_t(i), std::uint8_t(i)));
        if (!box.commit()) {
            ++failed;
            error = platform::base::get_last_error();
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(failed, 0) << "the last failure's error " << error;
    EXPECT_EQ(opened, 0);
}
