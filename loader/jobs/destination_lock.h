#pragma once

#include "foundation/strings/cn_string.h"
#include "platform/base/folder_lock.h"

#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class XnThread;

// Keeps two copy runs out of one destination folder, between the jobs of this process and
// those of others: the folder is made when missing and locked for the life of the object.
//
// The folder's path is walked name by name, links followed one at a time, and each missing
// folder is made where the walk found its parent. In a folder with the sticky bit that others
// (or the group) may write to, as /tmp, any name on the way, link or folder, and the folder
// itself, that belongs neither to the user nor to that folder's owner is refused: another user
// may have planted it there to lead the copy into someone else's tree. The folder found is then
// held open, and the run reaches everything inside it through that hold (inside()), whatever
// is renamed or linked in the place of a folder on the way meanwhile.
//
// The folder must be one the user can read (to lock it, and to see whether a run left work in
// it): a drop folder that can be written but not read (mode 0333) is refused with
// ERROR_ACCESS_DENIED; a copy into a new folder inside it is taken.
class DestinationLock {
public:
    // Makes `folder` (a local path) with its parents when missing and locks it, waiting while
    // another run holds it. `between_attempts` is called before each new attempt (every few
    // milliseconds); it may throw to give up (a job that is stopped). nullopt, with the
    // platform's last error, when the folder cannot be made or locked; `refusal`, when given,
    // then says why a name on the way was refused (empty for other failures).
    static std::optional<DestinationLock> acquire(CnString const& folder,
        std::function<void()> const& between_attempts, std::string* refusal = nullptr);

    DestinationLock(DestinationLock&& other) noexcept;
    DestinationLock& operator=(DestinationLock&& other) noexcept;
    DestinationLock(DestinationLock const&) = delete;
    DestinationLock& operator=(DestinationLock const&) = delete;
    ~DestinationLock();

    // True when this run made the folder and found it empty once it held it: everything in
    // it is this run's work.
    bool made_folder() const { return m_made; }
    // The folder held open (O_PATH), for the *at() calls.
    int held() const { return m_held; }
    // The folder as it was given.
    CnString const& folder() const { return m_folder; }
    // `path`, a local path inside the folder as given (the folder's text, then a separator),
    // as a path that reaches the same file through the folder held open. Other paths, and
    // every path where /proc is not mounted, are returned as they are.
    CnString inside(CnString const& path) const;
    // Why the name `name` inside the folder may not be used (another user's link, folder,
    // file, FIFO, device or socket in a shared folder with the sticky bit: the folder held is
    // such a one), named as what it is, or empty.
    std::string refusal_of_name(std::string const& name) const;
    // Removes the folder with everything in it, and the folders made on the way to it while
    // they are empty (a run that made it and failed).
    bool remove();

private:
    DestinationLock() = default;

    CnString m_folder;
    CnString m_held_text; // "/proc/self/fd/N" for the folder held open, or empty
    int m_held { -1 }; // the folder (O_PATH)
    int m_parent { -1 }; // the folder that holds it (O_PATH)
    std::string m_name; // its name there
    std::vector<std::string> m_made_above; // native paths of the folders made on the way
    std::optional<platform::base::FolderLock> m_lock;
    bool m_made { false };
};

// The destination lock of a download job's run on `thread`: waits while another run holds
// `folder`. Throws JobFailure with kCancelled once `stopping` is set, XnThreadAborted when the
// thread is aborted, and JobFailure with kWriteFailed, after tracing `trace` with the folder
// (and why a name on the way was refused, after ": "), when the folder cannot be made or
// locked.
DestinationLock lock_destination_for_run(
    CnString const& folder, std::atomic<bool> const& stopping, XnThread& thread, char const* trace);
