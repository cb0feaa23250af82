/*
 * Answers path-level queries and changes (attributes, information, folder listings, write times,
 * folder creation and removal, deletion, moves, folder syncs) with POSIX calls, turning stat
 * results and errno values into the attribute bits, FileInformation records and last-error codes
 * that file.h uses. Each public function first converts its path with to_native_path and returns
 * failure at once when that gives nothing. System failures then become a last error, mostly
 * through detail::set_last_error_for_path, after some errno values are remapped. Deletions, moves
 * and folder syncs that succeed are reported to file_trace when it is enabled.
 */
#include "platform/base/file_system.h"

#include "platform/base/file.h"
#include "platform/base/file_trace.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"
#include "platform/base/posix_error.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::base {

namespace {

std::uint32_t attributes_of(struct stat const& st)
{
    // Anything that is not a directory gets ARCHIVE, never NORMAL; READONLY follows the owner's
    // write bit alone, so a 0444 regular file gives 0x21, while a 0466 file also counts as
    // read-only.
    std::uint32_t attributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    if (!(st.st_mode & S_IWUSR)) attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes;
}

FileInformation information_of(struct stat const& st, std::string name)
{
    FileInformation info;
    info.attributes = attributes_of(st);
    // st_ctim is the status-change time, the closest stat offers, and it moves whenever the file's
    // metadata changes.
    info.creation_time = file_time_from_unix(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
    info.last_access_time = file_time_from_unix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    info.last_write_time = file_time_from_unix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    // Directories always report size 0 here, whatever st_size holds.
    info.size = S_ISDIR(st.st_mode) ? 0 : std::uint64_t(st.st_size);
    info.name = std::move(name);
    return info;
}

std::string last_name(std::string const& native)
{
    // Example: "/a/b//" trims to "/a/b" and gives "b"; "/" keeps its one character and gives "/";
    // a path without a slash is returned whole.
    std::string trimmed = native;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

bool stat_path(std::string_view path, struct stat& st, std::string* native_out = nullptr)
{
    auto native = to_native_path(path);
    if (!native) return false;
    if (::stat(native->c_str(), &st) != 0) {
        detail::set_last_error_for_path(*native, errno);
        return false;
    }
    // native_out is filled only on success, so callers must not read it after a failure.
    if (native_out) *native_out = std::move(*native);
    return true;
}

} // namespace

std::optional<std::uint32_t> get_file_attributes(std::string_view path)
{
    struct stat st { };
    if (!stat_path(path, st)) return std::nullopt;
    return attributes_of(st);
}

bool path_exists(std::string_view path)
{
    // Any stat failure counts as missing, including a parent folder the process may not search.
    return get_file_attributes(path).has_value();
}

std::optional<FileInformation> file_information(std::string_view path)
{
    struct stat st { };
    std::string native;
    if (!stat_path(path, st, &native)) return std::nullopt;
    // The name comes from the path as given, not from the file system, so its case and spelling
    // are the caller's.
    return information_of(st, from_native_path(last_name(native)));
}

std::optional<std::vector<FileInformation>> list_folder(std::string_view folder)
{
    auto native = to_native_path(folder);
    if (!native) return std::nullopt;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(native->c_str()), ::closedir);
    if (!dir) {
        detail::set_last_error_for_path(*native, errno);
        return std::nullopt;
    }
    std::vector<FileInformation> entries;
    int const dir_fd = ::dirfd(dir.get());
    // A failing readdir ends the loop like the end of the folder, and the entries gathered so far
    // are returned.
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st { };
        // AT_SYMLINK_NOFOLLOW describes a symbolic link itself, so a link whose target is gone is
        // still listed.
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue; // removed meanwhile
        entries.push_back(information_of(st, from_native_path(name)));
    }
    return entries;
}

bool set_file_last_write_time(std::string_view path, FILETIME utc)
{
    auto native = to_native_path(path);
    if (!native) return false;
    // The first entry is the access time, left unchanged by UTIME_OMIT; the second is the
    // modification time. Flag 0 follows a final symbolic link to its target.
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = unix_seconds(utc);
    times[1].tv_nsec = unix_nanoseconds(utc);
    if (::utimensat(AT_FDCWD, native->c_str(), times, 0) != 0) {
        detail::set_last_error_for_path(*native, errno);
        return false;
    }
    return true;
}

bool create_directory(std::string_view path)
{
    auto native = to_native_path(path);
    if (!native) return false;
    // The 0777 mode is reduced by the process's umask.
    if (::mkdir(native->c_str(), 0777) != 0) {
        int err = errno;
        // A missing parent is a missing path here, whatever the name.
        set_last_error(err == ENOENT ? ERROR_PATH_NOT_FOUND : error_from_errno(err));
        return false;
    }
    return true;
}

bool remove_directory(std::string_view path)
{
    auto native = to_native_path(path);
    if (!native) return false;
    if (::rmdir(native->c_str()) != 0) {
        int err = errno;
        // EEXIST and ENOTEMPTY both report a non-empty folder, so they are made one before the
        // mapping.
        if (err == EEXIST) err = ENOTEMPTY;
        if (err == ENOTDIR)
            set_last_error(ERROR_DIRECTORY);
        else
            detail::set_last_error_for_path(*native, err);
        return false;
    }
    return true;
}

bool delete_file(std::string_view path)
{
    auto native = to_native_path(path);
    if (!native) return false;
    if (::unlink(native->c_str()) != 0) {
        detail::set_last_error_for_path(*native, errno);
        return false;
    }
    if (file_trace::enabled()) file_trace::removed(*native);
    return true;
}

bool flush_folder_of(std::string_view path)
{
    auto native = to_native_path(path);
    if (!native) return false;
    auto const slash = native->find_last_of('/');
    // Example: "/a/b" syncs "/a", "/b" syncs "/", and "b" syncs the working folder ".".
    std::string const folder = slash == std::string::npos ? "." : slash == 0 ? "/" : native->substr(0, slash);
    int fd;
    // An open interrupted by a signal is retried rather than reported.
    do {
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        detail::set_last_error_for_path(folder, errno);
        return false;
    }
    // Some file systems cannot sync a folder (EINVAL): their names need no sync.
    bool const ok = ::fsync(fd) == 0 || errno == EINVAL;
    if (!ok) set_last_error_from_errno(errno);
    ::close(fd);
    if (ok && file_trace::enabled()) file_trace::folder_synced(folder);
    return ok;
}

bool move_file(std::string_view from, std::string_view to, MoveMode mode)
{
    auto native_from = to_native_path(from);
    if (!native_from) return false;
    auto native_to = to_native_path(to);
    if (!native_to) return false;
    int result;
    if (mode == MoveMode::FailIfExists) {
        // RENAME_NOREPLACE refuses an existing target within the rename itself.
        result = ::renameat2(AT_FDCWD, native_from->c_str(), AT_FDCWD, native_to->c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // The file system cannot refuse atomically: check, then move.
            struct stat st { };
            // lstat counts a dangling symbolic link at the target as existing.
            if (::lstat(native_to->c_str(), &st) == 0) {
                set_last_error(ERROR_ALREADY_EXISTS);
                return false;
            }
            result = ::rename(native_from->c_str(), native_to->c_str());
        }
    } else {
        result = ::rename(native_from->c_str(), native_to->c_str());
    }
    if (result != 0) {
        int err = errno;
        struct stat st { };
        // errno was saved before lstat can change it. When the source is missing the error names
        // it; otherwise the ENOENT means the target's folder is missing.
        if (err == ENOENT && ::lstat(native_from->c_str(), &st) != 0)
            detail::set_last_error_for_path(*native_from, err);
        else if (err == ENOENT)
            set_last_error(ERROR_PATH_NOT_FOUND);
        else if (err == ENOTEMPTY || err == EISDIR)
            set_last_error(ERROR_ACCESS_DENIED);
        else
            set_last_error_from_errno(err);
        return false;
    }
    if (file_trace::enabled()) file_trace::renamed(*native_from, *native_to);
    return true;
}

} // namespace platform::base
