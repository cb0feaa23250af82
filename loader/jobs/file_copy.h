#pragma once

#include "foundation/streams/stream_error.h"
#include "foundation/strings/cn_string.h"

#include <cstdint>
#include <functional>

class InetSession;
class OutputStream;

enum class CopyStatus {
    Done,
    SourceFailed, // the source did not open: see error
    TargetFailed, // the temporary copy could not be created: see error
    TransferFailed, // a read or a write failed after the source opened
    MoveFailed, // the complete temporary copy could not replace the target
};

struct CopyOutcome {
    CopyStatus status { CopyStatus::Done };
    StreamError error { StreamError::None };
    std::uint64_t bytes { 0 };
};

struct CopyOptions {
    std::uint32_t open_flags { 0 };
    std::uint32_t timeout_ms { 0xFFFFFFFFu };
    std::uint32_t piece_bytes { 4096 };
    // Called after each piece is written with its size; it may throw (a cancelled job) and
    // the temporary copy is then removed.
    std::function<void(std::uint32_t)> on_piece;
    // Called with the target and the complete temporary copy, before the copy takes the
    // target's place (to set an earlier file aside); false fails the copy with MoveFailed.
    std::function<bool(CnString const&, CnString const&)> before_replace;
};

// The temporary name of a copy: the target's name with ".$$$" appended.
CnString temporary_of(CnString const& target);

// Copies the file at `source` (any address the session reads) to the local path `target`
// through a temporary copy beside it, which replaces the target in one step once complete.
// The target's folders are created. The target is untouched unless the copy is Done (or
// before_replace has set it aside).
CopyOutcome copy_to_local(
    InetSession& session, CnString const& source, CnString const& target, CopyOptions const& options);

// Writes a local file the same way: `fill` writes the content into the stream (in memory)
// and answers success; the result counts the bytes written. The target is untouched unless
// the result is Done.
CopyOutcome write_local_file(CnString const& target, std::function<bool(OutputStream&)> const& fill,
    std::function<bool(CnString const&, CnString const&)> const& before_replace = {});
