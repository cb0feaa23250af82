/*
 * Opens a URL into a session reader, trying once more only when the first attempt failed on a
 * dropped connection and the session is still open.
 */
#include "loader/url_open.h"

#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_reader.h"
#include "platform/base/last_error.h"
#include "platform/inet/inet_error.h"

namespace {

bool is_dropped_connection(platform::base::ErrorCode code)
{
    return code == platform::inet::ERROR_INTERNET_CONNECTION_ABORTED
        || code == platform::inet::ERROR_INTERNET_CONNECTION_RESET;
}

} // namespace

bool open_url(SessionUrlReader& stream, InetSession& session, char const* url, std::uint32_t flags,
    std::uint32_t timeout_ms)
{
    if (stream.open(url, flags, timeout_ms)) return true;
    if (!is_dropped_connection(platform::base::get_last_error()) || session.is_closed()) return false;
    // The second attempt's result is final.
    return stream.open(url, flags, timeout_ms);
}
