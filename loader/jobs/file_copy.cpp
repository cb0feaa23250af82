/*
 * Copies data into a local destination through a temporary file. write_through_temporary asks the
 * DestinationRun for a temporary, lets a caller-supplied fill write into its descriptor and closes
 * it. Only on a Done outcome does it ask the run to put the temporary in the target's place.
 * copy_to_local fills from an opened URL reader piece by piece, and write_local_file fills from a
 * stream built in memory. TemporaryGuard discards the temporary on every other exit, thrown
 * exceptions included, so a failed copy never reaches the target.
 */
#include "loader/jobs/file_copy.h"

#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/url_reader.h"
#include "loader/jobs/destination_run.h"
#include "loader/url_open.h"
#include "platform/base/last_error.h"

#include <cerrno>
#include <unistd.h>
#include <vector>

namespace {

// Removes the temporary copy unless it was put in place.
class TemporaryGuard {
public:
    // Holds the run by reference, so the run must outlive the guard.
    TemporaryGuard(DestinationRun& run, int at, std::string name)
        : m_run(run)
        , m_at(at)
        , m_name(std::move(name))
    { }
    ~TemporaryGuard()
    {
        if (!m_kept) m_run.discard(m_at, m_name);
    }
    TemporaryGuard(TemporaryGuard const&) = delete;
    TemporaryGuard& operator=(TemporaryGuard const&) = delete;
    void keep() { m_kept = true; }

private:
    DestinationRun& m_run;
    int m_at;
    std::string m_name;
    bool m_kept { false };
};

// Maps the errno from creating, writing or closing the temporary to a StreamError; any errno not
// listed gives Other.
StreamError write_error(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return StreamError::DiskFull;
    case EACCES:
    case EPERM:
        return StreamError::AccessDenied;
    case EROFS:
        return StreamError::WriteProtected;
    default:
        return StreamError::Other;
    }
}

// `fill` writes into the open temporary (a descriptor) and tells how it went.
CopyOutcome write_through_temporary(
    LocalTarget const& target, std::function<CopyOutcome(int)> const& fill, bool keep_same)
{
    CopyOutcome outcome;
    std::string temporary;
    int const fd = target.run.create_temporary(target.at, target.inner, temporary);
    // errno is mapped at once, while it still holds the failure of create_temporary.
    if (fd < 0) {
        outcome.status = CopyStatus::TargetFailed;
        outcome.error = write_error(errno);
        return outcome;
    }
    TemporaryGuard guard(target.run, target.at, temporary);
    try {
        outcome = fill(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // A failed close counts only when the fill had succeeded, so an earlier failure keeps its own
    // status and error.
    if (::close(fd) != 0 && outcome.status == CopyStatus::Done) {
        outcome.status = CopyStatus::TransferFailed;
        outcome.error = write_error(errno);
    }
    if (outcome.status != CopyStatus::Done) return outcome;
    // When put answers false the guard still owns the temporary and removes it on return.
    if (!target.run.put(temporary, target.at, target.inner, keep_same)) {
        outcome.status = CopyStatus::MoveFailed;
        return outcome;
    }
    guard.keep();
    return outcome;
}

} // namespace

bool write_all(int fd, std::uint8_t const* bytes, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t const put = ::write(fd, bytes + done, size - done);
        // EINTR retries the same range; a zero-byte write sets errno to EIO, so a false answer
        // always comes with errno set.
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            return false;
        }
        done += std::size_t(put);
    }
    return true;
}

CopyOutcome copy_to_local(
    InetSession& session, CnString const& source, LocalTarget const& target, CopyOptions const& options)
{
    SessionUrlReader in(&session, nullptr, 0, options.timeout_ms);
    // The source is opened before any temporary is made, so a source that fails to open leaves
    // nothing on disk.
    if (!open_url(in, session, source.c_str(), options.open_flags, options.timeout_ms)) {
        CopyOutcome outcome;
        outcome.status = CopyStatus::SourceFailed;
        outcome.error = in.error();
        outcome.http_status = in.http_status();
        outcome.platform_error = in.platform_error();
        return outcome;
    }
    CopyOutcome outcome = write_through_temporary(
        target,
        [&](int fd) {
            CopyOutcome result;
            std::vector<std::uint8_t> piece(options.piece_bytes);
            for (;;) {
                std::uint32_t got = 0;
                if (!in.read(options.piece_bytes, piece.data(), &got)) {
                    result.status = CopyStatus::TransferFailed;
                    result.error = in.error();
                    result.platform_error = in.platform_error();
                    return result;
                }
                // A successful read of zero bytes ends the copy: with 4096-byte pieces a
                // 10000-byte source reads 4096, 4096 and 1808 bytes, then 0, giving three on_piece
                // calls and bytes 10000.
                if (got == 0) break;
                if (!write_all(fd, piece.data(), got)) {
                    result.status = CopyStatus::TransferFailed;
                    result.error = write_error(errno);
                    return result;
                }
                result.bytes += got;
                if (options.on_piece) options.on_piece(got);
            }
            return result;
        },
        options.keep_same);
    in.close();
    return outcome;
}

CopyOutcome write_local_file(
    LocalTarget const& target, std::function<bool(OutputStream&)> const& fill, bool keep_same)
{
    // Filled in memory first: the file gets one write, not one per field.
    MemoryOutputStream content;
    if (!fill(content)) {
        CopyOutcome result;
        result.status = CopyStatus::TransferFailed;
        result.error = content.error();
        return result;
    }
    return write_through_temporary(
        target,
        [&](int fd) {
            CopyOutcome result;
            // Empty content skips the write, so the target becomes an empty file with bytes 0.
            if (!content.empty() && !write_all(fd, content.data(), content.size())) {
                result.status = CopyStatus::TransferFailed;
                result.error = write_error(errno);
                return result;
            }
            result.bytes = content.size();
            return result;
        },
        keep_same);
}
