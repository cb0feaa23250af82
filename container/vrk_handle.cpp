/*
 * Wraps one platform File together with the path it was opened under. Every size change, sync and
 * write, gathered or not, first asks a process-wide I/O hook, so tests can inject failures before
 * anything touches the file. Each method on a closed handle fails with ERROR_INVALID_HANDLE,
 * except unlock() and set_last_write_time(), which do not set it. Reads are never hooked, and a
 * short read counts as failure.
 */
#include "container/vrk_handle.h"

#include "platform/base/last_error.h"

#include <atomic>

using namespace platform::base;

namespace {

// Atomic, because it is set and loaded without any container's lock.
std::atomic<VRK_IO_HOOK> s_io_hook { nullptr };

} // namespace

void vrk_set_io_hook(VRK_IO_HOOK hook)
{
    s_io_hook.store(hook);
}

int vrk_io_check(VRK_IO_CALL call)
{
    VRK_IO_HOOK const hook = s_io_hook.load(std::memory_order_relaxed);
    int const error = hook ? hook(call) : 0;
    // A hook answer such as ENOSPC becomes the last error through set_last_error_from_errno, and
    // the caller fails without doing the operation.
    if (error != 0) set_last_error_from_errno(error);
    return error;
}

bool VRK_HANDLE::open(std::string const& path, Access access, Share share, Creation creation,
    std::uint32_t attributes, FinalLink link, NewFileAccess new_file)
{
    // Closing first means a failed open leaves the handle closed with an empty path.
    close();
    m_file = File::open(path, access, share, creation, attributes, link, new_file);
    if (!m_file) return false;
    m_path = path;
    return true;
}

void VRK_HANDLE::close()
{
    m_file.reset();
    m_path.clear();
}

bool VRK_HANDLE::read_at(std::uint64_t offset, std::span<std::byte> buffer)
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    auto n = m_file->read_at(offset, buffer);
    // A read that succeeds but stops short (for example 20 of 36 header bytes at end of file)
    // fails with ERROR_HANDLE_EOF. A failed read keeps whatever last error the platform File left.
    if (n && *n != buffer.size()) set_last_error(ERROR_HANDLE_EOF);
    return n && *n == buffer.size();
}

bool VRK_HANDLE::write_at(std::uint64_t offset, std::span<std::byte const> data)
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    if (vrk_io_check(VRK_IO_CALL::Write) != 0) return false;
    auto n = m_file->write_at(offset, data);
    return n && *n == data.size();
}

bool VRK_HANDLE::write_at(std::uint64_t offset, std::span<std::span<std::byte const> const> pieces)
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    if (vrk_io_check(VRK_IO_CALL::Write) != 0) return false;
    // The total is needed to see that every piece was written; pieces of 36 and 92 bytes need 128
    // written.
    std::size_t total = 0;
    for (auto const& piece : pieces)
        total += piece.size();
    auto n = m_file->write_at(offset, pieces);
    return n && *n == total;
}

std::optional<std::uint64_t> VRK_HANDLE::size() const
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return m_file->size();
}

std::optional<FileStatus> VRK_HANDLE::status() const
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return m_file->status();
}

bool VRK_HANDLE::set_permissions(std::uint32_t permissions)
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    return m_file->set_permissions(permissions);
}

bool VRK_HANDLE::set_owner(std::uint32_t owner, std::uint32_t group)
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    return m_file->set_owner(owner, group);
}

std::optional<std::vector<std::byte>> VRK_HANDLE::access_acl() const
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return std::nullopt;
    }
    return m_file->access_acl();
}

bool VRK_HANDLE::set_access_acl(std::span<std::byte const> acl)
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    return m_file->set_access_acl(acl);
}

bool VRK_HANDLE::set_size(std::uint64_t size)
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    // Short-circuits, so a refusing hook leaves the size untouched.
    return vrk_io_check(VRK_IO_CALL::SetSize) == 0 && m_file->set_size(size);
}

bool VRK_HANDLE::flush()
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    // Hooked as Sync; the flush runs only when the hook allows it.
    return vrk_io_check(VRK_IO_CALL::Sync) == 0 && m_file->flush();
}

bool VRK_HANDLE::try_lock()
{
    if (!m_file) {
        set_last_error(ERROR_INVALID_HANDLE);
        return false;
    }
    // Locking is not hooked.
    return m_file->try_lock();
}

void VRK_HANDLE::unlock()
{
    // On a closed handle this does nothing.
    if (m_file) m_file->unlock();
}

bool VRK_HANDLE::set_last_write_time(FILETIME time)
{
    // Neither hooked nor reporting a closed handle: false then leaves the last error as it was.
    return m_file && m_file->set_last_write_time(time);
}
