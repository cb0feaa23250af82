#pragma once

#include "foundation/streams/stream_error.h"
#include "loader/krbkalod.h"

// The loader's result for a stream error: None -> kOk, HostNotResolved -> kHostNotResolved,
// TimedOut -> kTimedOut, Cancelled -> kCancelled, NotFound -> kNotFound, any other ->
// `fallback`.
krbkalod::Result krbkalod_result_from_stream_error(StreamError error, krbkalod::Result fallback);
inline krbkalod::Result krbkalod_result_from_stream_error(std::uint32_t error, krbkalod::Result fallback)
{
    return krbkalod_result_from_stream_error(static_cast<StreamError>(error), fallback);
}
