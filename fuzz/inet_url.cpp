// Arbitrary bytes as an internet address: cracked into its parts, and classified as the URL
// streams classify it before any request is made.
#include "foundation/streams/url_input_stream.h"
#include "platform/inet/url_parts.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    if (auto parts = platform::inet::crack_url(text)) {
        volatile size_t sink = parts->host.size() + parts->path.size() + parts->scheme_name.size() + parts->port;
        (void)sink;
    }
    for (std::uint32_t status : { 0u, 200u, 401u, 404u, 414u, 500u })
        (void)UrlInputStream::map_http_status(status + static_cast<std::uint32_t>(size));
    return 0;
}
