#pragma once

#include "loader/krbkalod.h"
#include "platform/base/last_error.h"
#include "platform/inet/inet_error.h"

#include <chrono>
#include <cstdint>

// How a caller of MeshReader heals a fault that passes, on the schedule of the viewer's tile
// loaders: a mesh that does not decode (cut short, empty, damaged), or whose server answered
// with a fault that may pass (5xx, 408, 429, a reset connection, a body cut short), is read
// again after pauses of a quarter, a half and a whole second, then a fifth time at once. A mesh
// the server does not have or refuses for good (404 and the other 4xx answers), a read that
// timed out (it has taken the whole receive time-out already), a cancel and a caller's own
// fault (a range, an argument) are not read again.
namespace krbkalod {

// Reads again after a pause: the pause before the first of them, doubled for each next one.
inline constexpr std::uint32_t kMeshRetries = 3;
inline constexpr std::chrono::milliseconds kMeshFirstPause { 250 };
// All the reads of one mesh: the first, the retries after their pauses, and the last at once.
inline constexpr std::uint32_t kMeshReads = kMeshRetries + 2;

// Whether a read of a mesh that ended with `result`, leaving `last_error` (MeshReader's
// account of the transfer), failed in a way that may pass.
inline bool is_passing_mesh_failure(Result result, std::uint32_t last_error)
{
    if (result == kDecodeFailed) return true;
    if (result != kError) return false;
    if ((last_error & 0xFFFF0000u) == kLastErrorHttpStatus) {
        std::uint32_t const status = last_error & 0xFFFF;
        return status >= 500 || status == 408 || status == 429;
    }
    namespace inet = platform::inet;
    return last_error == inet::ERROR_INTERNET_CONNECTION_RESET
        || last_error == inet::ERROR_INTERNET_CONNECTION_ABORTED
        || last_error == inet::ERROR_HTTP_BODY_CUT_SHORT;
}

// Reads one mesh with `read` (one try: () -> Result, leaving why in the thread's last error)
// until a try succeeds, fails for good, or kMeshReads tries have failed. Between tries it calls
// `pause` (std::chrono::milliseconds -> bool), which answers false when the caller was asked to
// stop: the last try's result then stands. The result and the last error are the last try's.
template<typename Read, typename Pause>
Result read_mesh_healing(Read&& read, Pause&& pause)
{
    for (std::uint32_t attempt = 1;; ++attempt) {
        Result const result = read();
        std::uint32_t const why = platform::base::get_last_error();
        bool const again = attempt < kMeshReads && is_passing_mesh_failure(result, why);
        if (again) {
            // The last read follows the longest pause at once.
            auto const wait = attempt <= kMeshRetries ? kMeshFirstPause * (1 << (attempt - 1))
                                                      : std::chrono::milliseconds(0);
            if (pause(wait)) continue;
        }
        platform::base::set_last_error(why);
        return result;
    }
}

} // namespace krbkalod
