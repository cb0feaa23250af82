#include "platform/base/folder_lock.h"

#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::base {

std::optional<FolderLock> FolderLock::try_lock(std::string_view path)
{
    auto const native = to_native_path(path);
    if (!native) return std::nullopt;
    int const fd = ::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        set_last_error(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : error_from_errno(errno));
        return std::nullopt;
    }
    // flock() locks belong to the open, not to the process: two opens in one process are kept
    // apart as two processes are.
    FolderLock lock(fd);
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        set_last_error(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : error_from_errno(errno));
        return std::nullopt;
    }
    // The path must still name the folder that was locked: a holder that removed it (and
    // someone who made it again) left this open on a folder that no one else will lock.
    struct stat held { };
    struct stat named { };
    if (::fstat(fd, &held) != 0 || ::stat(native->c_str(), &named) != 0 || held.st_dev != named.st_dev
        || held.st_ino != named.st_ino || held.st_nlink == 0) {
        set_last_error(ERROR_PATH_NOT_FOUND);
        return std::nullopt;
    }
    set_last_error(0);
    return lock;
}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
{ }

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderLock::~FolderLock()
{
    // Closing the only open of the lock releases it.
    if (m_fd >= 0) ::close(m_fd);
}

} // namespace platform::base
