#pragma once

#include "platform/base/file_attributes.h"
#include "platform/base/file_time.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// An open file, the platform's file handle: opened or created by a system path (see
// native_path.h), positioned, read, written, sized and truncated. Move-only; closes itself.
// One thread at a time per object. Failing calls set the last error (last_error.h).
//
// Access and sharing are kept as the platform keeps them, between the objects of one process
// and across processes, for as long as an object is open: an open fails with
// ERROR_SHARING_VIOLATION when it asks for an access that an open object does not share
// (reading an object opened without Share::Read, writing one opened without Share::Write),
// or when it does not share an access that an open object holds. Share::Delete is accepted
// and has no effect: deleting and moving an open file are not refused.
namespace platform::base {

// Access rights, as the platform's GENERIC_READ and GENERIC_WRITE bits.
enum class Access : std::uint32_t {
    Read = 0x80000000u,
    Write = 0x40000000u,
    ReadWrite = 0xC0000000u,
};

// What an open lets other opens of the file do while it is open.
enum class Share : std::uint32_t {
    None = 0,
    Read = 1,
    Write = 2,
    ReadWrite = 3,
    Delete = 4,
};

// What to do when the file exists or not, with the platform's values.
enum class Creation : std::uint32_t {
    CreateNew = 1, // fail (ERROR_FILE_EXISTS) when it exists
    CreateAlways = 2, // create or truncate
    OpenExisting = 3, // fail (ERROR_FILE_NOT_FOUND) when it is missing
    OpenAlways = 4, // open or create
    TruncateExisting = 5, // open and truncate; fail when missing
};

enum class SeekFrom { Begin, Current, End };

// Whether an open follows a symbolic link that is the last name of its path; a refused link
// fails the open with ERROR_CANT_ACCESS_FILE (links on the way to it are still followed).
enum class FinalLink { Follow, Refuse };

// Who may use a file that an open creates: everyone the process's file-creation mask lets
// (the platform's default security), or its owner alone, from its first moment.
enum class NewFileAccess { Default, OwnerOnly };

// Who owns an open file, who may use it and what it is, as the platform's file status gives
// them.
struct FileStatus {
    std::uint32_t owner { 0 }; // user id
    std::uint32_t group { 0 }; // group id
    std::uint32_t permissions { 0 }; // permission bits, 07777 at most
    std::uint64_t device { 0 }; // of the file system that holds it
    std::uint64_t inode { 0 }; // the file itself, within that file system
    std::uint64_t links { 0 }; // names the file has
    // The file system's own id (statfs's f_fsid), which stays when the file system is mounted
    // again, under another device number too; 0 where the file system reports none.
    std::uint64_t file_system { 0 };
};

class File {
public:
    // Opens or creates the file at `path`. nullopt with the last error set on failure: a
    // directory gives ERROR_ACCESS_DENIED; anything else that is not a regular file (a FIFO,
    // a device, a socket) gives ERROR_CANT_ACCESS_FILE, at once, without waiting for a peer;
    // a conflict with the access and sharing of an open object gives ERROR_SHARING_VIOLATION
    // and leaves the file as it was (nothing truncated). On success the last error is
    // ERROR_ALREADY_EXISTS when CreateAlways or OpenAlways found the file there, else 0.
    // `attributes` matter when the file is created: FILE_ATTRIBUTE_READONLY makes it
    // read-only.
    // `new_file` tells who may use a file the open creates.
    static std::optional<File> open(std::string_view path, Access access, Share share, Creation creation,
        std::uint32_t attributes = FILE_ATTRIBUTE_NORMAL, FinalLink link = FinalLink::Follow,
        NewFileAccess new_file = NewFileAccess::Default);

    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(File const&) = delete;
    File& operator=(File const&) = delete;
    ~File();

    bool is_open() const { return m_fd >= 0; }
    // Closes the file; a second close does nothing.
    void close();

    // The path the file was opened with, as given.
    std::string const& path() const { return m_path; }
    Access access() const { return m_access; }

    // Moves the file position; the new position from the start, or nullopt (a position
    // before the start is ERROR_NEGATIVE_SEEK). Positions beyond the end are allowed.
    std::optional<std::uint64_t> seek(std::int64_t distance, SeekFrom from = SeekFrom::Begin);

    // Reads up to buffer.size() bytes at the position; the count read (0 at the end of the
    // file), or nullopt on failure (reading a file opened for writing only fails with
    // ERROR_ACCESS_DENIED).
    std::optional<std::size_t> read(std::span<std::byte> buffer);
    std::optional<std::size_t> read(void* buffer, std::size_t size)
    {
        return read(std::span(static_cast<std::byte*>(buffer), size));
    }
    // Reads exactly buffer.size() bytes; false on failure or when the file ends first
    // (ERROR_HANDLE_EOF).
    bool read_exact(std::span<std::byte> buffer);

    // Writes all of `data` at the position; the count written (all of it), or nullopt on
    // failure (a full disk, a file opened for reading only).
    std::optional<std::size_t> write(std::span<std::byte const> data);
    std::optional<std::size_t> write(void const* data, std::size_t size)
    {
        return write(std::span(static_cast<std::byte const*>(data), size));
    }

    // Reads or writes at `offset` without moving the position; otherwise as read() and
    // write().
    std::optional<std::size_t> read_at(std::uint64_t offset, std::span<std::byte> buffer);
    std::optional<std::size_t> write_at(std::uint64_t offset, std::span<std::byte const> data);
    // Writes the pieces one after another from `offset` with as few system calls as the
    // platform allows (a gathered write); otherwise as write_at().
    std::optional<std::size_t> write_at(
        std::uint64_t offset, std::span<std::span<std::byte const> const> pieces);

    // The size of the file in bytes, or nullopt.
    std::optional<std::uint64_t> size() const;
    // Ends the file at the current position (the platform's SetEndOfFile).
    bool truncate();
    // Sets the size; the position is unchanged.
    bool set_size(std::uint64_t size);

    // The file's owner, permissions and identity, or nullopt.
    std::optional<FileStatus> status() const;
    // Sets the permission bits (07777 at most).
    bool set_permissions(std::uint32_t permissions);
    // Gives the file to another owner and group (which needs the right to).
    bool set_owner(std::uint32_t owner, std::uint32_t group);
    // The file's access control list beyond its permission bits, as the platform stores it
    // (the POSIX ACL's "system.posix_acl_access" bytes); empty when it has none or its file
    // system keeps none; nullopt on failure.
    std::optional<std::vector<std::byte>> access_acl() const;
    // Sets the access control list to `acl` (bytes as access_acl() gives them; the permission
    // bits follow it), or removes it when `acl` is empty (the permission bits stay).
    bool set_access_acl(std::span<std::byte const> acl);

    // Last-write time as UTC, and its change.
    std::optional<FILETIME> last_write_time() const;
    bool set_last_write_time(FILETIME utc);

    // Writes buffered data through to the disk.
    bool flush();

    // Takes an exclusive advisory lock on the file without waiting: false with
    // ERROR_SHARING_VIOLATION while another open of the file (in any process) holds it.
    // Held until unlock() or until every copy of this handle is closed. Only openers that
    // ask for the lock are kept apart; reads and writes are never blocked by it, and it is
    // apart from the sharing that open() keeps.
    bool try_lock();
    void unlock();

private:
    File(int fd, std::string path, Access access);

    int m_fd { -1 };
    std::string m_path;
    Access m_access { Access::Read };
};

} // namespace platform::base
