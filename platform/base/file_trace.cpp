/*
 * Builds one Event per reported file action and passes it to the single process-wide sink under a
 * mutex, so the sink receives events one at a time. set_sink() also sets the flag that enabled()
 * reads, which lets the file layer skip building events while no sink is set.
 */
#include "platform/base/file_trace.h"

#include <mutex>
#include <sys/stat.h>

namespace platform::base::file_trace {

namespace {

// Function-local statics are made on first use, so the lock and sink exist before any report.
std::mutex& sink_lock()
{
    static std::mutex s_lock;
    return s_lock;
}

Sink& sink()
{
    static Sink s_sink;
    return s_sink;
}

std::uint64_t inode_of(int fd)
{
    struct stat st { };
    return ::fstat(fd, &st) == 0 ? std::uint64_t(st.st_ino) : 0;
}

void emit(Event const& event)
{
    // The sink runs with the lock held, so a sink that reports or calls set_sink() itself would
    // deadlock on this non-recursive mutex.
    std::lock_guard const lock(sink_lock());
    if (sink()) sink()(event);
}

} // namespace

void set_sink(Sink new_sink)
{
    std::lock_guard const lock(sink_lock());
    // The flag and the sink change together under the lock.
    detail::g_enabled.store(static_cast<bool>(new_sink));
    sink() = std::move(new_sink);
}

void created(int fd, std::string_view path)
{
    Event event;
    event.kind = Kind::Create;
    struct stat st { };
    // When fstat() fails the event still goes out, with inode, owner, group and permissions at 0;
    // the mode keeps only the permission, setuid, setgid and sticky bits.
    if (::fstat(fd, &st) == 0) {
        event.inode = std::uint64_t(st.st_ino);
        event.owner = std::uint32_t(st.st_uid);
        event.group = std::uint32_t(st.st_gid);
        event.permissions = std::uint32_t(st.st_mode & 07777);
    }
    event.path = path;
    emit(event);
}

void owned(int fd, std::uint32_t owner, std::uint32_t group)
{
    Event event;
    event.kind = Kind::Owner;
    event.inode = inode_of(fd);
    event.owner = owner;
    event.group = group;
    emit(event);
}

void permitted(int fd, std::uint32_t permissions)
{
    Event event;
    event.kind = Kind::Permissions;
    event.inode = inode_of(fd);
    event.permissions = permissions;
    emit(event);
}

void wrote(int fd, std::uint64_t offset, std::span<std::span<std::byte const> const> pieces)
{
    Event event;
    event.kind = Kind::Write;
    event.inode = inode_of(fd);
    event.offset = offset;
    for (auto const& piece : pieces)
        event.data.insert(event.data.end(), piece.begin(), piece.end());
    emit(event);
}

void sized(int fd, std::uint64_t size)
{
    Event event;
    event.kind = Kind::SetSize;
    event.inode = inode_of(fd);
    event.size = size;
    emit(event);
}

void synced(int fd)
{
    Event event;
    event.kind = Kind::Sync;
    event.inode = inode_of(fd);
    emit(event);
}

void folder_synced(std::string_view folder)
{
    Event event;
    event.kind = Kind::SyncFolder;
    event.path = folder;
    emit(event);
}

void removed(std::string_view path)
{
    Event event;
    event.kind = Kind::Remove;
    event.path = path;
    emit(event);
}

void renamed(std::string_view from, std::string_view to)
{
    Event event;
    event.kind = Kind::Rename;
    event.path = from;
    event.to = to;
    emit(event);
}

} // namespace platform::base::file_trace
