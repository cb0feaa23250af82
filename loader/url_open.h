#pragma once

#include <cstdint>

class InetSession;
class SessionUrlReader;

// Opens `url` into `stream` (a reader on `session`). A kept-alive connection that the server
// dropped fails a request before it is answered; such a failure gets one fresh attempt, as a
// browser makes, unless the session has been closed meanwhile. The stream's error tells a
// failure.
bool open_url(SessionUrlReader& stream, InetSession& session, char const* url, std::uint32_t flags,
    std::uint32_t timeout_ms);
