#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// A record of what the process does to files, for tests that rebuild the states a crash of
// the machine may leave (data and names not yet synced lost, writes torn): every creation,
// write, size change, change of owner or permissions and sync of a file opened through File,
// every removal and renaming of a
// file and every sync of a folder through file_system.h, as it succeeds. Files are told apart
// by their inode numbers; names are native paths. Off unless a test sets a sink; one sink for
// the process, set while no other thread uses files.
namespace platform::base::file_trace {

enum class Kind {
    Create, // `path` now names the new, empty file `inode`, of `owner`, `group`, `permissions`
    Write, // `data` written at `offset` of `inode`
    SetSize, // `inode` now `size` bytes long
    Sync, // what `inode` holds is durable
    SyncFolder, // the names in the folder `path` are durable
    Remove, // `path` no longer names a file
    Rename, // the file named `path` is now named `to` (what `to` named is gone)
    Owner, // `inode` now belongs to `owner` and `group`
    Permissions, // `inode` now has `permissions`
};

struct Event {
    Kind kind { Kind::Write };
    std::uint64_t inode { 0 };
    std::string path;
    std::string to;
    std::uint64_t offset { 0 };
    std::uint64_t size { 0 };
    std::vector<std::byte> data;
    std::uint32_t owner { 0 };
    std::uint32_t group { 0 };
    std::uint32_t permissions { 0 };
};

using Sink = std::function<void(Event const&)>;

// Sets the sink that receives every event from now on; an empty one stops the record.
void set_sink(Sink sink);

namespace detail {
inline std::atomic<bool> g_enabled { false };
} // namespace detail

// True while a sink is set: the file layer reports to the calls below only then.
inline bool enabled()
{
    return detail::g_enabled.load(std::memory_order_relaxed);
}

// The file layer's reports, on the open descriptor `fd` or the native `path`.
void created(int fd, std::string_view path);
void wrote(int fd, std::uint64_t offset, std::span<std::span<std::byte const> const> pieces);
void sized(int fd, std::uint64_t size);
void owned(int fd, std::uint32_t owner, std::uint32_t group);
void permitted(int fd, std::uint32_t permissions);
void synced(int fd);
void folder_synced(std::string_view folder);
void removed(std::string_view path);
void renamed(std::string_view from, std::string_view to);

} // namespace platform::base::file_trace
