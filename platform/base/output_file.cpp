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
#include <functional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::base {

namespace {

// Output is handed to the system in pieces of this size at least (libpng and cairo write
// many small pieces).
constexpr std::size_t kBufferBytes = 64 * 1024;

std::atomic<std::uint32_t> s_counter { 0 };
std::atomic<bool> s_unnamed_allowed { true };
std::function<void()> s_placing_hook;

std::string reason(int error)
{
    return std::strerror(error);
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

// A name for a temporary file beside `name`: ".NAME.XXXXXXXX.tmp".
std::string temporary_name(std::string const& name)
{
    auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
    std::uint32_t const mix = (std::uint32_t(::getpid()) << 12) ^ (s_counter.fetch_add(1) * 0x9E3779B9u)
        ^ std::uint32_t(now) ^ std::uint32_t(now >> 32);
    char number[16];
    std::snprintf(number, sizeof number, "%08X", unsigned(mix));
    return "." + name.substr(0, 200) + "." + number + ".tmp";
}

// Whether a file linked from /proc/self/fd can be given a name (unnamed files need it).
bool can_name_unnamed_files()
{
    static bool const available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// The process's umask, read without changing it where /proc tells it (other threads may be
// making files meanwhile); else set for an instant to one that only narrows their modes.
mode_t process_umask()
{
    if (int const fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char text[4096];
        ssize_t const size = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (size > 0) {
            std::string_view const status(text, std::size_t(size));
            if (auto const at = status.find("\nUmask:\t"); at != std::string_view::npos) {
                unsigned mask = 0;
                char const* first = status.data() + at + 8;
                auto const [end, ec] = std::from_chars(first, status.data() + status.size(), mask, 8);
                if (ec == std::errc() && end != first) return mode_t(mask & 0777);
            }
        }
    }
    mode_t const mask = ::umask(077);
    ::umask(mask);
    return mask;
}

// Why an existing name in `folder` is not written, or empty.
std::string refusal(struct stat const& folder, struct stat const& info)
{
    if (S_ISDIR(info.st_mode)) return "it is a folder";
    if (!S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) && !S_ISFIFO(info.st_mode))
        return "it is not a regular file";
    if (detail::planted_by_another_user(folder, info.st_uid))
        return "it belongs to another user in a shared folder with the sticky bit";
    return {};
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

void OutputFile::set_placing_hook(std::function<void()> hook)
{
    s_placing_hook = std::move(hook);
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
    std::string why;
    out.m_place = detail::CheckedPath::walk(path, why);
    if (!out.m_place) {
        struct stat name { };
        bool const absent = ::lstat(path.c_str(), &name) != 0 && errno == ENOENT;
        error = (absent ? "cannot create " : "cannot write ") + path + ": " + why;
        return std::nullopt;
    }
    auto const& existing = out.m_place->existing();
    if (!existing) {
        out.m_mode = 0666 & ~process_umask();
        if (!out.open_aside(error, "cannot create ")) return std::nullopt;
        return out;
    }
    if (why = refusal(out.m_place->folder_status(), *existing); !why.empty()) {
        error = "cannot write " + path + ": " + why;
        return std::nullopt;
    }
    if (!S_ISREG(existing->st_mode)) {
        if (!out.open_in_place(error)) return std::nullopt;
        return out;
    }
    if (::faccessat(out.m_place->folder(), out.m_place->name().c_str(), W_OK, 0) != 0) {
        error = "cannot write " + path + ": " + reason(errno);
        return std::nullopt;
    }
    // The replacement keeps the permissions of the caller's own file, never its set-id bits;
    // another user's file gives no permissions to the caller's (that of a new file).
    out.m_mode = existing->st_uid == ::geteuid() ? existing->st_mode & 0777 : 0666 & ~process_umask();
    out.m_replaces = true;
    if (!out.open_aside(error, "cannot write ")) return std::nullopt;
    return out;
}

// Opens the device or FIFO found at the path, where it stands: never truncated or removed. A
// FIFO is opened without waiting for a reader, so that one nothing reads fails at once.
bool OutputFile::open_in_place(std::string& error)
{
    auto const& place = *m_place;
    int const fd = ::openat(
        place.folder(), place.name().c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write " + m_path + ": "
            + (errno == ENXIO && S_ISFIFO(place.existing()->st_mode) ? "it is a pipe that nothing reads"
                                                                     : reason(errno));
        return false;
    }
    struct stat opened { };
    int const flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &opened) != 0 || opened.st_dev != place.existing()->st_dev
        || opened.st_ino != place.existing()->st_ino || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        error = "cannot write " + m_path + ": it was replaced while it was opened";
        return false;
    }
    m_fd = fd;
    m_in_place = true;
    return true;
}

// Opens the file the output is written to before it is put in place, readable by the caller
// alone until it is complete: unnamed where the file system allows it, else a new named file
// beside the target.
bool OutputFile::open_aside(std::string& error, char const* verb)
{
    int const folder = m_place->folder();
    if (s_unnamed_allowed && can_name_unnamed_files()) {
        int const fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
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
        std::string const name = temporary_name(m_place->name());
        m_pending_slot
            = signal_cleanup::remember(m_place->name_in_folder(name), std::nullopt, m_pending_slot);
        int const fd
            = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            m_fd = fd;
            m_temporary_name = name;
            m_temporary = m_place->folder_text() + (m_place->folder_text() == "/" ? "" : "/") + name;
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
    , m_place(std::move(other.m_place))
    , m_temporary_name(std::move(other.m_temporary_name))
    , m_temporary(std::move(other.m_temporary))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_pending_slot(std::exchange(other.m_pending_slot, -1))
    , m_mode(other.m_mode)
    , m_in_place(other.m_in_place)
    , m_unnamed(other.m_unnamed)
    , m_replaces(other.m_replaces)
    , m_errno(other.m_errno)
    , m_buffer(std::move(other.m_buffer))
{
    other.m_place.reset();
    other.m_temporary_name.clear();
    other.m_temporary.clear();
}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept
{
    if (this != &other) {
        discard();
        m_path = std::move(other.m_path);
        m_place = std::move(other.m_place);
        m_temporary_name = std::move(other.m_temporary_name);
        m_temporary = std::move(other.m_temporary);
        m_fd = std::exchange(other.m_fd, -1);
        m_pending_slot = std::exchange(other.m_pending_slot, -1);
        m_mode = other.m_mode;
        m_in_place = other.m_in_place;
        m_unnamed = other.m_unnamed;
        m_replaces = other.m_replaces;
        m_errno = other.m_errno;
        m_buffer = std::move(other.m_buffer);
        other.m_place.reset();
        other.m_temporary_name.clear();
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
    m_temporary_name.clear();
    m_temporary.clear();
}

// Renames the temporary file `temporary_name` over the target, both in the folder held open.
// False with errno set; the temporary file is then removed.
bool OutputFile::rename_into_place(std::string const& temporary_name)
{
    int const folder = m_place->folder();
    if (::renameat(folder, temporary_name.c_str(), folder, m_place->name().c_str()) != 0) {
        int const code = errno;
        ::unlinkat(folder, temporary_name.c_str(), 0);
        forget_temporary();
        errno = code;
        return false;
    }
    forget_temporary();
    return true;
}

// Gives the unnamed file its name in the folder held open: straight at the target when there
// was none (a link never replaces), else a fresh temporary name renamed over the target. False
// with errno set; no name is then left.
bool OutputFile::link_into_place()
{
    int const folder = m_place->folder();
    std::string const source = "/proc/self/fd/" + std::to_string(m_fd);
    auto link_as = [&](std::string const& name) {
        return ::linkat(AT_FDCWD, source.c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    if (!m_replaces) {
        if (link_as(m_place->name())) return true;
        if (errno != EEXIST) return false;
        // Someone made the name meanwhile: it is replaced (the name, never what it leads to).
    }
    signal_cleanup::SignalsHeld const held;
    for (int attempt = 0;; ++attempt) {
        std::string const name = temporary_name(m_place->name());
        m_pending_slot
            = signal_cleanup::remember(m_place->name_in_folder(name), std::nullopt, m_pending_slot);
        if (link_as(name)) {
            m_temporary_name = name;
            break;
        }
        if (errno != EEXIST || attempt == 100) {
            int const code = errno;
            forget_temporary();
            errno = code;
            return false;
        }
    }
    return rename_into_place(m_temporary_name);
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
    // The content is complete: the file may now have the mode it is meant to have.
    if (::fchmod(m_fd, m_mode) != 0) return fail(errno);
    if (::fsync(m_fd) != 0) return fail(errno);
    if (s_placing_hook) s_placing_hook();
    if (m_unnamed) {
        if (!link_into_place()) return fail(errno);
        // The data is on the disk; closing can lose nothing now.
        ::close(m_fd);
        m_fd = -1;
    } else {
        int const fd = m_fd;
        m_fd = -1;
        if (::close(fd) != 0 && errno != EINTR) return fail(errno);
        if (!rename_into_place(m_temporary_name)) return fail(errno);
    }
    // The new name reaches the disk with its folder.
    int const folder = ::openat(m_place->folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
    if (!m_temporary_name.empty() && m_place) ::unlinkat(m_place->folder(), m_temporary_name.c_str(), 0);
    forget_temporary();
    m_buffer.clear();
}

} // namespace platform::base
