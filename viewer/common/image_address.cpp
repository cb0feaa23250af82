/*
 * Normalises image addresses. A relative address is resolved by the caller's resolver, and its
 * file form is rebuilt. Absolute local, UNC and internet addresses pass unchanged. An info file's
 * address is derived from an image address.
 */
#include "viewer/common/image_address.h"

#include <string>

namespace {

bool starts_with_file_scheme(CnString const& text)
{
    return text.length() >= 5 && text.compare_nocase("file:", 5) == 0;
}

} // namespace

CnUrl rebuild_file_address(CnUrl const& resolved)
{
    if (!starts_with_file_scheme(resolved)) return resolved;
    std::string_view const text = resolved.view();
    std::size_t slashes = 0;
    while (5 + slashes < text.size() && text[5 + slashes] == '/')
        ++slashes;
    std::string_view const rest = text.substr(5 + slashes);
    // The look-ahead stays inside the text: "file:///" has nothing after its slashes.
    bool const drive = rest.size() >= 2 && rest[1] == ':';
    std::string rebuilt;
    if (drive) {
        if (slashes == 2) return resolved;
        rebuilt = "file://" + std::string(rest);
    } else if (slashes == 3 && !rest.empty()) {
        // An absolute path of this platform's file system.
        return resolved;
    } else {
        if (slashes == 4) return resolved;
        rebuilt = "file:////" + std::string(rest);
    }
    return CnUrl(CnString(rebuilt.c_str()), CnUrlKind::Folder);
}

std::optional<CnUrl> normalise_image_address(char16_t const* text, RelativeAddressResolver const& resolve)
{
    CnUrl url;
    url.assign(text ? text : u"", CnUrlKind::Folder);
    // Empty and CD-ROM addresses are returned as they are. A relative address with no resolver, or
    // one resolved to nothing, gives nullopt.
    if (url.is_empty() || url.is_cdrom()) return url;
    if (url.is_relative()) {
        if (!resolve) return std::nullopt;
        auto name = resolve(url);
        if (!name || name->is_empty()) return std::nullopt;
        CnUrl resolved(*name, CnUrlKind::Folder);
        return rebuild_file_address(resolved);
    }
    if (url.is_local() || url.is_unc() || url.is_internet()) return url;
    return std::nullopt;
}

CnUrl info_file_address(CnUrl const& address)
{
    CnUrl url = address;
    CnString const name = url.get_name();
    if (name.is_empty()) return url;
    // For an address ending in '|', the bar is dropped and a slash, the name and ".VRK|" are
    // added, before the info file's name is appended.
    if (url.length() > 0 && url[url.length() - 1] == '|') {
        CnString folder(url.c_str(), url.c_str() + url.length() - 1);
        url = CnUrl(folder + "/" + name + ".VRK|");
    }
    url.append(name + ".IMI");
    return url;
}
