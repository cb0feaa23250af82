#include "platform/base/file.h"

#include "platform/base/file_trace.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "platform/base/posix_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>

namespace platform::base {

namespace detail {

void set_last_error_for_path(std::string const& native, int errno_value)
{
    if (errno_value == ENOENT) {
        auto slash = native.find_last_of('/');
        if (slash != std::string::npos && slash > 0) {
            struct stat parent { };
            std::string folder = native.substr(0, slash);
            if (::stat(folder.c_str(), &parent) != 0 || !S_ISDIR(parent.st_mode)) {
                set_last_error(ERROR_PATH_NOT_FOUND);
                return;
            }
        }
        set_last_error(ERROR_FILE_NOT_FOUND);
        return;
    }
    set_last_error_from_errno(errno_value);
}

} // namespace detail

namespace {

bool has(Access access, Access bit)
{
    return (std::uint32_t(access) & std::uint32_t(bit)) != 0;
}

// Reads and writes on a descriptor lacking the right fail with EBADF: the platform calls
// that access denied.
void set_io_error(int errno_value)
{
    set_last_error(errno_value == EBADF ? ERROR_ACCESS_DENIED : error_from_errno(errno_value));
}

} // namespace

std::optional<File> File::open(
    std::string_view path, Access access, Share, Creation creation, std::uint32_t attributes)
{
    auto native = to_native_path(path);
    if (!native) return std::nullopt;
    int flags = O_CLOEXEC;
    bool const read = has(access, Access::Read);
    bool const write = has(access, Access::Write);
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (creation) {
    case Creation::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case Creation::CreateAlways:
        flags |= O_CREAT;
        break;
    case Creation::OpenExisting:
        break;
    case Creation::OpenAlways:
        flags |= O_CREAT;
        break;
    case Creation::TruncateExisting:
        if (!write) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return std::nullopt;
        }
        flags |= O_TRUNC;
        break;
    default:
        set_last_error(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    bool existed = false;
    if (creation == Creation::CreateAlways || creation == Creation::OpenAlways) {
        struct stat st { };
        existed = ::stat(native->c_str(), &st) == 0;
    }
    mode_t const mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    int fd;
    do {
        fd = ::open(native->c_str(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        int err = errno;
        if (err == EEXIST && creation == Creation::CreateNew)
            set_last_error(ERROR_FILE_EXISTS);
        else
            detail::set_last_error_for_path(*native, err);
        return std::nullopt;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        set_last_error(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    if (creation == Creation::CreateAlways && existed && ::ftruncate(fd, 0) != 0) {
        int err = errno;
        ::close(fd);
        set_last_error_from_errno(err);
        return std::nullopt;
    }
    if (file_trace::enabled()) {
        if (!existed && (flags & O_CREAT)) file_trace::created(fd, *native);
        if (creation == Creation::TruncateExisting || (creation == Creation::CreateAlways && existed))
            file_trace::sized(fd, 0);
    }
    set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return File(fd, std::string(path), access);
}

File::File(int fd, std::string path, Access access)
    : m_fd(fd)
    , m_path(std::move(path))
    , m_access(access)
{ }

File::File(File&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_path(std::move(other.m_path))
    , m_access(other.m_access)
{ }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        close();
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_access = other.m_access;
    }
    return *this;
}

File::~File()
{
    close();
}

void File::close()
{
    if (m_fd >= 0) ::close(std::exchange(m_fd, -1));
}

std::optional<std::uint64_t> File::seek(std::int64_t distance, SeekFrom from)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    int whence = from == SeekFrom::Begin ? SEEK_SET : from == SeekFrom::Current ? SEEK_CUR : SEEK_END;
    off_t result = ::lseek(m_fd, off_t(distance), whence);
    if (result < 0) {
        set_last_error(errno == EINVAL ? ERROR_NEGATIVE_SEEK : error_from_errno(errno));
        return std::nullopt;
    }
    return std::uint64_t(result);
}

std::optional<std::size_t> File::read(std::span<std::byte> buffer)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::read(m_fd, buffer.data() + done, buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_io_error(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

bool File::read_exact(std::span<std::byte> buffer)
{
    auto n = read(buffer);
    if (!n) return false;
    if (*n != buffer.size()) {
        set_last_error(ERROR_HANDLE_EOF);
        return false;
    }
    return true;
}

std::optional<std::size_t> File::write(std::span<std::byte const> data)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    off_t const traced_at = file_trace::enabled() ? ::lseek(m_fd, 0, SEEK_CUR) : 0;
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(m_fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            set_io_error(errno);
            return std::nullopt;
        }
        done += std::size_t(n);
    }
    if (file_trace::enabled() && traced_at >= 0)
        file_trace::wrote(m_fd, std::uint64_t(traced_at), std::span(&data, 1));
    return done;
}

std::optional<std::size_t> File::read_at(std::uint64_t offset, std::span<std::byte> buffer)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = ::pread(m_fd, buffer.data() + done, buffer.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_io_error(errno);
            return std::nullopt;
        }
        if (n == 0) break;
        done += std::size_t(n);
    }
    return done;
}

std::optional<std::size_t> File::write_at(std::uint64_t offset, std::span<std::byte const> data)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::pwrite(m_fd, data.data() + done, data.size() - done, off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_io_error(errno);
            return std::nullopt;
        }
        done += std::size_t(n);
    }
    if (file_trace::enabled()) file_trace::wrote(m_fd, offset, std::span(&data, 1));
    return done;
}

std::optional<std::size_t> File::write_at(
    std::uint64_t offset, std::span<std::span<std::byte const> const> pieces)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    constexpr std::size_t kMaxPieces = 1024; // IOV_MAX on Linux
    iovec vectors[kMaxPieces];
    std::size_t done = 0;
    std::size_t piece = 0;
    std::size_t skip = 0; // bytes of pieces[piece] already written
    while (piece < pieces.size()) {
        std::size_t count = 0;
        for (std::size_t i = piece; i < pieces.size() && count < kMaxPieces; ++i) {
            std::size_t const from = i == piece ? skip : 0;
            if (pieces[i].size() == from) continue;
            vectors[count].iov_base = const_cast<std::byte*>(pieces[i].data() + from);
            vectors[count].iov_len = pieces[i].size() - from;
            ++count;
        }
        if (count == 0) break;
        ssize_t n = ::pwritev(m_fd, vectors, int(count), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_io_error(errno);
            return std::nullopt;
        }
        if (n == 0) {
            set_io_error(ENOSPC);
            return std::nullopt;
        }
        done += std::size_t(n);
        // Steps over what was written, also when the call wrote less than asked.
        std::size_t left = std::size_t(n);
        while (piece < pieces.size() && left >= pieces[piece].size() - skip) {
            left -= pieces[piece].size() - skip;
            skip = 0;
            ++piece;
        }
        skip += left;
    }
    if (file_trace::enabled()) file_trace::wrote(m_fd, offset, pieces);
    return done;
}

std::optional<std::uint64_t> File::size() const
{
    struct stat st { };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        set_last_error(m_fd < 0 ? ERROR_INVALID_HANDLE : error_from_errno(errno));
        return std::nullopt;
    }
    return std::uint64_t(st.st_size);
}

bool File::truncate()
{
    auto position = seek(0, SeekFrom::Current);
    return position && set_size(*position);
}

bool File::set_size(std::uint64_t size)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!has(m_access, Access::Write)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return false;
    }
    if (::ftruncate(m_fd, off_t(size)) != 0) {
        set_io_error(errno);
        return false;
    }
    if (file_trace::enabled()) file_trace::sized(m_fd, size);
    return true;
}

std::optional<FILETIME> File::last_write_time() const
{
    struct stat st { };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        set_last_error(m_fd < 0 ? ERROR_INVALID_HANDLE : error_from_errno(errno));
        return std::nullopt;
    }
    return file_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

bool File::set_last_write_time(FILETIME utc)
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = unix_seconds(utc);
    times[1].tv_nsec = unix_nanoseconds(utc);
    if (::futimens(m_fd, times) != 0) {
        set_last_error_from_errno(errno);
        return false;
    }
    return true;
}

bool File::flush()
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    if (::fsync(m_fd) != 0 && errno != EINVAL) {
        set_last_error_from_errno(errno);
        return false;
    }
    if (file_trace::enabled()) file_trace::synced(m_fd);
    return true;
}

bool File::try_lock()
{
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    int result;
    do {
        result = ::flock(m_fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        set_last_error(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : error_from_errno(errno));
        return false;
    }
    return true;
}

void File::unlock()
{
    if (m_fd >= 0) ::flock(m_fd, LOCK_UN);
}

} // namespace platform::base
