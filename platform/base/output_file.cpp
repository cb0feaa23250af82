#include "platform/base/output_file.h"

#include "platform/base/signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::base {

namespace {

// Output is handed to the system in pieces of this size at least (libpng and cairo write
// many small pieces).
constexpr std::size_t kBufferBytes = 64 * 1024;

std::atomic<std::uint32_t> s_counter { 0 };
std::atomic<bool> s_unnamed_allowed { true };

std::string reason(int error)
{
    return std::strerror(error);
}

std::string folder_of(std::string const& path)
{
    auto const cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    if (cut == 0) return "/";
    return path.substr(0, cut);
}

std::string name_of(std::string const& path)
{
    auto const cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The descriptor a name of one of the process's own streams stands for, or -1.
int stream_named(std::string const& path)
{
    if (path == "/dev/stdin") return 0;
    if (path == "/dev/stdout") return 1;
    if (path == "/dev/stderr") return 2;
    for (std::string_view const prefix : { "/dev/fd/", "/proc/self/fd/" }) {
        if (!path.starts_with(prefix)) continue;
        char const* first = path.data() + prefix.size();
        char const* last = path.data() + path.size();
        int fd = -1;
        auto const [end, ec] = std::from_chars(first, last, fd);
        if (first == last || ec != std::errc() || end != last || fd < 0) return -1;
        return fd;
    }
    return -1;
}

// A file size limit fails the write (EFBIG) instead of killing the process, so that the output
// reports it. A program's own handler stays.
void ignore_file_size_signal()
{
    struct sigaction old { };
    if (::sigaction(SIGXFSZ, nullptr, &old) != 0) return;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) return;
    struct sigaction action { };
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

// A name beside `target` for a temporary file: ".NAME.XXXXXXXX.tmp".
std::string temporary_name(std::string const& target)
{
    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::uint32_t const mix = (std::uint32_t(::getpid()) << 12) ^ (s_counter.fetch_add(1) * 0x9E3779B9u)
        ^ std::uint32_t(now) ^ std::uint32_t(now >> 32);
    char number[16];
    std::snprintf(number, sizeof number, "%08X", unsigned(mix));
    return folder_of(target) + "/." + name_of(target).substr(0, 200) + "." + number + ".tmp";
}

// Whether a file linked from /proc/self/fd can be given a name (unnamed files need it).
bool can_name_unnamed_files()
{
    static bool const available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// Writes everything; false with errno set.
bool write_all(int fd, std::uint8_t const* data, std::size_t size)
{
    while (size > 0) {
        ssize_t const n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace

void OutputFile::set_unnamed_files(UnnamedFiles use)
{
    s_unnamed_allowed = use == UnnamedFiles::WhereAvailable;
}

std::optional<OutputFile> OutputFile::begin(std::string const& path, std::string& error)
{
    if (path.empty()) {
        error = "no output file was named";
        return std::nullopt;
    }
    ignore_file_size_signal();
    OutputFile out;
    out.m_path = path;
    out.m_target = path;
    out.m_buffer.reserve(kBufferBytes);
    if (int const stream = stream_named(path); stream >= 0) {
        // The stream as it is (a terminal, a pipe, or a file a shell opened with others writing
        // before and after): written where it stands, never followed to a file and replaced.
        int const fd = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
        if (fd < 0) {
            error = "cannot write " + path + ": " + reason(errno);
            return std::nullopt;
        }
        out.m_fd = fd;
        out.m_in_place = true;
        return out;
    }
    struct stat link_info { };
    if (::lstat(path.c_str(), &link_info) != 0) {
        if (errno != ENOENT) {
            error = "cannot write " + path + ": " + reason(errno);
            return std::nullopt;
        }
        if (!out.open_aside(error, "cannot create ")) return std::nullopt;
        return out;
    }
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) {
        error = "cannot write " + path + ": " + reason(errno);
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "cannot write " + path + ": it is a folder";
        return std::nullopt;
    }
    if (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode)) {
        // Nothing to replace: written as it stands, never truncated or removed.
        int const fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            error = "cannot write " + path + ": " + reason(errno);
            return std::nullopt;
        }
        out.m_fd = fd;
        out.m_in_place = true;
        return out;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "cannot write " + path + ": it is not a regular file";
        return std::nullopt;
    }
    if (::access(path.c_str(), W_OK) != 0) {
        error = "cannot write " + path + ": " + reason(errno);
        return std::nullopt;
    }
    if (S_ISLNK(link_info.st_mode)) {
        // The link stays; the file it leads to is replaced.
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) {
            error = "cannot write " + path + ": " + reason(errno);
            return std::nullopt;
        }
        out.m_target = resolved;
        std::free(resolved);
    }
    uid_t const caller = ::geteuid();
    if (info.st_uid != caller) {
        // Another user's file in a shared folder with the sticky bit: a trap laid for whoever
        // writes there (root above all), refused as protected_regular refuses to open it.
        struct stat folder { };
        if (::stat(folder_of(out.m_target).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX)
            && (folder.st_mode & (S_IWOTH | S_IWGRP)) && info.st_uid != folder.st_uid) {
            error = "cannot write " + path
                + ": it belongs to another user in a shared folder with the sticky bit";
            return std::nullopt;
        }
    }
    out.m_replaces = true;
    if (!out.open_aside(error, "cannot write ")) return std::nullopt;
    // The replacement keeps the permissions of the caller's own file, never its set-id bits;
    // another user's file gives no permissions to the caller's (that of a new file).
    if (info.st_uid == caller) (void)::fchmod(out.m_fd, info.st_mode & 0777);
    return out;
}

// Opens the file the output is written to before it is put in place: unnamed where the file
// system allows it, else a new named file beside the target (0666 less the umask, as a newly
// made file would have).
bool OutputFile::open_aside(std::string& error, char const* verb)
{
    std::string const folder = folder_of(m_target);
    if (s_unnamed_allowed && can_name_unnamed_files()) {
        int const fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_unnamed = true;
            return true;
        }
        // Other errors say what a named file would meet as well.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = verb + m_path + ": " + reason(errno);
            return false;
        }
    }
    // The name waits for the clean-up before the file exists; held signals cannot find it
    // there in between, when it may still be someone else's.
    signal_cleanup::SignalsHeld const held;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string const name = temporary_name(m_target);
        m_pending_slot = signal_cleanup::remember(name, std::nullopt, m_pending_slot);
        int const fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary = name;
            return true;
        }
        if (errno != EEXIST) break;
    }
    int const code = errno;
    signal_cleanup::forget(m_pending_slot);
    m_pending_slot = -1;
    error = verb + m_path + ": " + reason(code);
    return false;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
    , m_fd(other.m_fd)
    , m_pending_slot(other.m_pending_slot)
    , m_in_place(other.m_in_place)
    , m_unnamed(other.m_unnamed)
    , m_replaces(other.m_replaces)
    , m_errno(other.m_errno)
    , m_buffer(std::move(other.m_buffer))
{
    other.m_fd = -1;
    other.m_pending_slot = -1;
    other.m_temporary.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_target = std::move(other.m_target);
        m_temporary = std::move(other.m_temporary);
        m_fd = other.m_fd;
        m_pending_slot = other.m_pending_slot;
        m_in_place = other.m_in_place;
        m_unnamed = other.m_unnamed;
        m_replaces = other.m_replaces;
        m_errno = other.m_errno;
        m_buffer = std::move(other.m_buffer);
        other.m_fd = -1;
        other.m_pending_slot = -1;
        other.m_temporary.clear();
    }
    return *this;
}

OutputFile::~OutputFile()
{
    discard();
}

bool OutputFile::write(void const* data, std::size_t size)
{
    if (m_fd < 0 && m_errno == 0) m_errno = EBADF;
    if (m_errno != 0) return false;
    auto const* bytes = static_cast<std::uint8_t const*>(data);
    if (m_buffer.size() + size <= kBufferBytes) {
        m_buffer.insert(m_buffer.end(), bytes, bytes + size);
        return true;
    }
    if (!flush_buffer()) return false;
    if (size >= kBufferBytes) {
        if (!write_all(m_fd, bytes, size)) {
            m_errno = errno;
            return false;
        }
        return true;
    }
    m_buffer.assign(bytes, bytes + size);
    return true;
}

bool OutputFile::flush_buffer()
{
    if (m_errno != 0) return false;
    if (m_buffer.empty()) return true;
    bool const ok = write_all(m_fd, m_buffer.data(), m_buffer.size());
    if (!ok) m_errno = errno;
    m_buffer.clear();
    return ok;
}

std::string OutputFile::failure() const
{
    if (m_errno == 0) return {};
    return "cannot write " + m_path + ": " + reason(m_errno);
}

void OutputFile::forget_temporary()
{
    signal_cleanup::forget(m_pending_slot);
    m_pending_slot = -1;
    m_temporary.clear();
}

// Gives the unnamed file its name: straight at the target when there was none (a link never
// replaces), else a fresh temporary name renamed over the target. False with errno set; no
// name is then left.
bool OutputFile::link_into_place()
{
    std::string const source = "/proc/self/fd/" + std::to_string(m_fd);
    auto link_as = [&](std::string const& name) {
        return ::linkat(AT_FDCWD, source.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (!m_replaces) {
        if (link_as(m_target)) return true;
        if (errno != EEXIST) return false;
        // Someone made the file meanwhile: it is replaced, as any existing file is.
    }
    signal_cleanup::SignalsHeld const held;
    for (int attempt = 0;; ++attempt) {
        std::string const name = temporary_name(m_target);
        m_pending_slot = signal_cleanup::remember(name, std::nullopt, m_pending_slot);
        if (link_as(name)) {
            m_temporary = name;
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            int const code = errno;
            forget_temporary();
            errno = code;
            return false;
        }
    }
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        int const code = errno;
        ::unlink(m_temporary.c_str());
        forget_temporary();
        errno = code;
        return false;
    }
    forget_temporary();
    return true;
}

bool OutputFile::commit(std::string& error)
{
    if (m_fd < 0) {
        error = "cannot write " + m_path + ": the output has ended";
        return false;
    }
    auto fail = [&](int code) {
        error = "cannot write " + m_path + ": " + reason(code);
        discard();
        return false;
    };
    if (!flush_buffer()) return fail(m_errno);
    if (m_in_place) {
        // A device or a pipe may not keep data for fsync; what it refuses is no failure.
        if (::fsync(m_fd) != 0 && errno != EINVAL && errno != ENOTSUP && errno != EROFS && errno != EBADF)
            return fail(errno);
        int const fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) return fail(errno);
        return true;
    }
    if (::fsync(m_fd) != 0) return fail(errno);
    if (m_unnamed) {
        if (!link_into_place()) return fail(errno);
        // The data is on the disk; closing can lose nothing now.
        ::close(m_fd);
        m_fd = -1;
    } else {
        int const fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) return fail(errno);
        if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) return fail(errno);
        forget_temporary();
    }
    // The new name reaches the disk with its folder.
    int const folder = ::open(folder_of(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        (void)::fsync(folder);
        ::close(folder);
    }
    return true;
}

void OutputFile::discard()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    forget_temporary();
    m_buffer.clear();
}

} // namespace platform::base
