#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

// The request head of an HTTP/1.x client, as krb's local file server reads it: where the head
// ends, and its request line. Header-only, so that the fuzz target reads heads the same way.
namespace krb {

struct RequestLine {
    std::string_view method;
    std::string_view target;
};

// The length of the head at the start of `received` up to and including its blank line
// ("\r\n\r\n", a bare "\n" ending lines too), or npos while it has not come whole.
inline std::size_t request_head_length(std::string_view received)
{
    for (std::size_t i = received.find('\n'); i != std::string_view::npos; i = received.find('\n', i + 1)) {
        std::size_t next = i + 1;
        if (next < received.size() && received[next] == '\r') ++next;
        if (next < received.size() && received[next] == '\n') return next + 1;
    }
    return std::string_view::npos;
}

// The method and target of the head's first line, which must read "METHOD SP TARGET SP
// HTTP/1.x" with single spaces. Nullopt for any other form.
inline std::optional<RequestLine> parse_request_line(std::string_view head)
{
    std::string_view line = head.substr(0, head.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto const first = line.find(' ');
    if (first == 0 || first == std::string_view::npos) return std::nullopt;
    auto const second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1) return std::nullopt;
    std::string_view const version = line.substr(second + 1);
    if (version.size() != 8 || !version.starts_with("HTTP/1.") || version[7] < '0' || version[7] > '9')
        return std::nullopt;
    return RequestLine { line.substr(0, first), line.substr(first + 1, second - first - 1) };
}

} // namespace krb
