#include "container/vrk.h"

#include "container/vrk_journal.h"
#include "container/vrk_lock.h"
#include "container/vrk_path.h"
#include "platform/base/codepage.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <thread>

using namespace platform::base;

namespace {

// How long an open waits for a commit or a rollback of the same file elsewhere to end.
constexpr std::chrono::seconds kJournalLockWait { 10 };

// The table is read this many bytes at a time, at most.
constexpr std::uint64_t kTableRun = std::uint64_t(1) << 20;
// An open reserves room for this many entries at most before it reads them.
constexpr std::uint64_t kReservedEntries = std::uint64_t(1) << 20;

// Equal once letters are lower-cased as the code page does it (codepage::to_lower, which keeps
// the length). Text of single bytes below 128 is compared in place; other text is lower-cased
// whole.
bool same_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto const x = static_cast<unsigned char>(a[i]);
        auto const y = static_cast<unsigned char>(b[i]);
        if (x >= 0x80 || y >= 0x80) return codepage::to_lower(a) == codepage::to_lower(b);
        if (lower(x) != lower(y)) return false;
    }
    return true;
}

// The holds an open takes on a container file to settle the journal beside it. Before any,
// the journal is only looked for: a commit running elsewhere holds it open for writing, and
// the look fails at once. Each hold is taken only from the one before, and the journal looked
// for again under it.
enum class Hold {
    // Open for reading sharing everything (in no one's way, its own rollback's included), with
    // the file's lock, which keeps the opens that found the journal, and commits, apart.
    Locked,
    // Open for writing as well, which every other open of the file refuses: taken only while
    // the journal is still there under the lock, so that an open that finds it gone never
    // meets it. The journal is rolled back through this handle.
    Writing,
};

// Takes `hold` on the container at `path` through `file`. False with the last error set when
// the file cannot be opened so (ERROR_SHARING_VIOLATION when others' opens are in the way), or
// its lock is held elsewhere (ERROR_SHARING_VIOLATION).
bool take(Hold hold, char const* path, VRK_HANDLE& file)
{
    if (hold == Hold::Writing) return file.open(path, Access::ReadWrite, Share::Read, Creation::OpenExisting);
    return file.open(path, Access::Read, Share::ReadWrite, Creation::OpenExisting) && file.try_lock();
}

// What one try to settle the journal beside a container leaves.
enum class Settled {
    Whole, // no journal is there, or a stale one, or it was rolled back: the container may be opened
    Refused, // the journal could not be looked at or rolled back, or refuses the open (last error set)
    Busy, // others hold the file or its journal for a moment (every handle of the try closed)
};

// Whether a regular file lies at `journal_path`; nullopt with the last error set when that
// cannot be told. Only a regular file there can be a journal; nothing else is opened.
std::optional<bool> journal_there(std::string const& journal_path)
{
    VRK_HANDLE journal;
    if (!vrk_journal::open_existing(journal_path, journal)) return std::nullopt;
    return journal.is_open();
}

// One try to leave the container at `path` whole: the one way from a journal found beside it
// to its rollback. A commit may have been cut short: the container is put back as the
// previous commit left it before anything is read, for an open for reading too. That needs
// the right to write the file; an opener without it gets that error rather than a torn
// container.
Settled settle(char const* path, std::string const& journal_path)
{
    auto there = journal_there(journal_path);
    if (!there) return Settled::Refused;
    if (!*there) return Settled::Whole;
    // Locked, and the journal looked for again under the lock.
    VRK_HANDLE holder;
    if (!take(Hold::Locked, path, holder)) {
        ErrorCode const error = get_last_error();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Settled::Whole;
        return error == ERROR_SHARING_VIOLATION ? Settled::Busy : Settled::Refused;
    }
    there = journal_there(journal_path);
    if (!there) return Settled::Refused;
    if (!*there) return Settled::Whole;
    // Writing, and the rollback through it.
    VRK_HANDLE writer;
    if (take(Hold::Writing, path, writer))
        return vrk_journal::roll_back(writer, journal_path, vrk_journal::Release::BeforeRemoval)
            ? Settled::Whole
            : Settled::Refused;
    ErrorCode error = get_last_error();
    // Writing was refused. A journal that is not hot leaves the container as the previous
    // commit left it; one that is never rolled back refuses the open. Neither waits for the
    // readers that keep the file from being opened for writing.
    VRK_HANDLE journal;
    if (vrk_journal::open_existing(journal_path, journal) && journal.is_open()) {
        auto const kind = vrk_journal::check(journal, holder).kind;
        if (kind == vrk_journal::Kind::Stale) return Settled::Whole;
        if (kind == vrk_journal::Kind::Damaged || kind == vrk_journal::Kind::Foreign
            || kind == vrk_journal::Kind::OtherFile)
            error = vrk_journal::refusal(kind);
    }
    // Readers of the file keep a rollback from opening it for writing.
    if (error == ERROR_SHARING_VIOLATION) return Settled::Busy;
    set_last_error(error);
    return Settled::Refused;
}

} // namespace

VRK::VRK() = default;

void VRK::reserve_table(std::size_t count)
{
    constexpr std::size_t kPointerStep = 16384;
    std::size_t const wanted
        = std::max<std::size_t>(kPointerStep, (count + kPointerStep - 1) / kPointerStep * kPointerStep);
    if (m_table.capacity() < wanted) m_table.reserve(wanted);
}

VRK::~VRK()
{
    close();
}

void VRK::reset()
{
    m_handle.close();
    m_journal.clear();
    m_read_only = false;
    m_header = {};
    m_text.clear();
    m_table.clear();
    m_table.shrink_to_fit();
    m_entries.clear();
    m_ordered = nullptr;
    m_keys.clear();
    m_keys.shrink_to_fit();
    m_top.clear();
    m_top.shrink_to_fit();
}

bool VRK::create(
    char const* path, unsigned short max_name, unsigned char a, unsigned char b, char const* text)
{
    VRK_LOCK lock(m_lock);
    if (!path || max_name < VRK_FATENTRY::kMinNameWidth) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (vrk_path::exists(path)) {
        set_last_error(ERROR_ALREADY_EXISTS);
        return false;
    }
    close();
    // A journal left beside a container that is gone would be rolled back into the new one;
    // its removal is made durable with the new container's name.
    std::string const journal = vrk_journal::path_for(path);
    if (!delete_file(journal)) {
        ErrorCode const error = get_last_error();
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return false;
    }
    // The empty container is written and synced under a name of its own, then named: a crash
    // leaves no container or the empty one. What such a crash left at that name is removed,
    // and the file made new there (never through a link). The file is held as a writer holds
    // it from the moment it is made: no other open gets it before its creator, at either name.
    m_header = VRK_FILEHEADER::make(max_name, a, b);
    std::string const fresh = journal.substr(0, journal.size() - 8) + "-new";
    std::array<std::byte, VRK_FILEHEADER::kAreaSize> area {};
    auto const header = m_header.encode();
    std::copy(header.begin(), header.end(), area.begin());
    delete_file(fresh);
    bool const made = m_handle.open(fresh, Access::ReadWrite, Share::Read, Creation::CreateNew)
        && m_handle.write_at(0, area) && m_handle.flush();
    if (!made || vrk_io_check(VRK_IO_CALL::Rename) != 0 || !move_file(fresh, path, MoveMode::FailIfExists)) {
        ErrorCode const error = get_last_error();
        m_handle.close();
        delete_file(fresh);
        reset();
        set_last_error(error);
        return false;
    }
    m_handle.renamed(path);
    // The name leads to the file made here (another create of the same path may have taken
    // the name its own file had a moment), and is durable.
    if (!name_leads_here(path) || vrk_io_check(VRK_IO_CALL::SyncFolder) != 0 || !flush_folder_of(path)) {
        ErrorCode const error = get_last_error();
        reset();
        set_last_error(error);
        return false;
    }
    m_journal = vrk_journal::path_for(path);
    m_text = text ? text : "";
    _clear_transaction();
    return true;
}

bool VRK::open(char const* path, bool read_only, char const*)
{
    VRK_LOCK lock(m_lock);
    close();
    if (!path) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The journal's path is the resolved container's, also when links or the working folder
    // change later.
    std::string journal = vrk_journal::path_for(path);
    // Every way to a rollback: the journal is settled (settle()), then the file opened and the
    // journal looked for again now that the file is open: no commit can run on it any more (an
    // open beside a writer fails), so what lies there now is final, and a commit cut short
    // after the first look is settled again before a byte is read. A commit or a rollback
    // running elsewhere, or readers in the way of the rollback, are waited for; the wait is
    // bounded: a holder that never lets go makes the open fail.
    auto const give_up = std::chrono::steady_clock::now() + kJournalLockWait;
    for (;;) {
        Settled const settled = settle(path, journal);
        if (settled == Settled::Refused) return false;
        if (settled == Settled::Busy) {
            if (std::chrono::steady_clock::now() >= give_up) {
                set_last_error(ERROR_SHARING_VIOLATION);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        if (vrk_io_check(VRK_IO_CALL::Open) != 0
            || !m_handle.open(
                path, read_only ? Access::Read : Access::ReadWrite, Share::Read, Creation::OpenExisting))
            return false;
        vrk_journal::Kind const kind = vrk_journal::look(journal, m_handle);
        if (kind == vrk_journal::Kind::Stale) break;
        ErrorCode const error = kind == vrk_journal::Kind::Hot ? ERROR_SHARING_VIOLATION
            : kind == vrk_journal::Kind::Unreadable            ? get_last_error()
                                                               : vrk_journal::refusal(kind);
        reset();
        if (kind != vrk_journal::Kind::Hot || std::chrono::steady_clock::now() >= give_up) {
            set_last_error(error);
            return false;
        }
    }
    // A file with a second name is not written: an open through the other name would not find
    // this name's journal, and would read, or commit over, a commit cut short.
    if (!read_only && !has_one_name()) {
        reset();
        return false;
    }
    m_journal = std::move(journal);
    m_read_only = read_only;
    std::array<std::byte, VRK_FILEHEADER::kSize> bytes {};
    if (!m_handle.read_at(0, bytes)) {
        reset();
        return false;
    }
    m_header = VRK_FILEHEADER::decode(bytes);
    if (!_read_fat() || !unmarked()) {
        reset();
        return false;
    }
    find_order();
    index_names();
    _clear_transaction();
    return true;
}

bool VRK::has_one_name() const
{
    auto const status = m_handle.status();
    if (!status) return false;
    if (status->links > 1) {
        set_last_error(ERROR_NOT_SUPPORTED);
        return false;
    }
    return true;
}

bool VRK::unmarked()
{
    if (!m_header.has_mark_room()) return true;
    std::array<std::byte, sizeof VRK_FILEHEADER::kCommitMark> mark {};
    if (!m_handle.read_at(VRK_FILEHEADER::kCommitMarkOffset, mark)) return false;
    if (std::memcmp(mark.data(), VRK_FILEHEADER::kCommitMark, mark.size()) != 0) return true;
    // A commit cut short whose journal lies beside another name of the file, or was removed.
    set_last_error(ERROR_FILE_INVALID);
    return false;
}

bool VRK::name_leads_here(std::string const& path) const
{
    auto const status = m_handle.status();
    if (!status) return false;
    auto const native = to_native_path(path);
    struct stat st { };
    // The name itself, not a link put in its place: an open through a link looks for the
    // journal beside the file the link leads to.
    if (!native || ::lstat(native->c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_ino != status->inode
        || std::uint64_t(st.st_dev) != status->device) {
        set_last_error(ERROR_FILE_INVALID);
        return false;
    }
    return true;
}

bool VRK::_read_fat()
{
    m_table.clear();
    m_entries.clear();
    m_ordered = nullptr;
    auto const file_size = m_handle.size();
    if (!file_size) return false;
    std::uint64_t const size = *file_size;
    VRK_FILEHEADER const& h = m_header;
    std::uint64_t const entry_size = std::uint64_t(h.max_name) + VRK_FATENTRY::kFixedSize;
    std::uint64_t const table_bytes = entry_size * h.entry_count;
    bool const sound = h.has_magic() && h.max_name >= VRK_FATENTRY::kMinNameWidth
        && h.table_offset >= VRK_FILEHEADER::kSize && h.table_offset <= h.table_end && h.table_end <= size
        && h.table_offset + table_bytes <= size;
    if (!sound) {
        set_last_error(ERROR_INVALID_DATA);
        return false;
    }
    // The table is read and checked a run of entries at a time: a damaged table is found
    // before memory is spent on what it claims. Room for the entries is reserved up to a
    // bound; a larger table's entries beyond it are added as they are read.
    std::size_t const run = std::size_t(std::max<std::uint64_t>(1, kTableRun / entry_size));
    std::size_t const reserved = std::size_t(std::min<std::uint64_t>(h.entry_count, kReservedEntries));
    std::vector<std::byte> buffer;
    try {
        buffer.resize(std::size_t(entry_size * std::min<std::uint64_t>(run, h.entry_count)));
        reserve_table(reserved);
        m_entries.reserve(reserved);
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    std::uint64_t const blocks_start = std::max<std::uint64_t>(h.table_end, h.table_offset + table_bytes);
    for (std::uint32_t first = 0; first < h.entry_count; first += std::uint32_t(run)) {
        std::size_t const count = std::size_t(std::min<std::uint64_t>(run, h.entry_count - first));
        std::span<std::byte> const bytes = std::span(buffer).first(std::size_t(count * entry_size));
        if (!m_handle.read_at(h.table_offset + first * entry_size, bytes)) {
            m_table.clear();
            return false;
        }
        for (std::size_t i = 0; i < count; ++i) {
            auto entry
                = VRK_FATENTRY::decode(bytes.subspan(std::size_t(i * entry_size), std::size_t(entry_size)));
            // Blocks lie within the file, behind the table area and the table (empty blocks
            // hold no bytes and may sit anywhere in the file).
            std::uint64_t const end = entry ? std::uint64_t(entry->offset) + entry->allocated_length : 0;
            // Names are in strictly rising order, freed blocks aside, which share their name:
            // a table that is not (all zeros, say, claiming millions of entries) fails here,
            // before memory is spent on the rest.
            bool const in_order = m_table.empty() || !entry || _compare(m_table.back()->name, entry->name) < 0
                || (entry->is_freed_block() && m_table.back()->is_freed_block());
            if (!entry || !in_order || entry->file_length > entry->allocated_length || end > size
                || (entry->allocated_length > 0 && entry->offset < blocks_start)) {
                m_table.clear();
                set_last_error(ERROR_INVALID_DATA);
                return false;
            }
            try {
                m_table.push_back(m_entries.add(std::move(*entry)));
            } catch (std::bad_alloc const&) {
                m_table.clear();
                set_last_error(ERROR_NOT_ENOUGH_MEMORY);
                return false;
            }
        }
    }
    // Blocks never overlap: a commit moving or rewriting one would destroy another.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> blocks;
    try {
        blocks.reserve(m_table.size());
    } catch (std::bad_alloc const&) {
        m_table.clear();
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    for (auto const& entry : m_table) {
        if (entry->allocated_length > 0) blocks.emplace_back(entry->offset, entry->allocated_length);
    }
    std::sort(blocks.begin(), blocks.end());
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        if (std::uint64_t(blocks[i - 1].first) + blocks[i - 1].second > blocks[i].first) {
            m_table.clear();
            set_last_error(ERROR_INVALID_DATA);
            return false;
        }
    }
    return true;
}

void VRK::close()
{
    VRK_LOCK lock(m_lock);
    abort();
    reset();
}

int VRK::_compare(std::string_view a, std::string_view b)
{
    // std::string_view compares chars through char_traits<char>, whose order is that of
    // unsigned char: the order of strcmp.
    int const c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

VRK::NameKey VRK::key_of(std::string_view name)
{
    auto word = [&](std::size_t from) {
        std::uint64_t value = 0;
        for (std::size_t i = from; i < from + 8; ++i)
            value = value << 8 | (i < name.size() ? std::uint8_t(name[i]) : 0u);
        return value;
    };
    return { word(0), word(8), nullptr };
}

void VRK::find_order()
{
    VRK_FATENTRY* const first = m_entries.first_block();
    m_ordered = first;
    if (m_table.size() > m_entries.first_block_size()) m_ordered = nullptr;
    for (std::size_t i = 0; m_ordered && i < m_table.size(); ++i) {
        if (m_table[i] != first + i) m_ordered = nullptr;
    }
}

bool VRK::key_table()
{
    m_keys.clear();
    m_top.clear();
    try {
        m_keys.reserve(m_table.size());
    } catch (std::bad_alloc const&) {
        return false; // _find compares the names themselves
    }
    for (VRK_FATENTRY* entry : m_table) {
        m_keys.push_back(key_of(entry->name));
        m_keys.back().entry = entry;
    }
    return true;
}

void VRK::index_names()
{
    if (key_table()) index_top();
}

void VRK::index_top()
{
    m_top.clear();
    std::size_t const count = m_keys.size();
    if (count < 2 || count != m_table.size()) return;
    // The search probes at most bit_width(count - 1) times; the first kTopLevels probes
    // are held here, tree level by tree level, from node 1 (node 0 is unused, so that the
    // 2^k nodes k levels below node n start at n * 2^k, on a cache line boundary for k >= 2).
    std::size_t const levels = std::min<std::size_t>(kTopLevels, std::bit_width(count - 1));
    try {
        m_top.resize(std::size_t(1) << levels);
    } catch (std::bad_alloc const&) {
        return; // _find probes m_keys only
    }
    // Node n of the range [lo, hi) holds the key at its middle; its ranges below are
    // [lo, mid) at 2n and [mid, hi) at 2n + 1, as the search narrows them.
    auto fill = [&](auto& self, std::size_t node, std::size_t lo, std::size_t hi) -> void {
        if (node >= m_top.size() || hi - lo <= 1) return;
        std::size_t const mid = (lo + hi) / 2;
        m_top[node] = { m_keys[mid].high, m_keys[mid].low };
        self(self, 2 * node, lo, mid);
        self(self, 2 * node + 1, mid, hi);
    };
    fill(fill, 1, 0, count);
}

VRK_FATENTRY* VRK::_find(std::string_view name) const
{
    // The freed-block name belongs to no file.
    if (name == VRK_FATENTRY::kFreedBlockName) return nullptr;
    std::size_t const count = m_table.size();
    std::size_t lo = 0;
    std::size_t hi = count;
    // Names hold no NUL, so zero-padded prefixes order as the names do wherever they
    // differ; names whose first 16 bytes tie are compared whole.
    NameKey const key = key_of(name);
    bool const keyed = m_keys.size() == count;
    auto entry_at = [&](std::size_t i) {
        return m_ordered ? m_ordered + i : keyed ? m_keys[i].entry : m_table[i];
    };
    auto compare_at = [&](std::size_t i) {
        if (keyed) {
            NameKey const& other = m_keys[i];
            if (key.high != other.high) return key.high < other.high ? -1 : 1;
            if (key.low != other.low) return key.low < other.low ? -1 : 1;
        }
        return _compare(name, entry_at(i)->name);
    };
    // The search runs in the order the table is sorted in; comparing double-byte characters
    // as units here would miss names that sort differently bytewise.
    // Its first steps compare the keys of m_top, which holds exactly the keys they reach
    // (node 1 the first, then 2n below a step to the left and 2n + 1 below one to the
    // right); the rest compare m_keys.
    std::size_t node = 1;
    std::size_t const top_size = keyed ? m_top.size() : 0;
    while (hi - lo > 1 && node < top_size) {
        std::size_t const mid = (lo + hi) / 2;
        // The sixteen nodes four steps below lie side by side in four cache lines: fetching
        // them now overlaps the deep steps' waits for memory.
        if (16 * node < top_size) {
            auto const* below = reinterpret_cast<char const*>(&m_top[16 * node]);
            for (int line = 0; line < 4; ++line)
                __builtin_prefetch(below + 64 * line);
        }
        TopKey const& other = m_top[node];
        int const c = key.high != other.high ? (key.high < other.high ? -1 : 1)
            : key.low != other.low           ? (key.low < other.low ? -1 : 1)
                                             : _compare(name, entry_at(mid)->name);
        if (c == 0) return entry_at(mid);
        if (c < 0) {
            hi = mid;
            node = 2 * node;
        } else {
            lo = mid;
            node = 2 * node + 1;
        }
    }
    if (top_size > 0 && node >= top_size && hi - lo > 1) {
        // Below the held levels few keys remain, side by side: fetch them all at once, and
        // their entries when these lie in order (the search ends at one of them).
        auto fetch = [](void const* from, void const* to) {
            auto const* first = static_cast<char const*>(from);
            auto const* last = static_cast<char const*>(to);
            if (last - first > 2048) return;
            for (char const* line = first; line < last; line += 64)
                __builtin_prefetch(line);
            __builtin_prefetch(last - 1);
        };
        fetch(&m_keys[lo], &m_keys[hi - 1] + 1);
        if (m_ordered) fetch(m_ordered + lo, m_ordered + hi);
    }
    while (hi - lo > 1) {
        std::size_t const mid = (lo + hi) / 2;
        // The four keys the step after next may compare are fetched while this one is
        // compared: in a large table each step is a cache miss, and this overlaps them.
        if (keyed) {
            std::size_t const left = (lo + mid) / 2;
            std::size_t const right = (mid + hi) / 2;
            __builtin_prefetch(&m_keys[(lo + left) / 2]);
            __builtin_prefetch(&m_keys[(left + mid) / 2]);
            __builtin_prefetch(&m_keys[(mid + right) / 2]);
            __builtin_prefetch(&m_keys[(right + hi) / 2]);
        }
        int const c = compare_at(mid);
        if (c == 0) return entry_at(mid);
        if (c < 0)
            hi = mid;
        else
            lo = mid;
    }
    if (hi == lo) return nullptr;
    auto same_but_case = [&](std::size_t i) {
        VRK_FATENTRY const* entry = entry_at(i);
        return !entry->is_freed_block() && same_ignoring_case(entry->name, name);
    };
    if (same_but_case(lo)) return entry_at(lo);
    if (hi < count && same_but_case(hi)) return entry_at(hi);
    return nullptr;
}

VRK_FILE* VRK::create_inner_file(char const* name)
{
    VRK_LOCK lock(m_lock);
    if (!name || !m_handle.is_open()) return nullptr;
    std::string_view const view(name);
    if (view.size() >= m_header.max_name || view == VRK_FATENTRY::kFreedBlockName) return nullptr;
    VRK_FILEMAP::Place const place = VRK_FILEMAP::place_of(view);
    if (m_files.find(view, place)) return nullptr;
    VRK_FATENTRY* entry = _find(view);
    // A stored file is open under its stored name, whatever spelling found it: two objects
    // over one entry would write its block twice and free it twice.
    if (entry && m_files.find(entry->name)) return nullptr;
    try {
        auto file = std::unique_ptr<VRK_FILE>(new VRK_FILE(*this, entry ? entry->name : std::string(view),
            entry, entry ? VRK_FILE::State::Stored : VRK_FILE::State::New));
        return entry && entry->name != view ? m_files.insert(std::move(file))
                                            : m_files.insert(std::move(file), place);
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

VRK_FILE* VRK::lookup_inner_file(char const* name) const
{
    VRK_LOCK lock(m_lock);
    if (!name || !m_handle.is_open()) return nullptr;
    std::string_view const view(name);
    VRK_FILEMAP::Place const place = VRK_FILEMAP::place_of(view);
    if (VRK_FILE* open = m_files.find(view, place)) {
        ++open->m_references;
        return open;
    }
    VRK_FATENTRY* entry = _find(view);
    if (!entry) return nullptr;
    // Found under another spelling: the object open under the stored name, if any.
    bool const same = entry->name == view;
    if (VRK_FILE* open = same ? nullptr : m_files.find(entry->name)) {
        ++open->m_references;
        return open;
    }
    auto& self = const_cast<VRK&>(*this);
    try {
        auto file
            = std::unique_ptr<VRK_FILE>(new VRK_FILE(self, entry->name, entry, VRK_FILE::State::Stored));
        return same ? m_files.insert(std::move(file), place) : m_files.insert(std::move(file));
    } catch (std::bad_alloc const&) {
        return nullptr;
    }
}

void VRK::release(VRK_FILE* file)
{
    m_files.erase(file);
}

void VRK::_clear_transaction()
{
    m_files.clear();
}

bool VRK::abort()
{
    VRK_LOCK lock(m_lock);
    _clear_transaction();
    return true;
}

int VRK::get_max_path() const
{
    VRK_LOCK lock(m_lock);
    return m_header.max_name;
}

int VRK::get_max_file() const
{
    VRK_LOCK lock(m_lock);
    return int(m_table.size());
}

bool VRK::get_file_info(
    int index, FILETIME& time, std::uint32_t& attributes, std::uint32_t& length, char* name) const
{
    VRK_LOCK lock(m_lock);
    if (index < 0 || std::size_t(index) >= m_table.size()) return false;
    VRK_FATENTRY const& entry = *m_table[std::size_t(index)];
    time = entry.time;
    attributes = entry.attributes;
    length = entry.file_length;
    if (name) {
        // Names are shorter than N: the caller's N bytes hold the name and its NUL.
        std::memcpy(name, entry.name.data(), entry.name.size());
        name[entry.name.size()] = '\0';
    }
    return true;
}
