/*
 * Lists one local folder at open(): the path is normalised to backslashes, made absolute when it
 * has no separator or drive, and split into a folder and a pattern unless it names a folder. The
 * platform's listing is filtered by matches_file_pattern and copied into m_entries, so next() only
 * walks that snapshot and later changes on disk go unseen until the next open().
 */
#include "loader/storage/local_directory_listing.h"

#include "platform/base/file_attributes.h"
#include "platform/base/file_system.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>

namespace pb = platform::base;

namespace {

bool is_folder(std::string const& path)
{
    auto const attributes = pb::get_file_attributes(path);
    return attributes && (*attributes & pb::FILE_ATTRIBUTE_DIRECTORY);
}

bool is_root(std::string const& folder)
{
    // Roots are "\\", a drive such as "C:\\", or a share such as "\\\\srv\\sh\\", where the
    // backslash after the share name is the last character.
    return folder == "\\" || (folder.size() == 3 && folder[1] == ':')
        || (folder.size() > 2 && folder[0] == '\\' && folder[1] == '\\'
            && folder.find('\\', folder.find('\\', 2) + 1) == folder.size() - 1);
}

} // namespace

bool matches_file_pattern(char const* pattern, char const* name)
{
    // These two match every name, even a name without a dot.
    if (std::string_view(pattern) == "*.*" || std::string_view(pattern) == "*") return true;
    // Backtracking over the last "*".
    char const* star = nullptr;
    char const* resume = nullptr;
    while (*name) {
        if (*pattern == '*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == '?'
            || (*pattern
                && std::tolower(static_cast<unsigned char>(*pattern))
                    == std::tolower(static_cast<unsigned char>(*name)))) {
            ++pattern;
            ++name;
        } else if (star) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end of the pattern match the empty rest of the name.
    while (*pattern == '*')
        ++pattern;
    return *pattern == '\0';
}

bool LocalDirectoryListing::open(CnString const& path)
{
    // Closing first means a failed open leaves an empty listing with no folder or pattern.
    close();
    CnString text = path;
    text.trim(" \t\r\n");
    text.replace_all("/", "\\");
    std::string full(text.c_str());
    // Drops trailing backslashes but keeps a drive root: "C:\\" stays as it is, and "C:\\a\\\\"
    // becomes "C:\\a".
    while (full.size() > 1 && full.back() == '\\' && !(full.size() == 3 && full[1] == ':'))
        full.pop_back();
    if (full.empty()) return false;
    // Only a bare name is joined to the current folder; "C:x" keeps its drive and is not joined.
    if (full.find('\\') == std::string::npos && !(full.size() >= 2 && full[1] == ':')) {
        std::string cwd = std::filesystem::current_path().string();
        std::replace(cwd.begin(), cwd.end(), '/', '\\');
        full = cwd + "\\" + full;
    }
    std::string folder;
    std::string pattern = "*.*";
    if (is_folder(full)) {
        folder = full;
    } else {
        auto const cut = full.find_last_of("\\/");
        if (cut == std::string::npos) return false;
        folder = full.substr(0, cut);
        pattern = full.substr(cut + 1);
        // A path such as "\\x" splits at its first character, leaving an empty folder, which
        // becomes the root "\\" with the pattern "x".
        if (folder.empty()) folder = "\\";
    }
    if (folder.back() != '\\' && folder.back() != '/') folder += '\\';
    auto listed = pb::list_folder(folder);
    // m_folder and m_pattern are set only after the folder could be read.
    if (!listed) return false;
    m_folder = CnString(folder.c_str());
    m_pattern = CnString(pattern.c_str());
    std::string address = folder;
    std::replace(address.begin(), address.end(), '\\', '/');
    CnString const base = CnString("file://") + address.c_str();
    auto add = [&](std::string const& name, bool folder_entry, bool dot) {
        Entry entry;
        entry.name = CnString(name.c_str());
        entry.address = base + entry.name;
        entry.is_folder = folder_entry;
        entry.is_dot = dot;
        m_entries.push_back(entry);
    };
    // Only the "*.*" pattern adds the dot entries, and never at a root; "*" lists the same names
    // without them.
    if (pattern == "*.*" && !is_root(folder)) {
        add(".", true, true);
        add("..", true, true);
    }
    for (auto const& info : *listed) {
        if (!matches_file_pattern(pattern.c_str(), info.name.c_str())) continue;
        add(info.name, (info.attributes & pb::FILE_ATTRIBUTE_DIRECTORY) != 0, false);
    }
    return true;
}

bool LocalDirectoryListing::next(Entry& entry)
{
    if (m_next >= m_entries.size()) return false;
    entry = m_entries[m_next++];
    return true;
}

void LocalDirectoryListing::close()
{
    m_entries.clear();
    m_next = 0;
    m_folder.clear();
    m_pattern.clear();
}
