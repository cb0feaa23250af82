/*
 * Works on Windows-form paths character by character in the active code page, so only single-byte
 * slashes and backslashes count as separators. normalise turns slashes into backslashes, splits
 * the path into names, keeps the root names that root_names finds, folds "." and ".." in the rest,
 * and joins the result. create_directories and exists both work on that normal form.
 */
#include "container/vrk_path.h"

#include "platform/base/codepage.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"

#include <vector>

using namespace platform::base;

namespace vrk_path {

namespace {

// Calls fn(index, length) for each character of `text` in the active code page.
template<typename Fn>
void for_each_char(std::string_view text, Fn&& fn)
{
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t length = codepage::char_length(text.substr(i));
        // A zero length, for an invalid or cut-off byte, is taken as one byte so that the loop
        // always moves forward.
        if (length == 0) length = 1;
        fn(i, length);
        i += length;
    }
}

std::string with_backslashes(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for_each_char(path, [&](std::size_t i, std::size_t length) {
        if (length == 1 && path[i] == '/')
            out.push_back('\\');
        else
            out.append(path.substr(i, length));
    });
    return out;
}

// Splits at single-byte backslashes; empty names are kept.
std::vector<std::string> split_names(std::string_view path)
{
    // Starts with one empty name, so a leading "\" yields "" first and an empty path yields a
    // single empty name.
    std::vector<std::string> names(1);
    for_each_char(path, [&](std::size_t i, std::size_t length) {
        if (length == 1 && path[i] == '\\')
            names.emplace_back();
        else
            names.back().append(path.substr(i, length));
    });
    return names;
}

bool is_drive(std::string_view name)
{
    return name.size() == 2 && name[1] == ':'
        && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
}

// How many leading names form the root: "X:" (1), "" for "\" (1), "", "", server for
// "\\server" (3); 0 for a relative path.
std::size_t root_names(std::vector<std::string> const& names)
{
    // Two empty leading names mean "\\": "\\server\share" splits as "", "", "server", "share", so
    // the first three names form the root.
    if (names.size() >= 3 && names[0].empty() && names[1].empty()) return 3;
    if (names.size() >= 2 && (names[0].empty() || is_drive(names[0]))) return 1;
    if (names.size() == 1 && is_drive(names[0])) return 1;
    return 0;
}

std::string join(std::vector<std::string> const& names, std::size_t count)
{
    std::string out;
    for (std::size_t k = 0; k < count; ++k) {
        if (k > 0) out.push_back('\\');
        out += names[k];
    }
    return out;
}

} // namespace

std::string normalise(std::string_view path)
{
    auto names = split_names(with_backslashes(path));
    std::size_t const root = root_names(names);
    std::vector<std::string> out(names.begin(), names.begin() + std::ptrdiff_t(root));
    for (std::size_t k = root; k < names.size(); ++k) {
        // Only names that are not last are folded, so "a\.." stays as it is. The first name of a
        // relative path is never folded, because k is 0 there.
        bool const last = k + 1 == names.size();
        bool const after_separator = k > 0;
        std::string const& name = names[k];
        if (!last && after_separator && name == ".") continue;
        if (!last && after_separator && name == "..") {
            // A ".." cancels the name before it unless that name is itself a ".." that could not
            // be cancelled: for a relative path, "a\..\..\b" gives "..\b".
            if (out.size() > root && out.back() != "..") {
                out.pop_back();
                continue;
            }
            if (root > 0) continue; // nothing above the root
        }
        out.push_back(name);
    }
    // A trailing separator is dropped, except the one that is the whole root "\".
    if (out.size() > 1 && out.back().empty() && !(out.size() == 2 && out[0].empty())) out.pop_back();
    return join(out, out.size());
}

std::string directory_part(std::string_view path)
{
    std::size_t end = 0;
    for_each_char(path, [&](std::size_t i, std::size_t length) {
        if (length == 1 && (path[i] == '\\' || path[i] == '/')) end = i + 1;
    });
    // With no separator, a drive prefix still counts as the folder: "C:a.txt" gives "C:".
    if (end == 0 && path.size() >= 2 && path[1] == ':') end = 2;
    return std::string(path.substr(0, end));
}

bool create_directories(std::string_view path)
{
    std::string const whole = normalise(path);
    if (whole.empty()) return false;
    if (create_directory(whole) || get_last_error() == ERROR_ALREADY_EXISTS) return true;
    auto names = split_names(whole);
    std::size_t const root = root_names(names);
    // Prefix lengths start just after the root names. For "C:\a\b" the root is 1 name, so only
    // "C:\a" is made here and the whole path is made below. For a relative "a\b" the first prefix
    // is "a" alone.
    std::size_t const first = root == 0 ? 1 : root + 1;
    for (std::size_t count = first; count < names.size(); ++count)
        create_directory(join(names, count)); // an intermediate failure is ignored
    if (create_directory(whole)) return true;
    ErrorCode const error = get_last_error();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED;
}

bool exists(std::string_view path)
{
    return path_exists(normalise(path));
}

} // namespace vrk_path
