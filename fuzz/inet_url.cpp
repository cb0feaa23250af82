// Arbitrary bytes as an internet address: cracked into its parts, made into the HTTP request
// the print control's download sends (nothing is sent), and classified as the URL streams
// classify it before any request is made.
#include "foundation/streams/url_input_stream.h"
#include "platform/inet/request.h"
#include "platform/inet/session.h"
#include "platform/inet/url_parts.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::string_view text(reinterpret_cast<char const*>(data), size);
    if (auto parts = platform::inet::crack_url(text)) {
        volatile size_t sink = parts->host.size() + parts->path.size() + parts->scheme_name.size()
            + parts->port + parts->user.size() + parts->password.size();
        (void)sink;
        if (parts->scheme == platform::inet::Scheme::File) {
            std::string const path = platform::inet::file_url_path(*parts);
            // Decoding only shortens the path, and never makes a NUL ("%00" stays).
            if (path.size() > parts->path.size()
                || std::count(path.begin(), path.end(), '\0')
                    != std::count(parts->path.begin(), parts->path.end(), '\0'))
                __builtin_trap();
        }
        static auto const session = platform::inet::Session::open("KELVO");
        if (auto connection = platform::inet::HttpConnection::connect(
                *session, parts->host, parts->port, parts->user, parts->password)) {
            auto request = platform::inet::HttpRequest::open(*connection, parts->path,
                platform::inet::HttpVersion::Http10, "*/*",
                parts->scheme == platform::inet::Scheme::Https ? platform::inet::INTERNET_FLAG_SECURE : 0);
            volatile size_t url = request ? request->url().size() : 0;
            (void)url;
        }
    }
    for (std::uint32_t status : { 0u, 200u, 401u, 404u, 414u, 500u })
        (void)UrlInputStream::map_http_status(status + static_cast<std::uint32_t>(size));
    return 0;
}
