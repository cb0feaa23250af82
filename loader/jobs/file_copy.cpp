#include "loader/jobs/file_copy.h"

#include "foundation/streams/file_output_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/url_reader.h"
#include "loader/storage/local_storage.h"
#include "loader/url_open.h"
#include "platform/base/file_system.h"

#include <vector>

namespace {

// Removes the temporary copy unless it was moved into place.
class TemporaryGuard {
public:
    explicit TemporaryGuard(CnString path)
        : m_path(std::move(path))
    { }
    ~TemporaryGuard()
    {
        if (!m_kept) platform::base::delete_file(m_path.c_str());
    }
    void keep() { m_kept = true; }

private:
    CnString m_path;
    bool m_kept { false };
};

CopyOutcome write_through_temporary(CnString const& target,
    std::function<CopyOutcome(OutputStream&)> const& fill,
    std::function<bool(CnString const&, CnString const&)> const& before_replace)
{
    CopyOutcome outcome;
    create_file_folders(target);
    CnString const temporary = temporary_of(target);
    FileOutputStream out;
    if (!out.open(temporary.c_str())) {
        outcome.status = CopyStatus::TargetFailed;
        outcome.error = out.error();
        return outcome;
    }
    TemporaryGuard guard(temporary);
    outcome = fill(out);
    out.close();
    if (outcome.status != CopyStatus::Done) return outcome;
    if ((before_replace && !before_replace(target, temporary)) || !replace_file(temporary, target)) {
        outcome.status = CopyStatus::MoveFailed;
        return outcome;
    }
    guard.keep();
    return outcome;
}

} // namespace

CnString temporary_of(CnString const& target)
{
    return target + ".$$$";
}

CopyOutcome copy_to_local(
    InetSession& session, CnString const& source, CnString const& target, CopyOptions const& options)
{
    SessionUrlReader in(&session, nullptr, 0, options.timeout_ms);
    if (!open_url(in, session, source.c_str(), options.open_flags, options.timeout_ms)) {
        CopyOutcome outcome;
        outcome.status = CopyStatus::SourceFailed;
        outcome.error = in.error();
        return outcome;
    }
    CopyOutcome outcome = write_through_temporary(
        target,
        [&](OutputStream& out) {
            CopyOutcome result;
            std::vector<std::uint8_t> piece(options.piece_bytes);
            for (;;) {
                std::uint32_t got = 0;
                if (!in.read(options.piece_bytes, piece.data(), &got)) {
                    result.status = CopyStatus::TransferFailed;
                    result.error = in.error();
                    return result;
                }
                if (got == 0) break;
                std::uint32_t written = 0;
                if (!out.write(got, piece.data(), &written) || written != got) {
                    result.status = CopyStatus::TransferFailed;
                    result.error = out.error();
                    return result;
                }
                result.bytes += got;
                if (options.on_piece) options.on_piece(got);
            }
            return result;
        },
        options.before_replace);
    in.close();
    return outcome;
}

CopyOutcome write_local_file(CnString const& target, std::function<bool(OutputStream&)> const& fill,
    std::function<bool(CnString const&, CnString const&)> const& before_replace)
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
        [&](OutputStream& out) {
            CopyOutcome result;
            std::uint32_t written = 0;
            if (!content.empty()
                && (!out.write(content.size(), content.data(), &written) || written != content.size())) {
                result.status = CopyStatus::TransferFailed;
                result.error = out.error();
            }
            result.bytes = written;
            return result;
        },
        before_replace);
}
