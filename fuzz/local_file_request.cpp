// Arbitrary bytes as what a client sends krb's local file server: the head, when it ends, ends
// inside the bytes with a line end; a request line's method and target are non-empty parts of
// the first line, holding no space and no line end.
#include "tools/request_head.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const bytes(reinterpret_cast<char const*>(data), size);
    std::size_t const end = krb::request_head_length(bytes);
    if (end != std::string_view::npos && (end < 2 || end > size || bytes[end - 1] != '\n')) std::abort();
    auto const line = krb::parse_request_line(bytes);
    if (!line) return 0;
    std::string_view const first = bytes.substr(0, bytes.find('\n'));
    for (std::string_view part : { line->method, line->target }) {
        if (part.empty() || part.data() < first.data()
            || part.data() + part.size() > first.data() + first.size())
            std::abort();
        if (part.find_first_of(" \n") != std::string_view::npos) std::abort();
    }
    return 0;
}
