#include "loader/storage/folder_maker.h"

#include "loader/storage/local_storage.h"
#include "platform/base/file_attributes.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"

#include <algorithm>
#include <string_view>

namespace pb = platform::base;

namespace {

// The folder as a key: blanks trimmed, "\" turned into "/", trailing separators dropped.
std::string key_of(CnString const& folder)
{
    // Blanks are single bytes that no code page uses inside a character: they are trimmed
    // byte by byte.
    constexpr std::string_view kBlanks = " \t\r\n";
    std::string_view text = folder.view();
    auto const first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    std::string key(text.substr(first, text.find_last_not_of(kBlanks) + 1 - first));
    std::replace(key.begin(), key.end(), '\\', '/');
    while (key.size() > 1 && key.back() == '/')
        key.pop_back();
    return key;
}

// The parent of a key, or "" when it has none that could be made.
std::string parent_of(std::string const& key)
{
    auto const cut = key.find_last_of('/');
    if (cut == std::string::npos || cut == 0) return {};
    std::string parent = key.substr(0, cut);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    return parent;
}

bool is_folder(std::string const& path)
{
    auto const attributes = pb::get_file_attributes(path);
    return attributes && (*attributes & pb::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

} // namespace

FolderMaker::State FolderMaker::make(CnString const& folder)
{
    return make_key(key_of(folder));
}

FolderMaker::State FolderMaker::make_key(std::string const& key)
{
    if (key.empty() || is_unmakeable_root(key)) return State::Missing;
    if (auto const known = m_known.find(key); known != m_known.end())
        return known->second ? State::Made : State::Found;
    std::string const parent = parent_of(key);
    bool const climbs = !parent.empty() && parent.size() < key.size();
    // Below a folder made here every parent is missing too: they are made first, top down.
    if (climbs && !m_known.contains(parent) && is_new_key(parent) && make_key(parent) == State::Missing)
        return State::Missing;
    // One call for a folder whose parent is there; the climb only when it is not.
    bool made = pb::create_directory(key);
    if (!made && pb::get_last_error() == pb::ERROR_PATH_NOT_FOUND) {
        if (!climbs || make_key(parent) == State::Missing) return State::Missing;
        made = pb::create_directory(key);
    }
    if (!made && !is_folder(key)) return State::Missing;
    m_known.emplace(key, made);
    return made ? State::Made : State::Found;
}

bool FolderMaker::is_new(CnString const& folder) const
{
    return is_new_key(key_of(folder));
}

bool FolderMaker::is_new_key(std::string key) const
{
    for (; !key.empty(); key = parent_of(key)) {
        if (auto const known = m_known.find(key); known != m_known.end()) return known->second;
    }
    return false;
}
