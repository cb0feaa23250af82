#include "loader/jobs/destination_run.h"

#include "loader/jobs/destination_lock.h"
#include "platform/base/last_error.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace pb = platform::base;

namespace {

constexpr char kImage[] = "image"; // the copy built apart, in the run's folder
constexpr char kOld[] = "old"; // what was at NAME, where it cannot be exchanged

// Sets the last error (and errno, for the caller's message) from `error`; false.
bool fail_with_errno(int error = errno)
{
    pb::set_last_error_from_errno(error);
    errno = error;
    return false;
}

// Removes `name` in the folder `parent` with everything in it, depth first; links are
// removed as themselves, never followed.
void remove_tree_at(int parent, char const* name)
{
    if (::unlinkat(parent, name, 0) == 0 || (errno != EISDIR && errno != EPERM)) return;
    int const fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (DIR* listing = ::fdopendir(fd)) {
        std::vector<std::string> names;
        while (dirent const* entry = ::readdir(listing)) {
            std::string const entry_name = entry->d_name;
            if (entry_name != "." && entry_name != "..") names.push_back(entry_name);
        }
        for (auto const& entry_name : names)
            remove_tree_at(fd, entry_name.c_str());
        ::closedir(listing);
    } else {
        ::close(fd);
    }
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

// Removes the run's temporaries (names ending in kTemporarySuffix) in the folder `name` of
// `parent` and below it; links are never followed.
void remove_temporaries_at(int parent, char const* name)
{
    int const fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    DIR* listing = ::fdopendir(fd);
    if (!listing) {
        ::close(fd);
        return;
    }
    std::vector<std::string> folders;
    while (dirent const* entry = ::readdir(listing)) {
        std::string const entry_name = entry->d_name;
        if (entry_name == "." || entry_name == "..") continue;
        if (entry_name.ends_with(DestinationRun::kTemporarySuffix))
            ::unlinkat(fd, entry_name.c_str(), 0);
        else if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
            folders.push_back(entry_name);
    }
    for (auto const& folder : folders)
        remove_temporaries_at(fd, folder.c_str());
    ::closedir(listing);
}

// Whether `info` is a run's own folder: a folder of the user's, mode 0700 exactly.
bool is_run_folder(struct stat const& info)
{
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 07777) == 0700;
}

// The names in the folder `folder` that start with `prefix`.
std::vector<std::string> names_with_prefix(int folder, std::string const& prefix)
{
    std::vector<std::string> names;
    int const fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    if (DIR* listing = ::fdopendir(fd)) {
        while (dirent const* entry = ::readdir(listing)) {
            std::string const name = entry->d_name;
            if (name.starts_with(prefix)) names.push_back(name);
        }
        ::closedir(listing);
    } else {
        ::close(fd);
    }
    return names;
}

// Whether two open files hold the same bytes.
bool same_bytes(int a, int b)
{
    struct stat info_a { };
    struct stat info_b { };
    if (::fstat(a, &info_a) != 0 || ::fstat(b, &info_b) != 0 || !S_ISREG(info_a.st_mode)
        || !S_ISREG(info_b.st_mode) || info_a.st_size != info_b.st_size)
        return false;
    char piece_a[16384];
    char piece_b[16384];
    for (off_t at = 0; at < info_a.st_size;) {
        ssize_t const got_a = ::pread(a, piece_a, sizeof piece_a, at);
        ssize_t const got_b = ::pread(b, piece_b, sizeof piece_b, at);
        if (got_a <= 0 || got_a != got_b || std::char_traits<char>::compare(piece_a, piece_b, got_a) != 0)
            return false;
        at += got_a;
    }
    return true;
}

std::string random_letters()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::string text;
    for (int i = 0; i < 6; ++i)
        text += kLetters[device() % (sizeof kLetters - 1)];
    return text;
}

std::string leaf_of(std::string const& inner)
{
    auto const cut = inner.find_last_of('/');
    return cut == std::string::npos ? inner : inner.substr(cut + 1);
}

} // namespace

std::optional<DestinationRun> DestinationRun::begin(
    DestinationLock& place, std::string const& name, SameImage const& same_image, std::string& refusal)
{
    refusal.clear();
    DestinationRun run;
    run.m_place = &place;
    run.m_name = name;
    run.m_destination = ::openat(place.held(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (run.m_destination < 0) return fail_with_errno(), std::nullopt;
    int const destination = run.m_destination;
    if (!name.empty()) {
        refusal = place.refusal_of_name(name);
        if (!refusal.empty()) {
            pb::set_last_error(pb::ERROR_ACCESS_DENIED);
            return std::nullopt;
        }
    }

    // What runs that were killed left: their folders, known by name, type, owner and mode.
    int adopted = -1;
    for (auto const& left : names_with_prefix(destination, kRunPrefix)) {
        struct stat info { };
        if (::fstatat(destination, left.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !is_run_folder(info))
            continue;
        int const fd = ::openat(destination, left.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat held { };
        if (fd < 0 || ::fstat(fd, &held) != 0 || held.st_ino != info.st_ino || held.st_dev != info.st_dev
            || !is_run_folder(held)) {
            if (fd >= 0) ::close(fd);
            continue;
        }
        // An earlier copy renamed out of the way by a run that died before its copy took the
        // place: back to NAME.
        struct stat at_name { };
        if (!name.empty() && ::fstatat(destination, name.c_str(), &at_name, AT_SYMLINK_NOFOLLOW) != 0
            && errno == ENOENT)
            ::renameat(fd, kOld, destination, name.c_str());
        bool resume = false;
        if (adopted < 0 && same_image && !name.empty()) {
            int const image = ::openat(fd, kImage, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            resume = image >= 0 && same_image(image);
            if (image >= 0) ::close(image);
        }
        if (!resume) {
            ::close(fd);
            remove_tree_at(destination, left.c_str());
            continue;
        }
        // Taken over: its copy apart stays, without the temporaries left in it; anything else
        // in the run's folder goes.
        for (auto const& inner : names_with_prefix(fd, ""))
            if (inner != "." && inner != ".." && inner != kImage) remove_tree_at(fd, inner.c_str());
        remove_temporaries_at(fd, kImage);
        adopted = fd;
        run.m_run_name = left;
    }

    // What is at NAME decides how the run works.
    std::optional<struct stat> present;
    if (name.empty()) {
        run.m_mode = Mode::InPlace;
        run.m_folder = place.held();
    } else {
        struct stat info { };
        if (::fstatat(destination, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
            present = info;
        else if (errno != ENOENT)
            return fail_with_errno(), std::nullopt;
        if (present && S_ISDIR(present->st_mode) && same_image) {
            int const fd = ::openat(destination, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat held { };
            if (fd >= 0 && ::fstat(fd, &held) == 0 && held.st_ino == present->st_ino
                && held.st_dev == present->st_dev && same_image(fd)) {
                run.m_mode = Mode::InPlace;
                run.m_folder = fd;
                run.m_folder_is_own = true;
            } else if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    if (run.m_mode == Mode::InPlace && adopted >= 0) {
        // The copy in place is kept: what the killed run built apart is not needed.
        ::close(adopted);
        remove_tree_at(destination, run.m_run_name.c_str());
        adopted = -1;
        run.m_run_name.clear();
    }

    // The run's own folder: taken over, or made now.
    if (adopted >= 0) {
        run.m_run = adopted;
    } else {
        for (int attempt = 0; attempt < 16 && run.m_run < 0; ++attempt) {
            std::string const made = kRunPrefix + random_letters();
            if (::mkdirat(destination, made.c_str(), 0700) != 0) {
                if (errno == EEXIST) continue;
                return fail_with_errno(), std::nullopt;
            }
            run.m_run_name = made;
            run.m_run = ::openat(destination, made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat held { };
            if (run.m_run < 0 || ::fstat(run.m_run, &held) != 0 || held.st_uid != ::geteuid()
                || ::fchmod(run.m_run, 0700) != 0)
                return fail_with_errno(), std::nullopt;
        }
        if (run.m_run < 0) return fail_with_errno(EEXIST), std::nullopt;
    }
    if (run.m_mode == Mode::Apart) {
        bool made = false;
        if (::mkdirat(run.m_run, kImage, 0777) == 0)
            made = true;
        else if (errno != EEXIST || adopted < 0)
            return fail_with_errno(), std::nullopt;
        run.m_folder = ::openat(run.m_run, kImage, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (run.m_folder < 0) return fail_with_errno(), std::nullopt;
        run.m_folder_is_own = true;
        run.m_folder_is_new = made;
    }
    return run;
}

DestinationRun::DestinationRun(DestinationRun&& other) noexcept
    : m_place(other.m_place)
    , m_name(std::move(other.m_name))
    , m_mode(other.m_mode)
    , m_destination(std::exchange(other.m_destination, -1))
    , m_run(std::exchange(other.m_run, -1))
    , m_run_name(std::move(other.m_run_name))
    , m_folder(std::exchange(other.m_folder, -1))
    , m_folder_is_new(other.m_folder_is_new)
    , m_folder_is_own(std::exchange(other.m_folder_is_own, false))
    , m_temporaries(other.m_temporaries)
    , m_changes(std::move(other.m_changes))
    , m_changed(std::move(other.m_changed))
{ }

DestinationRun::~DestinationRun()
{
    if (m_folder_is_own && m_folder >= 0) ::close(m_folder);
    if (m_run >= 0) {
        ::close(m_run);
        if (m_destination >= 0) remove_tree_at(m_destination, m_run_name.c_str());
    }
    if (m_destination >= 0) ::close(m_destination);
}

int DestinationRun::create_temporary(int at, std::string const& inner, std::string& name)
{
    bool const apart = m_mode == Mode::Apart;
    name = apart ? leaf_of(inner) + kTemporarySuffix : "t" + std::to_string(++m_temporaries);
    int const fd = ::openat(
        apart ? at : m_run, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) pb::set_last_error_from_errno(errno);
    return fd;
}

void DestinationRun::discard(int at, std::string const& temporary)
{
    ::unlinkat(m_mode == Mode::Apart ? at : m_run, temporary.c_str(), 0);
}

bool DestinationRun::put(std::string const& temporary, int at, std::string const& inner, bool keep_same)
{
    std::string const leaf = leaf_of(inner);
    auto drop = [&](int error) {
        (void)::unlinkat(m_run, temporary.c_str(), 0);
        return fail_with_errno(error);
    };
    if (m_mode == Mode::Apart) {
        // Beside its target, in the copy built apart.
        if (::renameat(at, temporary.c_str(), at, leaf.c_str()) != 0) {
            int const error = errno;
            ::unlinkat(at, temporary.c_str(), 0);
            return fail_with_errno(error);
        }
        return true;
    }
    // In place: the first time a path is written, what is there goes aside (or, the same
    // bytes, stays); later writes of the run replace its own file.
    if (m_changed.contains(inner)) {
        if (::renameat(m_run, temporary.c_str(), at, leaf.c_str()) != 0) return drop(errno);
        return true;
    }
    struct stat info { };
    if (::fstatat(at, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return drop(errno);
        if (::renameat2(m_run, temporary.c_str(), at, leaf.c_str(), RENAME_NOREPLACE) != 0)
            return drop(errno);
        m_changes.push_back({ inner, {} });
        m_changed.insert(inner);
        return true;
    }
    // A folder is never replaced by a file.
    if (S_ISDIR(info.st_mode)) return drop(EISDIR);
    if (keep_same && S_ISREG(info.st_mode)) {
        int const there = ::openat(at, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        int const ours = ::openat(m_run, temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        bool const same = there >= 0 && ours >= 0 && same_bytes(there, ours);
        if (there >= 0) ::close(there);
        if (ours >= 0) ::close(ours);
        if (same) {
            ::unlinkat(m_run, temporary.c_str(), 0);
            return true;
        }
    }
    // The new file and the one there change places in one step: the earlier one lies in the
    // run's folder under the temporary's name until the run ends.
    if (::renameat2(m_run, temporary.c_str(), at, leaf.c_str(), RENAME_EXCHANGE) != 0) return drop(errno);
    m_changes.push_back({ inner, temporary });
    m_changed.insert(inner);
    return true;
}

int DestinationRun::open_parent(std::string const& inner) const
{
    int at = ::openat(m_folder, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    std::size_t start = 0;
    for (std::size_t cut; at >= 0 && (cut = inner.find('/', start)) != std::string::npos; start = cut + 1) {
        if (cut == start) continue;
        std::string const name = inner.substr(start, cut - start);
        int const next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(at);
        at = next;
    }
    return at;
}

void DestinationRun::undo(std::vector<std::string> const& made_folders)
{
    if (m_mode == Mode::InPlace) {
        for (auto change = m_changes.rbegin(); change != m_changes.rend(); ++change) {
            int const at = open_parent(change->inner);
            if (at < 0) continue;
            std::string const leaf = leaf_of(change->inner);
            if (change->aside.empty())
                ::unlinkat(at, leaf.c_str(), 0);
            else
                ::renameat(m_run, change->aside.c_str(), at, leaf.c_str());
            ::close(at);
        }
        for (auto folder = made_folders.rbegin(); folder != made_folders.rend(); ++folder) {
            int const at = open_parent(*folder);
            if (at < 0) continue;
            ::unlinkat(at, leaf_of(*folder).c_str(), AT_REMOVEDIR);
            ::close(at);
        }
    }
    m_changes.clear();
    m_changed.clear();
}

bool DestinationRun::commit()
{
    m_changes.clear();
    m_changed.clear();
    if (m_mode == Mode::InPlace) return true;
    if (std::string const refusal = m_place->refusal_of_name(m_name); !refusal.empty()) {
        pb::set_last_error(pb::ERROR_ACCESS_DENIED);
        return false;
    }
    char const* name = m_name.c_str();
    if (::renameat2(m_run, kImage, m_destination, name, RENAME_NOREPLACE) == 0) return true;
    if (errno != EEXIST && errno != EINVAL) return fail_with_errno();
    if (struct stat info {};
        errno == EINVAL && ::fstatat(m_destination, name, &info, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
        return ::renameat(m_run, kImage, m_destination, name) == 0 || fail_with_errno();
    // Something is at NAME: the two change places in one step, and the earlier one goes with
    // the run's folder.
    if (::renameat2(m_run, kImage, m_destination, name, RENAME_EXCHANGE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return fail_with_errno();
    // No exchange here: the earlier copy into the run's folder first (a run killed now leaves it
    // there for the next to put back), then the new one in its place.
    if (::renameat(m_destination, name, m_run, kOld) != 0) return fail_with_errno();
    if (::renameat(m_run, kImage, m_destination, name) != 0) {
        int const error = errno;
        ::renameat(m_run, kOld, m_destination, name);
        return fail_with_errno(error);
    }
    return true;
}
