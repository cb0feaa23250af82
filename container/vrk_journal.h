#pragma once

#include "container/vrk_handle.h"
#include "platform/base/last_error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The rollback journal of a container: what makes a commit atomic and durable. Before a
// commit overwrites any byte of the container file, the original bytes of every range it
// will overwrite go to the journal, "NAME-journal" beside the container, NAME being the
// container's resolved path (links and relative names resolved when the container is opened:
// the same file always has the same journal). Its records are written and synced first, then
// its header, which is synced, and then its folder: a valid header proves the records
// durable. Then the container is written and synced, and the journal's header is zeroed and
// synced: the commit point. The journal is then removed. Bytes appended past the old end are
// not journaled: a rollback cuts the file back to its old size.
//
// The header names the container it belongs to: the file system and inode of the container
// file, and the checksums of the container's header before the commit and of the header the
// commit writes. The file system is named by its own id (file_system_of()), which stays when
// it is mounted again under another device number, and by the device number only where it
// reports no id. A journal whose header is valid and whose container is that file and holds one of
// the two headers is hot: the container may hold a commit half done and is put back as the
// previous commit left it. A journal whose 64 header bytes are all zero was never made hot
// (the container was not touched yet) or is past its commit point: it is stale and removed.
// Anything else is kept, with the container, and refuses the open: a journal that names
// another file (the container moved or replaced, the journal moved to another file system); a
// journal of another container (its header neither of the two), or one made by someone who may
// not write the container (foreign); one whose header or records fail their checks (damaged;
// so are journals of the earlier formats: "VRK journal 1", and "VRK journal 2" journals whose
// bytes 48-59 are zero, which did not name the file: no file has inode 0). A "VRK journal 2"
// journal that names its file names the file system by its device number (bytes 56-59) and
// is rolled back while that number is the container's.
//
// Who may have made a journal: a journal is applied only when its owner is the container's
// owner, the superuser, or the one who now opens the container (and can write it, which a
// rollback needs), and when no one may write it who may not write the container (its group
// and others' write permissions are no wider than the container's, and every user and group
// its access control list lets write it may write the container). A commit creates the
// journal readable by its owner alone, then gives its group and others the read and write
// permissions they have on the container, and the container's access control list or none
// (and, when the superuser commits, the container's owner and group), so that it shows no one
// the bytes the container hides from them, whatever default list its folder has.
//
// Layout, little-endian:
//   header, 64 bytes:
//     0  magic "VRK journal 3" padded with NUL bytes to 16
//     16 salt: a number drawn for this journal that starts every record's checksum
//     20 record count
//     24 container size before the commit
//     32 journal size: header and records
//     40 CRC-32 of the container's header (its first 36 bytes) before the commit
//     44 CRC-32 of the container's header the commit writes
//     48 inode of the container file (u64)
//     56 file system of the container file (file_system_of())
//     60 CRC-32 of bytes 0-59
//   records, back to back from byte 64, in rising offset order, none overlapping:
//     0  offset in the container (u64)
//     8  length L (u64, not 0)
//     16 the L original bytes
//     16 + L  CRC-32 of bytes 0 to 16 + L of the record, started from the salt
//
// The journal is created new (never through a link, never over a file left there) and read
// only when it is a regular file: a link or another kind of file at its path is no journal,
// and one that a writer of the container finds there is removed. An empty regular file there
// that the writer may not read holds nothing and is removed too; one it cannot remove fails
// the commit (ERROR_FILE_EXISTS).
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

inline constexpr std::size_t kHeaderSize = 64;
inline constexpr std::size_t kRecordOverhead = 20;
inline constexpr char kMagic[16] = "VRK journal 3";
// The part of the container's header whose checksum names the container.
inline constexpr std::size_t kContainerHeaderSize = 36;

// The journal's path for the container at `path` (as given): beside the file it resolves
// to, links and a relative name resolved now; a container not there yet is resolved by its
// folder. The path as given when even the folder cannot be resolved.
std::string path_for(std::string const& path);

// The checksum that names a container by its header (its first kContainerHeaderSize bytes).
std::uint32_t header_sum(std::span<std::byte const> header);

// What a journal file holds.
enum class Kind {
    Hot, // whole, of this container: to be rolled back
    Stale, // header zero: never made hot, or past its commit point; to be removed
    Damaged, // a header or a record that fails its checks: to be kept, the open refused
    Foreign, // whole, but of another container or by no writer of it: kept, the open refused
    OtherFile, // whole, but it names another file: kept, the open refused
    Unreadable, // a read failed: nothing can be said
};

// The last error of an open that a journal of `kind` (Damaged, Foreign or OtherFile) refuses:
// ERROR_FILE_INVALID for one that names another file, else ERROR_INVALID_DATA.
platform::base::ErrorCode refusal(Kind kind);

// The 32 bits that name the file system of a file in its journal: the two halves of the file
// system's own id XORed, or of its device number where it reports no id.
std::uint32_t file_system_of(platform::base::FileStatus const& status);

struct Checked {
    Kind kind { Kind::Stale };
    std::uint64_t container_size { 0 }; // the size to cut the container back to (Hot)
    std::uint32_t records { 0 };
    // Damaged as a whole header of an earlier format ("VRK journal 1", or a "VRK journal 2"
    // header that does not name the file), which that format's program rolls back.
    bool earlier_format { false };
};

// Checks the journal open in `journal` for the container open in `container`. Reads at most
// 1 MiB at a time, whatever the journal's header says.
Checked check(VRK_HANDLE& journal, VRK_HANDLE& container);

// One English line on why the journal beside the container at `container_path` (as given)
// keeps it from opening or committing, naming the journal: when the journal is damaged or
// foreign, or an empty one that the caller may not read (commits fail while it is there); or
// on why the container itself is not opened when it carries the commit mark with no journal
// beside it. Empty otherwise. Only reads.
std::string explain(std::string const& container_path);

// What lies at `journal_path` beside the container open in `container`, only read: Stale when
// nothing, no regular file, an empty file its opener may not read or a stale journal is there
// (the container is whole), Unreadable with the last error set when it cannot be opened or
// read, else what check() finds.
Kind look(std::string const& journal_path, VRK_HANDLE& container);

// Opens the journal at `journal_path` for reading when a regular file is there: true with
// `journal` open; true with `journal` closed when nothing, or no regular file, is there;
// false with the last error set when it cannot be opened. Never follows a link, never waits
// on a FIFO or a device.
bool open_existing(std::string const& journal_path, VRK_HANDLE& journal);

// Rolls back the journal at `journal_path` of the container open for writing in `container`
// (locked): when it is hot, the original bytes are written back, the file is cut to its old
// size and synced, and the journal removed; a stale one, and anything at the path that is not
// a regular file, is removed. True when the container holds no commit half done (no journal,
// a stale one, or one rolled back); false with the last error set when a hot journal could
// not be read or rolled back (it stays for the next try), or when the journal is damaged,
// foreign or names another file (refusal(); both files stay as they are).
//
// With Release::BeforeRemoval the container's handle is closed before anything at the path is
// removed: an open that rolls back for itself lets the file go before the journal goes, so
// that no open that finds the journal gone meets the file still held for writing.
enum class Release { Never, BeforeRemoval };
bool roll_back(VRK_HANDLE& container, std::string const& journal_path, Release release = Release::Never);

// The journal of one commit.
class Journal {
public:
    explicit Journal(std::string journal_path);
    Journal(Journal const&) = delete;
    Journal& operator=(Journal const&) = delete;

    // Writes the journal for a commit that overwrites `ranges` of `container` (open for
    // reading and writing, locked), `old_size` bytes long, whose header's checksum is
    // `old_header` and becomes `new_header`: the ranges are cut to the old size and merged,
    // their bytes read from the container. Made durable (records, then header, then folder
    // synced) before it returns true. False with the last error set; a journal begun is then
    // removed (or, when even that fails, left stale or hot with the container untouched,
    // which a rollback leaves as it is).
    bool write(VRK_HANDLE& container, std::uint64_t old_size, std::vector<Range> ranges,
        std::uint32_t old_header, std::uint32_t new_header);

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
    // Gives the new journal the container's owner and group where it can, and the container's
    // read and write permissions and access control list (`container_acl`, none when empty),
    // never more; a new owner, group or list is synced.
    bool share_like(platform::base::FileStatus const& container, std::span<std::byte const> container_acl);

    std::string m_path;
    VRK_HANDLE m_file;
    std::array<std::byte, kHeaderSize> m_header {};
    bool m_written { false };
    bool m_zeroing { false };
};

} // namespace vrk_journal
