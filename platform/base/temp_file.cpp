#include "platform/base/temp_file.h"

#include "platform/base/file.h"
#include "platform/base/file_system.h"
#include "platform/base/file_time.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::base {

namespace {

std::atomic<std::uint32_t> s_counter { 0 };

// The private temporary files a fatal signal removes. The handler reads the slots without a
// lock: a slot's path and identity are written before it is marked in use.
struct DoomedFile {
    std::atomic<bool> used { false };
    dev_t device {};
    ino_t inode {};
    char path[4096] {};
};
constexpr std::array kRemovingSignals { SIGINT, SIGTERM, SIGHUP };
std::array<DoomedFile, 64> s_doomed;
std::mutex s_doomed_lock;

extern "C" void remove_doomed_files(int signal_number)
{
    int const saved = errno;
    for (auto& slot : s_doomed) {
        if (!slot.used.load()) continue;
        // Only the file that was made: a name another program has taken since stays.
        struct stat info { };
        if (::lstat(slot.path, &info) == 0 && info.st_dev == slot.device && info.st_ino == slot.inode)
            ::unlink(slot.path);
    }
    // The signal then ends the process as it would have without this handler.
    struct sigaction plain { };
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    ::sigaction(signal_number, &plain, nullptr);
    ::raise(signal_number);
    errno = saved;
}

// Installs the handler for each signal still at its default; a program that ignores or
// handles one itself keeps it.
void install_removing_handlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        for (int signal_number : kRemovingSignals) {
            struct sigaction old { };
            if (::sigaction(signal_number, nullptr, &old) != 0) continue;
            if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
            struct sigaction removing { };
            removing.sa_handler = remove_doomed_files;
            sigemptyset(&removing.sa_mask);
            for (int other : kRemovingSignals)
                sigaddset(&removing.sa_mask, other);
            ::sigaction(signal_number, &removing, nullptr);
        }
    });
}

// Marks `path` for removal by a fatal signal. Slots of files that are gone are used again;
// when every slot holds a file that still exists, the file is not marked.
void remove_on_signal(std::string const& path, struct stat const& info)
{
    if (path.size() >= sizeof DoomedFile::path) return;
    std::lock_guard lock(s_doomed_lock);
    for (auto& slot : s_doomed) {
        if (slot.used.load()) {
            struct stat now { };
            if (::lstat(slot.path, &now) == 0 && now.st_dev == slot.device && now.st_ino == slot.inode)
                continue;
            slot.used.store(false);
        }
        slot.device = info.st_dev;
        slot.inode = info.st_ino;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.used.store(true);
        install_removing_handlers();
        return;
    }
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
    std::string native = std::move(*native_folder);
    if (!native.empty() && native.back() != '/') native.push_back('/');
    native.append(prefix.substr(0, 3));
    // A clash of 64 random bits means a broken random source or a folder that refuses every
    // name: a few tries tell them apart from bad luck.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::uint64_t number = 0;
        if (::getrandom(&number, sizeof number, 0) != ssize_t(sizeof number)) {
            set_last_error(error_from_errno(errno));
            return std::nullopt;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX", static_cast<unsigned long long>(number));
        std::string const path = native + hex + ".tmp";
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            set_last_error(error_from_errno(errno));
            return std::nullopt;
        }
        struct stat info { };
        if (::fstat(fd, &info) == 0) remove_on_signal(path, info);
        ::close(fd);
        return from_native_path(path);
    }
    set_last_error(ERROR_FILE_EXISTS);
    return std::nullopt;
}

} // namespace platform::base
