/*
 * Maps the stream errors the loader can name to its own results; every other stream failure takes
 * the caller's fallback, such as kError.
 */
#include "loader/loader_result.h"

krbkalod::Result krbkalod_result_from_stream_error(StreamError error, krbkalod::Result fallback)
{
    switch (error) {
    case StreamError::None:
        return krbkalod::kOk;
    case StreamError::HostNotResolved:
        return krbkalod::kHostNotResolved;
    case StreamError::TimedOut:
        return krbkalod::kTimedOut;
    case StreamError::Cancelled:
        return krbkalod::kCancelled;
    case StreamError::NotFound:
        return krbkalod::kNotFound;
    default:
        return fallback;
    }
}
