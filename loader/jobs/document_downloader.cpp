/*
 * Copies one document's files from a remote source into a local destination on a worker thread,
 * with start() and stop() on the caller's side. start() resets progress, parses the source and the
 * destination, and launches run(). run() opens the session, locks the destination folder, begins a
 * DestinationRun, copies each file through it, then commits it or undoes it. Progress and the
 * published path are shared under m_lock, and start and stop are serialized by m_control. m_status
 * carries the outcome, and waiters see it only once cleanup is done.
 */
#include "loader/jobs/document_downloader.h"

#include "foundation/streams/url_input_stream.h"
#include "foundation/threads/xn_thread_aborted.h"
#include "loader/jobs/destination.h"
#include "loader/jobs/destination_lock.h"
#include "loader/jobs/destination_run.h"
#include "loader/jobs/file_copy.h"
#include "loader/loader_result.h"
#include "loader/loader_trace.h"
#include "loader/storage/local_storage.h"
#include "loader/storage/remote_file_size.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

using namespace krbkalod;

namespace {

// Passed to copy_to_local for each file, together with the piece size below.
constexpr std::uint32_t kCopyTimeoutMs = 5000;
// 16384 bytes per piece; on_piece is called once per piece.
constexpr std::uint32_t kPieceBytes = 0x4000;

// The last name of a local path ("\\" or "/" separated).
std::string leaf_of_path(CnString const& path)
{
    std::string const text(path.view());
    // "dir\\sub/file.imf" gives "file.imf"; a path with no separator is returned whole.
    auto const cut = text.find_last_of("\\/");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

} // namespace

CImageDownloader2* CImageDownloader2::create()
{
    // Pairs with destroy(), which uses delete, so objects must come from here.
    return new CImageDownloader2();
}

CImageDownloader2::CImageDownloader2()
    : m_thread([this] { run(); })
{ }

CImageDownloader2::~CImageDownloader2()
{
    // Closes the session and cancels the thread before the thread object is stopped, so a run
    // still copying cannot outlive the object.
    stop();
    m_thread.stop(0xFFFFFFFF);
}

void CImageDownloader2::destroy(std::uint32_t)
{
    // The argument is ignored.
    delete this;
}

Result CImageDownloader2::start(char const* source, char const* directory, char const* name,
    char const* location_text, std::uint8_t multi_page, std::uint32_t value, std::uint8_t flag)
{
    // One start or stop at a time: a start refused while a run goes on touches nothing.
    std::lock_guard control(m_control);
    // A run that has ended may still be leaving its thread.
    if (m_thread.is_alive() && (is_job_running(m_status.load()) || !m_thread.wait(kJobStopWaitMs)))
        return kError;
    {
        std::lock_guard guard(m_lock);
        m_done = 0;
        // Until copy() has sized the files, progress reads 0 of 1.
        m_total = 1;
        m_paths[0].clear();
        m_paths[1].clear();
    }
    m_location_text = CnString(location_text ? location_text : "");
    m_multi_page = multi_page != 0;
    m_value = value;
    m_flag2 = flag;
    m_stopping = false;
    // A bad source or destination returns before m_status changes, so no thread starts; progress
    // has already been reset by then.
    if (!m_source.parse(source)) return kInvalidArgument;
    m_source.set_form(LocationForm::First);
    // The destination uses the First form only for multi-page documents and the Alternate form
    // otherwise.
    LocationForm const form = m_multi_page ? LocationForm::First : LocationForm::Alternate;
    if (!parse_destination(directory, name, m_source.name(), form, m_destination)) return kInvalidArgument;
    // Set before the thread starts, so that is_job_running sees the job from here on; it is reset
    // to kError if the launch fails.
    m_status = kStarted;
    if (!m_thread.start(XnThread::kModeRuntime, 0)) {
        m_status = kError;
        return kError;
    }
    return kOk;
}

Result CImageDownloader2::stop()
{
    std::lock_guard control(m_control);
    if (!m_thread.is_alive()) return kError;
    m_stopping = true;
    // Closing the session makes pending transfers fail, so the thread reaches its end sooner;
    // kCopying means it did not stop within the wait.
    m_session.InetSessionBase::close();
    return m_thread.cancel(kJobStopWaitMs) ? kOk : kCopying;
}

Result CImageDownloader2::wait_for_end(std::uint32_t timeout_ms)
{
    return static_cast<Result>(m_status.wait_for_end(timeout_ms));
}

Result CImageDownloader2::get_progress(std::uint64_t* done, std::uint64_t* total)
{
    std::lock_guard guard(m_lock);
    if (done) *done = m_done;
    if (total) *total = m_total;
    return static_cast<Result>(m_status.load());
}

Result CImageDownloader2::get_path(std::uint32_t index, std::uint32_t size, char* buffer)
{
    if (size == 0 || !buffer) return kInvalidArgument;
    std::lock_guard guard(m_lock);
    // Index 0 is filled by copy(), and only indexes 0 and 1 exist. With size 4 and text "abcdef",
    // n is 3 and the buffer gets "abc".
    char const* text = index < 2 ? m_paths[index].c_str() : "";
    std::size_t const n = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return kOk;
}

Result CImageDownloader2::get_result(void* record16)
{
    // Zeroes the 16-byte record and always reports kError.
    if (record16) std::memset(record16, 0, 16);
    return kError;
}

Result CImageDownloader2::set_flag(std::uint8_t flag)
{
    // Only stored here; this code reads it nowhere.
    m_option.store(flag);
    return kOk;
}

CnString CImageDownloader2::destination_folder() const
{
    return local_path_of(m_destination.resolved_folder() + m_destination.name());
}

void CImageDownloader2::run()
{
    Result status = kOk;
    std::optional<DestinationLock> destination;
    std::optional<DestinationRun> work;
    try {
        if (!m_session.open(nullptr, 0)) {
            loader_trace("CImageDownloader2::run().1");
            throw JobFailure { kWriteFailed };
        }
        // A stop() that came while the session was opening finds it closed again here, so the copy
        // fails at once.
        if (m_stopping) m_session.InetSessionBase::close();
        // A run copying into the same folder (of this job's process or another) ends first.
        CnString const folder = destination_folder();
        destination.emplace(
            lock_destination_for_run(folder, m_stopping, m_thread, "CImageDownloader2::copy_file().1 %s"));
        // The document's files lie in a folder of their own (a single image's) or in the
        // destination itself (pages). Nothing tells a document's files apart from another's:
        // the copy is built apart and takes the folder's place whole at the end.
        CnString const files = parent_of_path(local_path_of(m_destination.imf_path()));
        // Multi-page documents give an empty name, so the run works in place in the destination
        // itself. Otherwise the name is the folder holding the imf file; with no same_image, that
        // folder is always built apart.
        std::string const name = m_multi_page ? std::string() : leaf_of_path(files);
        std::string refusal;
        if (auto begun = DestinationRun::begin(*destination, name, {}, refusal))
            work.emplace(std::move(*begun));
        if (!work) {
            loader_trace("CImageDownloader2::copy_file().1 %s",
                (files + ": " + CnString(refusal.empty() ? std::strerror(errno) : refusal.c_str())).c_str());
            throw JobFailure { kWriteFailed };
        }
        copy(*work);
        // Reached only after every required file has arrived; this is where the built copy takes
        // NAME's place.
        if (!work->commit()) {
            loader_trace("CImageDownloader2::copy_file().1 %s",
                (files + ": " + CnString(std::strerror(errno))).c_str());
            throw JobFailure { kWriteFailed };
        }
    } catch (JobFailure const& failure) {
        status = failure.code;
    } catch (XnThreadAborted const&) {
        status = kCancelled;
    } catch (...) {
        status = kError;
    }
    // Any failure after a stop request is reported as a cancel.
    if (m_stopping && status != kOk) status = kCancelled;
    m_session.release();
    // Must come before reset: in place, the files that were replaced lie in the run's folder,
    // which reset deletes.
    if (status != kOk && work) work->undo();
    work.reset(); // the run's own folder goes
    // Removes the destination folder only when the lock made it for this run.
    if (status != kOk && destination && destination->made_folder()) destination->remove();
    destination.reset();
    // Published last, so wait_for_end returns only after the destination is settled.
    m_status = status;
}

std::uint64_t CImageDownloader2::file_size(CnString const& address)
{
    RemoteSize const size = remote_file_size(m_session, address);
    // A missing file adds nothing to the total; whether it is required is decided later, in
    // copy_file.
    if (size.error == StreamError::NotFound) return 0;
    if (size.error != StreamError::None) {
        loader_trace("CImageDownloader2::get_inet_file_size().1 %s", address.c_str());
        throw JobFailure { krbkalod_result_from_stream_error(size.error, kError) };
    }
    // A server that announces no length counts nothing towards the total.
    return size.size.value_or(0);
}

void CImageDownloader2::copy(DestinationRun& work)
{
    // The total is the sum of the sizes the server reports, e.g. 900 + 0 + 100 + 0 gives 1000.
    std::uint64_t total = file_size(m_source.imf_path());
    if (m_multi_page) total += file_size(m_source.page_info_path());
    total += file_size(m_source.preview_path());
    total += file_size(m_source.vrk_path());
    total += file_size(m_source.mii_path());
    {
        std::lock_guard guard(m_lock);
        m_total = total;
        m_done = 0;
    }
    m_status = kCopying;
    // The imf file goes first and is required; the preview may be missing.
    copy_file(m_source.imf_path(), m_destination.imf_path(), Required::Yes, work);
    copy_file(m_source.preview_path(), m_destination.preview_path(), Required::No, work);
    {
        std::lock_guard guard(m_lock);
        // Published even when the preview was absent, since a missing optional file returns
        // normally.
        m_paths[0] = local_path_of(m_destination.preview_path());
    }
    if (m_multi_page)
        copy_file(m_source.page_info_path(), m_destination.page_info_path(), Required::Yes, work);
    copy_file(m_source.vrk_path(), m_destination.vrk_path(), Required::Yes, work);
    copy_file(m_source.mii_path(), m_destination.mii_path(), Required::Yes, work);
}

void CImageDownloader2::copy_file(
    CnString const& source, CnString const& target_location, Required required, DestinationRun& work)
{
    CnString const target = local_path_of(target_location);
    CopyOptions options;
    options.open_flags = kUrlReload | kUrlNoCacheWrite;
    options.timeout_ms = kCopyTimeoutMs;
    options.piece_bytes = kPieceBytes;
    // Each piece adds its bytes under the lock. check_abort may throw XnThreadAborted, which run()
    // turns into kCancelled.
    options.on_piece = [this](std::uint32_t got) {
        {
            std::lock_guard guard(m_lock);
            m_done += got;
        }
        XnThread::check_abort(&m_thread);
    };
    CopyOutcome const outcome
        = copy_to_local(m_session, source, { work, work.folder(), leaf_of_path(target) }, options);
    switch (outcome.status) {
    case CopyStatus::Done:
        return;
    case CopyStatus::SourceFailed:
        // Only a missing file that is not required is let through; every other source error fails
        // the job.
        if (outcome.error == StreamError::NotFound && required == Required::No) return;
        loader_trace("CImageDownloader2::copy_file().2 %s", source.c_str());
        throw JobFailure { krbkalod_result_from_stream_error(outcome.error, kError) };
    case CopyStatus::TargetFailed:
        loader_trace(
            "CImageDownloader2::copy_file().1 %s", (target + ": " + CnString(std::strerror(errno))).c_str());
        throw JobFailure { krbkalod_result_from_stream_error(outcome.error, kError) };
    case CopyStatus::TransferFailed:
        // A read or a write that failed once the source had opened.
        loader_trace("CImageDownloader2::copy_file().2 %s", source.c_str());
        throw JobFailure { kError };
    case CopyStatus::MoveFailed:
        loader_trace(
            "CImageDownloader2::copy_file().1 %s", (target + ": " + CnString(std::strerror(errno))).c_str());
        throw JobFailure { kWriteFailed };
    }
}
