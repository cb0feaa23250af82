#pragma once

#include "container/vrk_handle.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The rollback journal of a container: what makes a commit atomic and durable. Before a
// commit overwrites any byte of the container file, the original bytes of every range it
// will overwrite and the file's size go to the journal, "NAME-journal" beside the container
// (NAME being the container's path), which is made durable (the journal and its folder
// synced) first. Then the container is written and synced, and the journal's header is
// zeroed and synced: the commit point. The journal is then removed. Bytes appended past the
// old end are not journaled: a rollback cuts the file back to its old size.
//
// A journal is hot when it is whole: its size, its checksums and its ranges agree (see
// check()). A hot journal means the container may hold a commit half done; rolling it back
// puts back the previous commit. Any other journal was cut short by a crash while it was
// written (the container was not touched yet) or belongs to a commit past its commit point:
// it is ignored and removed.
//
// Layout, little-endian:
//   header, 48 bytes:
//     0  magic "VRK journal 1" padded with NUL bytes to 16
//     16 salt: a number drawn for this journal that starts every record's checksum
//     20 record count
//     24 container size before the commit
//     32 journal size: header and records
//     40 zero
//     44 CRC-32 of bytes 0-43
//   records, back to back, in rising offset order, none overlapping:
//     0  offset in the container (u64)
//     8  length L (u64, not 0)
//     16 the L original bytes
//     16 + L  CRC-32 of bytes 0 to 16 + L of the record, started from the salt
//
// Writing, ending and rolling back a journal run under the container file's lock
// (VRK_HANDLE::try_lock), which keeps a commit and a rollback in other processes apart;
// check() only reads.
namespace vrk_journal {

// A range of the container that a commit overwrites.
struct Range {
    std::uint64_t offset { 0 };
    std::uint64_t length { 0 };
};

inline constexpr std::size_t kHeaderSize = 48;
inline constexpr std::size_t kRecordOverhead = 20;
inline constexpr char kMagic[16] = "VRK journal 1";

// The journal's path beside the container at `container_path`.
std::string path_for(std::string const& container_path);

// What a journal file holds.
enum class Kind {
    Hot, // whole: to be rolled back
    Stale, // cut short, damaged or past its commit point: to be ignored
    Unreadable, // a read failed: nothing can be said
};

struct Checked {
    Kind kind { Kind::Stale };
    std::uint64_t container_size { 0 }; // the size to cut the container back to (Hot)
    std::uint32_t records { 0 };
};

// Checks the journal open in `journal` for a container now `container_size` bytes long.
// Hot when its size is the journal size of its header, every checksum holds, the records
// follow each other in rising order within the container size of the header, and that size
// is at most `container_size` (a commit only grows the file) and within 4 GiB. Reads at most
// 1 MiB at a time, whatever the journal's header says.
Checked check(VRK_HANDLE& journal, std::uint64_t container_size);

// Rolls back the journal beside the container open for writing in `container` (locked): when
// it is hot, the original bytes are written back, the file is cut to its old size and
// synced, and the journal removed; a stale one is removed. True when the container holds no
// commit half done (no journal, a stale one, or one rolled back); false with the last error
// set when a hot journal could not be read or rolled back (it stays for the next try).
bool roll_back(VRK_HANDLE& container);

// The journal of one commit.
class Journal {
public:
    explicit Journal(std::string container_path);
    Journal(Journal const&) = delete;
    Journal& operator=(Journal const&) = delete;

    // Writes the journal for a commit that overwrites `ranges` of `container` (open for
    // reading and writing, locked), `old_size` bytes long: the ranges are cut to the old size
    // and merged, their bytes read from the container. Made durable (journal and folder
    // synced) before it returns true. False with the last error set; a journal begun is then
    // removed (or, when even that fails, left to be found stale or hot with the container
    // untouched, which a rollback leaves as it is).
    bool write(VRK_HANDLE& container, std::uint64_t old_size, std::vector<Range> ranges);

    // True once write() has succeeded, until finish() or roll_back() ends the journal.
    bool is_written() const { return m_written; }

    // The commit point, once the container is written and synced: the journal's header is
    // zeroed and synced, then the journal removed (a removal that fails leaves a stale
    // journal). False with the last error set when the header could not be zeroed and
    // synced: the commit has not happened and must be rolled back.
    bool finish();

    // Puts the container back as it was before the commit from the journal (its header
    // restored first when finish() had begun zeroing it), syncs it and removes the journal.
    // False when that fails: the journal stays hot for the next open or commit.
    bool roll_back(VRK_HANDLE& container);

private:
    std::string m_path;
    VRK_HANDLE m_file;
    std::array<std::byte, kHeaderSize> m_header {};
    bool m_written { false };
    bool m_zeroing { false };
};

} // namespace vrk_journal
