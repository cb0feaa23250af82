#pragma once

#include "container/vrk_arena.h"
#include "container/vrk_content.h"
#include "container/vrk_entrystore.h"
#include "container/vrk_fatentry.h"
#include "container/vrk_file.h"
#include "container/vrk_fileheader.h"
#include "container/vrk_filemap.h"
#include "container/vrk_handle.h"
#include "container/vrk_journal.h"
#include "container/vrk_memory.h"
#include "platform/base/critical_section.h"
#include "platform/base/file_time.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// A container file: many inner files kept inside one ordinary file, with a header, a table
// of entries sorted by name and contiguous data blocks (see VRK_FILEHEADER, VRK_FATENTRY).
// Inner files are opened by name as VRK_FILE objects; their changes are collected in memory
// (the transaction) and written only by commit(), or dropped by abort().
//
// Failures are reported as false or null; nothing throws. One recursive lock serialises
// every operation of the container and of its inner files, so one container may be used from
// several threads; the library starts none.
class VRK {
public:
    VRK();
    virtual ~VRK();
    VRK(VRK const&) = delete;
    VRK& operator=(VRK const&) = delete;

    // Creates a new, empty container at `path` and keeps it open for writing; a journal
    // left beside it by a container once there is removed. The empty container is durable
    // (written, synced and named in its synced folder) before it returns: a crash leaves no
    // container or the empty one, never a file that does not open. The file is held as an open
    // for writing holds it from the moment it is made, before it is named: no other open gets
    // it first. False when anything exists at
    // the path (or appears there meanwhile), the file cannot be made, or `max_name` is below 13
    // (the field must hold the freed-block name). `max_name` is the width of every entry's name field (names
    // hold at most max_name - 1 bytes); `a` and `b` are stored in the header; `text` is kept with the object.
    bool create(
        char const* path, unsigned short max_name, unsigned char a, unsigned char b, char const* text);

    // Opens an existing container, for reading only or for reading and writing. A hot
    // journal beside it (a commit cut short) is rolled back first, for an open for reading
    // too; that needs the right to write the file, and an opener without it fails with that
    // error (ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT) rather than read a torn container.
    // The journal is looked for again once the file is open, before a byte of it is read: a
    // commit cut short after the first look is rolled back too.
    // A journal that is damaged, belongs to another container, or was made by someone who may
    // not write the container (vrk_journal.h) is neither rolled back nor removed: the open
    // fails (ERROR_INVALID_DATA) and both files stay; so does one that names another file
    // (ERROR_FILE_INVALID: the container or its journal was moved). A journal that a
    // commit running elsewhere holds fails the open at once (ERROR_SHARING_VIOLATION); opens
    // that find a journal while other opens roll it back wait for them, up to 10 seconds,
    // then fail (ERROR_SHARING_VIOLATION). A file that has a second name (a hard link) is not
    // opened for writing (ERROR_NOT_SUPPORTED): an open through the other name would not find
    // this name's journal. A file that carries the commit mark (VRK_FILEHEADER) once the journal
    // has been looked for holds a commit cut short whose journal is not beside this name (a
    // second or new name given after the crash, or the journal removed): it is not opened
    // (ERROR_FILE_INVALID). False also when the
    // file cannot be opened or is not a sound container: a foreign magic, a name width
    // below 13, a table that does not lie within the file, a block outside the file, before
    // the end of the table area or over another block, a name without its NUL, a file
    // length beyond its block, or a short read. The third argument is ignored.
    bool open(char const* path, bool read_only, char const* text);

    // Drops the transaction, closes the file and frees the table. Uncommitted changes are lost.
    void close();

    // A new inner file object for `name` (state Stored when the table has the name, else New;
    // an existing file is not truncated), or null when the name, or the stored entry it finds,
    // is already open in this transaction, when it is N bytes or longer, is the freed-block
    // name, or no container is open. A stored file's object carries the stored name.
    VRK_FILE* create_inner_file(char const* name);

    // The inner file object for `name`: the one open in this transaction (under that name or
    // for the stored entry the name finds) with one more reference, else a new one for the
    // stored entry; null when the table has no such entry.
    // An exact name is found anywhere; a name that differs in letter case only is found when
    // it sorts next to the search's end (always, in a table of one entry).
    VRK_FILE* lookup_inner_file(char const* name) const;

    // Writes the transaction into the container file: deleted files free their blocks,
    // stored files that outgrew their block move to the end, new files are appended, blocks
    // in the way of a grown table are moved, stored files that fit are rewritten in place,
    // the table is sorted and written, and the header is written with the commit counter
    // raised. Before the first byte over the stored file is written, the commit mark is set
    // and synced; the header written last clears it. The commit is atomic and durable: what it overwrites is
    // first kept in the rollback journal beside the container (vrk_journal.h), so whenever the process or the
    // machine dies, the next open finds the whole previous commit or the whole new one; a
    // commit that fails puts the file back as the previous commit left it (when even that
    // fails, the container is closed, its journal left for the next open to roll back).
    // Ends the transaction (every inner file object is destroyed) whatever the result. False
    // (the header and the in-memory table left as before) when the container is closed or
    // open for reading only, when another commit on the file runs or an open elsewhere holds
    // the file's lock for more than a moment (ERROR_SHARING_VIOLATION, after up to 2 seconds),
    // when the file was given a second name since it was opened (ERROR_NOT_SUPPORTED), when
    // the path it was opened under no longer names the file itself (renamed or moved, replaced,
    // a link put in its place, its folder renamed: ERROR_FILE_INVALID, nothing written; checked
    // before the journal is made and again once it is durable), when the journal's name is
    // taken by an empty file the commit may not remove (ERROR_FILE_EXISTS),
    // on the first read, write or sync error, when the journal cannot be made beside the
    // container or a damaged or foreign one lies there (ERROR_INVALID_DATA; ERROR_FILE_INVALID
    // for one that names another file), when a block would end beyond 4 GiB, when the file
    // is shorter than its table says (cut behind the
    // container's back; ERROR_HANDLE_EOF, nothing written), or when an imported outside
    // file's size changed between the plan and the write (ERROR_INVALID_DATA): every file's
    // size is taken once and exactly that is written.
    bool commit();

    // Drops the transaction: every inner file object is destroyed. True.
    bool abort();

    // The width N of the name field (0 when closed).
    int get_max_path() const;
    // The number of entries in the table, freed blocks included.
    int get_max_file() const;
    // The time, attributes and length of the entry at `index` (sorted order after an open or
    // a commit) and, when `name` is not null, its name (the caller provides N bytes). False
    // when index is negative or not below get_max_file().
    bool get_file_info(int index, platform::base::FILETIME& time, std::uint32_t& attributes,
        std::uint32_t& length, char* name) const;

protected:
    // The entry for `name`, or null; see lookup_inner_file().
    VRK_FATENTRY* _find(std::string_view name) const;

private:
    friend class VRK_FILE;

    // Orders two names as unsigned bytes (the table's sort order); <0, 0 or >0.
    static int _compare(std::string_view a, std::string_view b);
    bool _read_fat();
    // True when the open file has one name; false with ERROR_NOT_SUPPORTED when it has more.
    bool has_one_name() const;
    // True when `path` (a system path) names the open file itself (no link in its place);
    // false with ERROR_FILE_INVALID when it names nothing or something else.
    bool name_leads_here(std::string const& path) const;
    // The container's path as resolved when it was opened or created (its journal's path
    // without "-journal").
    std::string resolved_name() const { return m_journal.substr(0, m_journal.size() - 8); }
    // True unless the open file carries the commit mark (VRK_FILEHEADER) after its journal
    // was looked for: a commit cut short whose journal this open cannot find. False then with
    // ERROR_FILE_INVALID, or on a read error.
    bool unmarked();
    // Gives the table's pointer array room for `count` entries; it grows in steps of 16384.
    void reserve_table(std::size_t count);
    void _clear_transaction();
    // What a commit changed in the table, to put it back when the commit fails.
    struct Rollback;
    bool commit_unlocked(Rollback& rollback, vrk_journal::Journal& journal);
    // Fills m_keys from the table's names in the table's order and empties m_top; false
    // (m_keys empty) when memory runs out.
    bool key_table();
    // Rebuilds m_keys and m_top from the table's names in the table's order.
    void index_names();
    // Sorts the table bytewise by name and rebuilds m_keys, m_top and m_ordered.
    void sort_table();
    // Removes a file whose last reference was closed.
    void release(VRK_FILE* file);
    void reset();

    mutable platform::base::CriticalSection m_lock;
    VRK_HANDLE m_handle;
    // The journal's path, derived once from the container's resolved path when it was opened
    // or created.
    std::string m_journal;
    bool m_read_only { false };
    VRK_FILEHEADER m_header;
    std::string m_text;
    // The entries, and the table: the entries in the table's order.
    VRK_ENTRYSTORE m_entries;
    std::vector<VRK_FATENTRY*> m_table;
    // When not null, m_table[i] is m_ordered + i for every i: the entries lie in the table's
    // order (after an open, until a commit changes the order), and the search reaches an
    // entry by its position without reading a pointer first.
    VRK_FATENTRY* m_ordered { nullptr };
    // Sets m_ordered from m_table and m_entries.
    void find_order();
    // The first 16 bytes of every entry's name, zero-padded, as two big-endian numbers, and
    // the entry, in the table's order: the look-up's binary search compares these, held side
    // by side, and reaches an entry only when the first 16 bytes tie or it is found.
    struct NameKey {
        std::uint64_t high { 0 };
        std::uint64_t low { 0 };
        VRK_FATENTRY* entry { nullptr };
    };
    static NameKey key_of(std::string_view name);
    std::vector<NameKey, vrk_memory::LargePageAllocator<NameKey>> m_keys;
    // The keys the first steps of the binary search over m_keys compare, level by level of
    // its implicit tree (node 1 first; node n's two ranges below are nodes 2n and 2n + 1),
    // for up to kTopLevels steps: 4 MiB at most (for tables of 2^18 entries or more, whose
    // m_keys takes 6 MiB or more), which stays in the caches where the whole of m_keys would
    // not. Empty when m_keys is, or for tables of fewer than two entries.
    struct TopKey {
        std::uint64_t high { 0 };
        std::uint64_t low { 0 };
    };
    static constexpr std::size_t kTopLevels = 18;
    std::vector<TopKey, vrk_memory::LargePageAllocator<TopKey>> m_top;
    // Rebuilds m_top from m_keys.
    void index_top();
    // The contents of the transaction's files; declared before the files, which give their
    // memory back to it when they are destroyed.
    VRK_ARENA m_arena;
    mutable VRK_FILEMAP m_files;
};
