#pragma once

#include "platform/base/file.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// What the container library is about to do to a file or folder, as the I/O seam sees it.
enum class VRK_IO_CALL { Write, SetSize, Sync, SyncFolder, Remove, Rename, Open };

// The I/O seam, for tests of what a crash or an I/O error leaves: when a hook is set, every
// write, size change and sync of the library's files (container and journal), every sync of
// their folder, every removal of a journal and the naming of a new container first calls it,
// and so does every open of an existing container, after its first look for a journal and
// before the file is opened.
// It returns 0 to let the call go on, or an errno value that the call then fails with
// (nothing done). One hook for the
// process; set it while no container is in use.
using VRK_IO_HOOK = int (*)(VRK_IO_CALL call);
void vrk_set_io_hook(VRK_IO_HOOK hook);
// The hook's answer for `call` (0 when no hook is set); a failure also sets the last error.
int vrk_io_check(VRK_IO_CALL call);

// The container library's file handle: one open file and the path it was opened with.
// Positions are absolute. Used under the container's lock.
class VRK_HANDLE {
public:
    VRK_HANDLE() = default;
    VRK_HANDLE(VRK_HANDLE const&) = delete;
    VRK_HANDLE& operator=(VRK_HANDLE const&) = delete;

    // Opens `path`; an open handle is closed first. False on failure (last error set).
    bool open(std::string const& path, platform::base::Access access, platform::base::Share share,
        platform::base::Creation creation, std::uint32_t attributes = platform::base::FILE_ATTRIBUTE_NORMAL,
        platform::base::FinalLink link = platform::base::FinalLink::Follow,
        platform::base::NewFileAccess new_file = platform::base::NewFileAccess::Default);
    // Records `path` as the open file's path, once the caller has given the file that name.
    void renamed(std::string path) { m_path = std::move(path); }
    // Closes the file; closing a closed handle does nothing.
    void close();
    bool is_open() const { return m_file.has_value(); }
    std::string const& path() const { return m_path; }

    // Reads exactly buffer.size() bytes at `offset`; false on failure or a short read.
    bool read_at(std::uint64_t offset, std::span<std::byte> buffer);
    // Writes all of `data` at `offset`; false on failure (also on a closed handle).
    bool write_at(std::uint64_t offset, std::span<std::byte const> data);
    // Writes the pieces back to back from `offset`, gathered; false as write_at().
    bool write_at(std::uint64_t offset, std::span<std::span<std::byte const> const> pieces);
    // The size of the file, or nullopt on failure.
    std::optional<std::uint64_t> size() const;
    // The file's owner, permissions and identity, or nullopt.
    std::optional<platform::base::FileStatus> status() const;
    bool set_permissions(std::uint32_t permissions);
    bool set_owner(std::uint32_t owner, std::uint32_t group);
    // The file's access control list (File::access_acl), and its change.
    std::optional<std::vector<std::byte>> access_acl() const;
    bool set_access_acl(std::span<std::byte const> acl);
    // Ends the file at `size`.
    bool set_size(std::uint64_t size);
    // Writes what the file holds through to the disk.
    bool flush();
    // The file's exclusive advisory lock, taken without waiting; false
    // (ERROR_SHARING_VIOLATION) while another open of the file holds it.
    bool try_lock();
    void unlock();
    bool set_last_write_time(platform::base::FILETIME time);

private:
    std::optional<platform::base::File> m_file;
    std::string m_path;
};
