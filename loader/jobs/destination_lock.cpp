#include "loader/jobs/destination_lock.h"

#include "foundation/threads/xn_thread.h"
#include "loader/jobs/counted_job.h"
#include "loader/loader_trace.h"
#include "loader/storage/local_storage.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"

#include <chrono>
#include <thread>

namespace pb = platform::base;

namespace {

constexpr auto kRetryWait = std::chrono::milliseconds(5);
// Turns in a row that find the folder gone after it was there, before it counts as not made.
constexpr int kVanishedTurns = 100;

} // namespace

std::optional<DestinationLock> DestinationLock::acquire(
    CnString const& folder, std::function<void()> const& between_attempts)
{
    int vanished = 0;
    for (;;) {
        // Made here, or there already; a run that held it may remove it before this one gets
        // it, and it is made again then.
        bool made = pb::create_directory(folder.view());
        if (!made && pb::get_last_error() == pb::ERROR_PATH_NOT_FOUND) {
            CnString const parent = parent_of_path(folder);
            if (parent.is_empty() || !create_folder_tree(parent)) return std::nullopt;
            made = pb::create_directory(folder.view());
        }
        if (!made && !folder_exists(folder)) {
            // Something else stands there (a file, a link that leads nowhere): no folder to
            // copy into. Nothing: the run that held the folder removed it after the making
            // above found it, and it is made again on the next turn (a few times at most).
            auto const attributes = pb::get_file_attributes(folder.view());
            if ((attributes && !(*attributes & pb::FILE_ATTRIBUTE_DIRECTORY)) || ++vanished > kVanishedTurns)
                return std::nullopt;
            if (between_attempts) between_attempts();
            std::this_thread::sleep_for(kRetryWait);
            continue;
        }
        vanished = 0;
        if (auto lock = pb::FolderLock::try_lock(folder.view())) {
            // Another run may have held it between the making and the lock, and left its work.
            if (made) {
                auto const entries = pb::list_folder(folder.view());
                made = entries && entries->empty();
            }
            return DestinationLock(std::move(*lock), made);
        }
        pb::ErrorCode const error = pb::get_last_error();
        if (error != pb::ERROR_SHARING_VIOLATION && error != pb::ERROR_PATH_NOT_FOUND) return std::nullopt;
        if (between_attempts) between_attempts();
        std::this_thread::sleep_for(kRetryWait);
    }
}

DestinationLock lock_destination_for_run(
    CnString const& folder, std::atomic<bool> const& stopping, XnThread& thread, char const* trace)
{
    auto lock = DestinationLock::acquire(folder, [&] {
        if (stopping) throw JobFailure { krbkalod::kCancelled };
        XnThread::check_abort(&thread);
    });
    if (!lock) {
        loader_trace(trace, folder.c_str());
        throw JobFailure { krbkalod::kWriteFailed };
    }
    return std::move(*lock);
}
