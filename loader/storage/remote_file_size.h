#pragma once

#include "foundation/streams/stream_error.h"
#include "foundation/strings/cn_string.h"

#include <cstdint>
#include <optional>

class InetSession;

struct RemoteSize {
    StreamError error { StreamError::None };
    // The size, when the source tells it (an HTTP response may not announce a length).
    std::optional<std::uint64_t> size;
};

// The size of the file at `address` through `session`: the announced length of an HTTP(S)
// response, the size of an FTP file, the size of a local file, or the length of an inner
// file of a container. NotFound for a missing file; the stream error of any other failure.
RemoteSize remote_file_size(InetSession& session, CnString const& address);
