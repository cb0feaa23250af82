#pragma once

#include "platform/base/checked_path.h"
#include "platform/base/last_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Internal to the settings store: its file on disk, used only as a user's own configuration is
// used (as ssh uses its own): the folder that holds it and the file itself belong to the user
// or the superuser and no one else may write them, and no link on the way to it belongs to
// another user. A store that is not trusted so is neither read nor written. Each use walks the
// path name by name and keeps the folder it checked open, so that what is read, locked and
// written is what was checked, whatever is renamed or linked in its place meanwhile.
namespace platform::registry::detail {

// What a store file is, to tell when another process has replaced or changed it.
struct FileId {
    bool exists { false };
    dev_t dev { 0 };
    ino_t ino { 0 };
    off_t size { 0 };
    std::int64_t mtime_ns { 0 };
    bool operator==(FileId const&) const = default;
};

// What `path` names now (links followed); nothing when it does not exist.
FileId file_id(std::string const& path);

struct StoreRead {
    std::string text; // the file's bytes; empty when there is none or it is no regular file
    FileId id; // of the file read
    std::string refusal; // why the store may not be used (nothing was read then), or empty
};

// Reads the store file at `path`, without its lock: a store file is only ever replaced whole.
// A file larger than `max_bytes` reads as empty.
StoreRead read_store(std::string const& path, std::size_t max_bytes);

// How long a change waits for the lock: `stalled` at most while the same holder keeps it (one
// stopped or hanging in the middle of its change keeps it for good), and `in_all` at most while
// it passes from holder to holder, as the changes queued before this one end.
struct LockWait {
    std::chrono::milliseconds stalled;
    std::chrono::milliseconds in_all;
};

// A change of the store under way: the store's folder walked, checked (made first when it is
// missing) and locked against the changes of other processes until it ends. Taking the lock
// marks the folder (its times change), so that the changes waiting for it see it pass on. Any
// thread; one change at a time per process.
class StoreChange {
public:
    // nullopt with `error` and `why` (English, for the user) when the store may not be used
    // (ERROR_ACCESS_DENIED), when its lock is not had within `wait` (ERROR_LOCK_VIOLATION), or
    // when its folder cannot be made or locked (ERROR_CANTWRITE). Nothing is written then.
    static std::optional<StoreChange> begin(
        std::string const& path, LockWait wait, base::ErrorCode& error, std::string& why);

    StoreChange(StoreChange&& other) noexcept;
    StoreChange& operator=(StoreChange&& other) noexcept;
    StoreChange(StoreChange const&) = delete;
    StoreChange& operator=(StoreChange const&) = delete;
    ~StoreChange(); // releases the lock

    // What the store file holds now, as read_store() reads it.
    StoreRead read(std::size_t max_bytes) const;
    // Writes `text` beside the store file, syncs it, renames it over the file and syncs the
    // folder, so that a crash of the machine at any moment leaves the old store or the new one,
    // and the new one once this returns; the new file's id, or nullopt when it could not be
    // written (the file is then as it was).
    std::optional<FileId> replace(std::string_view text);

private:
    bool take_lock(LockWait wait, base::ErrorCode& error, std::string& why);

    explicit StoreChange(base::detail::CheckedPath place)
        : m_place(std::move(place))
    { }

    base::detail::CheckedPath m_place; // the store's folder, held open, and the file's name
    int m_lock { -1 }; // the folder opened for its lock
    unsigned m_temp_serial { 0 };
};

} // namespace platform::registry::detail
