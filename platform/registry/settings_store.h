#pragma once

#include "platform/base/last_error.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The settings store: the platform's registry, reduced to what the system keeps in it. Two
// hives, the current user's settings and the class registrations, hold keys (paths of names
// separated by "\", compared without regard to ASCII case, as is every value name) and values
// (32-bit numbers and strings; the empty name is the key's default value).
//
// Everything lives in one text file per user: $XDG_CONFIG_HOME/krb/settings.reg, or
// ~/.config/krb/settings.reg; a test points it elsewhere with set_store_path(). Every change is
// written at once and atomically (a temporary file renamed over the store), and a store changed
// by another process is read again at the next call; a crash of the machine leaves the store
// as it was before or after a change, and after it once the change has returned. Changes from
// several processes at once are made one after the other (the store's folder is locked
// meanwhile), each to the store as the file holds it then, so that none is lost: a change
// waits its turn as long as the lock passes on (kDefaultLockQueueWait at most), but only
// kDefaultLockWait for a process that keeps it (one stopped in the middle of a change). A
// damaged or unreadable file reads as far as its lines make sense, and never as more than
// kMaxStoreBytes.
//
// The file is used only as a user's own configuration is: when the folder that holds it and
// the file itself belong to the user or the superuser and no one else may write them, and no
// link on the way to it belongs to another user. Otherwise (another user may have planted it,
// where the config folder is shared) it is neither read nor written: it reads as empty, every
// change fails with ERROR_ACCESS_DENIED, and store_problem() says why. Any thread.
namespace platform::registry {

using base::ErrorCode;

enum class Hive { CurrentUser, Classes };

// Value types, numbered as the platform numbers them.
inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_DWORD = 4;

enum class Access { Read, ReadWrite };

// Error numbers of the store beyond the base ones.
inline constexpr ErrorCode ERROR_LOCK_VIOLATION = 33; // another process held the store too long
inline constexpr ErrorCode ERROR_MORE_DATA = 234; // a query's buffer was too small
inline constexpr ErrorCode ERROR_CANTWRITE = 1013; // the store file could not be written
inline constexpr ErrorCode ERROR_KEY_DELETED = 1018; // the open key no longer exists

inline constexpr std::size_t kMaxStoreBytes = 16u << 20;
// How long a change waits for the change of one other process, which may have been stopped
// while it held the store, unless set_lock_wait() says otherwise.
inline constexpr std::chrono::milliseconds kDefaultLockWait { 3000 };
// How long a change waits in all for the changes of others queued before it, unless
// set_lock_wait() says otherwise: far longer than any queue of changes takes, so that only a
// process that marks the store's folder without end (as if the lock passed on) is cut short.
inline constexpr std::chrono::milliseconds kDefaultLockQueueWait { 120000 };

// The store file in use.
std::string store_path();
// Uses `path` from now on (an empty path returns to the per-user default), as a file. For tests
// and hosts.
void set_store_path(std::string path);
// How long a change waits for the store's lock: `stalled` at most while the same other process
// holds it, and `in_all` at most while it passes from one to the next; past either the change
// fails with ERROR_LOCK_VIOLATION and nothing is written.
void set_lock_wait(
    std::chrono::milliseconds stalled, std::chrono::milliseconds in_all = kDefaultLockQueueWait);
// Why the store file could not be used when it was last read or changed, in English for the
// user ("its folder /x/krb belongs to another user", "another process has held its lock for
// 3 s", "other processes have held its lock in turn for 120 s"), or empty when it could.
std::string store_problem();
// From now on the store lives in this process alone: it keeps what the file held when it was
// last read (nothing when it was refused), and changes are made in memory, never written. For
// a host that goes on when the store cannot be used. set_store_path() returns to the file.
void keep_store_in_memory();

struct QueryResult {
    ErrorCode error { base::ERROR_FILE_NOT_FOUND };
    std::uint32_t type { REG_NONE };
    std::uint32_t size { 0 }; // exact size of the data in bytes (a string counts its zero)
};

// An open key: a hive and a path. Copyable; it names the key, and the key may vanish under it
// (then its calls answer ERROR_FILE_NOT_FOUND, or ERROR_KEY_DELETED for writes).
class Key {
public:
    // RegOpenKeyEx: the existing key, or nullopt with ERROR_FILE_NOT_FOUND in the last error.
    static std::optional<Key> open(Hive hive, std::string_view path, Access access = Access::Read);
    // RegCreateKeyEx: opens the key for reading and writing, creating it and any missing parent;
    // nullopt with the last error set when the store cannot be written.
    static std::optional<Key> create(Hive hive, std::string_view path);

    Hive hive() const { return m_hive; }
    std::string const& path() const { return m_path; }

    // RegQueryValueEx: the value's type and exact size, and its bytes copied into `buffer` when
    // they fit (ERROR_MORE_DATA, nothing copied, when they do not). ERROR_FILE_NOT_FOUND when
    // there is no such value.
    QueryResult query_value(std::string_view name, std::span<std::byte> buffer) const;
    // A REG_DWORD of exactly 4 bytes, else nullopt.
    std::optional<std::uint32_t> query_dword(std::string_view name) const;
    // A REG_SZ's text (without its zero), else nullopt.
    std::optional<std::string> query_string(std::string_view name) const;

    // RegSetValueEx. ERROR_ACCESS_DENIED on a key opened for reading; the store's write error
    // when the file cannot be written (the change is then dropped).
    ErrorCode set_dword(std::string_view name, std::uint32_t value);
    ErrorCode set_string(std::string_view name, std::string_view text);
    // RegDeleteValue: ERROR_FILE_NOT_FOUND when there is no such value.
    ErrorCode delete_value(std::string_view name);

    // Names of the direct sub-keys and of the values, in the order they were made.
    std::vector<std::string> sub_key_names() const;
    std::vector<std::string> value_names() const;

private:
    Key(Hive hive, std::string path, Access access)
        : m_hive(hive)
        , m_path(std::move(path))
        , m_access(access)
    { }
    ErrorCode set_value(std::string_view name, std::uint32_t type, std::span<std::byte const> data);

    Hive m_hive;
    std::string m_path;
    Access m_access;
};

// Removes the key, its values and every key below it (RegDeleteTree). ERROR_FILE_NOT_FOUND when
// there is no such key; an empty path clears the whole hive.
ErrorCode delete_key_tree(Hive hive, std::string_view path);

} // namespace platform::registry
