#include "platform/registry/store_file.h"

#include "platform/base/file_trace.h"
#include "platform/registry/settings_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace platform::registry::detail {

namespace {

using base::detail::CheckedPath;
using base::detail::LinkOwners;

FileId id_of(struct stat const& info)
{
    return { true, info.st_dev, info.st_ino, info.st_size,
        std::int64_t(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec };
}

// Why a store's folder or file of status `st` is not the user's own, or empty. `what` names it
// for the reason's text.
std::string distrust(struct stat const& st, std::string const& what)
{
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return what + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return what + " may be written by other users";
    return {};
}

struct Walked {
    std::optional<CheckedPath> place;
    int code { 0 }; // the errno of a failed walk
    std::string error; // why the walk failed
    std::string refusal; // why the store may not be used
};

// Walks to the store file at `path` through links of the user's or the superuser's only, and
// checks the folder that holds it.
Walked walk_store(std::string const& path)
{
    Walked out;
    out.place
        = CheckedPath::walk(path, out.error, CheckedPath::Rule::Links, LinkOwners::CallerOrRoot, &out.code);
    if (!out.place) {
        if (out.code == 0) out.refusal = out.error; // a link was refused
        return out;
    }
    out.refusal = distrust(out.place->folder_status(), "its folder " + out.place->folder_text());
    return out;
}

// Reads the file of `place` (never a link: one put there since the walk is not followed), and
// checks it.
StoreRead read_in(CheckedPath const& place, std::size_t max_bytes)
{
    StoreRead out;
    // Without waiting: a FIFO at the store's name would hold every caller in open() until
    // something wrote to it.
    int const fd = ::openat(
        place.folder(), place.name().c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return out;
    struct stat info { };
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return out;
    }
    out.id = id_of(info);
    out.refusal = distrust(info, "it");
    // Only a regular file is a store; anything else reads as empty, and the next change
    // replaces it.
    if (!out.refusal.empty() || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return out;
    }
    char buffer[65536];
    for (;;) {
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        if (out.text.size() + std::size_t(n) > max_bytes) {
            out.text.clear(); // larger than any store this system writes: damaged
            break;
        }
        out.text.append(buffer, std::size_t(n));
    }
    ::close(fd);
    return out;
}

// Makes the missing folders of the store file at `path` (readable by the user alone), each in
// a folder reached by a checked walk. False when one cannot be made.
bool make_folders(std::string const& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
        std::string error;
        auto const place = CheckedPath::walk(
            path.substr(0, slash), error, CheckedPath::Rule::Links, LinkOwners::CallerOrRoot);
        if (!place) return false;
        if (place->existing()) {
            if (!S_ISDIR(place->existing()->st_mode)) return false;
            continue;
        }
        if (::mkdirat(place->folder(), place->name().c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

std::string seconds_text(std::chrono::milliseconds wait)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g s", double(wait.count()) / 1000.0);
    return text;
}

// The folder's status times: each holder of the lock changes them as it takes it, and each
// change of the store as it writes.
struct FolderMark {
    timespec changed {};
    timespec modified {};
    bool operator==(FolderMark const& other) const
    {
        return changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec
            && modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
    }
};

FolderMark folder_mark(int folder)
{
    struct stat info { };
    if (::fstat(folder, &info) != 0) return {};
    return { info.st_ctim, info.st_mtim };
}

// How often a waiting change tries the lock at least: often enough that each waiter has its
// turn among the others.
constexpr std::chrono::milliseconds kLongestPause { 8 };

} // namespace

FileId file_id(std::string const& path)
{
    struct stat info { };
    if (::stat(path.c_str(), &info) != 0) return {};
    return id_of(info);
}

StoreRead read_store(std::string const& path, std::size_t max_bytes)
{
    Walked const walked = walk_store(path);
    if (!walked.refusal.empty()) return { {}, {}, walked.refusal };
    if (!walked.place || !walked.place->existing()) return {};
    return read_in(*walked.place, max_bytes);
}

std::optional<StoreChange> StoreChange::begin(
    std::string const& path, LockWait wait, base::ErrorCode& error, std::string& why)
{
    Walked walked = walk_store(path);
    if (!walked.place && walked.code == ENOENT && make_folders(path)) walked = walk_store(path);
    if (!walked.refusal.empty()) {
        error = base::ERROR_ACCESS_DENIED;
        why = walked.refusal;
        return std::nullopt;
    }
    error = ERROR_CANTWRITE;
    if (!walked.place) {
        why = "its folder cannot be made: " + walked.error;
        return std::nullopt;
    }
    StoreChange change(std::move(*walked.place));
    // The folder is locked rather than the file, which each change replaces, and rather than a
    // file of its own, which would stay beside the store. A lock that cannot be taken lets no
    // change go ahead.
    change.m_lock = ::openat(change.m_place.folder(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (change.m_lock < 0) {
        why = std::string("its folder cannot be locked: ") + std::strerror(errno);
        return std::nullopt;
    }
    if (!change.take_lock(wait, error, why)) return std::nullopt;
    error = base::ERROR_SUCCESS;
    return change;
}

bool StoreChange::take_lock(LockWait wait, base::ErrorCode& error, std::string& why)
{
    using Clock = std::chrono::steady_clock;
    // A holder that was stopped (or hangs) keeps the lock for good, while the changes of a
    // queue of processes each end in a moment and pass it on: the wait is bounded by how long
    // the same holder has kept it, which the mark of each new holder on the folder tells.
    // No wait is longer than a year: so no time on the clock overflows.
    auto const longest = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365));
    wait.stalled = std::clamp(wait.stalled, std::chrono::milliseconds(0), longest);
    wait.in_all = std::clamp(wait.in_all, std::chrono::milliseconds(0), longest);
    auto const start = Clock::now();
    auto handed_on = start; // when the lock was last seen to pass to another holder
    bool passed = false;
    FolderMark seen = folder_mark(m_lock);
    std::chrono::milliseconds pause { 1 };
    while (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = ERROR_CANTWRITE;
            why = std::string("its folder cannot be locked: ") + std::strerror(errno);
            return false;
        }
        auto const now = Clock::now();
        if (FolderMark const mark = folder_mark(m_lock); mark != seen) {
            seen = mark;
            handed_on = now;
            passed = true;
        }
        error = ERROR_LOCK_VIOLATION;
        if (now - handed_on >= wait.stalled) {
            why = "another process has held its lock for " + seconds_text(wait.stalled);
            return false;
        }
        if (now - start >= wait.in_all) {
            why = (passed ? "other processes have held its lock in turn for "
                          : "another process has held its lock for ")
                + seconds_text(wait.in_all);
            return false;
        }
        auto const until = std::min(handed_on + wait.stalled, start + wait.in_all);
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, until - now));
        pause = std::min(pause * 2, kLongestPause);
    }
    // The mark of this holder: the folder's time stamps change. Where it cannot be made, the
    // store's writes alone tell the others that the lock passed on.
    (void)::futimens(m_lock, nullptr);
    error = base::ERROR_SUCCESS;
    return true;
}

StoreChange::StoreChange(StoreChange&& other) noexcept
    : m_place(std::move(other.m_place))
    , m_lock(std::exchange(other.m_lock, -1))
    , m_temp_serial(other.m_temp_serial)
{ }

StoreChange& StoreChange::operator=(StoreChange&& other) noexcept
{
    if (this != &other) {
        if (m_lock >= 0) ::close(m_lock);
        m_place = std::move(other.m_place);
        m_lock = std::exchange(other.m_lock, -1);
        m_temp_serial = other.m_temp_serial;
    }
    return *this;
}

StoreChange::~StoreChange()
{
    if (m_lock >= 0) ::close(m_lock); // and the lock with it
}

StoreRead StoreChange::read(std::size_t max_bytes) const
{
    return read_in(m_place, max_bytes);
}

std::optional<FileId> StoreChange::replace(std::string_view text)
{
    int const folder = m_place.folder();
    std::string const& name = m_place.name();
    std::string const temp
        = name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(++m_temp_serial);
    bool const traced = base::file_trace::enabled();
    auto in_folder = [&](std::string const& file) { return m_place.folder_text() + "/" + file; };
    // A name left by a killed process of the same number is no one else's (the store is
    // locked and only its owner may write its folder): it goes.
    int const flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(folder, temp.c_str(), flags, 0600);
    if (fd < 0 && errno == EEXIST && ::unlinkat(folder, temp.c_str(), 0) == 0) {
        if (traced) base::file_trace::removed(in_folder(temp));
        fd = ::openat(folder, temp.c_str(), flags, 0600);
    }
    if (fd < 0) return std::nullopt;
    if (traced) base::file_trace::created(fd, in_folder(temp));
    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        ssize_t const n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
        } else {
            if (traced) {
                std::span<std::byte const> const piece(
                    reinterpret_cast<std::byte const*>(text.data() + done), std::size_t(n));
                base::file_trace::wrote(fd, done, std::span(&piece, 1));
            }
            done += std::size_t(n);
        }
    }
    // The content reaches the disk before its name replaces the store's: a crash in between
    // leaves the old store, never a new name for what was not written yet.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (ok && traced) base::file_trace::synced(fd);
    if (::close(fd) != 0) ok = false;
    if (ok && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) ok = false;
    if (!ok) {
        if (::unlinkat(folder, temp.c_str(), 0) == 0 && traced) base::file_trace::removed(in_folder(temp));
        return std::nullopt;
    }
    if (traced) base::file_trace::renamed(in_folder(temp), in_folder(name));
    // And the new name reaches it with the folder, before the change is said to be made. Some
    // file systems cannot sync a folder (EINVAL): their names need no sync.
    if (::fsync(m_lock) == 0 || errno == EINVAL) {
        if (traced) base::file_trace::folder_synced(m_place.folder_text());
    }
    struct stat info { };
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return FileId {};
    return id_of(info);
}

} // namespace platform::registry::detail
