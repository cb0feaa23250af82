// VRK::commit and VRK::abort: writing a transaction into the container file.

#include "container/vrk.h"
#include "container/vrk_journal.h"
#include "container/vrk_lock.h"
#include "platform/base/last_error.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <new>
#include <span>
#include <thread>
#include <unordered_map>

using namespace platform::base;

namespace {

constexpr std::uint64_t kLimit = 0xFFFFFFFFull; // offsets are 32-bit on disk

// How long a commit waits for the file's lock, which an open elsewhere that looks at the
// journal holds for a moment.
constexpr std::chrono::seconds kLockWait { 2 };

// Takes the file's lock, waiting for a holder that lets it go within kLockWait; false
// (ERROR_SHARING_VIOLATION) when none does.
bool lock_file(VRK_HANDLE& handle)
{
    auto const give_up = std::chrono::steady_clock::now() + kLockWait;
    while (!handle.try_lock()) {
        if (get_last_error() != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= give_up)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Consecutive blocks are written together, gathered from where they lie, up to 1024 of them
// or 8 MiB at a time: one write per block costs a system call for every small file. Blocks
// given by view must stay unchanged until the next flush; others are copied. A write error
// shows at the next flush.
class BlockWriter {
public:
    explicit BlockWriter(VRK_HANDLE& handle)
        : m_handle(handle)
    { }

    bool put_view(std::uint64_t position, std::span<std::byte const> data)
    {
        if (!make_room(position, data.size())) return false;
        if (m_pieces.empty()) m_start = position;
        m_pieces.push_back(data);
        m_bytes += data.size();
        return true;
    }

    bool put_copy(std::uint64_t position, std::span<std::byte const> data)
    {
        if (!make_room(position, data.size())) return false;
        if (m_pieces.empty()) m_start = position;
        m_copies.emplace_back(data.begin(), data.end());
        m_pieces.push_back(m_copies.back());
        m_bytes += data.size();
        return true;
    }

    bool flush()
    {
        if (m_pieces.empty()) return true;
        bool const ok = m_handle.write_at(m_start, m_pieces);
        m_pieces.clear();
        m_copies.clear();
        m_bytes = 0;
        return ok;
    }

private:
    static constexpr std::size_t kMaxPieces = 1024;
    static constexpr std::size_t kMaxBytes = std::size_t(8) << 20;

    bool make_room(std::uint64_t position, std::size_t size)
    {
        if (m_pieces.empty()) return true;
        if (position != m_start + m_bytes || m_pieces.size() == kMaxPieces || m_bytes + size > kMaxBytes)
            return flush();
        return true;
    }

    VRK_HANDLE& m_handle;
    std::vector<std::span<std::byte const>> m_pieces;
    std::vector<std::vector<std::byte>> m_copies;
    std::uint64_t m_start { 0 };
    std::size_t m_bytes { 0 };
};

// The content of `file`, exactly `length` bytes as the commit planned; nullopt when it cannot
// be read or its size is no longer `length` (an outside file that changed during the commit:
// ERROR_INVALID_DATA).
std::optional<std::vector<std::byte>> read_content(VRK_FILE const& file, std::uint32_t length)
{
    std::vector<std::byte> content;
    try {
        content.resize(length);
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return std::nullopt;
    }
    // An empty file (a new one never written has no content at all) needs no read.
    if (!content.empty() && !file.read(content.data(), 0, length)) {
        if (file.get_file_size() != length) set_last_error(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    if (file.get_file_size() != length) {
        set_last_error(ERROR_INVALID_DATA);
        return std::nullopt;
    }
    return content;
}

// Calls use(std::span<std::byte const>) with the content of `file`, exactly `length` bytes:
// its in-memory content as it is, else what read_content() gives. False when the content
// cannot be read or is no longer `length` bytes long.
template<typename Use>
bool with_content(VRK_CONTENT const& held, VRK_FILE const& file, std::uint32_t length, Use&& use)
{
    if (held.held()) {
        if (held.size() != length) {
            set_last_error(ERROR_INVALID_DATA);
            return false;
        }
        return use(held.bytes());
    }
    auto content = read_content(file, length);
    return content && use(std::span<std::byte const>(*content));
}

} // namespace

// The table as it was before a commit: the order of its entries, how many entries there
// were, and the former value of every entry the commit changed, oldest first. Entries are
// logged before they change, so only what a commit touches is copied.
struct VRK::Rollback {
    std::vector<VRK_FATENTRY*> order;
    std::size_t entries { 0 };
    std::vector<std::pair<VRK_FATENTRY*, VRK_FATENTRY>> changed;

    void change(VRK_FATENTRY& entry) { changed.emplace_back(&entry, entry); }

    // Puts the table back as it was; allocates nothing.
    void undo(std::vector<VRK_FATENTRY*>& table, VRK_ENTRYSTORE& store)
    {
        for (auto it = changed.rbegin(); it != changed.rend(); ++it)
            *it->first = std::move(it->second);
        table.assign(order.begin(), order.end()); // no larger than the table was
        store.truncate(entries);
    }
};

bool VRK::commit()
{
    VRK_LOCK lock(m_lock);
    if (!m_handle.is_open() || m_read_only) {
        set_last_error(m_handle.is_open() ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
        _clear_transaction();
        return false;
    }
    // One commit at a time on the file, also across processes: another's journal must not
    // be replaced or rolled back while it is in use. Opens elsewhere that look at the journal
    // take the lock for a moment, and are waited for. A file given a second name since it was
    // opened is not written (see open()), nor one whose name no longer leads to it (renamed,
    // moved, or its folder renamed): its journal would lie where no open of the file looks.
    if (!has_one_name() || !name_leads_here(resolved_name()) || !lock_file(m_handle)) {
        _clear_transaction();
        return false;
    }
    struct Unlock {
        VRK_HANDLE& handle;
        ~Unlock() { handle.unlock(); }
    } const unlock { m_handle };
    // A journal that an earlier commit could not roll back is rolled back first: the file
    // then holds what the table in memory describes.
    if (!vrk_journal::roll_back(m_handle, m_journal)) {
        _clear_transaction();
        return false;
    }
    // The commit changes entries as it goes; a failure puts the table back as it was, so
    // that memory keeps describing what the header on disk describes. On disk the journal
    // puts back what the commit overwrote.
    vrk_journal::Journal journal(m_journal);
    Rollback rollback;
    VRK_FILEHEADER const saved_header = m_header;
    VRK_FATENTRY* const saved_order = m_ordered;
    m_ordered = nullptr;
    bool ok = true;
    bool started = false;
    try {
        rollback.order.assign(m_table.begin(), m_table.end());
        rollback.entries = m_entries.size();
        // Every file adds at most one entry (a new file, or the block a grown file leaves).
        reserve_table(m_table.size() + m_files.size());
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        ok = false;
    }
    if (ok) {
        started = true;
        try {
            ok = commit_unlocked(rollback, journal);
        } catch (std::bad_alloc const&) {
            set_last_error(ERROR_NOT_ENOUGH_MEMORY);
            ok = false;
        }
    }
    _clear_transaction();
    bool torn = false;
    if (!ok && journal.is_written()) {
        // The first error is the one to report. A rollback that fails leaves the journal
        // hot for the next open.
        ErrorCode const error = get_last_error();
        torn = !journal.roll_back(m_handle);
        set_last_error(error);
    }
    if (!ok) {
        if (started) rollback.undo(m_table, m_entries);
        m_header = saved_header;
        m_ordered = saved_order;
        index_names();
    }
    // The file may hold the commit half done: it is closed rather than read torn.
    if (torn) reset();
    return ok;
}

void VRK::sort_table()
{
    // The entries are sorted by their keys, held side by side, which compare as the names
    // do: few comparisons reach the names themselves. The keys, sorted, are the look-up's
    // index of the new table. std::sort makes the same moves for the same comparison
    // results, so entries of equal names (freed blocks) keep the order a sort of the
    // table itself gives them.
    if (!key_table()) {
        std::sort(m_table.begin(), m_table.end(),
            [](auto const& a, auto const& b) { return _compare(a->name, b->name) < 0; });
        return;
    }
    std::sort(m_keys.begin(), m_keys.end(), [](NameKey const& a, NameKey const& b) {
        if (a.high != b.high) return a.high < b.high;
        if (a.low != b.low) return a.low < b.low;
        return _compare(a.entry->name, b.entry->name) < 0;
    });
    for (std::size_t i = 0; i < m_keys.size(); ++i)
        m_table[i] = m_keys[i].entry;
    find_order();
    index_top();
}

bool VRK::commit_unlocked(Rollback& rollback, vrk_journal::Journal& journal)
{
    std::uint64_t const entry_size = std::uint64_t(m_header.max_name) + VRK_FATENTRY::kFixedSize;
    std::uint64_t const table_offset = m_header.table_offset;
    std::uint64_t table_end = m_header.table_end;
    bool failed = false;

    // 1. Deleted files free their blocks; stored files that outgrew their block leave it
    //    behind as a freed block; those that still fit are rewritten in place, but only
    //    after everything that grows the file (steps 3 and 4) has succeeded: a commit that
    //    fails there leaves every stored block as the table on disk describes it.
    struct Rewrite {
        VRK_FILE* file;
        VRK_FATENTRY* entry;
        std::uint64_t offset; // where the block lay when the commit began
        std::uint32_t size;
    };
    std::vector<Rewrite> rewrites;
    std::uint64_t new_files = 0;
    std::vector<VRK_FATENTRY*> freed;
    m_files.for_each([&](VRK_FILE& file) {
        switch (file.m_state) {
        case VRK_FILE::State::New:
            ++new_files;
            break;
        case VRK_FILE::State::Deleted:
            rollback.change(*file.m_entry);
            file.m_entry->name = VRK_FATENTRY::kFreedBlockName;
            break;
        case VRK_FILE::State::Stored: {
            VRK_FATENTRY& entry = *file.m_entry;
            std::uint32_t const size = file.get_file_size();
            if (size > entry.allocated_length) {
                file.m_state = VRK_FILE::State::New;
                VRK_FATENTRY old_block;
                old_block.offset = entry.offset;
                old_block.allocated_length = entry.allocated_length;
                old_block.file_length = entry.allocated_length;
                old_block.added = 1;
                old_block.name = VRK_FATENTRY::kFreedBlockName;
                freed.push_back(m_entries.add(std::move(old_block)));
                break;
            }
            rewrites.push_back({ &file, &entry, entry.offset, size });
            break;
        }
        case VRK_FILE::State::Unchanged:
            break;
        }
    });
    m_table.insert(m_table.end(), freed.begin(), freed.end());

    // 2. New blocks go to the end of the file; the first table of an empty container gets
    //    exactly the room it needs before them.
    auto file_size = m_handle.size();
    if (!file_size) return false;
    // A file cut short behind the container's back: new blocks would land on blocks the
    // table still describes, and rewrites would read past the end. Nothing is written.
    for (VRK_FATENTRY const* entry : m_table) {
        if (std::uint64_t(entry->offset) + entry->allocated_length > *file_size) {
            set_last_error(ERROR_HANDLE_EOF);
            return false;
        }
    }
    std::uint64_t write_pos = *file_size;
    if (m_header.entry_count == 0) write_pos = table_end = table_offset + entry_size * new_files;
    if (write_pos > kLimit) {
        set_last_error(ERROR_DISK_FULL);
        return false;
    }

    // 3. New files and files that outgrew their block are appended: planned here, each with
    //    its size taken once, and written after the journal exactly as planned.
    struct Append {
        VRK_FILE* file;
        std::uint64_t position;
        std::uint32_t length;
    };
    std::vector<Append> appends;
    m_files.for_each([&](VRK_FILE& file) {
        if (failed || file.m_state != VRK_FILE::State::New) return;
        std::uint32_t const length = file.get_file_size();
        if (write_pos + length > kLimit) {
            set_last_error(ERROR_DISK_FULL);
            failed = true;
            return;
        }
        VRK_FATENTRY* entry = file.m_entry;
        if (entry) {
            rollback.change(*entry);
        } else {
            VRK_FATENTRY added;
            added.added = 1;
            added.name = file.m_name;
            entry = m_entries.add(std::move(added));
            m_table.push_back(entry);
        }
        entry->offset = std::uint32_t(write_pos);
        entry->allocated_length = entry->file_length = length;
        entry->time = file.m_time;
        entry->attributes = file.m_attributes;
        appends.push_back({ &file, write_pos, length });
        write_pos += length;
    });
    if (failed) return false;

    // 4. A table that outgrew its area takes the room of the blocks in its way; they move
    //    to the end of the file in table order (planned here, copied after the journal).
    std::unordered_map<VRK_FATENTRY const*, Rewrite const*> rewritten;
    for (Rewrite const& rewrite : rewrites)
        rewritten.emplace(rewrite.entry, &rewrite);
    struct Move {
        std::uint64_t from;
        std::uint64_t to;
        std::uint32_t length;
        Rewrite const* rewrite; // a block rewritten in place moves with its new content
    };
    std::vector<Move> moves;
    std::uint64_t const table_bytes = entry_size * m_table.size();
    if (table_bytes > table_end - table_offset) {
        std::uint64_t const grown_end = table_offset + table_bytes;
        if (grown_end > kLimit) {
            set_last_error(ERROR_DISK_FULL);
            return false;
        }
        std::vector<VRK_FATENTRY*> in_the_way;
        std::uint64_t max_end = 0;
        for (VRK_FATENTRY* entry : m_table) {
            std::uint64_t const start = entry->offset;
            std::uint64_t const end = start + entry->allocated_length;
            bool const starts_inside = start >= table_offset && start <= grown_end;
            bool const ends_inside = end >= table_offset && end <= grown_end;
            if (starts_inside || ends_inside) {
                in_the_way.push_back(entry);
                max_end = std::max(max_end, end);
            }
        }
        // The area must hold the grown table even when nothing lay in its way and the file
        // already reaches past it: the blocks that remain start beyond the grown end.
        table_end = std::max(max_end, grown_end);
        if (write_pos < grown_end) write_pos = table_end = grown_end;
        for (VRK_FATENTRY* entry : in_the_way) {
            auto const found = rewritten.find(entry);
            Rewrite const* rewrite = found == rewritten.end() ? nullptr : found->second;
            std::uint32_t const length = rewrite ? rewrite->size : entry->file_length;
            if (write_pos + length > kLimit) {
                set_last_error(ERROR_DISK_FULL);
                return false;
            }
            moves.push_back({ entry->offset, write_pos, length, rewrite });
            rollback.change(*entry);
            entry->offset = std::uint32_t(write_pos);
            entry->allocated_length = length;
            if (!rewrite) entry->file_length = length;
            write_pos += length;
        }
    }

    // The header the commit writes last: the journal names the container by it and by the
    // header before the commit.
    VRK_FILEHEADER header = m_header;
    header.entry_count = std::uint32_t(m_table.size());
    header.commit_counter += 1;
    header.table_end = std::uint32_t(table_end);

    // The commit mark tells an open through another name (which finds no journal beside
    // it) that the file may be half written.
    bool const mark = m_header.has_mark_room();
    // Before any byte of the file is written, the journal keeps what the commit overwrites:
    // the header and the commit mark's place, the table as long as it will be (over the blocks
    // a grown table moves away), the blocks rewritten in place and, in an empty container,
    // whatever the first blocks land on. Appends past the end need no copy.
    {
        std::vector<vrk_journal::Range> overwritten;
        overwritten.push_back({ 0, mark ? VRK_FILEHEADER::kCommitMarkEnd : VRK_FILEHEADER::kSize });
        overwritten.push_back({ table_offset, entry_size * m_table.size() });
        if (m_header.entry_count == 0)
            overwritten.push_back({ table_offset, *file_size - std::min(*file_size, table_offset) });
        for (Rewrite const& rewrite : rewrites)
            overwritten.push_back({ rewrite.offset, rewrite.size });
        if (!journal.write(m_handle, *file_size, std::move(overwritten),
                vrk_journal::header_sum(m_header.encode()), vrk_journal::header_sum(header.encode())))
            return false;
    }
    // A rename while the journal was made leaves it where no open of the file looks: the
    // file is not touched.
    if (!name_leads_here(resolved_name())) return false;
    // The mark is durable before the first byte of the file is written.
    if (mark
        && (!m_handle.write_at(
                VRK_FILEHEADER::kCommitMarkOffset, as_bytes(std::span(VRK_FILEHEADER::kCommitMark)))
            || !m_handle.flush()))
        return false;

    // 3. The appends, exactly as planned. Held content stays as it is until the commit ends;
    //    content read for the commit is copied.
    BlockWriter writer(m_handle);
    for (Append const& append : appends) {
        VRK_FILE const& file = *append.file;
        if (!with_content(file.m_content, file, append.length, [&](std::span<std::byte const> content) {
                return file.m_content.held() ? writer.put_view(append.position, content)
                                             : writer.put_copy(append.position, content);
            }))
            return false;
    }
    if (!writer.flush()) return false;

    // 4. The moves. The blocks read lie before the file's end as it was when the moves
    //    began, so none of them waits in the writer.
    std::vector<std::byte> block;
    for (Move const& move : moves) {
        // A stored file without new content moves with its stored bytes, read where they lay.
        VRK_FILE const* rewritten_file = move.rewrite ? move.rewrite->file : nullptr;
        if (rewritten_file && (rewritten_file->m_content.held() || rewritten_file->import_size())) {
            VRK_FILE const& file = *move.rewrite->file;
            if (!with_content(file.m_content, file, move.length,
                    [&](std::span<std::byte const> content) { return writer.put_copy(move.to, content); }))
                return false;
        } else {
            block.resize(move.length);
            if (!m_handle.read_at(move.from, block) || !writer.put_copy(move.to, block)) return false;
        }
    }
    if (!writer.flush()) return false;

    // 5. Stored files are rewritten in place, where their blocks lay when the commit began
    //    (also those that moved above, whose old place is now the table's).
    for (Rewrite const& rewrite : rewrites) {
        VRK_FILE const& file = *rewrite.file;
        if (!with_content(file.m_content, file, rewrite.size, [&](std::span<std::byte const> content) {
                return m_handle.write_at(rewrite.offset, content);
            }))
            return false;
        rollback.change(*rewrite.entry);
        rewrite.entry->file_length = rewrite.size;
        rewrite.entry->time = file.m_time;
        rewrite.entry->attributes = file.m_attributes;
    }

    // 6.-7. The table, sorted bytewise by name, from the table offset.
    sort_table();
    // Encoded a run of entries at a time into memory the arena keeps, which a whole-table
    // buffer taken afresh at every commit would not be. Every byte is written by encode():
    // the buffer is not zeroed first.
    std::size_t const run = std::size_t(std::max<std::uint64_t>(1, VRK_ARENA::kMaxShared / entry_size));
    std::size_t const run_bytes = std::size_t(entry_size * std::min(run, m_table.size()));
    VRK_CONTENT buffer(m_arena);
    std::span<std::byte> const encoded = buffer.hold_for_overwrite(run_bytes);
    for (std::size_t first = 0; first < m_table.size(); first += run) {
        std::size_t const count = std::min(run, m_table.size() - first);
        for (std::size_t i = 0; i < count; ++i)
            m_table[first + i]->encode(encoded.subspan(std::size_t(i * entry_size), std::size_t(entry_size)));
        if (!m_handle.write_at(
                table_offset + first * entry_size, encoded.first(std::size_t(count * entry_size))))
            return false;
    }

    // 8. The header, and the commit mark cleared with it.
    std::array<std::byte, VRK_FILEHEADER::kCommitMarkEnd> last {};
    auto const encoded_header = header.encode();
    std::copy(encoded_header.begin(), encoded_header.end(), last.begin());
    if (!m_handle.write_at(0, std::span(last).first(mark ? last.size() : encoded_header.size())))
        return false;
    // The new commit is whole once the file is synced; the journal's end is the commit point.
    if (!m_handle.flush() || !journal.finish()) return false;
    m_header = header;
    return true;
}
