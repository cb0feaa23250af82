#include "loader/storage/local_storage.h"

#include "foundation/strings/cn_url.h"
#include "loader/storage/local_directory_listing.h"
#include "platform/base/file_attributes.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace pb = platform::base;

namespace {

constexpr char kBlanks[] = " \t\r\n";

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

std::string trimmed(CnString const& path)
{
    CnString text = path;
    text.trim(kBlanks);
    return std::string(text.c_str());
}

void drop_trailing_separators(std::string& path)
{
    while (path.size() > 1 && is_separator(path.back()))
        path.pop_back();
}

bool is_folder(std::string_view path)
{
    auto const attributes = pb::get_file_attributes(path);
    return attributes && (*attributes & pb::FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool make_tree(std::string path)
{
    drop_trailing_separators(path);
    // A drive such as "C:" or a share such as "\\\\srv\\sh" cannot be made, which ends the
    // recursion.
    if (path.empty() || is_unmakeable_root(path)) return false;
    // An existing folder counts as success, so making a tree that is already there succeeds.
    if (pb::create_directory(path) || is_folder(path)) return true;
    auto const cut = path.find_last_of("\\/");
    if (cut == std::string::npos || cut == 0) return false;
    std::string parent = path.substr(0, cut);
    drop_trailing_separators(parent);
    // Guards against a parent no shorter than its child, which would recurse forever.
    if (parent.size() >= path.size()) return false;
    // For "C:\\a\\b" with no "a", the first create fails, "C:\\a" is made, and the create is tried
    // again.
    if (!make_tree(parent)) return false;
    return pb::create_directory(path) || is_folder(path);
}

bool remove_tree(std::string const& folder)
{
    LocalDirectoryListing listing;
    if (!listing.open(CnString(folder.c_str()))) return false;
    bool ok = true;
    LocalDirectoryListing::Entry entry;
    // A failed child does not stop the walk; every child is tried, and the folder itself is
    // removed last, which fails if anything is left in it.
    while (listing.next(entry)) {
        if (entry.is_dot) continue;
        std::string const child = std::string(listing.folder().c_str()) + entry.name.c_str();
        if (entry.is_folder)
            ok = remove_tree(child) && ok;
        else
            ok = pb::delete_file(child) && ok;
    }
    listing.close();
    return pb::remove_directory(folder) && ok;
}

} // namespace

bool is_unmakeable_root(std::string_view path)
{
    // "C:" and "\\\\srv" are roots, and so is "\\\\srv\\sh", which has no separator after the
    // share name; "\\\\srv\\sh\\x" is not.
    if (path.size() == 2 && path[1] == ':') return true;
    if (path.size() > 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::string_view rest = path.substr(2);
        auto const first = rest.find_first_of("\\/");
        if (first == std::string_view::npos) return true;
        return rest.find_first_of("\\/", first + 1) == std::string_view::npos;
    }
    return false;
}

bool create_folder_tree(CnString const& path)
{
    return make_tree(trimmed(path));
}

bool create_file_folders(CnString const& file)
{
    std::string path = trimmed(file);
    drop_trailing_separators(path);
    auto const cut = path.find_last_of("\\/");
    // A bare file name, or one directly under the root separator, has no folders to make, and that
    // counts as success.
    if (cut == std::string::npos || cut == 0) return true;
    return make_tree(path.substr(0, cut));
}

bool remove_folder_tree(CnString const& path)
{
    std::string folder = trimmed(path);
    // Refuses an empty path and a lone root separator, so a whole root tree is never removed this
    // way.
    if (folder.empty() || (folder.size() == 1 && is_separator(folder[0]))) return false;
    drop_trailing_separators(folder);
    if (!is_folder(folder)) return false;
    return remove_tree(folder);
}

bool move_file(CnString const& from, CnString const& to)
{
    if (from.is_empty() || to.is_empty()) {
        pb::set_last_error(pb::ERROR_INVALID_PARAMETER);
        return false;
    }
    // FailIfExists: an existing target makes the move fail; replace_file below uses
    // ReplaceExisting to overwrite it.
    return pb::move_file(from.c_str(), to.c_str(), pb::MoveMode::FailIfExists);
}

bool replace_file(CnString const& from, CnString const& to)
{
    if (from.is_empty() || to.is_empty()) {
        pb::set_last_error(pb::ERROR_INVALID_PARAMETER);
        return false;
    }
    return pb::move_file(from.c_str(), to.c_str(), pb::MoveMode::ReplaceExisting);
}

bool file_exists(CnString const& path)
{
    return !path.is_empty() && pb::get_file_attributes(path.c_str()).has_value();
}

bool folder_exists(CnString const& path)
{
    return !path.is_empty() && is_folder(path.c_str());
}

std::optional<std::uint64_t> local_file_size(CnString const& path)
{
    if (path.is_empty()) return std::nullopt;
    auto const info = pb::file_information(path.c_str());
    if (!info || (info->attributes & pb::FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
    return info->size;
}

CnString local_path_of(CnString const& location)
{
    // The prefix test ignores case, and a location without it is returned unchanged as a local
    // path.
    if (location.compare_nocase("file://", 7) != 0) return location;
    // A location of ASCII characters alone, which a copy meets for every mesh, is converted
    // byte by byte as the general way below converts it: blanks trimmed, "file://" dropped,
    // every slash and backslash made a backslash. Other text takes the general way, which knows
    // the characters of the code page.
    std::string_view text = location.view();
    bool const ascii = std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii || !text.starts_with("file://")) return CnUrl(location).to_local_path();
    text.remove_prefix(7);
    text = text.substr(0, text.find_last_not_of(kBlanks) + 1);
    std::string local(text);
    std::replace(local.begin(), local.end(), '/', '\\');
    return CnString(local.c_str());
}

CnString parent_of_path(CnString const& path)
{
    std::string const text(path.c_str());
    auto const cut = text.find_last_of("\\/");
    // A path without a separator has no parent and gives an empty string; "C:\\a\\b" gives
    // "C:\\a", and "\\a" also gives an empty string.
    if (cut == std::string::npos) return CnString();
    return CnString(text.substr(0, cut).c_str());
}
