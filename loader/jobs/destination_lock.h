#pragma once

#include "foundation/strings/cn_string.h"
#include "platform/base/folder_lock.h"

#include <atomic>
#include <functional>
#include <optional>

class XnThread;

// Keeps two copy runs out of one destination folder, between the jobs of this process and
// those of others: the folder is made when missing and locked for the life of the object.
class DestinationLock {
public:
    // Makes `folder` (a local path) with its parents when missing and locks it, waiting while
    // another run holds it. `between_attempts` is called before each new attempt (every few
    // milliseconds); it may throw to give up (a job that is stopped). nullopt, with the
    // platform's last error, when the folder cannot be made or locked.
    static std::optional<DestinationLock> acquire(
        CnString const& folder, std::function<void()> const& between_attempts);

    // True when this run made the folder and found it empty once it held it: everything in
    // it is this run's work.
    bool made_folder() const { return m_made; }

private:
    DestinationLock(platform::base::FolderLock lock, bool made)
        : m_lock(std::move(lock))
        , m_made(made)
    { }

    platform::base::FolderLock m_lock;
    bool m_made { false };
};

// The destination lock of a download job's run on `thread`: waits while another run holds
// `folder`. Throws JobFailure with kCancelled once `stopping` is set, XnThreadAborted when the
// thread is aborted, and JobFailure with kWriteFailed, after tracing `trace` with the folder,
// when the folder cannot be made or locked.
DestinationLock lock_destination_for_run(
    CnString const& folder, std::atomic<bool> const& stopping, XnThread& thread, char const* trace);
