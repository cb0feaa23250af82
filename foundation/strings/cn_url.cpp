#include "foundation/strings/cn_url.h"

#include "foundation/system/volumes.h"
#include "platform/base/file_system.h"

#include <vector>

namespace {

constexpr char kBlanks[] = " \t\n\r";
constexpr char kFilePrefix[] = "file://";
// "file:///" followed by a name: an absolute POSIX path; "file:////": a network path.
constexpr char kPosixPrefix[] = "file:///";
constexpr char kUncPrefix[] = "file:////";

bool starts_with(CnString const& s, std::string_view prefix)
{
    return s.view().starts_with(prefix);
}

bool ends_with_separator(CnString const& s)
{
    if (s.is_empty()) return false;
    char const last = s.c_str()[s.prev_index(-1)];
    return last == '/' || last == '|';
}

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

CnString& slashes(CnString& s)
{
    return s.replace_all("\\", "/");
}

// Trailing "/" and "|" removed.
CnString without_trailing_separators(CnString s)
{
    while (ends_with_separator(s))
        s.remove_last_char();
    return s;
}

} // namespace

CnUrl& CnUrl::assign(char const* text, CnUrlKind kind)
{
    return assign(CnString(text), kind);
}

CnUrl& CnUrl::assign(char16_t const* text, CnUrlKind kind)
{
    return assign(CnString(text), kind);
}

CnUrl& CnUrl::assign(CnString const& text, CnUrlKind kind)
{
    CnString s(text);
    s.trim(kBlanks);
    char const* p = s.c_str();
    if ((p[0] == '\\' && p[1] == '\\') || (p[0] == '/' && p[1] == '/')) {
        s = kFilePrefix + slashes(s); // network path
    } else if (is_ascii_letter(p[0]) && p[1] == ':') {
        s = kFilePrefix + slashes(s); // drive path
    } else if (p[0] == '/') {
        s = kFilePrefix + slashes(s); // absolute POSIX path, this platform's drive path
    } else {
        slashes(s);
    }
    if (kind == CnUrlKind::Folder && !s.is_empty()) {
        // Trailing "/" go, but never the "/" that begins a POSIX path ("file:///").
        int const keep = starts_with(s, kPosixPrefix) ? static_cast<int>(sizeof kPosixPrefix - 1) : 0;
        while (s.length() > keep && s.c_str()[s.length() - 1] == '/')
            s.remove_last_char();
        if (!ends_with_separator(s)) s += "/";
    }
    set_text(s);
    return *this;
}

bool CnUrl::is_folder() const
{
    return !is_empty() && c_str()[prev_index(-1)] == '/';
}

bool CnUrl::is_cdrom() const
{
    return starts_with(*this, "cdrom:");
}

bool CnUrl::is_unc() const
{
    return starts_with(*this, kUncPrefix);
}

bool CnUrl::is_local() const
{
    return (starts_with(*this, "file:") && !is_unc()) || is_cdrom();
}

bool CnUrl::is_relative() const
{
    return !is_empty() && find(":/") < 0;
}

bool CnUrl::is_internet() const
{
    CnString const scheme = get_scheme();
    return !scheme.is_empty() && scheme != "file" && scheme != "cdrom";
}

bool CnUrl::is_inner_path() const
{
    return find('|') >= 0;
}

CnString CnUrl::get_scheme() const
{
    int const colon = find(":/");
    return colon < 0 ? CnString() : substr(0, colon);
}

int CnUrl::path_index() const
{
    int const colon = find(":/");
    if (colon < 0) return 0;
    // c is the position of the first "/" after the colon.
    int const c = colon + 1;
    CnString const scheme = substr(0, colon);
    auto const skip_slashes = [&](int i) {
        while (i < length() && c_str()[i] == '/')
            ++i;
        return i;
    };
    // For example, "cdrom:/dir/f" gives 6, so the path is "/dir/f".
    if (scheme == "cdrom") return c;
    if (scheme == "file") {
        if (is_unc()) {
            // "file:" "////" server "/" share "/" path: the path begins after the share.
            int const server_end = find('/', skip_slashes(c));
            if (server_end < 0) return -1;
            return find('/', server_end + 1);
        }
        if (starts_with(*this, kPosixPrefix))
            return static_cast<int>(sizeof kPosixPrefix - 2); // the third "/" after "file:"
    }
    return find('/', skip_slashes(c));
}

CnString CnUrl::get_file_name() const
{
    int const last = find_last_of("/|");
    return last < 0 ? CnString(*this) : substr(last + 1);
}

CnString CnUrl::get_extension() const
{
    int const last = find_last_of("/|");
    int const dot = rfind('.', last < 0 ? 0 : last + 1);
    return dot < 0 ? CnString() : substr(dot);
}

CnString CnUrl::get_title() const
{
    CnString const name = get_file_name();
    int const dot = name.rfind('.');
    return dot < 0 ? name : name.substr(0, dot);
}

CnString CnUrl::get_name() const
{
    int const pi = path_index();
    if (pi < 0) return CnString(*this);
    CnString const path = without_trailing_separators(substr(pi));
    int const last = path.find_last_of("/|");
    return last < 0 ? path : path.substr(last + 1);
}

CnString CnUrl::get_parent() const
{
    int const pi = path_index();
    if (pi < 0) return CnString();
    CnString const path = without_trailing_separators(substr(pi));
    int const last = path.find_last_of("/|");
    if (last < 0) return CnString();
    return substr(0, pi) + path.substr(0, last + 1);
}

int CnUrl::container_separator_index() const
{
    return find('|');
}

CnString CnUrl::get_container() const
{
    int const bar = container_separator_index();
    return bar < 0 ? CnString() : substr(0, bar);
}

CnString CnUrl::get_inner_path() const
{
    int const bar = container_separator_index();
    return bar < 0 ? CnString() : substr(bar + 1);
}

CnString CnUrl::to_local_path(CnUrlFallback fallback) const
{
    if (!starts_with(*this, kFilePrefix))
        return fallback == CnUrlFallback::Empty ? CnString() : CnString(*this);
    CnString local = substr(static_cast<int>(sizeof kFilePrefix - 1));
    return local.replace_all("/", "\\");
}

bool CnUrl::append(CnString const& relative)
{
    CnString other(relative);
    other.trim(kBlanks);
    slashes(other);
    if (!ends_with_separator(*this) || other.is_empty() || other.find(":/") >= 0) return false;
    char const first = other.c_str()[0];
    if (first == '/' || first == '|') other.remove_first_char();
    CnString::operator+=(other);
    return true;
}

CnUrl& CnUrl::resolve_cdrom(CnUrlFallback fallback)
{
    if (!is_cdrom()) {
        if (fallback == CnUrlFallback::Empty) clear();
        return *this;
    }
    int const pi = path_index();
    // For example, "cdrom:/dir/f.zip|in/x" splits into outer "dir\f.zip" and inner "|in/x". The
    // inner part is put back unchanged after the drive root is found.
    CnString outer = pi < 0 ? CnString() : substr(pi);
    CnString inner;
    int const bar = outer.find('|');
    if (bar >= 0) {
        inner = outer.substr(bar);
        outer = outer.substr(0, bar);
    }
    if (!outer.is_empty() && outer.c_str()[0] == '/') outer.remove_first_char();
    outer.replace_all("/", "\\");

    std::vector<CnString> roots;
    list_drive_roots(roots, kDriveTypeCdrom);
    for (auto const& root : roots) {
        CnString const candidate = root + outer;
        if (platform::base::get_file_attributes(candidate.view())) {
            assign(candidate + inner);
            return *this;
        }
    }
    if (fallback == CnUrlFallback::Empty) clear();
    return *this;
}

CnUrl& CnUrl::to_cdrom(CnUrlFallback fallback)
{
    if (is_local() && !is_cdrom()) {
        std::vector<CnString> roots;
        list_drive_roots(roots, kDriveTypeCdrom);
        for (auto const& root : roots) {
            CnUrl const folder(root, CnUrlKind::Folder);
            if (length() >= folder.length() && compare_nocase(folder.c_str(), folder.length()) == 0) {
                set_text("cdrom:/" + substr(folder.length()));
                return *this;
            }
        }
    }
    if (fallback == CnUrlFallback::Empty) clear();
    return *this;
}

CnString make_file_url(CnString const& path)
{
    char const* p = path.c_str();
    // Unlike assign, a drive path needs "X:\" with a backslash, so "C:/a" is answered unchanged.
    // Text that starts with "//" is not counted as POSIX.
    bool const drive = is_ascii_letter(p[0]) && p[1] == ':' && p[2] == '\\';
    bool const network = p[0] == '\\' && p[1] == '\\';
    bool const posix = p[0] == '/' && p[1] != '/';
    if (!drive && !network && !posix) return path;
    CnString out(path);
    return kFilePrefix + slashes(out);
}
