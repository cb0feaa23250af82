#include "container/vrk_file.h"

#include "container/vrk.h"
#include "container/vrk_lock.h"
#include "container/vrk_path.h"
#include "platform/base/file.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>

using namespace platform::base;

namespace {

constexpr std::uint64_t kLimit = 0xFFFFFFFFull;

// Now as local wall-clock time, whole milliseconds (the platform's GetLocalTime turned into a
// FILETIME). The offset from UTC is looked up once per quarter hour of UTC and thread: every
// time zone's offset is a multiple of 15 minutes and changes only on such a boundary, and the
// look-up costs far more than the clock.
FILETIME local_time_now()
{
    constexpr std::int64_t kSlot = 900;
    constexpr std::uint64_t kTicksPerMillisecond = 10'000;
    thread_local std::int64_t t_slot = INT64_MIN;
    thread_local std::int64_t t_offset = 0;
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::int64_t const slot = now.tv_sec / kSlot - (now.tv_sec % kSlot < 0 ? 1 : 0);
    if (slot != t_slot) {
        FILETIME const utc = file_time_from_unix(now.tv_sec);
        t_offset = unix_seconds(utc_to_local_file_time(utc)) - unix_seconds(utc);
        t_slot = slot;
    }
    std::uint64_t const ticks = to_uint64(file_time_from_unix(now.tv_sec + t_offset, now.tv_nsec));
    return file_time_from_uint64(ticks - ticks % kTicksPerMillisecond);
}

// True when [offset, offset + length) lies within `size` bytes; no wrap-around.
bool within(std::uint64_t offset, std::uint64_t length, std::uint64_t size)
{
    return length <= size && offset <= size - length;
}

} // namespace

VRK_FILE::VRK_FILE(VRK& owner, std::string name, VRK_FATENTRY* entry, State state)
    : m_owner(owner)
    , m_name(std::move(name))
    , m_entry(entry)
    , m_state(state)
    , m_content(owner.m_arena)
{
    // A container open for reading only can never store the stamp: such a file carries its
    // entry's time instead of taking one.
    if (owner.m_read_only && entry)
        m_time = entry->time;
    else
        _update_filetime();
}

VRK_FILE::~VRK_FILE() = default;

void VRK_FILE::_update_filetime()
{
    m_time = local_time_now();
}

std::optional<std::uint64_t> VRK_FILE::import_size() const
{
    if (m_import_path.empty()) return std::nullopt;
    auto info = file_information(m_import_path);
    if (!info || (info->attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return info->size;
}

std::uint32_t VRK_FILE::size_unlocked() const
{
    if (m_deleted) return 0;
    if (m_content.held()) return std::uint32_t(m_content.size());
    if (auto size = import_size()) return *size > kLimit ? std::uint32_t(kLimit) : std::uint32_t(*size);
    if (m_entry) return m_entry->file_length;
    return 0;
}

std::uint32_t VRK_FILE::get_file_size() const
{
    VRK_LOCK lock(m_owner.m_lock);
    return size_unlocked();
}

bool VRK_FILE::read(void* buffer, std::uint32_t offset, std::uint32_t length) const
{
    VRK_LOCK lock(m_owner.m_lock);
    return read_unlocked(buffer, offset, length);
}

bool VRK_FILE::read_unlocked(void* buffer, std::uint32_t offset, std::uint32_t length) const
{
    if (!exists()) return false;
    if (offset == 0 && length == kWholeFile) length = size_unlocked();
    auto out = std::span(static_cast<std::byte*>(buffer), length);
    if (length > 0 && !buffer) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (m_content.held()) {
        if (!within(offset, length, m_content.size())) return false;
        if (length > 0) std::memcpy(out.data(), m_content.data() + offset, length);
        return true;
    }
    return read_behind(out, offset);
}

bool VRK_FILE::read_behind(std::span<std::byte> out, std::uint32_t offset) const
{
    std::uint32_t const length = std::uint32_t(out.size());
    if (auto size = import_size()) {
        if (!within(offset, length, *size)) return false;
        auto file = File::open(m_import_path, Access::Read, Share::None, Creation::OpenExisting);
        if (file) {
            auto n = file->read_at(offset, out);
            return n && *n == length;
        }
        // An outside file that cannot be opened leaves the stored block.
    }
    if (m_entry) {
        if (!within(offset, length, m_entry->file_length)) return false;
        return m_owner.m_handle.read_at(std::uint64_t(m_entry->offset) + offset, out);
    }
    return false;
}

bool VRK_FILE::load_content()
{
    if (m_content.held()) return true;
    std::uint32_t const size = size_unlocked();
    std::span<std::byte> content;
    try {
        content = m_content.hold_for_overwrite(size);
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    // A file with nothing behind it yet (new, no import) starts empty.
    bool const read = content.empty() || read_behind(content, 0);
    if (!read) m_content.reset();
    return read;
}

bool VRK_FILE::exists() const
{
    if (m_deleted) set_last_error(ERROR_FILE_NOT_FOUND);
    return !m_deleted;
}

bool VRK_FILE::storable(std::uint64_t size) const
{
    // What fits in the file's own block is written back there; anything longer goes to the
    // end of the container, whose offsets are 32-bit.
    if (size <= size_unlocked() || (m_entry && size <= m_entry->allocated_length)) return true;
    auto const container = m_owner.m_handle.size();
    if (!container) return false;
    if (*container > kLimit || size > kLimit - *container) {
        set_last_error(ERROR_DISK_FULL);
        return false;
    }
    return true;
}

bool VRK_FILE::write(void const* data, std::uint32_t offset, std::uint32_t length)
{
    VRK_LOCK lock(m_owner.m_lock);
    if (std::uint64_t(offset) + length > kLimit || (length > 0 && !data)) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!exists() || !storable(std::uint64_t(offset) + length)) return false;
    _update_filetime();
    if (!load_content()) return false;
    try {
        m_content.write(offset, static_cast<std::byte const*>(data), length);
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

bool VRK_FILE::set_file_size(std::uint32_t length)
{
    VRK_LOCK lock(m_owner.m_lock);
    if (!exists() || !storable(length) || !load_content()) return false;
    try {
        m_content.resize(length);
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    return true;
}

bool VRK_FILE::delete_file()
{
    VRK_LOCK lock(m_owner.m_lock);
    m_state = m_entry ? State::Deleted : State::Unchanged;
    m_deleted = true;
    m_content.reset();
    m_import_path.clear();
    return true;
}

void VRK_FILE::close()
{
    VRK& owner = m_owner;
    VRK_LOCK lock(owner.m_lock);
    if (m_references == 0 || --m_references > 0) return;
    // A deleted stored file stays in the transaction without references: it is gone until the
    // transaction ends, and its entry becomes a freed block at the commit.
    if (m_state == State::Deleted) return;
    owner.release(this); // destroys this object
}

bool VRK_FILE::import(char const* path)
{
    VRK_LOCK lock(m_owner.m_lock);
    if (!exists()) return false;
    m_import_path = path ? path : "";
    if (m_import_path.empty()) return true;
    if (auto info = file_information(m_import_path)) {
        m_attributes = info->attributes;
        m_time = info->last_write_time;
    }
    return true;
}

bool VRK_FILE::export_file(char const* path) const
{
    VRK_LOCK lock(m_owner.m_lock);
    if (!path || !*path) {
        set_last_error(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (!exists()) return false;
    std::vector<std::byte> content;
    try {
        content.resize(size_unlocked());
    } catch (std::bad_alloc const&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    if (!content.empty() && !read_unlocked(content.data(), 0, std::uint32_t(content.size()))) return false;
    std::string const folder = vrk_path::directory_part(path);
    if (!folder.empty()) vrk_path::create_directories(folder);
    auto file = File::open(path, Access::ReadWrite, Share::None, Creation::OpenAlways);
    if (!file) return false;
    // The old tail of a longer file must not survive behind the new content.
    auto written = file->write_at(0, content);
    if (!written || *written != content.size() || !file->set_size(content.size())) return false;
    if (m_entry) file->set_last_write_time(m_entry->time);
    return true;
}
