#pragma once

#include "container/vrk_content.h"
#include "platform/base/file_time.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

class VRK;
struct VRK_FATENTRY;

// One inner file of an open container, handed out by VRK::create_inner_file and
// VRK::lookup_inner_file. It reads from its in-memory content, else from an outside file
// named by import(), else from its stored block; every change goes to the in-memory content
// and reaches the container file only at VRK::commit.
//
// Lifetime: the container owns the object. Each hand-out adds a reference and close() drops
// one; at zero the object is destroyed with its pending changes. VRK::commit, VRK::abort and
// VRK::close destroy every inner file whatever its count: a pointer must not be used after
// the transaction it belongs to ends.
//
// Threads: every call takes the container's lock, so inner files of one container may be
// used from several threads.
class VRK_FILE {
public:
    // What the next commit does with the file.
    enum class State : std::uint32_t {
        Unchanged = 0, // nothing to write (a new file deleted again)
        New = 1, // written to a new block
        Deleted = 2, // its entry becomes a freed block
        Stored = 3, // written back into its own block (or moved when it outgrew it)
    };

    static constexpr std::uint32_t kWholeFile = 0xFFFFFFFF;

    VRK_FILE(VRK_FILE const&) = delete;
    VRK_FILE& operator=(VRK_FILE const&) = delete;
    virtual ~VRK_FILE();

    // Copies `length` bytes at `offset` of the content into `buffer`; offset 0 with length
    // kWholeFile reads the whole file (get_file_size() bytes). False when the range does not
    // lie within the content, on a read error or short read, when there is no content, or
    // once the file is deleted (ERROR_FILE_NOT_FOUND).
    bool read(void* buffer, std::uint32_t offset, std::uint32_t length) const;

    // Copies `length` bytes to `offset`, growing the content (new bytes are zeros) and stamping
    // the last-write time. The first change loads the current content into memory. False when
    // the end would pass 4 GiB, when the file would grow beyond what the container can still
    // store (its block, or what 32-bit offsets leave past the container's end:
    // ERROR_DISK_FULL, nothing allocated), once the file is deleted (ERROR_FILE_NOT_FOUND),
    // when memory runs out or the current content cannot be read.
    bool write(void const* data, std::uint32_t offset, std::uint32_t length);

    // Sets the content's length, keeping its first bytes (new bytes are zeros). Loads the
    // content first like write(); does not stamp the time. False as write().
    bool set_file_size(std::uint32_t length);

    // The length of the content: the in-memory content, else the outside file, else the
    // stored block, else 0 (also once the file is deleted).
    std::uint32_t get_file_size() const;

    // A file never stored is simply not written; a stored one's entry becomes a freed block
    // at commit. Either drops its content and import; reads, writes, size changes, imports
    // and exports of it fail from then on (ERROR_FILE_NOT_FOUND). Always true.
    bool delete_file();

    // Drops one reference; the last one destroys the object and its pending changes, except
    // the deletion of a stored file, which holds until the transaction ends (a lookup then
    // hands out the deleted object again).
    void close();

    // Takes the content from the outside file at `path` (while no in-memory content is
    // held), with its attributes and last-write time. A missing file keeps the previous
    // attributes and time. A commit takes the outside file's size once and fails when the size
    // has changed by the time its bytes are read. True, unless the file is deleted.
    bool import(char const* path);

    // Writes the whole content to the outside file at `path`, creating missing folders and
    // replacing what was there; a stored file also gets the entry's time as the outside
    // file's last-write time. False when the content cannot be read or the file not written.
    bool export_file(char const* path) const;

    std::string const& name() const { return m_name; }
    State state() const { return m_state; }
    platform::base::FILETIME last_write_time() const { return m_time; }
    std::uint32_t attributes() const { return m_attributes; }

private:
    friend class VRK;

    VRK_FILE(VRK& owner, std::string name, VRK_FATENTRY* entry, State state);

    // The time stamp of construction and write(): local wall-clock time, milliseconds.
    void _update_filetime();
    // The outside file's size when the import applies, else nullopt.
    std::optional<std::uint64_t> import_size() const;
    // False with ERROR_FILE_NOT_FOUND once the file is deleted.
    bool exists() const;
    // Whether the file can grow to `size` bytes and still be stored by a commit; false with
    // ERROR_DISK_FULL when it cannot.
    bool storable(std::uint64_t size) const;
    // Makes the in-memory content from the current content; false when it cannot be read.
    bool load_content();
    std::uint32_t size_unlocked() const;
    bool read_unlocked(void* buffer, std::uint32_t offset, std::uint32_t length) const;
    // Reads from what lies behind the in-memory content: the outside file, else the stored
    // block; false when the range does not lie within it or nothing lies behind.
    bool read_behind(std::span<std::byte> out, std::uint32_t offset) const;

    VRK& m_owner;
    std::string m_name;
    VRK_FATENTRY* m_entry { nullptr }; // in the owner's table; null when not stored yet
    State m_state { State::New };
    std::uint32_t m_references { 1 };
    bool m_deleted { false }; // delete_file() was called
    std::string m_import_path;
    VRK_CONTENT m_content; // held once write() or set_file_size() made it
    platform::base::FILETIME m_time;
    std::uint32_t m_attributes { 128 };
};
