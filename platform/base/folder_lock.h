#pragma once

#include <optional>
#include <string_view>

// An exclusive advisory lock on a folder, between the holders that ask for it in this process
// and in others. Only openers that ask for the lock are kept apart; nothing in the folder is
// guarded against other writers. Move-only; released when destroyed.
namespace platform::base {

class FolderLock {
public:
    // Locks the folder at `path` (a system path, native_path.h) without waiting. nullopt with
    // the last error: ERROR_SHARING_VIOLATION while another holder has it; ERROR_PATH_NOT_FOUND
    // when the folder is missing, or was removed or replaced while the lock was being taken (a
    // holder may remove the folder it holds: the lock then covers the folder that was there).
    static std::optional<FolderLock> try_lock(std::string_view path);

    FolderLock(FolderLock&& other) noexcept;
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(FolderLock const&) = delete;
    FolderLock& operator=(FolderLock const&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd)
        : m_fd(fd)
    { }

    int m_fd { -1 };
};

} // namespace platform::base
