#include "platform/base/temp_file.h"

#include "platform/base/file.h"
#include "platform/base/file_system.h"
#include "platform/base/file_time.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "platform/base/signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::base {

namespace {

std::atomic<std::uint32_t> s_counter { 0 };
std::atomic<bool> s_unnamed_allowed { true };

// A new file in the native `folder` named the prefix's first three characters, 16 random
// hexadecimal digits and ".tmp", created exclusively for its owner alone and registered for
// the signal clean-up: its descriptor (open for reading and writing) and its native path, or
// -1 with the last error set.
int create_private_file(std::string native, std::string_view prefix, std::string& path)
{
    if (!native.empty() && native.back() != '/') native.push_back('/');
    native.append(prefix.substr(0, 3));
    // A clash of 64 random bits means a broken random source or a folder that refuses every
    // name: a few tries tell them apart from bad luck.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint64_t number = 0;
        if (::getrandom(&number, sizeof number, 0) != ssize_t(sizeof number)) {
            set_last_error(error_from_errno(errno));
            return -1;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(number));
        path = native + hex + ".tmp";
        int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            set_last_error(error_from_errno(errno));
            return -1;
        }
        struct stat info { };
        if (::fstat(fd, &info) == 0)
            signal_cleanup::remember(path, signal_cleanup::FileIdentity { info.st_dev, info.st_ino });
        return fd;
    }
    set_last_error(ERROR_FILE_EXISTS);
    return -1;
}

} // namespace

std::string temp_path()
{
    std::string folder;
    if (char const* env = std::getenv("TMPDIR"); env && *env == '/')
        folder = env;
    else
        folder = "/tmp";
    // Several leading slashes would read as a network path.
    while (folder.size() > 1 && folder[1] == '/')
        folder.erase(0, 1);
    if (folder.back() != '/') folder.push_back('/');
    return from_native_path(folder);
}

std::optional<std::string> temp_file_name(
    std::string_view folder, std::string_view prefix, std::uint32_t unique)
{
    auto attributes = get_file_attributes(folder);
    if (!attributes || !(*attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        set_last_error(ERROR_DIRECTORY);
        return std::nullopt;
    }
    std::string base(folder);
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base.push_back(
            base.find('/') != std::string::npos && base.find('\\') == std::string::npos ? '/' : '\\');
    base.append(prefix.substr(0, 3));

    auto name_for = [&](std::uint32_t number) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", unsigned(number & 0xFFFF));
        return base + hex + ".tmp";
    };
    if (unique != 0) return name_for(unique);

    // Start from a number that differs between processes and calls, then walk every
    // 16-bit value once; the exclusive create decides who owns a name.
    std::uint32_t start
        = std::uint32_t(tick_count64()) ^ (std::uint32_t(::getpid()) << 4) ^ s_counter.fetch_add(1);
    for (std::uint32_t step = 0; step < 0x10000; ++step) {
        std::uint32_t number = (start + step) & 0xFFFF;
        if (number == 0) continue;
        std::string name = name_for(number);
        auto file = File::open(name, Access::Write, Share::None, Creation::CreateNew);
        if (file) return name;
        if (get_last_error() != ERROR_FILE_EXISTS && get_last_error() != ERROR_ALREADY_EXISTS)
            return std::nullopt;
    }
    set_last_error(ERROR_FILE_EXISTS);
    return std::nullopt;
}

std::optional<std::string> create_private_temp_file(std::string_view folder, std::string_view prefix)
{
    auto native_folder = to_native_path(folder);
    if (!native_folder) return std::nullopt;
    std::string path;
    int const fd = create_private_file(std::move(*native_folder), prefix, path);
    if (fd < 0) return std::nullopt;
    ::close(fd);
    return from_native_path(path);
}

std::optional<PrivateTempFile> PrivateTempFile::create(std::string_view folder, std::string_view prefix)
{
    auto native_folder = to_native_path(folder);
    if (!native_folder) return std::nullopt;
    PrivateTempFile copy;
    if (s_unnamed_allowed && ::access("/proc/self/fd", X_OK) == 0) {
        int const fd = ::open(native_folder->c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) {
            copy.m_fd = fd;
            copy.m_unnamed = true;
            copy.m_name = "/proc/self/fd/" + std::to_string(fd);
            return copy;
        }
        // A file system without unnamed files gets a named one; any other error is one that
        // a named file meets as well.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            set_last_error(error_from_errno(errno));
            return std::nullopt;
        }
    }
    std::string path;
    copy.m_fd = create_private_file(std::move(*native_folder), prefix, path);
    if (copy.m_fd < 0) return std::nullopt;
    copy.m_name = from_native_path(path);
    return copy;
}

PrivateTempFile::~PrivateTempFile()
{
    release();
}

PrivateTempFile::PrivateTempFile(PrivateTempFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_name(std::move(other.m_name))
    , m_unnamed(other.m_unnamed)
{
    other.m_name.clear();
}

PrivateTempFile& PrivateTempFile::operator=(PrivateTempFile&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
        m_name = std::move(other.m_name);
        other.m_name.clear();
        m_unnamed = other.m_unnamed;
    }
    return *this;
}

void PrivateTempFile::release()
{
    if (!m_unnamed && !m_name.empty()) delete_file(m_name);
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_name.clear();
}

bool PrivateTempFile::write(std::span<std::byte const> data)
{
    if (::ftruncate(m_fd, 0) != 0) {
        set_last_error(error_from_errno(errno));
        return false;
    }
    for (std::size_t done = 0; done < data.size();) {
        ssize_t const n = ::pwrite(m_fd, data.data() + done, data.size() - done, off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            set_last_error(error_from_errno(n < 0 ? errno : ENOSPC));
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

void PrivateTempFile::set_unnamed_files(bool allowed)
{
    s_unnamed_allowed = allowed;
}

} // namespace platform::base
