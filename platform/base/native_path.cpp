/*
 * Turns Windows-style file names into native UTF-8 POSIX paths, using a process-wide drive map
 * that set_drive_root and clear_drive_map change under an exclusive lock while lookups share the
 * lock. Every key is reduced to one canonical spelling by canonical_key before it is stored or
 * searched, so "c", "C:" and "c:\" reach the same entry. to_native_path first normalises
 * separators and the code page with to_utf8_slashes. It then picks the drive, network or rooted
 * case and resolves "." and ".." with join_below below the chosen root. from_native_path only
 * converts the code page back.
 */
#include "platform/base/native_path.h"

#include "platform/base/codepage.h"
#include "platform/base/last_error.h"
#include "platform/base/utf8.h"

#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace platform::base {

namespace {

struct DriveMap {
    std::shared_mutex mutex;
    std::map<std::string, std::string> roots; // key in canonical form: "C:", "\\SRV\SHARE", "\\"
};

// A function-local static, built on first use, so the map exists before any caller reaches it.
DriveMap& drive_map()
{
    static DriveMap s_map;
    return s_map;
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}

// The path in UTF-8 with every separator a "/": a trail byte 0x5C of a double-byte
// character is part of that character, not a separator.
std::string to_utf8_slashes(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    bool const utf8_active = codepage::active() == codepage::CodePage::Utf8;
    size_t i = 0;
    while (i < path.size()) {
        // In a double-byte code page each character is measured whole, so a trail byte equal to
        // "\" is never taken for a separator; a length of 0 is treated as 1 so the loop always
        // advances.
        size_t length = utf8_active ? 1 : codepage::char_length(path.substr(i));
        if (length == 0) length = 1;
        if (length == 1 && path[i] == '\\')
            out.push_back('/');
        else
            out.append(path.substr(i, length));
        i += length;
    }
    // The conversion comes after the slashes are placed because until then the bytes are in the
    // narrow code page; "/" is ASCII and survives it.
    if (!utf8_active) out = utf8::from_utf16(codepage::to_wide(out));
    return out;
}

std::vector<std::string_view> split(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t next = path.find('/', i);
        if (next == std::string_view::npos) next = path.size();
        // Empty pieces are dropped, so "a//b/" splits into "a" and "b" and repeated separators
        // collapse.
        if (next > i) parts.push_back(path.substr(i, next - i));
        i = next + 1;
    }
    return parts;
}

// `rest` below `root` with "." and ".." resolved, never above the root.
std::string join_below(std::string_view root, std::string_view rest)
{
    std::vector<std::string_view> kept;
    for (auto part : split(rest)) {
        if (part == ".") continue;
        if (part == "..") {
            // A ".." with nothing left to pop is dropped, so "x/../../y" under "/srv/c" gives
            // "/srv/c/y" and never climbs above the root.
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string out(root);
    // Trailing slashes of the root are stripped so each part joins with exactly one, but a root of
    // "/" keeps its only character.
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    for (auto part : kept) {
        if (out.empty() || out.back() != '/') out.push_back('/');
        out.append(part);
    }
    if (out.empty()) out = "/";
    // A trailing separator in the input survives: root "/srv/c" with rest "/x/" gives "/srv/c/x/".
    if (!rest.empty() && rest.back() == '/' && out.back() != '/') out.push_back('/');
    return out;
}

// The canonical key of a drive or network prefix, or nullopt.
std::optional<std::string> canonical_key(std::string_view key)
{
    if (!key.empty() && is_letter(key[0])) {
        // Accepts "c", "c:", "c:\" and "c:/", all giving "C:"; "c:x" or "cd" is no key.
        if (key.size() == 1
            || (key[1] == ':' && (key.size() == 2 || (key.size() == 3 && is_separator(key[2])))))
            return std::string { upper(key[0]), ':' };
        return std::nullopt;
    }
    if (key.size() >= 2 && is_separator(key[0]) && is_separator(key[1])) {
        std::string out = "\\\\";
        // A network key keeps at most server and share, upper-cased in ASCII only: "//srv/share/"
        // becomes "\\SRV\SHARE", and "\\" alone stays "\\".
        std::string const rest = to_utf8_slashes(key.substr(2));
        auto parts = split(rest);
        if (parts.size() > 2) return std::nullopt;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) out.push_back('\\');
            for (char c : parts[k])
                out.push_back(upper(c));
        }
        return out;
    }
    return std::nullopt;
}

std::optional<std::string> lookup(std::string const& key)
{
    auto& map = drive_map();
    std::shared_lock lock(map.mutex);
    auto it = map.roots.find(key);
    if (it == map.roots.end()) return std::nullopt;
    return it->second;
}

// Sets the last error and returns nullopt, so callers can fail in one return statement.
std::optional<std::string> not_found(ErrorCode code)
{
    set_last_error(code);
    return std::nullopt;
}

} // namespace

bool set_drive_root(std::string_view key, std::string_view native_folder)
{
    auto canonical = canonical_key(key);
    if (!canonical) return false;
    auto& map = drive_map();
    std::unique_lock lock(map.mutex);
    // An empty folder erases the key; the result is still true when the key was not mapped.
    if (native_folder.empty())
        map.roots.erase(*canonical);
    else
        map.roots[*canonical] = std::string(native_folder);
    return true;
}

void clear_drive_map()
{
    auto& map = drive_map();
    std::unique_lock lock(map.mutex);
    map.roots.clear();
}

std::optional<std::string> drive_root(std::string_view key)
{
    auto canonical = canonical_key(key);
    if (!canonical) return std::nullopt;
    return lookup(*canonical);
}

std::optional<std::string> to_native_path(std::string_view path)
{
    if (path.empty()) return not_found(ERROR_PATH_NOT_FOUND);
    // "\\?\" only lifts the length limit of the name after it.
    if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '?'
        && is_separator(path[3]))
        path.remove_prefix(4);
    if (path.size() >= 2 && is_letter(path[0]) && path[1] == ':') {
        // Only the letter selects the root; "C:x" and "C:\x" both give "x" below it, since no
        // per-drive current folder is kept.
        auto root = lookup(std::string { upper(path[0]), ':' });
        if (!root) return not_found(ERROR_PATH_NOT_FOUND);
        return join_below(*root, to_utf8_slashes(path.substr(2)));
    }
    if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
        std::string rest = to_utf8_slashes(path.substr(2));
        auto parts = split(rest);
        // A bare "\\" and the device-style first parts "." and "?" are refused as invalid names
        // rather than looked up.
        if (parts.empty() || parts[0] == "." || parts[0] == "?") return not_found(ERROR_INVALID_NAME);
        // The longest mapped prefix: share, then server, then every network path.
        for (int depth = int(std::min<size_t>(parts.size(), 2)); depth >= 0; --depth) {
            std::string key = "\\\\";
            size_t consumed = 0;
            for (int k = 0; k < depth; ++k) {
                if (k > 0) key.push_back('\\');
                for (char c : parts[k])
                    key.push_back(upper(c));
                // The offset in rest just past part k, so any doubled separators before that part
                // are consumed as well.
                consumed = size_t(parts[k].data() + parts[k].size() - rest.data());
            }
            if (auto root = lookup(key)) return join_below(*root, std::string_view(rest).substr(consumed));
        }
        return not_found(ERROR_PATH_NOT_FOUND);
    }
    std::string native = to_utf8_slashes(path);
    // A rooted name is resolved below "/" so ".." stops at the root; a relative name is returned
    // without resolving "." or "..".
    if (native[0] == '/') return join_below("/", native);
    return native;
}

std::string from_native_path(std::string_view native)
{
    // In a UTF-8 code page the native bytes are returned unchanged; otherwise they go through
    // UTF-16 into the narrow page.
    if (codepage::active() == codepage::CodePage::Utf8) return std::string(native);
    return codepage::to_narrow(utf8::to_utf16(native));
}

} // namespace platform::base
