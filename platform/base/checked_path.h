#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>

// Internal to the platform's careful writers (the output writer, the copy jobs' destination): a
// native path walked name by name to the folder that holds its
// last name, which stays open, so that what is created, linked or renamed there later lands in
// the folder that was checked, whatever is renamed or linked in its place meanwhile.
//
// Links are followed one at a time, each checked where it lies: a link in a shared folder with
// the sticky bit (others or the group may write there) that belongs neither to the caller nor
// to the folder's owner is refused, as the kernel's protected_symlinks rule refuses to follow
// it, since anyone may have planted it there to lead a privileged writer elsewhere.
namespace platform::base::detail {

// Whether `folder` is one where any of many users may create names: sticky, and writable by
// others or by the group.
bool is_shared_sticky_folder(struct stat const& folder);

// Whether a name of `owner` in `folder` may have been planted for the caller by another user:
// the folder is shared and sticky, and the name belongs neither to the caller nor to the
// folder's owner.
bool planted_by_another_user(struct stat const& folder, uid_t owner);

// Which links a walk follows: any but those planted_by_another_user() tells of, or only the
// caller's own and the superuser's (as a user's own configuration is reached, whatever folder
// the link lies in).
enum class LinkOwners { NotPlanted, CallerOrRoot };

class CheckedPath {
public:
    // Which names of the path the owner rule applies to: links alone (a file at the last name is
    // the caller's to judge), or every name, folders and the last name included (a writer that
    // makes and fills folders below the path).
    enum class Rule { Links, EveryName };

    // Walks `path`, following the links `link_owners` allows. nullopt with `error` set to the
    // reason (an errno text, or why a link, or with Rule::EveryName another name, was refused)
    // when a folder on the way is missing or is no folder, a name is refused, or a link leads
    // nowhere; `code`, when given, receives the errno, or 0 when a name was refused.
    static std::optional<CheckedPath> walk(std::string const& path, std::string& error,
        Rule rule = Rule::Links, LinkOwners link_owners = LinkOwners::NotPlanted, int* code = nullptr);

    CheckedPath(CheckedPath&& other) noexcept;
    CheckedPath& operator=(CheckedPath&& other) noexcept;
    CheckedPath(CheckedPath const&) = delete;
    CheckedPath& operator=(CheckedPath const&) = delete;
    ~CheckedPath();

    // The folder held open (O_PATH), for the *at() calls.
    int folder() const { return m_folder; }
    // The folder as text (for names shown to the user and where /proc is missing).
    std::string const& folder_text() const { return m_folder_text; }
    // The last name, after every link.
    std::string const& name() const { return m_name; }
    // What the last name is (never a link), or nullopt when it does not exist.
    std::optional<struct stat> const& existing() const { return m_existing; }
    // The status of the folder.
    struct stat const& folder_status() const { return m_folder_status; }

    // A path that names `name` in the folder held open, for calls that take no folder
    // descriptor (through /proc where it is mounted, else the folder's text).
    std::string name_in_folder(std::string const& name) const;

private:
    CheckedPath() = default;

    int m_folder { -1 };
    std::string m_folder_text;
    std::string m_name;
    std::optional<struct stat> m_existing;
    struct stat m_folder_status { };
};

} // namespace platform::base::detail
