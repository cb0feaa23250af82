#include "platform/base/output_file.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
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

// Creates a new file beside `target` that no one else has: ".NAME.XXXXXXXX.tmp". The
// descriptor, or -1 with errno set.
int create_temporary(std::string const& target, std::string& temporary)
{
    std::string const folder = folder_of(target);
    std::string const name = name_of(target).substr(0, 200);
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto const now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::uint32_t const mix = (std::uint32_t(::getpid()) << 12) ^ (s_counter.fetch_add(1) * 0x9E3779B9u)
            ^ std::uint32_t(now) ^ std::uint32_t(now >> 32);
        char number[16];
        std::snprintf(number, sizeof number, "%08X", unsigned(mix));
        temporary = folder + "/." + name + "." + number + ".tmp";
        // 0666 less the umask, as a newly made file would have.
        int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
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

std::optional<OutputFile> OutputFile::begin(std::string const& path, std::string& error)
{
    if (path.empty()) {
        error = "no output file was named";
        return std::nullopt;
    }
    OutputFile out;
    out.m_path = path;
    out.m_target = path;
    struct stat link_info { };
    if (::lstat(path.c_str(), &link_info) == 0) {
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
            out.m_buffer.reserve(kBufferBytes);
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
        int const fd = create_temporary(out.m_target, out.m_temporary);
        if (fd < 0) {
            error = "cannot write " + path + ": " + reason(errno);
            out.m_temporary.clear();
            return std::nullopt;
        }
        out.m_fd = fd;
        // The replacement keeps the permissions of the file it replaces.
        (void)::fchmod(fd, info.st_mode & 07777);
    } else if (errno != ENOENT) {
        error = "cannot write " + path + ": " + reason(errno);
        return std::nullopt;
    } else {
        int const fd = create_temporary(out.m_target, out.m_temporary);
        if (fd < 0) {
            error = "cannot create " + path + ": " + reason(errno);
            out.m_temporary.clear();
            return std::nullopt;
        }
        out.m_fd = fd;
    }
    out.m_buffer.reserve(kBufferBytes);
    return out;
}

OutputFile::OutputFile(OutputFile&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_target(std::move(other.m_target))
    , m_temporary(std::move(other.m_temporary))
    , m_fd(other.m_fd)
    , m_in_place(other.m_in_place)
    , m_errno(other.m_errno)
    , m_buffer(std::move(other.m_buffer))
{
    other.m_fd = -1;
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
        m_in_place = other.m_in_place;
        m_errno = other.m_errno;
        m_buffer = std::move(other.m_buffer);
        other.m_fd = -1;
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

void OutputFile::close_quietly()
{
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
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
    int const fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail(errno);
    if (::rename(m_temporary.c_str(), m_target.c_str()) != 0) return fail(errno);
    m_temporary.clear();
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
    close_quietly();
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
    m_buffer.clear();
}

} // namespace platform::base
