#pragma once

#include "foundation/streams/stream_error.h"
#include "foundation/strings/cn_string.h"

#include <cstdint>
#include <functional>
#include <string>

class DestinationRun;
class InetSession;
class OutputStream;

enum class CopyStatus {
    Done,
    SourceFailed, // the source did not open: see error
    TargetFailed, // the temporary copy could not be created: see error
    TransferFailed, // a read or a write failed after the source opened
    MoveFailed, // the complete temporary copy could not take the target's place
};

struct CopyOutcome {
    CopyStatus status { CopyStatus::Done };
    StreamError error { StreamError::None };
    std::uint32_t http_status { 0 }; // the answer that failed the source's open, when HTTP
    std::uint32_t platform_error { 0 }; // the transfer's own error, when it failed
    std::uint64_t bytes { 0 };
};

struct CopyOptions {
    std::uint32_t open_flags { 0 };
    std::uint32_t timeout_ms { 0xFFFFFFFFu };
    std::uint32_t piece_bytes { 4096 };
    // Called after each piece is written with its size; it may throw (a cancelled job) and
    // the temporary copy is then removed.
    std::function<void(std::uint32_t)> on_piece;
    // A file at the target with the same bytes is kept as it is (a run in place).
    bool keep_same { true };
};

// Writes all of `size` bytes to the descriptor `fd`, again after EINTR; false with errno set.
bool write_all(int fd, std::uint8_t const* bytes, std::size_t size);

// Where a copy lands: the file `inner` (a path below the run's folder for the image, "/"
// separated) in the folder `at` held open.
struct LocalTarget {
    DestinationRun& run;
    int at;
    std::string inner;
};

// Copies the file at `source` (any address the session reads) to `target` through a temporary
// copy in the run's own folder, which takes the target's place in one step once complete
// (DestinationRun::put). The target is untouched unless the copy is Done.
CopyOutcome copy_to_local(
    InetSession& session, CnString const& source, LocalTarget const& target, CopyOptions const& options);

// Writes a local file the same way: `fill` writes the content into the stream (in memory)
// and answers success; the result counts the bytes written.
CopyOutcome write_local_file(
    LocalTarget const& target, std::function<bool(OutputStream&)> const& fill, bool keep_same = true);
