#pragma once

#include "foundation/streams/output_stream.h"

#include <memory>

class InetSession;

// An open output stream for `url`: an inner file of a container (a "|" between the container's
// address and the inner path, through the session's container cache), or a local file (a
// "file://" address, a path, or a "cdrom:" address resolved to its drive). Null when it cannot
// be opened; `error` then tells why.
std::unique_ptr<OutputStream> create_output_stream(InetSession& session, char const* url, StreamError& error);
