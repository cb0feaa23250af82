/*
 * Resolves a path one name at a time, following links itself, down to the folder that holds the
 * last name, and keeps that folder open as an O_PATH descriptor. The names still to walk sit on a
 * stack, next name last; a link's target names are pushed on top, so they are walked before
 * whatever followed the link. At each link, and with Rule::EveryName at each name, the owner is
 * checked against the folder the name lies in, whose status is read just before the check. The
 * walk ends at the last name, which may be missing, or it fails with an errno or with a refusal
 * that reports code 0.
 */
#include "platform/base/checked_path.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform::base::detail {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

// The names of `path` in reverse order (the first name last), without empty names.
void push_names_reversed(std::string_view path, std::vector<std::string>& names)
{
    // The names are gathered in order, then appended reversed, so the first name ends up at the
    // back where the walk pops it. For example, "a//b/" pushed onto ["x"] gives ["x", "b", "a"]: a
    // first, then b, then x.
    std::vector<std::string> forward;
    while (!path.empty()) {
        auto const cut = path.find('/');
        std::string_view const name = path.substr(0, cut);
        if (!name.empty()) forward.emplace_back(name);
        path = cut == std::string_view::npos ? std::string_view {} : path.substr(cut + 1);
    }
    names.insert(names.end(), forward.rbegin(), forward.rend());
}

std::string joined(std::string const& folder, std::string const& name)
{
    // Empty folder text stands for the starting current directory, so the bare name is relative to
    // it; "/" is special-cased so the result is "/name" and not "//name".
    if (folder.empty()) return name;
    if (folder == "/") return "/" + name;
    return folder + "/" + name;
}

bool proc_mounted()
{
    // Probed once per process, on the first call. X_OK on a folder asks whether it can be
    // searched, which is what following /proc/self/fd/N/name needs.
    static bool const mounted = ::access("/proc/self/fd", X_OK) == 0;
    return mounted;
}

} // namespace

bool is_shared_sticky_folder(struct stat const& folder)
{
    return (folder.st_mode & S_ISVTX) && (folder.st_mode & (S_IWOTH | S_IWGRP));
}

bool planted_by_another_user(struct stat const& folder, uid_t owner)
{
    // Names owned by the caller's effective user, or by the folder's owner, are never counted as
    // planted, even in a shared sticky folder.
    return is_shared_sticky_folder(folder) && owner != ::geteuid() && owner != folder.st_uid;
}

std::optional<CheckedPath> CheckedPath::walk(
    std::string const& path, std::string& error, Rule rule, LinkOwners link_owners, int* code)
{
    // Two kinds of failure: fail() reports an errno both as text and as the code; refuse() reports
    // a policy refusal, with code 0.
    auto fail = [&](int number) {
        error = std::strerror(number);
        if (code) *code = number;
        return std::nullopt;
    };
    auto refuse = [&](char const* why) {
        error = why;
        if (code) *code = 0;
        return std::nullopt;
    };
    CheckedPath out;
    bool const absolute = path.starts_with('/');
    // The walk starts at "/" or at "." and only ever moves down through descriptors; text paths
    // are never reopened.
    out.m_folder = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.m_folder < 0) return fail(errno);
    out.m_folder_text = absolute ? "/" : "";
    std::vector<std::string> rest; // the names still to walk, the next one last
    push_names_reversed(path, rest);
    // An empty path or "/" has no names. Walking "." then makes the result the start folder
    // itself, with "." as its name.
    if (rest.empty()) rest.emplace_back(".");
    bool must_be_folder = path.ends_with('/');
    bool last_was_link = false; // the last name comes from a link, which must lead somewhere
    int links = 0;
    int swaps = 0;
    while (!rest.empty()) {
        std::string const name = std::move(rest.back());
        rest.pop_back();
        bool const last = rest.empty();
        struct stat info { };
        if (::fstatat(out.m_folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            // A missing name is accepted only as the final one, and only if it was named directly
            // and no trailing slash demands a folder; it becomes the name to create. A missing
            // link target is an error.
            if (errno != ENOENT || !last || last_was_link || must_be_folder) return fail(errno);
            out.m_name = name;
            break;
        }
        if (S_ISLNK(info.st_mode)) {
            // The status of the folder that holds the link is read here because the owner rule
            // needs it, and m_folder may have changed since the last read.
            if (::fstat(out.m_folder, &out.m_folder_status) != 0) return fail(errno);
            if (link_owners == LinkOwners::CallerOrRoot) {
                if (info.st_uid != ::geteuid() && info.st_uid != 0)
                    return refuse("it goes through a link of another user");
            } else if (planted_by_another_user(out.m_folder_status, info.st_uid)) {
                return refuse(
                    "it goes through a link of another user in a shared folder with the sticky bit");
            }
            // The count covers the whole walk, not one chain, so a loop of links ends in ELOOP
            // after kMaxLinks steps.
            if (++links > kMaxLinks) return fail(ELOOP);
            char target[PATH_MAX];
            ssize_t const size = ::readlinkat(out.m_folder, name.c_str(), target, sizeof target);
            if (size < 0) return fail(errno);
            if (size == 0) return fail(ENOENT);
            // readlinkat does not add a terminator, and a full buffer may hold a cut-off target,
            // so that case is reported as too long rather than followed.
            if (std::size_t(size) == sizeof target) return fail(ENAMETOOLONG);
            std::string_view const leads_to(target, std::size_t(size));
            // An absolute target restarts the walk at the root. A relative one carries on from
            // m_folder, which is the folder that holds the link.
            if (leads_to.starts_with('/')) {
                int const root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
                if (root < 0) return fail(errno);
                ::close(out.m_folder);
                out.m_folder = root;
                out.m_folder_text = "/";
            }
            std::size_t const before = rest.size();
            push_names_reversed(leads_to, rest);
            // A target such as "/" yields no names, so "." is pushed to land on the folder itself.
            if (rest.size() == before) rest.emplace_back(".");
            // When the link was the last name, its target's names are now the last ones.
            // last_was_link makes a missing target an error, and a trailing slash on the target
            // requires a folder.
            if (last) {
                last_was_link = true;
                must_be_folder = must_be_folder || leads_to.ends_with('/');
            }
            continue;
        }
        if (rule == Rule::EveryName) {
            if (::fstat(out.m_folder, &out.m_folder_status) != 0) return fail(errno);
            if (planted_by_another_user(out.m_folder_status, info.st_uid)) {
                return refuse(last
                        ? "it belongs to another user in a shared folder with the sticky bit"
                        : "it goes through a folder of another user in a shared folder with the sticky bit");
            }
        }
        if (last) {
            if (must_be_folder && !S_ISDIR(info.st_mode)) return fail(ENOTDIR);
            out.m_name = name;
            out.m_existing = info;
            break;
        }
        if (!S_ISDIR(info.st_mode)) return fail(ENOTDIR);
        // O_NOFOLLOW keeps openat from following a name that became a link after fstatat looked at
        // it. Such a name fails with ENOTDIR or ELOOP and is pushed back, to be looked at again,
        // as a link this time.
        int const next = ::openat(out.m_folder, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            // Replaced by a link since it was looked at: looked at again, as that link.
            if ((errno == ENOTDIR || errno == ELOOP) && ++swaps <= kMaxLinks) {
                // Such swaps are counted separately from links and capped, so a name swapped back
                // and forth over and over still ends the walk.
                rest.push_back(name);
                continue;
            }
            return fail(errno);
        }
        ::close(out.m_folder);
        out.m_folder = next;
        out.m_folder_text = joined(out.m_folder_text, name);
    }
    // Read again at the end, because the link branch may have left the status of an earlier folder
    // in m_folder_status.
    if (::fstat(out.m_folder, &out.m_folder_status) != 0) return fail(errno);
    if (out.m_folder_text.empty()) out.m_folder_text = ".";
    return out;
}

// The moved-from object is left holding -1, so its destructor closes nothing.
CheckedPath::CheckedPath(CheckedPath&& other) noexcept
    : m_folder(std::exchange(other.m_folder, -1))
    , m_folder_text(std::move(other.m_folder_text))
    , m_name(std::move(other.m_name))
    , m_existing(other.m_existing)
    , m_folder_status(other.m_folder_status)
{ }

CheckedPath& CheckedPath::operator=(CheckedPath&& other) noexcept
{
    if (this != &other) {
        if (m_folder >= 0) ::close(m_folder);
        m_folder = std::exchange(other.m_folder, -1);
        m_folder_text = std::move(other.m_folder_text);
        m_name = std::move(other.m_name);
        m_existing = other.m_existing;
        m_folder_status = other.m_folder_status;
    }
    return *this;
}

CheckedPath::~CheckedPath()
{
    if (m_folder >= 0) ::close(m_folder);
}

std::string CheckedPath::name_in_folder(std::string const& name) const
{
    // The /proc form goes through the held descriptor, so it names the checked folder even if that
    // folder's text path now leads elsewhere. For example, with m_folder 7 this gives
    // "/proc/self/fd/7/name".
    if (proc_mounted()) return "/proc/self/fd/" + std::to_string(m_folder) + "/" + name;
    return joined(m_folder_text, name);
}

} // namespace platform::base::detail
