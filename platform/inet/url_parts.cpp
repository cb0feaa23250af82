/*
 * Splits an address into scheme, user info, host, port and path. The scheme runs up to the first
 * colon and is matched without regard to case. For "file:" the rest is the path, and an unknown
 * scheme stops there. A network scheme needs "//", then an authority ending at the first "/", "?"
 * or "#". Within it, user info comes before the last "@", an optional bracketed host follows, then
 * the port. file_url_path turns a cracked "file:" path into a local path. Each failure goes
 * through invalid(), which sets the last error.
 */
#include "platform/inet/url_parts.h"

#include "platform/inet/inet_error.h"

#include <cctype>

namespace platform::inet {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::optional<UrlParts> invalid()
{
    base::set_last_error(ERROR_INTERNET_INVALID_URL);
    return std::nullopt;
}

} // namespace

std::optional<UrlParts> crack_url(std::string_view url)
{
    auto colon = url.find(':');
    // A colon at position 0 means an empty scheme, as in ":foo".
    if (colon == std::string_view::npos || colon == 0) return invalid();
    UrlParts parts;
    parts.scheme_name = std::string(url.substr(0, colon));
    // "c:\x" passes this check with the scheme name "c" and cracks as Unknown.
    for (char c : parts.scheme_name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return invalid();
    }
    auto scheme = lower(parts.scheme_name);
    if (scheme == "http")
        parts.scheme = Scheme::Http;
    else if (scheme == "https")
        parts.scheme = Scheme::Https;
    else if (scheme == "ftp")
        parts.scheme = Scheme::Ftp;
    else if (scheme == "file")
        parts.scheme = Scheme::File;

    auto rest = url.substr(colon + 1);
    if (parts.scheme == Scheme::File) {
        if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
        if (rest.empty()) return invalid();
        parts.path = std::string(rest);
        return parts;
    }
    // Only scheme and scheme_name are set; host, port and path stay empty.
    if (parts.scheme == Scheme::Unknown) return parts;

    if (rest.substr(0, 2) != "//") return invalid();
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    parts.path = end == std::string_view::npos ? std::string("/") : std::string(rest.substr(end));
    // rfind lets an "@" belong to the user info: "a@b:c@host" gives user "a@b" and password "c".
    // The user ends at the first colon.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        auto const userinfo = authority.substr(0, at);
        auto const colon_at = userinfo.find(':');
        parts.user = std::string(userinfo.substr(0, colon_at));
        if (colon_at != std::string_view::npos) parts.password = std::string(userinfo.substr(colon_at + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority;
    std::string_view port;
    // The brackets stay in the host: "[::1]:8080" gives host "[::1]" and port "8080". Any
    // character other than ':' after ']' fails.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return invalid();
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return invalid();
            port = authority.substr(close + 2);
        }
    } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
        host = authority.substr(0, pc);
        port = authority.substr(pc + 1);
    }
    if (host.empty()) return invalid();
    parts.host = std::string(host);
    switch (parts.scheme) {
    case Scheme::Http:
        parts.port = 80;
        break;
    case Scheme::Https:
        parts.port = 443;
        break;
    case Scheme::Ftp:
        parts.port = 21;
        break;
    default:
        break;
    }
    if (!port.empty()) {
        unsigned value = 0;
        for (char c : port) {
            if (!std::isdigit(static_cast<unsigned char>(c))) return invalid();
            value = value * 10 + static_cast<unsigned>(c - '0');
            // Checking after each digit keeps the value from overflowing: for "70000", the fifth
            // digit gives 70000 and fails.
            if (value > 65535) return invalid();
        }
        if (value == 0) return invalid();
        parts.port = static_cast<std::uint16_t>(value);
    }
    return parts;
}

std::string file_url_path(UrlParts const& parts)
{
    std::string_view path = parts.path;
    // Ten characters are compared without regard to case, and nine are removed so the slash stays:
    // "LOCALHOST/tmp/a" becomes "/tmp/a".
    if (lower(path.substr(0, 10)) == "localhost/") path.remove_prefix(9);
    auto const hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A '%' followed by fewer than two characters is copied as it is.
        if (path[i] == '%' && i + 2 < path.size()) {
            int const high = hex(path[i + 1]);
            int const low = hex(path[i + 2]);
            // high + low is 0 only for "%00", which stays literal, as does a non-hex escape such
            // as "%zz". "%2F" gives 2*16+15 = 47, which is '/'.
            if (high >= 0 && low >= 0 && high + low > 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(path[i]);
    }
    return out;
}

} // namespace platform::inet
