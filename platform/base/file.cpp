/*
 * Gives regular files Windows-style open, sharing and error semantics on top of POSIX descriptors.
 * open() turns Creation into open flags and refuses anything but a regular file. It then claims
 * sharing with open file description locks on marks far past the end of the file, truncates when
 * asked, and leaves ERROR_ALREADY_EXISTS or ERROR_SUCCESS as the last error. Every other call
 * reports failure by setting the last error from errno and returning nullopt or false, and the
 * read and write calls loop over short transfers and EINTR. When file_trace is enabled, creations,
 * writes, resizes, syncs, permission changes and owner changes are reported to it.
 */
#include "platform/base/file.h"

#include "platform/base/file_trace.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "platform/base/posix_error.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

namespace platform::base {

namespace detail {

// ENOENT is split in two the Windows way: a missing parent folder, or a parent that is not a
// folder, gives ERROR_PATH_NOT_FOUND. For example, "/a/b/c" with /a/b missing gives
// ERROR_PATH_NOT_FOUND. A name directly under "/" or without any slash skips the check and gives
// ERROR_FILE_NOT_FOUND.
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

bool has(Share share, Share bit)
{
    return (std::uint32_t(share) & std::uint32_t(bit)) != 0;
}

// Reads and writes on a descriptor lacking the right fail with EBADF: the platform calls
// that access denied.
void set_io_error(int errno_value)
{
    set_last_error(errno_value == EBADF ? ERROR_ACCESS_DENIED : error_from_errno(errno_value));
}

// Sharing is kept with open file description locks, which belong to one open (not to the
// process), so they keep two opens in one process apart as well as two processes, and go
// away when the open is closed. Each open marks what it does and what it denies with locks on
// four bytes far beyond the end of any real file: a shared lock on each mark that applies to
// it; then it looks for a mark that it may not meet held by another open. An open that
// shares nothing may instead take all four marks exclusively. Marks are taken before they
// are looked for, so of two conflicting opens racing at least one fails.
enum Mark : int { HasRead, HasWrite, DeniesRead, DeniesWrite, kMarks };

// Mark offsets start at 2^62, so a lock on a mark never overlaps a byte range that real data or
// other byte locks would use.
constexpr off_t kMarkBase = off_t(1) << 62;

// One lock call on one mark; the errno, or 0.
int lock_mark(int fd, int command, short type, int mark, struct flock* result = nullptr)
{
    // Each mark is a one-byte lock at kMarkBase + mark; the marks are numbered 0 to 3.
    struct flock lock { };
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kMarkBase + mark;
    lock.l_len = 1;
    int done;
    do {
        done = ::fcntl(fd, command, &lock);
    } while (done != 0 && errno == EINTR);
    // For F_OFD_GETLK the kernel writes back into the lock: l_type F_UNLCK there means no other
    // open holds a lock that conflicts.
    if (result) *result = lock;
    return done == 0 ? 0 : errno;
}

// A file system without such locks keeps no sharing: its files open as before.
bool locks_unsupported(int error)
{
    // These errors are read as the file system lacking such locks, not as a failure of this open.
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}

enum class Claim { Kept, Conflict, Failed };

// Marks the open `fd` for `access` and `share`, or finds the conflict. `readable` and
// `writable` tell what the descriptor was opened for: a shared lock needs a readable one, an
// exclusive lock a writable one.
Claim claim_sharing(int fd, Access access, Share share, bool readable, bool writable)
{
    bool const read = has(access, Access::Read);
    bool const write = has(access, Access::Write);
    bool const share_read = has(share, Share::Read);
    bool const share_write = has(share, Share::Write);
    auto failed = [](int error) {
        // EAGAIN or EACCES from F_OFD_SETLK means another open already holds a lock that conflicts
        // with this one.
        if (error == EAGAIN || error == EACCES) return Claim::Conflict;
        if (locks_unsupported(error)) return Claim::Kept;
        set_last_error_from_errno(error);
        return Claim::Failed;
    };
    // An open that shares nothing conflicts with every other open: all four marks, exclusive.
    // So is one that cannot take shared locks (written only, the file not readable to us),
    // which then keeps out more than it asked to.
    if (writable && (!readable || (!share_read && !share_write))) {
        for (int mark = 0; mark < kMarks; ++mark) {
            if (int error = lock_mark(fd, F_OFD_SETLK, F_WRLCK, mark)) return failed(error);
        }
        return Claim::Kept;
    }
    // A worked example, for reading while sharing only reads: mine is {HasRead, DeniesWrite}.
    // theirs looks for another open holding HasWrite (because writes are denied) or DeniesRead
    // (because this open reads).
    bool const mine[kMarks] = { read, write, !share_read, !share_write };
    bool const theirs[kMarks] = { !share_read, !share_write, read, write };
    for (int mark = 0; mark < kMarks; ++mark) {
        if (!mine[mark]) continue;
        if (int error = lock_mark(fd, F_OFD_SETLK, F_RDLCK, mark)) return failed(error);
    }
    for (int mark = 0; mark < kMarks; ++mark) {
        if (!theirs[mark]) continue;
        struct flock held { };
        // Asking with F_WRLCK reports any shared lock held on the mark by another open. This
        // open's own locks never conflict with it.
        if (int error = lock_mark(fd, F_OFD_GETLK, F_WRLCK, mark, &held)) return failed(error);
        if (held.l_type != F_UNLCK) return Claim::Conflict;
    }
    return Claim::Kept;
}

// The last error of an open that found something other than a file or a directory.
void set_not_a_file_error()
{
    set_last_error(ERROR_CANT_ACCESS_FILE);
}

} // namespace

std::optional<File> File::open(std::string_view path, Access access, Share share, Creation creation,
    std::uint32_t attributes, FinalLink link, NewFileAccess new_file)
{
    auto native = to_native_path(path);
    if (!native) return std::nullopt;
    // Never waits for a peer: a FIFO or a device is opened without blocking, then refused.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    // With O_NOFOLLOW, a final link makes open fail with ELOOP, which 1137 reports as not a file.
    if (link == FinalLink::Refuse) flags |= O_NOFOLLOW;
    bool const read = has(access, Access::Read);
    bool const write = has(access, Access::Write);
    switch (creation) {
    case Creation::CreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
    case Creation::CreateAlways:
    case Creation::OpenAlways:
        flags |= O_CREAT;
        break;
    case Creation::OpenExisting:
        break;
    case Creation::TruncateExisting:
        // TruncateExisting without write access is refused before anything is opened.
        if (!write) {
            set_last_error(ERROR_INVALID_PARAMETER);
            return std::nullopt;
        }
        break;
    default:
        set_last_error(ERROR_INVALID_PARAMETER);
        return std::nullopt;
    }
    bool existed = false;
    // Checked before open, so that CreateAlways knows whether to truncate and both creation modes
    // can report ERROR_ALREADY_EXISTS afterwards.
    if (creation == Creation::CreateAlways || creation == Creation::OpenAlways) {
        struct stat st { };
        existed
            = (link == FinalLink::Refuse ? ::lstat(native->c_str(), &st) : ::stat(native->c_str(), &st)) == 0;
    }
    // For example, a read-only owner-only file gets 0444 & 0600 = 0400. The process umask also
    // applies to the mode.
    mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    if (new_file == NewFileAccess::OwnerOnly) mode &= 0600;
    auto open_native = [&](int access_flags) {
        int fd;
        do {
            fd = ::open(native->c_str(), flags | access_flags, mode);
        } while (fd < 0 && errno == EINTR);
        return fd;
    };
    // A file opened for writing alone that shares something is opened for reading too where
    // the file allows it: its sharing is kept with shared locks, which need that. Reads
    // through it are still refused.
    bool readable = read;
    int fd;
    bool const shares = has(share, Share::Read) || has(share, Share::Write);
    // A write-only open that shares something tries O_RDWR first, so it can take shared locks. On
    // EACCES it falls back to O_WRONLY with readable false, and then claims all marks exclusively.
    if (write && !read && shares) {
        fd = open_native(O_RDWR);
        readable = fd >= 0;
        if (fd < 0 && errno == EACCES) fd = open_native(O_WRONLY);
    } else {
        fd = open_native(read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY);
    }
    if (fd < 0) {
        int err = errno;
        struct stat st { };
        if (err == EEXIST && creation == Creation::CreateNew)
            set_last_error(ERROR_FILE_EXISTS);
        else if (err == ENXIO || err == ENODEV)
            set_not_a_file_error(); // a FIFO without a reader, a device without its driver
        else if (err == ELOOP && link == FinalLink::Refuse && ::lstat(native->c_str(), &st) == 0
            && S_ISLNK(st.st_mode))
            set_not_a_file_error();
        else
            detail::set_last_error_for_path(*native, err);
        return std::nullopt;
    }
    auto fail = [&](auto set_error) {
        ::close(fd);
        set_error();
        return std::nullopt;
    };
    struct stat st { };
    // A directory opens read-only without error, so it is refused here with ERROR_ACCESS_DENIED.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))
        return fail([] { set_last_error(ERROR_ACCESS_DENIED); });
    // FIFOs, sockets and devices that did open are refused with ERROR_CANT_ACCESS_FILE.
    if (!S_ISREG(st.st_mode)) return fail(set_not_a_file_error);
    int const status = ::fcntl(fd, F_GETFL);
    if (status == -1 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        int const err = errno;
        return fail([err] { set_last_error_from_errno(err); });
    }
    // Sharing is claimed before truncation, so an open refused for sharing never empties the file.
    switch (claim_sharing(fd, access, share, readable, write)) {
    case Claim::Kept:
        break;
    case Claim::Conflict:
        return fail([] { set_last_error(ERROR_SHARING_VIOLATION); });
    case Claim::Failed: {
        // claim_sharing has already set the error. It is captured here and set again after the
        // descriptor is closed.
        ErrorCode const error = get_last_error();
        return fail([error] { set_last_error(error); });
    }
    }
    bool const truncate
        = creation == Creation::TruncateExisting || (creation == Creation::CreateAlways && existed);
    if (truncate && ::ftruncate(fd, 0) != 0) {
        int const err = errno;
        return fail([err] { set_last_error_from_errno(err); });
    }
    if (file_trace::enabled()) {
        if (!existed && (flags & O_CREAT)) file_trace::created(fd, *native);
        if (creation == Creation::TruncateExisting || (creation == Creation::CreateAlways && existed))
            file_trace::sized(fd, 0);
    }
    // existed can only be true for CreateAlways and OpenAlways, so only those modes can report
    // ERROR_ALREADY_EXISTS.
    set_last_error(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    // The File keeps the path as the caller gave it, not the native form.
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
        // The object's own descriptor is closed before it takes the other's, which is left holding
        // -1.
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
    // The descriptor is set to -1 as it is closed, so a second close, or the destructor after
    // close(), does nothing.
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
        // lseek gives EINVAL when the resulting position would be negative, which maps to
        // ERROR_NEGATIVE_SEEK.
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
    // Checked against the access asked for, because a write-only open may hold an O_RDWR
    // descriptor (see 1124).
    if (!has(m_access, Access::Read)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    std::size_t done = 0;
    // Loops until the buffer is full or end of file is reached, so a count smaller than asked
    // means end of file.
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
    // A short read is turned into ERROR_HANDLE_EOF.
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
    // The start offset is read only when tracing, because the trace records where the bytes
    // landed.
    off_t const traced_at = file_trace::enabled() ? ::lseek(m_fd, 0, SEEK_CUR) : 0;
    std::size_t done = 0;
    while (done < data.size()) {
        // There is no access check here: a descriptor opened without write fails with EBADF, which
        // set_io_error maps to ERROR_ACCESS_DENIED.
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
    if (!has(m_access, Access::Read)) {
        set_last_error(ERROR_ACCESS_DENIED);
        return std::nullopt;
    }
    std::size_t done = 0;
    while (done < buffer.size()) {
        // pread writes at offset + done and leaves the file position untouched.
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
            // Pieces that are empty, or already fully written, are left out, so each vector
            // carries bytes.
            if (pieces[i].size() == from) continue;
            vectors[count].iov_base = const_cast<std::byte*>(pieces[i].data() + from);
            vectors[count].iov_len = pieces[i].size() - from;
            ++count;
        }
        // A count of zero means every remaining piece is empty.
        if (count == 0) break;
        ssize_t n = ::pwritev(m_fd, vectors, int(count), off_t(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            set_io_error(errno);
            return std::nullopt;
        }
        // A write of zero bytes is reported as a full disk, so the loop cannot spin without making
        // progress.
        if (n == 0) {
            set_io_error(ENOSPC);
            return std::nullopt;
        }
        done += std::size_t(n);
        // Steps over what was written, also when the call wrote less than asked.
        std::size_t left = std::size_t(n);
        // A worked example: for pieces of sizes 4, 6 and 3 and a write of n = 7, piece 0 is done
        // and 3 is left over. That is less than 6, so the next batch starts at byte 3 of piece 1.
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
    // Truncation happens at the current file position.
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

std::optional<FileStatus> File::status() const
{
    struct stat st { };
    if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
        set_last_error(m_fd < 0 ? ERROR_INVALID_HANDLE : error_from_errno(errno));
        return std::nullopt;
    }
    FileStatus status { std::uint32_t(st.st_uid), std::uint32_t(st.st_gid), std::uint32_t(st.st_mode & 07777),
        std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint64_t(st.st_nlink) };
    struct statfs fs { };
    // The file system id is copied as two 32-bit halves into one 64-bit value. If fstatfs fails,
    // file_system keeps the value FileStatus gives it.
    if (::fstatfs(m_fd, &fs) == 0) {
        std::uint32_t halves[2] {};
        static_assert(sizeof halves == sizeof fs.f_fsid);
        std::memcpy(halves, &fs.f_fsid, sizeof halves);
        status.file_system = std::uint64_t(halves[0]) | std::uint64_t(halves[1]) << 32;
    }
    return status;
}

bool File::set_permissions(std::uint32_t permissions)
{
    if (m_fd < 0 || ::fchmod(m_fd, mode_t(permissions & 07777)) != 0) {
        set_last_error(m_fd < 0 ? ERROR_INVALID_HANDLE : error_from_errno(errno));
        return false;
    }
    if (file_trace::enabled()) file_trace::permitted(m_fd, permissions & 07777);
    return true;
}

std::optional<std::vector<std::byte>> File::access_acl() const
{
    constexpr char kName[] = "system.posix_acl_access";
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    // The list may change between asking its size and reading it: asked again then.
    for (int tries = 0; tries < 4; ++tries) {
        ssize_t const size = ::fgetxattr(m_fd, kName, nullptr, 0);
        if (size < 0) {
            // No ACL stored, or no extended attributes on the file system, both give an empty
            // vector.
            if (errno == ENODATA || errno == ENOTSUP) return std::vector<std::byte> {};
            set_last_error(error_from_errno(errno));
            return std::nullopt;
        }
        // 64 bytes of slack let the ACL grow a little between the size query and the read.
        std::vector<std::byte> acl(std::size_t(size) + 64);
        ssize_t const got = ::fgetxattr(m_fd, kName, acl.data(), acl.size());
        if (got >= 0) {
            acl.resize(std::size_t(got));
            return acl;
        }
        if (errno == ENODATA || errno == ENOTSUP) return std::vector<std::byte> {};
        // ERANGE means the ACL outgrew the buffer, so the size is asked again, up to four times.
        // Any other error leaves the loop and is reported from errno.
        if (errno != ERANGE) break;
    }
    set_last_error(error_from_errno(errno));
    return std::nullopt;
}

bool File::set_access_acl(std::span<std::byte const> acl)
{
    constexpr char kName[] = "system.posix_acl_access";
    if (m_fd < 0) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    // An empty acl removes the attribute; removing one that is not there counts as success.
    int const result
        = acl.empty() ? ::fremovexattr(m_fd, kName) : ::fsetxattr(m_fd, kName, acl.data(), acl.size(), 0);
    if (result != 0 && !(acl.empty() && (errno == ENODATA || errno == ENOTSUP))) {
        set_last_error(error_from_errno(errno));
        return false;
    }
    return true;
}

bool File::set_owner(std::uint32_t owner, std::uint32_t group)
{
    if (m_fd < 0 || ::fchown(m_fd, uid_t(owner), gid_t(group)) != 0) {
        set_last_error(m_fd < 0 ? ERROR_INVALID_HANDLE : error_from_errno(errno));
        return false;
    }
    if (file_trace::enabled()) file_trace::owned(m_fd, owner, group);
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
    // UTIME_OMIT leaves the access time as it is; only the modification time is set.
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
    // EINVAL from fsync means the file cannot be synced, and is treated as success.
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
        // An advisory whole-file flock, separate from the fcntl sharing marks. LOCK_NB makes it
        // fail at once, and EWOULDBLOCK is reported as ERROR_SHARING_VIOLATION.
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
