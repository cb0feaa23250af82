#include "loader/jobs/destination_lock.h"

#include "foundation/threads/xn_thread.h"
#include "loader/jobs/counted_job.h"
#include "loader/loader_trace.h"
#include "loader/storage/local_storage.h"
#include "platform/base/checked_path.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pb = platform::base;
using pb::detail::CheckedPath;

namespace {

constexpr auto kRetryWait = std::chrono::milliseconds(5);
// Turns in a row that find the folder gone after it was there, before it counts as not made.
constexpr int kVanishedTurns = 100;

bool proc_mounted()
{
    static bool const mounted = ::access("/proc/self/fd", X_OK) == 0;
    return mounted;
}

// The outcome of one turn of making and checking the folder.
enum class Turn { Found, Made, Missing, Refused, Failed };

// Walks `native` under the owner rule for every name, making each missing folder on the way
// where the walk found its parent. `place` holds the walk of the whole path when the folder is
// there (Found, or Made by this call). Refused (with `refusal`) for a planted name, Failed with
// the last error for a name that is no folder or cannot be made, Missing when a folder made on
// the way vanished before the next step (another run removed it).
Turn make_checked(std::string const& native, std::optional<CheckedPath>& place, std::string& refusal,
    std::vector<std::string>& made_above)
{
    std::size_t end = native.starts_with('/') ? 1 : 0;
    bool made_any = false; // a folder on the way was made by this call
    bool made_last = false; // the folder itself was
    for (;;) {
        std::size_t const cut = native.find('/', end);
        bool const last = cut == std::string::npos || native.find_first_not_of('/', cut) == std::string::npos;
        std::size_t const stop = last ? native.size() : cut;
        if (stop == end && !last) { // an empty name ("a//b")
            end = stop + 1;
            continue;
        }
        std::string why;
        place = CheckedPath::walk(native.substr(0, stop), why, CheckedPath::Rule::EveryName);
        if (!place) {
            if (why.starts_with("it ")) {
                // A folder refused on the way is named as one.
                refusal = !last && why.starts_with("it belongs")
                    ? "it goes through a folder of another user in a shared folder with the sticky bit"
                    : why;
                return Turn::Refused;
            }
            pb::set_last_error(pb::ERROR_PATH_NOT_FOUND);
            return made_any ? Turn::Missing : Turn::Failed;
        }
        if (!place->existing()) {
            if (::mkdirat(place->folder(), place->name().c_str(), 0777) == 0)
                made_any = made_last = true;
            else if (errno != EEXIST)
                return pb::set_last_error_from_errno(errno), Turn::Failed;
            continue; // walked again, now that it is there
        }
        if (!S_ISDIR(place->existing()->st_mode)) {
            pb::set_last_error(pb::ERROR_ALREADY_EXISTS);
            return Turn::Failed;
        }
        if (last) return made_last ? Turn::Made : Turn::Found;
        if (made_last) made_above.push_back(native.substr(0, stop));
        made_last = false;
        end = stop + 1;
    }
}

} // namespace

std::optional<DestinationLock> DestinationLock::acquire(
    CnString const& folder, std::function<void()> const& between_attempts, std::string* refusal)
{
    auto const native = pb::to_native_path(folder.view());
    if (!native) return std::nullopt;
    int vanished = 0;
    std::vector<std::string> made_above; // folders made on the way, outermost first
    for (;;) {
        // Made here, or there already; a run that held it may remove it before this one gets
        // it, and it is made again then.
        std::optional<CheckedPath> place;
        std::string why;
        Turn const turn = make_checked(*native, place, why, made_above);
        if (turn == Turn::Refused) {
            if (refusal) *refusal = why;
            pb::set_last_error(pb::ERROR_ACCESS_DENIED);
            return std::nullopt;
        }
        if (turn == Turn::Failed) return std::nullopt;
        if (turn == Turn::Missing) {
            // The run that held the folder removed it as this one made it: made again on the
            // next turn (a few times at most).
            if (++vanished > kVanishedTurns) return std::nullopt;
            if (between_attempts) between_attempts();
            std::this_thread::sleep_for(kRetryWait);
            continue;
        }
        bool made = turn == Turn::Made;
        DestinationLock out;
        out.m_folder = folder;
        out.m_name = place->name();
        out.m_parent = ::dup(place->folder());
        out.m_held
            = ::openat(place->folder(), place->name().c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (out.m_parent < 0 || out.m_held < 0) {
            if (errno != ENOENT) {
                pb::set_last_error_from_errno(errno);
                return std::nullopt;
            }
        } else if (auto lock
            = pb::FolderLock::try_lock(pb::from_native_path(place->name_in_folder(place->name())))) {
            vanished = 0;
            out.m_lock = std::move(*lock);
            if (proc_mounted())
                out.m_held_text = CnString(("/proc/self/fd/" + std::to_string(out.m_held)).c_str());
            // Another run may have held it between the making and the lock, and left its work.
            if (made) {
                auto const entries = pb::list_folder(out.inside(folder + "\\").view());
                made = entries && entries->empty();
            }
            out.m_made = made;
            if (made) out.m_made_above = std::move(made_above);
            return out;
        } else {
            pb::ErrorCode const error = pb::get_last_error();
            if (error != pb::ERROR_SHARING_VIOLATION && error != pb::ERROR_PATH_NOT_FOUND)
                return std::nullopt;
        }
        if (between_attempts) between_attempts();
        std::this_thread::sleep_for(kRetryWait);
    }
}

DestinationLock::DestinationLock(DestinationLock&& other) noexcept
    : m_folder(std::move(other.m_folder))
    , m_held_text(std::move(other.m_held_text))
    , m_held(std::exchange(other.m_held, -1))
    , m_parent(std::exchange(other.m_parent, -1))
    , m_name(std::move(other.m_name))
    , m_made_above(std::move(other.m_made_above))
    , m_lock(std::move(other.m_lock))
    , m_made(other.m_made)
{ }

DestinationLock& DestinationLock::operator=(DestinationLock&& other) noexcept
{
    if (this != &other) {
        m_lock.reset();
        if (m_held >= 0) ::close(m_held);
        if (m_parent >= 0) ::close(m_parent);
        m_folder = std::move(other.m_folder);
        m_held_text = std::move(other.m_held_text);
        m_held = std::exchange(other.m_held, -1);
        m_parent = std::exchange(other.m_parent, -1);
        m_name = std::move(other.m_name);
        m_made_above = std::move(other.m_made_above);
        m_lock = std::move(other.m_lock);
        m_made = other.m_made;
    }
    return *this;
}

DestinationLock::~DestinationLock()
{
    m_lock.reset();
    if (m_held >= 0) ::close(m_held);
    if (m_parent >= 0) ::close(m_parent);
}

CnString DestinationLock::inside(CnString const& path) const
{
    std::string_view const text = path.view();
    std::string_view const folder = m_folder.view();
    if (m_held_text.is_empty() || !text.starts_with(folder) || text.size() == folder.size()
        || (text[folder.size()] != '\\' && text[folder.size()] != '/'))
        return path;
    return m_held_text + CnString(std::string(text.substr(folder.size())).c_str());
}

std::string DestinationLock::refusal_of_name(std::string const& name) const
{
    struct stat folder { };
    struct stat info { };
    if (m_held < 0 || ::fstat(m_held, &folder) != 0 || !pb::detail::is_shared_sticky_folder(folder))
        return {};
    if (::fstatat(m_held, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!pb::detail::planted_by_another_user(folder, info.st_uid)) return {};
    if (S_ISLNK(info.st_mode))
        return "it goes through a link of another user in a shared folder with the sticky bit";
    char const* what = S_ISDIR(info.st_mode)             ? "a folder"
        : S_ISFIFO(info.st_mode)                         ? "a FIFO"
        : S_ISSOCK(info.st_mode)                         ? "a socket"
        : S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) ? "a device"
                                                         : "a file";
    return std::string("it is ") + what + " of another user in a shared folder with the sticky bit";
}

bool DestinationLock::remove()
{
    if (m_parent < 0) return false;
    // What is inside through the hold (the hold itself is no folder to remove); the folder by
    // its name in the folder that held it.
    remove_folder_tree(m_held_text.is_empty() ? m_folder : m_held_text);
    bool const removed = ::unlinkat(m_parent, m_name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
    // The folders made on the way to it go too, while nothing else came into them.
    for (auto it = m_made_above.rbegin(); removed && it != m_made_above.rend(); ++it) {
        std::string why;
        auto const place = CheckedPath::walk(*it, why, CheckedPath::Rule::EveryName);
        if (!place || !place->existing() || !S_ISDIR(place->existing()->st_mode)
            || ::unlinkat(place->folder(), place->name().c_str(), AT_REMOVEDIR) != 0)
            break;
    }
    return removed;
}

DestinationLock lock_destination_for_run(
    CnString const& folder, std::atomic<bool> const& stopping, XnThread& thread, char const* trace)
{
    std::string refusal;
    auto lock = DestinationLock::acquire(
        folder,
        [&] {
            if (stopping) throw JobFailure { krbkalod::kCancelled };
            XnThread::check_abort(&thread);
        },
        &refusal);
    if (!lock) {
        if (refusal.empty())
            loader_trace(trace, folder.c_str());
        else
            loader_trace(trace, (folder + ": " + CnString(refusal.c_str())).c_str());
        throw JobFailure { krbkalod::kWriteFailed };
    }
    return std::move(*lock);
}
