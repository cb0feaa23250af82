#include "container/vrk_journal.h"

#include "container/vrk_fileheader.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <zlib.h>

using namespace platform::base;

namespace vrk_journal {

namespace {

// How long a commit keeps making its journal anew while opens elsewhere look at it.
constexpr std::chrono::seconds kCreateWait { 2 };

// Journal bytes are read and written through a buffer of at most this size.
constexpr std::size_t kChunk = std::size_t(1) << 20;
constexpr std::uint64_t kLimit = 0xFFFFFFFFull; // container offsets are 32-bit
// The magic of the journals of the earlier format, which wrote the header before the records
// and did not name the container: counted as damaged, as their records prove nothing.
constexpr char kEarlierMagic[16] = "VRK journal 1";
// The magic of the journals that named the container's file system by its device number,
// which a remount may change.
constexpr char kDeviceMagic[16] = "VRK journal 2";

void put_u32(std::byte* out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[i] = std::byte((value >> (8 * i)) & 0xFF);
}

void put_u64(std::byte* out, std::uint64_t value)
{
    for (int i = 0; i < 8; ++i)
        out[i] = std::byte((value >> (8 * i)) & 0xFF);
}

std::uint32_t get_u32(std::byte const* in)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= std::uint32_t(in[i]) << (8 * i);
    return value;
}

std::uint64_t get_u64(std::byte const* in)
{
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value |= std::uint64_t(in[i]) << (8 * i);
    return value;
}

std::uint32_t crc(std::uint32_t start, std::span<std::byte const> bytes)
{
    uLong value = start;
    while (!bytes.empty()) {
        std::size_t const n = std::min<std::size_t>(bytes.size(), 1u << 30);
        value = ::crc32(value, reinterpret_cast<Bytef const*>(bytes.data()), uInt(n));
        bytes = bytes.subspan(n);
    }
    return std::uint32_t(value);
}

bool has_magic(std::span<std::byte const, kHeaderSize> header, char const (&magic)[16])
{
    return std::memcmp(header.data(), magic, sizeof magic) == 0;
}

// Whether `header` is a sound header of an earlier format: "VRK journal 1", or one of
// "VRK journal 2" that names its container by the checksums of its header alone (bytes 48-59
// zero; no file has inode 0), which another container of the same shape shares.
bool earlier_format(std::span<std::byte const, kHeaderSize> header)
{
    if (has_magic(header, kEarlierMagic)) return true;
    return has_magic(header, kDeviceMagic) && get_u32(&header[60]) == crc(0, header.first(60))
        && std::all_of(&header[48], &header[60], [](std::byte b) { return b == std::byte { 0 }; });
}

// A number that differs from journal to journal of one container.
std::uint32_t draw_salt()
{
    auto const now = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t const mixed = (now ^ (std::uint64_t(::getpid()) << 32)) * 0x9E3779B97F4A7C15ull;
    return std::uint32_t(mixed >> 32);
}

bool remove_journal(std::string const& path)
{
    return vrk_io_check(VRK_IO_CALL::Remove) == 0 && delete_file(path);
}

// Bytes written to the journal in order, through a buffer.
class JournalWriter {
public:
    JournalWriter(VRK_HANDLE& file, std::uint64_t position)
        : m_file(file)
        , m_position(position)
    { }

    bool put(std::span<std::byte const> bytes)
    {
        while (!bytes.empty()) {
            if (m_buffer.size() == kChunk && !flush()) return false;
            std::size_t const n = std::min(bytes.size(), kChunk - m_buffer.size());
            m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
            bytes = bytes.subspan(n);
        }
        return true;
    }

    // Room for `size` bytes at the end of the buffer, to be filled by the caller.
    std::span<std::byte> room(std::size_t size)
    {
        if (m_buffer.size() + size > kChunk && !flush()) return {};
        std::size_t const at = m_buffer.size();
        m_buffer.resize(at + size);
        return std::span(m_buffer).subspan(at);
    }

    bool flush()
    {
        if (m_buffer.empty()) return true;
        bool const ok = m_file.write_at(m_position, m_buffer);
        m_position += m_buffer.size();
        m_buffer.clear();
        return ok;
    }

private:
    VRK_HANDLE& m_file;
    std::vector<std::byte> m_buffer;
    std::uint64_t m_position { 0 };
};

// What a pass over the records of a hot journal does with the bytes of each.
enum class Pass {
    Verify, // checks each record's checksum
    Compare, // checks that the container holds each record's bytes (a rollback already done)
    Apply, // writes each record's bytes back into the container
};

// The one decoding of the records of the journal in `journal` (`size` bytes, header `header`
// checked), shared by every pass over them: each record's layout is checked, then its bytes
// are read through `buffer`, at most kChunk at a time, and handed to `pass` (with `container`
// for Compare and Apply). The report: Hot when every record is whole and the pass holds for
// each; Damaged at the first record that fails its checks; Unreadable when a read or write
// fails, or the container's bytes differ from a record's (Compare).
Kind walk(VRK_HANDLE& journal, std::uint64_t size, std::span<std::byte const, kHeaderSize> header,
    std::vector<std::byte>& buffer, Pass pass, VRK_HANDLE* container)
{
    std::uint32_t const salt = get_u32(&header[16]);
    std::uint32_t const count = get_u32(&header[20]);
    std::uint64_t const container_size = get_u64(&header[24]);
    std::vector<std::byte> held;
    std::uint64_t at = kHeaderSize;
    std::uint64_t previous_end = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (size - at < kRecordOverhead) return Kind::Damaged;
        std::array<std::byte, 16> head {};
        if (!journal.read_at(at, head)) return Kind::Unreadable;
        std::uint64_t const offset = get_u64(&head[0]);
        std::uint64_t const length = get_u64(&head[8]);
        if (length == 0 || length > size - at - kRecordOverhead || offset < previous_end
            || offset > container_size || length > container_size - offset)
            return Kind::Damaged;
        std::uint32_t value = crc(salt, head);
        for (std::uint64_t done = 0; done < length;) {
            std::size_t const n = std::size_t(std::min<std::uint64_t>(kChunk, length - done));
            buffer.resize(n);
            if (!journal.read_at(at + 16 + done, buffer)) return Kind::Unreadable;
            switch (pass) {
            case Pass::Verify:
                value = crc(value, buffer);
                break;
            case Pass::Compare:
                held.resize(n);
                if (!container->read_at(offset + done, held) || buffer != held) return Kind::Unreadable;
                break;
            case Pass::Apply:
                if (!container->write_at(offset + done, buffer)) return Kind::Unreadable;
                break;
            }
            done += n;
        }
        if (pass == Pass::Verify) {
            std::array<std::byte, 4> stored {};
            if (!journal.read_at(at + 16 + length, stored)) return Kind::Unreadable;
            if (get_u32(stored.data()) != value) return Kind::Damaged;
        }
        previous_end = offset + length;
        at += kRecordOverhead + length;
    }
    return at == size ? Kind::Hot : Kind::Damaged;
}

// What is at a journal's path.
enum class Found {
    Nothing,
    File, // a regular file, now open
    Other, // a link, a folder, a FIFO, a device or a socket: no journal
    // An empty regular file that the opener may not read: it holds nothing, like a stale
    // journal (a crash kept the new journal's name but not the owner it was given).
    Empty,
    Error,
};

Found find(std::string const& path, VRK_HANDLE& journal)
{
    journal.close();
    // Opened before anything is looked at, never through a link and never waiting on a FIFO
    // or a device: what is open is the regular file itself, whatever is put at the path
    // meanwhile.
    if (journal.open(path, Access::Read, Share::Read, Creation::OpenExisting, FILE_ATTRIBUTE_NORMAL,
            FinalLink::Refuse))
        return Found::File;
    ErrorCode const error = get_last_error();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return Found::Nothing;
    auto const native = to_native_path(path);
    struct stat st { };
    if (native && ::lstat(native->c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return Found::Other;
        if (error == ERROR_ACCESS_DENIED && st.st_size == 0) return Found::Empty;
    }
    set_last_error(error);
    return Found::Error;
}

// 64 bits folded to the 32 that the journal keeps.
std::uint32_t fold(std::uint64_t value)
{
    return std::uint32_t(value ^ (value >> 32));
}

// An entry of a POSIX access control list as the file system stores it: after a 4-byte
// version (2), entries of 8 bytes: tag (u16), permissions (u16: 4 read, 2 write, 1 execute),
// id (u32, of the named user or group entries).
struct AclEntry {
    std::uint16_t tag { 0 };
    std::uint16_t permissions { 0 };
    std::uint32_t id { 0 };
};
constexpr std::uint16_t kAclOwner = 0x01;
constexpr std::uint16_t kAclUser = 0x02;
constexpr std::uint16_t kAclOwningGroup = 0x04;
constexpr std::uint16_t kAclGroup = 0x08;
constexpr std::uint16_t kAclMask = 0x10;
constexpr std::uint32_t kAclVersion = 2;

// The entries of `bytes`; nullopt when they are not a list of that form.
std::optional<std::vector<AclEntry>> decode_acl(std::span<std::byte const> bytes)
{
    if (bytes.size() < 4 || (bytes.size() - 4) % 8 != 0 || get_u32(bytes.data()) != kAclVersion)
        return std::nullopt;
    std::vector<AclEntry> entries;
    for (std::size_t at = 4; at < bytes.size(); at += 8) {
        auto const tag = std::uint16_t(get_u32(&bytes[at]) & 0xFFFF);
        auto const permissions = std::uint16_t(get_u32(&bytes[at]) >> 16);
        entries.push_back({ tag, permissions, get_u32(&bytes[at + 4]) });
    }
    return entries;
}

std::vector<std::byte> encode_acl(std::vector<AclEntry> const& entries)
{
    std::vector<std::byte> bytes(4 + 8 * entries.size());
    put_u32(bytes.data(), kAclVersion);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        put_u32(
            &bytes[4 + 8 * i], std::uint32_t(entries[i].tag) | std::uint32_t(entries[i].permissions) << 16);
        put_u32(&bytes[8 + 8 * i], entries[i].id);
    }
    return bytes;
}

// Whether the list `acl` of a file (bytes as the file system keeps them; none when empty) lets
// the user or group `id` (named by `tag`, kAclUser or kAclGroup) write it through an entry of
// its own, as its mask allows. The owning user and group are judged by the caller.
bool named_writer(std::span<std::byte const> acl, std::uint16_t tag, std::uint32_t id)
{
    auto const entries = decode_acl(acl);
    if (!entries) return false;
    std::uint16_t mask = 7;
    for (AclEntry const& entry : *entries)
        if (entry.tag == kAclMask) mask = entry.permissions;
    return std::any_of(entries->begin(), entries->end(), [&](AclEntry const& entry) {
        return entry.tag == tag && entry.id == id && (entry.permissions & mask & 2) != 0;
    });
}

// Whether the owning group of `file`, whose list is `acl`, may write it: its group permission
// bits (the list's mask where it has one) and the list's entry for the owning group allow it.
bool owning_group_writes(FileStatus const& file, std::span<std::byte const> acl)
{
    if ((file.permissions & 020) == 0) return false;
    if (acl.empty()) return true;
    auto const entries = decode_acl(acl);
    return entries && std::any_of(entries->begin(), entries->end(), [](AclEntry const& entry) {
        return entry.tag == kAclOwningGroup && (entry.permissions & 2) != 0;
    });
}

// Whether the journal `journal` may have been made by a commit of the container `container`:
// its owner is the container's owner (to whom a commit by the superuser gives it), the
// superuser, or whoever now opens the container (who must be able to write it to roll the
// journal back), and no one else may write it who may not write the container: its group
// may write it only when that is the container's group, which may write the container, and
// every user or group its access control list lets write it may write the container too (as
// the container's owner, its group, or by an entry of the container's list). `journal_acl`
// and `container_acl` are the lists as the file system keeps them (none when empty).
bool made_by_a_writer(FileStatus const& journal, FileStatus const& container,
    std::span<std::byte const> journal_acl, std::span<std::byte const> container_acl)
{
    bool const owner = journal.owner == container.owner || journal.owner == 0 || journal.owner == ::geteuid();
    bool const group = (journal.permissions & 020) == 0
        || (journal.group == container.group && (container.permissions & 020) != 0);
    if (!owner || !group || (journal.permissions & 002 & ~container.permissions) != 0) return false;
    if (journal_acl.empty()) return true;
    auto const entries = decode_acl(journal_acl);
    if (!entries) return false;
    std::uint16_t mask = 7;
    for (AclEntry const& entry : *entries)
        if (entry.tag == kAclMask) mask = entry.permissions;
    return std::all_of(entries->begin(), entries->end(), [&](AclEntry const& entry) {
        if ((entry.tag != kAclUser && entry.tag != kAclGroup) || (entry.permissions & mask & 2) == 0)
            return true;
        if (entry.tag == kAclUser && entry.id == container.owner && (container.permissions & 0200) != 0)
            return true;
        if (entry.tag == kAclGroup && entry.id == container.group
            && owning_group_writes(container, container_acl))
            return true;
        return named_writer(container_acl, entry.tag, entry.id);
    });
}

// Whether the container open in `container` carries the commit mark (VRK_FILEHEADER).
bool carries_commit_mark(VRK_HANDLE& container)
{
    std::array<std::byte, VRK_FILEHEADER::kCommitMarkEnd> head {};
    if (!container.read_at(0, head) || get_u32(&head[24]) < VRK_FILEHEADER::kCommitMarkEnd) return false;
    return std::memcmp(&head[VRK_FILEHEADER::kCommitMarkOffset], VRK_FILEHEADER::kCommitMark,
               sizeof VRK_FILEHEADER::kCommitMark)
        == 0;
}

std::vector<std::byte>* reserve_buffer(std::vector<std::byte>& buffer)
{
    try {
        buffer.reserve(kChunk);
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return &buffer;
}

// Runs `pass` over the records of the journal open in `journal`, checked hot for `container`:
// walk() with the journal's size and header read again and a buffer reserved. Unreadable,
// with the last error set, when they cannot be.
Kind replay(VRK_HANDLE& journal, Pass pass, VRK_HANDLE& container)
{
    auto const size = journal.size();
    std::array<std::byte, kHeaderSize> header {};
    std::vector<std::byte> buffer;
    if (!reserve_buffer(buffer) || !size || !journal.read_at(0, header)) return Kind::Unreadable;
    return walk(journal, *size, header, buffer, pass, &container);
}

} // namespace

std::string path_for(std::string const& path)
{
    auto const native = to_native_path(path);
    if (!native) return path + "-journal";
    std::string resolved;
    if (char* real = ::realpath(native->c_str(), nullptr)) {
        resolved = real;
        std::free(real);
    } else {
        std::size_t const slash = native->find_last_of('/');
        std::string const folder = slash == std::string::npos ? "."
            : slash == 0                                      ? "/"
                                                              : native->substr(0, slash);
        std::string const name = slash == std::string::npos ? *native : native->substr(slash + 1);
        char* real_folder = ::realpath(folder.c_str(), nullptr);
        if (!real_folder) return path + "-journal";
        resolved = real_folder;
        std::free(real_folder);
        if (resolved != "/") resolved += '/';
        resolved += name;
    }
    return from_native_path(resolved + "-journal");
}

std::uint32_t file_system_of(FileStatus const& status)
{
    return fold(status.file_system != 0 ? status.file_system : status.device);
}

std::uint32_t header_sum(std::span<std::byte const> header)
{
    return crc(0, header.first(std::min(header.size(), kContainerHeaderSize)));
}

Checked check(VRK_HANDLE& journal, VRK_HANDLE& container)
{
    Checked result;
    result.kind = Kind::Unreadable;
    auto const size = journal.size();
    auto const container_size = container.size();
    auto const own_status = journal.status();
    auto const container_status = container.status();
    if (!size || !container_size || !own_status || !container_status) return result;
    std::array<std::byte, kHeaderSize> header {};
    std::size_t const have = std::size_t(std::min<std::uint64_t>(*size, kHeaderSize));
    if (!journal.read_at(0, std::span(header).first(have))) return result;
    // Never written, or zeroed at the commit point: the container is not touched or whole.
    // A header zero in part only is damage.
    if (std::all_of(header.begin(), header.end(), [](std::byte b) { return b == std::byte { 0 }; })) {
        result.kind = Kind::Stale;
        return result;
    }
    // A journal that no commit of the container can have made is not applied, whatever it
    // holds: it could write into the container what its maker may not.
    auto const own_acl = journal.access_acl();
    auto const container_acl = container.access_acl();
    if (!own_acl || !container_acl) return result;
    if (!made_by_a_writer(*own_status, *container_status, *own_acl, *container_acl)) {
        result.kind = Kind::Foreign;
        return result;
    }
    result.kind = Kind::Damaged;
    bool const by_device = has_magic(header, kDeviceMagic);
    bool const sound = have == kHeaderSize && (has_magic(header, kMagic) || by_device)
        && get_u32(&header[60]) == crc(0, std::span(header).first(60));
    result.earlier_format = have == kHeaderSize && earlier_format(header);
    if (!sound || result.earlier_format) return result;
    // The journal belongs to the file it names, whose header is the one before its commit or
    // the one its commit writes. A journal of the format before names the file system by its
    // device number, and holds for the file while that number stays.
    std::uint32_t const file_system
        = by_device ? fold(container_status->device) : file_system_of(*container_status);
    if (get_u64(&header[48]) != container_status->inode || get_u32(&header[56]) != file_system) {
        result.kind = Kind::OtherFile;
        return result;
    }
    if (*container_size < kContainerHeaderSize) {
        result.kind = Kind::Foreign;
        return result;
    }
    std::array<std::byte, kContainerHeaderSize> own {};
    if (!container.read_at(0, own)) {
        result.kind = Kind::Unreadable;
        return result;
    }
    std::uint32_t const sum = header_sum(own);
    if (sum != get_u32(&header[40]) && sum != get_u32(&header[44])) {
        result.kind = Kind::Foreign;
        return result;
    }
    std::uint64_t const old_size = get_u64(&header[24]);
    if (get_u64(&header[32]) != *size || old_size > kLimit || old_size > *container_size
        || get_u32(&header[20]) > (*size - kHeaderSize) / kRecordOverhead)
        return result;
    std::vector<std::byte> buffer;
    if (!reserve_buffer(buffer)) {
        result.kind = Kind::Unreadable;
        return result;
    }
    result.kind = walk(journal, *size, header, buffer, Pass::Verify, nullptr);
    result.container_size = old_size;
    result.records = get_u32(&header[20]);
    return result;
}

std::string explain(std::string const& container_path)
{
    std::string const path = path_for(container_path);
    VRK_HANDLE journal;
    Found const found = find(path, journal);
    if (found == Found::Empty)
        return path
            + ": an empty rollback journal that this user may not read lies beside the container (left by"
              " a power loss while the superuser committed, or put there by another user); it holds nothing"
              " and stops no open, but every commit fails (last error 80) while it is there: its owner or"
              " the superuser removes it";
    VRK_HANDLE container;
    if (!container.open(container_path, Access::Read, Share::Read, Creation::OpenExisting)) return {};
    if (found != Found::File) {
        if (!carries_commit_mark(container)) return {};
        return container_path
            + ": the container holds a commit cut short whose rollback journal is not beside this name"
              " (the container was renamed, moved or given a second name after a crash, or its journal"
              " removed); it is not opened: open it once under the name it had when the commit was cut"
              " short, beside its journal, which rolls the commit back";
    }
    Checked const checked = check(journal, container);
    Kind const kind = checked.kind;
    if (kind == Kind::Damaged && checked.earlier_format)
        return path
            + ": the container's rollback journal is of an earlier format; the container is not opened"
              " (both files are kept as they are: the program that wrote the journal rolls it back)";
    switch (kind) {
    case Kind::Damaged:
        return path
            + ": the container's rollback journal is damaged; the container may hold a commit half done"
              " and is not opened (both files are kept as they are)";
    case Kind::Foreign:
        return path
            + ": the rollback journal beside the container belongs to another container, or was made by"
              " someone who may not write this one; it is neither rolled back nor removed, and the"
              " container is not opened";
    case Kind::OtherFile:
        return path
            + ": the rollback journal beside the container names another file (the container was moved"
              " or replaced after a crash, its journal copied or moved to another file system, or the file"
              " system mounted again under another id); it is neither rolled back nor removed, and the"
              " container is not opened: put the crashed container and its journal back together where"
              " the crash left them, then open it";
    default:
        return {};
    }
}

bool open_existing(std::string const& journal_path, VRK_HANDLE& journal)
{
    return find(journal_path, journal) != Found::Error;
}

ErrorCode refusal(Kind kind)
{
    return kind == Kind::OtherFile ? ERROR_FILE_INVALID : ERROR_INVALID_DATA;
}

Kind look(std::string const& journal_path, VRK_HANDLE& container)
{
    VRK_HANDLE journal;
    switch (find(journal_path, journal)) {
    case Found::Nothing:
    case Found::Other:
    case Found::Empty:
        return Kind::Stale;
    case Found::Error:
        return Kind::Unreadable;
    case Found::File:
        break;
    }
    Checked const checked = check(journal, container);
    if (checked.kind != Kind::Hot) return checked.kind;
    // A journal already rolled back that could not be removed: the container has its old size
    // and the original bytes of every record again, which is the commit before, whole.
    auto const container_size = container.size();
    if (!container_size || *container_size != checked.container_size) return Kind::Hot;
    return replay(journal, Pass::Compare, container) == Kind::Hot ? Kind::Stale : Kind::Hot;
}

bool roll_back(VRK_HANDLE& container, std::string const& path, Release release)
{
    // What is at the path goes; the container is let go first when asked.
    auto remove = [&] {
        if (release == Release::BeforeRemoval) container.close();
        remove_journal(path);
    };
    VRK_HANDLE journal;
    switch (find(path, journal)) {
    case Found::Nothing:
        return true;
    case Found::Error:
        return false;
    case Found::Empty:
        remove();
        // One that cannot be removed (another user's, in a folder whose sticky bit keeps it)
        // takes the name every commit of the container makes its journal under.
        if (find(path, journal) == Found::Empty) {
            set_last_error(ERROR_FILE_EXISTS);
            return false;
        }
        return true;
    case Found::Other: {
        // No journal of ours: a commit creates it new and never through a link. What is
        // there goes, unless it is a folder, which the commit then fails to create over.
        auto const native = to_native_path(path);
        struct stat st { };
        if (native && ::lstat(native->c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) remove();
        return true;
    }
    case Found::File:
        break;
    }
    Checked const checked = check(journal, container);
    switch (checked.kind) {
    case Kind::Unreadable:
        return false;
    case Kind::Damaged:
    case Kind::Foreign:
    case Kind::OtherFile:
        set_last_error(refusal(checked.kind));
        return false;
    case Kind::Stale:
        // The container was not touched by its commit, or holds it whole.
        journal.close();
        remove();
        return true;
    case Kind::Hot:
        break;
    }
    // Every record was verified by check(); the records are decoded again to be applied.
    if (replay(journal, Pass::Apply, container) != Kind::Hot || !container.set_size(checked.container_size)
        || !container.flush())
        return false;
    journal.close();
    // The container is the previous commit again, durably: a journal that could not be
    // removed would only put back the same bytes.
    remove();
    return true;
}

Journal::Journal(std::string journal_path)
    : m_path(std::move(journal_path))
{ }

bool Journal::write(VRK_HANDLE& container, std::uint64_t old_size, std::vector<Range> ranges,
    std::uint32_t old_header, std::uint32_t new_header)
{
    // Cut to the old file and merged: records in rising order, none overlapping.
    std::erase_if(ranges, [&](Range& range) {
        if (range.offset >= old_size) return true;
        range.length = std::min(range.length, old_size - range.offset);
        return range.length == 0;
    });
    std::sort(ranges.begin(), ranges.end(), [](Range a, Range b) { return a.offset < b.offset; });
    std::vector<Range> merged;
    for (Range const& range : ranges) {
        if (!merged.empty() && range.offset <= merged.back().offset + merged.back().length)
            merged.back().length
                = std::max(merged.back().length, range.offset + range.length - merged.back().offset);
        else
            merged.push_back(range);
    }
    std::uint64_t size = kHeaderSize;
    for (Range const& range : merged)
        size += kRecordOverhead + range.length;

    auto const container_status = container.status();
    if (!container_status) return false;
    std::uint32_t const salt = draw_salt();
    m_header = {};
    std::memcpy(m_header.data(), kMagic, sizeof kMagic);
    put_u32(&m_header[16], salt);
    put_u32(&m_header[20], std::uint32_t(merged.size()));
    put_u64(&m_header[24], old_size);
    put_u64(&m_header[32], size);
    put_u32(&m_header[40], old_header);
    put_u32(&m_header[44], new_header);
    put_u64(&m_header[48], container_status->inode);
    put_u32(&m_header[56], file_system_of(*container_status));
    put_u32(&m_header[60], crc(0, std::span(m_header).first(60)));

    // Created new (which never goes through a link left at the path, nor over another file),
    // readable by its owner alone until it is given the container's owner and permissions. An
    // open elsewhere that looks at the path at that instant (without the file's lock, for a
    // moment) can keep the new file's sharing from being taken: the new file, empty, is then
    // removed and made again, for a bounded time.
    auto const give_up = std::chrono::steady_clock::now() + kCreateWait;
    while (!m_file.open(m_path, Access::ReadWrite, Share::Read, Creation::CreateNew, FILE_ATTRIBUTE_NORMAL,
        FinalLink::Follow, NewFileAccess::OwnerOnly)) {
        if (get_last_error() != ERROR_SHARING_VIOLATION || std::chrono::steady_clock::now() >= give_up
            || !remove_journal(m_path))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    auto const container_acl = container.access_acl();
    bool ok = container_acl && share_like(*container_status, *container_acl);
    {
        JournalWriter writer(m_file, kHeaderSize);
        for (std::size_t i = 0; ok && i < merged.size(); ++i) {
            Range const& range = merged[i];
            std::array<std::byte, 16> head {};
            put_u64(&head[0], range.offset);
            put_u64(&head[8], range.length);
            std::uint32_t value = crc(salt, head);
            ok = writer.put(head);
            for (std::uint64_t done = 0; ok && done < range.length;) {
                std::size_t const n = std::size_t(std::min<std::uint64_t>(kChunk, range.length - done));
                std::span<std::byte> const room = writer.room(n);
                ok = room.size() == n && container.read_at(range.offset + done, room);
                if (ok) value = crc(value, room);
                done += n;
            }
            std::array<std::byte, 4> tail {};
            put_u32(tail.data(), value);
            ok = ok && writer.put(tail);
        }
        ok = ok && writer.flush();
    }
    // The records are durable before the header that makes them hot is written; the
    // journal's name must survive a crash of the machine as surely as its bytes.
    ok = ok && m_file.flush() && m_file.write_at(0, m_header) && m_file.flush()
        && vrk_io_check(VRK_IO_CALL::SyncFolder) == 0 && flush_folder_of(m_path);
    if (!ok) {
        ErrorCode const error = get_last_error();
        m_file.close();
        remove_journal(m_path);
        set_last_error(error);
        return false;
    }
    m_written = true;
    return true;
}

bool Journal::share_like(FileStatus const& container, std::span<std::byte const> container_acl)
{
    auto const own = m_file.status();
    auto const own_acl = m_file.access_acl();
    if (!own || !own_acl) return false;
    // Its owner reads and writes it (a rollback must read it back); others have what they
    // have on the container, never more.
    std::uint32_t permissions = (container.permissions & 0666) | 0600;
    // The superuser's journal of another's container is that owner's, as a commit of the owner's
    // own would be; a journal that cannot take the container's group keeps no group rights,
    // which would be another group's.
    bool given = false;
    bool same_group = true;
    if (::geteuid() == 0 && (own->owner != container.owner || own->group != container.group)) {
        if (!m_file.set_owner(container.owner, container.group)) return false;
        given = true;
    } else if (own->group != container.group) {
        given = m_file.set_owner(own->owner, container.group);
        same_group = given;
        if (!given) permissions &= ~std::uint32_t(070);
    }
    // The access control list is the container's, whatever the folder's default list gave the
    // new file: none when the container has none, else the container's entries (without
    // execute rights, the owner's with read and write, the owning group's without rights and
    // no one else's with write rights when the journal could not take the container's group).
    if (container_acl.empty()) {
        if (!own_acl->empty() && !m_file.set_access_acl({})) return false;
        if (!m_file.set_permissions(permissions)) return false;
    } else {
        auto entries = decode_acl(container_acl);
        if (!entries) {
            set_last_error(ERROR_INVALID_DATA);
            return false;
        }
        // Without the container's group, the mask (the group permission bits) loses its write
        // right too, as the permission bits lose the group's rights: a journal its group may
        // write must have the container's group.
        for (AclEntry& entry : *entries) {
            entry.permissions &= 6;
            if (entry.tag == kAclOwner) entry.permissions = 6;
            if (entry.tag == kAclOwningGroup && !same_group) entry.permissions = 0;
            if (entry.tag == kAclMask && !same_group) entry.permissions &= 4;
        }
        if (!m_file.set_access_acl(encode_acl(*entries))) return false;
    }
    // A journal given to another owner, group or list is synced so before it holds a byte: a
    // crash that keeps the journal keeps them, and one that loses them leaves an empty file
    // that only its maker may read, which stops no one (others cannot read it).
    return (!given && own_acl->empty() && container_acl.empty()) || m_file.flush();
}

bool Journal::finish()
{
    std::array<std::byte, kHeaderSize> const zeros {};
    m_zeroing = true;
    if (!m_file.write_at(0, zeros) || !m_file.flush()) return false;
    m_file.close();
    m_written = false;
    m_zeroing = false;
    remove_journal(m_path);
    return true;
}

bool Journal::roll_back(VRK_HANDLE& container)
{
    if (!m_written) return true;
    // A header that finish() may have zeroed in part is made whole again first, and durable:
    // the journal must stay hot while the container is put back.
    if (m_zeroing && (!m_file.write_at(0, m_header) || !m_file.flush())) return false;
    m_file.close();
    m_zeroing = false;
    if (!vrk_journal::roll_back(container, m_path)) return false;
    m_written = false;
    return true;
}

} // namespace vrk_journal
