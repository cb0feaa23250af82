/*
 * Makes folders below a base descriptor by turning each folder into a key and walking it name by
 * name, with mkdirat and then openat from the folder above. m_known remembers every prefix found
 * or made, and whether this maker made it, so later walks skip mkdirat for it. m_held keeps the
 * last folder's descriptor open, so asking again for the same folder costs no system call. reset()
 * must give a base before make() can succeed.
 */
#include "loader/storage/folder_maker.h"

#include "platform/base/last_error.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pb = platform::base;

namespace {

// The folder as a key: "\" turned into "/", empty names dropped.
std::string key_of(std::string folder)
{
    std::replace(folder.begin(), folder.end(), '\\', '/');
    std::string key;
    std::size_t start = 0;
    // For example "a\\b//c/" gives "a/b/c": the doubled and trailing separators make only empty
    // names, which are skipped.
    while (start <= folder.size()) {
        std::size_t const cut = std::min(folder.find('/', start), folder.size());
        if (cut > start) {
            if (!key.empty()) key += '/';
            key.append(folder, start, cut - start);
        }
        start = cut + 1;
    }
    return key;
}

std::string parent_of(std::string const& key)
{
    auto const cut = key.find_last_of('/');
    return cut == std::string::npos ? std::string() : key.substr(0, cut);
}

} // namespace

FolderMaker::~FolderMaker()
{
    release_held();
}

void FolderMaker::release_held()
{
    if (m_held >= 0) ::close(m_held);
    m_held = -1;
    m_held_key.clear();
}

void FolderMaker::reset(int base, bool base_is_new)
{
    // clear() runs first and sets the base to -1; the old base descriptor is not closed, because
    // the caller owns it.
    clear();
    m_base = base;
    m_base_is_new = base_is_new;
}

void FolderMaker::clear()
{
    release_held();
    m_known.clear();
    m_made.clear();
    m_base = -1;
    m_base_is_new = false;
}

FolderMaker::State FolderMaker::make(std::string const& folder)
{
    std::string const key = key_of(folder);
    // Also refuses ".." inside a name such as "a..b", since the whole key is searched for it.
    if (m_base < 0 || key.empty() || key == "." || key.find("..") != std::string::npos) {
        pb::set_last_error(pb::ERROR_INVALID_PARAMETER);
        return State::Missing;
    }
    // The answer comes from m_known, which holds the key from the walk that set m_held_key.
    if (m_held >= 0 && key == m_held_key) return m_known.at(key) ? State::Made : State::Found;
    release_held();
    // Walked from the base, name by name, each folder opened where the walk found its parent.
    int at = m_base;
    bool made = false;
    std::size_t start = 0;
    for (;;) {
        std::size_t const cut = std::min(key.find('/', start), key.size());
        std::string const name = key.substr(start, cut - start);
        std::string const prefix = key.substr(0, cut);
        auto known = m_known.find(prefix);
        if (known == m_known.end()) {
            bool const below_new = is_new_key(parent_of(prefix));
            // Only a prefix not yet known reaches mkdirat; known ones reuse their recorded flag.
            if (::mkdirat(at, name.c_str(), 0777) == 0) {
                made = true;
            } else if (errno == EEXIST && !below_new) {
                made = false;
            } else {
                // A name in a folder this run made can only be there if someone else put it.
                if (errno == EEXIST) errno = EACCES;
                pb::set_last_error_from_errno(errno);
                if (at != m_base) ::close(at);
                return State::Missing;
            }
        } else {
            made = known->second;
        }
        // Every name is opened, known or not; O_NOFOLLOW makes a link fail with ELOOP, which is
        // reported as ENOTDIR.
        int const next = ::openat(at, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int const error = errno;
        // Descriptors of the folders passed through are closed, but never the base.
        if (at != m_base) ::close(at);
        if (next < 0) {
            // A link or a file in the folder's place.
            pb::set_last_error_from_errno(error == ELOOP ? ENOTDIR : error);
            return State::Missing;
        }
        // When make("a/b") finds "a" and creates "b", this records {"a": false, "a/b": true},
        // appends only "a/b" to m_made and answers Made.
        if (m_known.emplace(prefix, made).second && made) m_made.push_back(prefix);
        at = next;
        if (cut == key.size()) break;
        start = cut + 1;
    }
    m_held = at;
    m_held_key = key;
    return made ? State::Made : State::Found;
}

bool FolderMaker::is_new(std::string const& folder) const
{
    return is_new_key(key_of(folder));
}

bool FolderMaker::is_new_key(std::string key) const
{
    // The nearest known folder decides: with {"a": true} known, "a/x/y" checks "a/x/y", then
    // "a/x", then "a", and answers true.
    for (; !key.empty(); key = parent_of(key)) {
        if (auto const known = m_known.find(key); known != m_known.end()) return known->second;
    }
    return m_base_is_new;
}
