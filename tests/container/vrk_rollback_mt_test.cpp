// Opens that find a hot journal at the same time: one rolls it back, the others wait for it
// rather than fail with the sharing violation its open for writing meets.

#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "vrk_test_support.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <latch>
#include <thread>

using namespace vrktest;
using namespace platform::base;

namespace {

std::atomic<bool> s_folder_synced { false };
std::atomic<int> s_container_writes { 0 };

// Fails every call from the second write into the container on: the commit fails and so does
// its rollback, which leaves the journal hot.
int fail_from_second_write(VRK_IO_CALL call)
{
    if (call == VRK_IO_CALL::SyncFolder) s_folder_synced = true;
    if (s_folder_synced && call == VRK_IO_CALL::Write) ++s_container_writes;
    return s_container_writes >= 2 ? EIO : 0;
}

class RacingRollback : public ContainerTest {
protected:
    // A container whose last commit was cut short, its journal hot; the inner files of the
    // commit before.
    std::map<std::string, Bytes> cut_short()
    {
        Scenario const scenario = rewrite_scenario();
        VRK box;
        EXPECT_TRUE(box.create("C:\\box.vrk", 260, 0, 0, nullptr));
        scenario.build(box);
        auto const previous = inner_files(box);
        s_folder_synced = false;
        s_container_writes = 0;
        vrk_set_io_hook(&fail_from_second_write);
        scenario.change(box);
        EXPECT_FALSE(box.commit());
        vrk_set_io_hook(nullptr);
        EXPECT_TRUE(std::filesystem::exists(native("box.vrk-journal")));
        return previous;
    }
};

} // namespace

// An open of the file elsewhere keeps the rollback from opening it for writing for a while:
// the open waits for it, then rolls back.
TEST_F(RacingRollback, AnOpenWaitsForAnotherOpenToLetTheFileGo)
{
    auto const previous = cut_short();
    auto reader = File::open(native("box.vrk"), Access::Read, Share::Read, Creation::OpenExisting);
    ASSERT_TRUE(reader);
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        reader->close();
    });
    VRK box;
    bool const opened = box.open("C:\\box.vrk", true, nullptr);
    ErrorCode const error = get_last_error();
    release.join();
    ASSERT_TRUE(opened) << "error " << error;
    EXPECT_EQ(inner_files(box), previous);
    EXPECT_FALSE(std::filesystem::exists(native("box.vrk-journal")));
}

// Several readers open the container at once: one rolls back, every one opens and reads the
// commit before.
TEST_F(RacingRollback, ReadersOpeningAtOnceAllReadTheCommitBefore)
{
    constexpr int kReaders = 4;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove(native("box.vrk"));
        auto const previous = cut_short();
        std::latch start(kReaders);
        std::atomic<int> opened { 0 };
        std::atomic<int> same { 0 };
        std::atomic<ErrorCode> error { 0 };
        std::vector<std::thread> readers;
        for (int r = 0; r < kReaders; ++r) {
            readers.emplace_back([&] {
                start.arrive_and_wait();
                VRK box;
                if (!box.open("C:\\box.vrk", true, nullptr)) {
                    error = get_last_error();
                    return;
                }
                ++opened;
                if (inner_files(box) == previous) ++same;
            });
        }
        for (auto& reader : readers)
            reader.join();
        EXPECT_EQ(opened, kReaders) << "error " << error;
        EXPECT_EQ(same, kReaders);
        if (testing::Test::HasFailure()) break;
    }
}
