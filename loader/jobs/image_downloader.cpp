#include "loader/jobs/image_downloader.h"

#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/url_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "foundation/threads/xn_thread_aborted.h"
#include "foundation/values/level_check.h"
#include "foundation/values/xn_image_header.h"
#include "loader/header_loading.h"
#include "loader/image_reader.h"
#include "loader/jobs/destination.h"
#include "loader/jobs/destination_lock.h"
#include "loader/jobs/destination_run.h"
#include "loader/jobs/file_copy.h"
#include "loader/loader_trace.h"
#include "loader/storage/header_writer.h"
#include "loader/storage/local_storage.h"
#include "loader/url_open.h"
#include "platform/base/file.h"
#include "platform/base/file_system.h"
#include "platform/base/last_error.h"
#include "platform/base/native_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using namespace krbkalod;

namespace {

constexpr std::uint64_t kMaxMeshFileBytes = 64u << 20;
// The largest column or row that a mesh path can name.
constexpr std::uint32_t kMaxMeshIndex = 0xFFFF;

// "PATH: why" for a local file that could not be written, why from `error` (an errno value).
CnString with_system_error(CnString const& path, int error)
{
    return path + ": " + CnString(std::strerror(error));
}

} // namespace

CImageDownloader* CImageDownloader::create()
{
    return new CImageDownloader();
}

CImageDownloader::CImageDownloader()
    : m_thread([this] { run(); })
{ }

CImageDownloader::~CImageDownloader()
{
    stop();
    m_thread.stop(0xFFFFFFFF);
}

void CImageDownloader::destroy(std::uint32_t)
{
    delete this;
}

Result CImageDownloader::start(char const* source, char const* directory, char const* name,
    char const* location_text, std::int32_t level_limit, std::uint32_t storage, std::uint8_t flag)
{
    // One start or stop at a time: a start refused while a run goes on touches nothing.
    std::lock_guard control(m_control);
    // A run that has ended may still be leaving its thread.
    if (m_thread.is_alive() && (is_job_running(m_status.load()) || !m_thread.wait(kJobStopWaitMs)))
        return kError;
    m_flag = flag;
    m_done = 0;
    m_total = 1;
    m_bytes = 0;
    m_level_limit = level_limit;
    m_location_text = CnString(location_text ? location_text : "");
    m_storage = storage;
    m_stopping = false;
    open_requests(false);
    if (!m_source.parse(source)) return kInvalidArgument;
    m_source_text = CnString(source);
    m_source.set_form(LocationForm::First);
    if (!parse_destination(directory, name, m_source.name(), LocationForm::Alternate, m_destination))
        return kInvalidArgument;
    m_status = kStarted;
    open_requests(true);
    if (!m_thread.start(XnThread::kModeRuntime, 0)) {
        open_requests(false);
        m_status = kError;
        return kError;
    }
    return kOk;
}

Result CImageDownloader::stop()
{
    std::lock_guard control(m_control);
    if (!m_thread.is_alive()) return kError;
    m_stopping = true;
    {
        std::lock_guard guard(m_reader_lock);
        if (m_reader) m_reader->cancel();
    }
    m_session.InetSessionBase::close();
    return m_thread.cancel(kJobStopWaitMs) ? kOk : kCopying;
}

Result CImageDownloader::wait_for_end(std::uint32_t timeout_ms)
{
    return static_cast<Result>(m_status.wait_for_end(timeout_ms));
}

Result CImageDownloader::get_progress(std::uint32_t* done, std::uint32_t* total)
{
    if (done) *done = m_done.load();
    if (total) *total = m_total.load();
    return static_cast<Result>(m_status.load());
}

Result CImageDownloader::request_mesh(std::uint32_t level, std::uint32_t column, std::uint32_t row)
{
    MeshKey const key { level, column, row };
    std::lock_guard guard(m_requests_lock);
    bool const inside = m_request_grid ? MeshRequestQueue::is_inside(key, *m_request_grid)
                                       : column <= kMaxMeshIndex && row <= kMaxMeshIndex;
    if (m_taking_requests && inside)
        m_requests.push(key);
    else
        loader_trace("CImageDownloader::request_mesh() %u:%u:%u dropped", level, column, row);
    return kOk;
}

Result CImageDownloader::clear_requests()
{
    std::lock_guard guard(m_requests_lock);
    m_requests.clear();
    return kOk;
}

Result CImageDownloader::get_info(void* record16)
{
    if (record16) std::memset(record16, 0, 16);
    return kError;
}

Result CImageDownloader::set_option(std::uint8_t option)
{
    m_option.store(option);
    return kOk;
}

CnString CImageDownloader::destination_folder() const
{
    return local_path_of(m_destination.resolved_folder() + m_destination.name());
}

bool CImageDownloader::take_request(MeshKey& key)
{
    std::lock_guard guard(m_requests_lock);
    return m_requests.take(key);
}

void CImageDownloader::set_request_grid(std::vector<LevelInfo> const& grid)
{
    std::lock_guard guard(m_requests_lock);
    m_request_grid = grid;
    m_requests.drop_outside(grid);
}

void CImageDownloader::open_requests(bool open)
{
    std::lock_guard guard(m_requests_lock);
    m_taking_requests = open;
    m_request_grid.reset();
    m_requests.clear();
}

namespace {

// The levels of `header` as the viewer takes them (sizes and grids are 32-bit counts); false
// when a level's size or grid is missing.
bool level_table(XnImageHeader const& header, std::uint32_t& tile_size, std::vector<LevelGeometry>& levels)
{
    std::uint32_t tile_height = 0;
    std::uint32_t count = 0;
    if (!header.get_tile_size(tile_size, tile_height) || !header.get_level_count(count)) return false;
    levels.clear();
    for (std::uint32_t n = 0; n < count && n <= kMaxDrawnLevels; ++n) {
        std::int32_t width = 0, height = 0, columns = 0, rows = 0;
        if (!header.get_level_size(n, width, height) || !header.get_level_grid(n, columns, rows))
            return false;
        levels.push_back(
            { std::uint32_t(width), std::uint32_t(height), std::uint32_t(columns), std::uint32_t(rows) });
    }
    return true;
}

// Why no krb command would open a copy of `header`, in the viewer's words; empty when every one
// would.
std::string header_refusal(XnImageHeader const& header)
{
    std::uint32_t tile_size = 0;
    std::uint32_t tile_height = 0;
    std::uint32_t count = 0;
    std::vector<LevelGeometry> levels;
    if (!level_table(header, tile_size, levels) || !header.get_tile_size(tile_size, tile_height)
        || !header.get_level_count(count))
        return "not a valid image header";
    return pyramid_refusal(tile_size, tile_height, count, levels);
}

// Whether the folder held open `folder` holds a header `file_name` that describes the image of
// `source`: the same GUID and tile size, and the same size and grid for each level it has (a
// copy of fewer of the source's levels is the same image). The files a copy puts beside its
// header are that image's, so they may be kept. False for anything else: no header, bytes that
// are no header, anything but a regular file (never waited on, never followed as a link).
bool holds_same_image(XnImageHeader const& source, int folder, std::string const& file_name)
{
    int const fd = ::openat(folder, file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info { };
    std::vector<std::uint8_t> bytes;
    bool read_ok
        = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && std::uint64_t(info.st_size) <= kMaxHeaderBytes;
    if (read_ok) {
        bytes.resize(std::size_t(info.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t const got = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            done += std::size_t(got);
        }
        read_ok = done == bytes.size();
    }
    ::close(fd);
    if (!read_ok) return false;
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    XnImageHeader present;
    if (!load_header_bounded(in, present)) return false;
    XnGuid ours {};
    XnGuid theirs {};
    std::uint32_t our_tile = 0, their_tile = 0;
    std::vector<LevelGeometry> our_levels, their_levels;
    if (!source.get_guid(ours) || !present.get_guid(theirs) || ours != theirs
        || !level_table(source, our_tile, our_levels) || !level_table(present, their_tile, their_levels)
        || our_tile != their_tile || their_levels.size() > our_levels.size())
        return false;
    auto const same = [](LevelGeometry const& a, LevelGeometry const& b) {
        return a.width == b.width && a.height == b.height && a.columns == b.columns && a.rows == b.rows;
    };
    return std::equal(their_levels.begin(), their_levels.end(), our_levels.begin(), same);
}

// The last name of a local path ("\" or "/" separated).
std::string leaf_of_path(CnString const& path)
{
    std::string const text(path.view());
    auto const cut = text.find_last_of("\\/");
    return cut == std::string::npos ? text : text.substr(cut + 1);
}

} // namespace

void CImageDownloader::run()
{
    Result status = kOk;
    std::optional<DestinationLock> destination;
    std::optional<DestinationRun> work;
    CImageReader* reader = nullptr;
    try {
        if (!m_session.open(nullptr, 0)) {
            loader_trace("CImageDownloader::run().1");
            throw JobFailure { kWriteFailed };
        }
        // A stop() that closed the session before it opened (stop() flags first, then closes).
        if (m_stopping) throw JobFailure { kCancelled };
        CnString const folder = destination_folder();
        reader = CImageReader::create();
        reader->add_ref();
        {
            std::lock_guard guard(m_reader_lock);
            m_reader = reader;
        }
        // A stop() that came before the reader was published still cancels it; a cancel
        // outlasts the reader's own session open.
        if (m_stopping) reader->cancel();
        // The source and its header are read, and checked, before anything is written.
        Plan plan = read_source(*reader);
        // A run copying into the same folder (of this job's process or another) ends first.
        destination.emplace(
            lock_destination_for_run(folder, m_stopping, m_thread, "CImageDownloader::run().7 %s"));
        // The image's folder in it is worked on in place when it holds a copy of this image,
        // else the copy is built apart and takes its place at the end.
        std::string const header_name = leaf_of_path(local_path_of(m_destination.header_path()));
        std::string const image_name
            = leaf_of_path(parent_of_path(local_path_of(m_destination.header_path())));
        std::string refusal;
        if (auto begun = DestinationRun::begin(
                *destination, image_name,
                [&](int image_folder) { return holds_same_image(plan.header, image_folder, header_name); },
                refusal))
            work.emplace(std::move(*begun));
        if (!work) {
            CnString const shown = parent_of_path(local_path_of(m_destination.header_path()));
            loader_trace("CImageDownloader::run().7 %s",
                (refusal.empty() ? with_system_error(shown, errno) : shown + ": " + CnString(refusal.c_str()))
                    .c_str());
            throw JobFailure { kWriteFailed };
        }
        m_run = &*work;
        copy(*reader, plan);
        if (!work->commit()) {
            loader_trace("CImageDownloader::run().7 %s",
                with_system_error(parent_of_path(local_path_of(m_destination.header_path())), errno).c_str());
            throw JobFailure { kWriteFailed };
        }
    } catch (JobFailure const& failure) {
        status = failure.code;
    } catch (XnThreadAborted const&) {
        status = kCancelled;
    } catch (...) {
        status = kError;
    }
    if (m_stopping && status != kOk) status = kCancelled;
    m_session.release();
    if (reader) {
        {
            std::lock_guard guard(m_reader_lock);
            m_reader = nullptr;
        }
        reader->release();
    }
    m_run = nullptr;
    if (status != kOk && work) work->undo(m_folders.made());
    m_folders.clear();
    work.reset(); // the run's own folder goes
    if (status != kOk && destination && destination->made_folder()) destination->remove();
    destination.reset();
    open_requests(false);
    m_status = status;
}

CImageDownloader::Plan CImageDownloader::read_source(CImageReader& reader)
{
    Plan plan;
    CnString const source_address = m_source_text;
    Result result = reader.open(source_address.c_str());
    if (result != kOk) {
        loader_trace("CImageDownloader::run().2 %s", source_address.c_str());
        throw JobFailure { result };
    }
    // The side files lie where the reader found the header.
    m_source.set_form(reader.location().form());

    std::uint32_t level_count = 0;
    if ((result = reader.get_level_count(&level_count)) != kOk) {
        loader_trace(
            "CImageDownloader::run().3 level%d:%s", static_cast<int>(level_count), source_address.c_str());
        throw JobFailure { result };
    }
    MeshInfo& mesh_info = plan.mesh_info;
    if ((result = reader.get_mesh_info(&mesh_info)) != kOk) {
        loader_trace("CImageDownloader::run().4 %s", source_address.c_str());
        throw JobFailure { result };
    }
    ImageInfo image_info {};
    if ((result = reader.get_image_info(&image_info)) != kOk) {
        loader_trace("CImageDownloader::run().5 %s", source_address.c_str());
        throw JobFailure { result };
    }
    m_storage = image_info.storage_mode;

    std::uint32_t levels = level_count;
    if (m_level_limit != 0 && m_level_limit != -1)
        levels = std::min(levels, static_cast<std::uint32_t>(m_level_limit));
    std::vector<LevelInfo>& level_info = plan.level_info;
    level_info.resize(levels);
    std::uint64_t total = 0;
    for (std::uint32_t level = 0; level < levels; ++level) {
        if ((result = reader.get_level_info(level, &level_info[level])) != kOk) {
            loader_trace("CImageDownloader::run().6 %d:%s", static_cast<int>(level), source_address.c_str());
            throw JobFailure { result };
        }
        total += std::uint64_t(level_info[level].columns) * level_info[level].rows;
    }
    m_total = static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
    set_request_grid(level_info);

    // The header, cut to the levels copied and carrying the copy's location text. It is
    // stored last, once every mesh is there: until then an earlier copy keeps its own.
    XnImageHeader& header = plan.header;
    {
        SessionUrlReader in(&m_session, nullptr, 0, kUrlNoTimeout);
        if (!open_url(in, m_session, m_source.header_path().c_str(), 0, kUrlNoTimeout)
            || !load_header_bounded(in, header)) {
            loader_trace("CImageDownloader::run().7 %s", m_source.header_path().c_str());
            throw JobFailure { kNotFound };
        }
        in.close();
    }
    // A header that no krb command would open is not copied: a copy that ends well opens.
    if (std::string const refusal = header_refusal(header); !refusal.empty()) {
        loader_trace("CImageDownloader::run().8 %s: the viewer refuses its header: %s",
            m_source.header_path().c_str(), refusal.c_str());
        throw JobFailure { kBadHeader };
    }
    return plan;
}

void CImageDownloader::copy(CImageReader& reader, Plan& plan)
{
    CnString const source_address = m_source_text;
    Result result = kOk;
    DestinationRun& work = *m_run;
    XnImageHeader& header = plan.header;
    std::vector<LevelInfo> const& level_info = plan.level_info;
    std::uint32_t const levels = static_cast<std::uint32_t>(level_info.size());
    m_folders.reset(work.folder(), work.folder_is_new());
    m_requested_copies.clear();

    CnString const header_shown = local_path_of(m_destination.header_path());
    set_location_text(header, m_location_text);
    cut_levels(header, levels);
    auto write_header = [&] {
        CopyOutcome const written = write_local_file({ work, work.folder(), leaf_of_path(header_shown) },
            [&](OutputStream& out) { return write_image_header(header, out); });
        if (written.status != CopyStatus::Done) {
            loader_trace("CImageDownloader::run().7 %s", with_system_error(header_shown, errno).c_str());
            throw JobFailure { kWriteFailed };
        }
        m_bytes += written.bytes;
    };
    // A copy built apart carries its header from the start: it tells a later run what made
    // the files beside it. In place the header is stored last, once every mesh is there.
    if (work.mode() == DestinationRun::Mode::Apart) write_header();

    m_status = kCopying;
    auto copy_side_file = [&](CnString const& from, CnString const& to, bool required, char const* trace) {
        CnString const shown = local_path_of(to);
        CopyOptions options;
        options.on_piece = [this](std::uint32_t) { XnThread::check_abort(&m_thread); };
        CopyOutcome const outcome
            = copy_to_local(m_session, from, { work, work.folder(), leaf_of_path(shown) }, options);
        // Why a source failed: the server's answer, or the transfer's own error.
        auto const why = [&] {
            char text[32];
            std::snprintf(text, sizeof text, " (why 0x%08x)",
                outcome.http_status != 0 && outcome.http_status != 200
                    ? kLastErrorHttpStatus | outcome.http_status
                    : outcome.platform_error);
            return from + text;
        };
        switch (outcome.status) {
        case CopyStatus::Done:
            m_bytes += outcome.bytes;
            return;
        case CopyStatus::SourceFailed:
            if (!required) return;
            loader_trace(trace, why().c_str());
            throw JobFailure { kNotFound };
        case CopyStatus::TransferFailed:
            // A failed read after the source opened ends the run with 18; the trace keeps why
            // (a transfer that timed out says so).
            loader_trace(trace, why().c_str());
            throw JobFailure { kError };
        default:
            loader_trace(trace, with_system_error(shown, errno).c_str());
            throw JobFailure { kWriteFailed };
        }
    };
    copy_side_file(m_source.imf_path(), m_destination.imf_path(), true, "CImageDownloader::run().11 %s");
    copy_side_file(
        m_source.preview_path(), m_destination.preview_path(), false, "CImageDownloader::run().12 %s");
    copy_side_file(m_source.info_path(), m_destination.info_path(), false, "CImageDownloader::run().13 %s");

    // Room for a mesh file three times the decoded mesh, within a bound that a header from
    // outside cannot raise; a longer file fails the copy with kBufferTooSmall. Left
    // uninitialised: only the pages that the files fill are ever touched.
    std::size_t const buffer_bytes = std::max<std::uint64_t>(
        1, std::min<std::uint64_t>(std::uint64_t(plan.mesh_info.mesh_bytes) * 3, kMaxMeshFileBytes));
    auto const storage = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_bytes);
    std::span<std::uint8_t> const buffer(storage.get(), buffer_bytes);
    MeshReader* meshes = nullptr;
    if ((result = reader.create_mesh_reader(&meshes)) != kOk) {
        loader_trace("CImageDownloader::run().14 %s", source_address.c_str());
        throw JobFailure { result };
    }
    struct Releaser {
        MeshReader* reader;
        ~Releaser() { reader->release(); }
    } releaser { meshes };

    for (std::uint32_t level = 0; level < levels; ++level) {
        LevelInfo const& info = level_info[level];
        for (std::uint32_t row = 0; row < info.rows; ++row) {
            for (std::uint32_t column = 0; column < info.columns; ++column) {
                MeshKey request {};
                while (take_request(request)) {
                    // Requests outside the copied levels or their grids are dropped.
                    if (request.level >= levels) continue;
                    LevelInfo const& grid = level_info[request.level];
                    if (request.column >= grid.columns || request.row >= grid.rows) continue;
                    m_bytes += load_mesh(*meshes, request, buffer, false);
                    m_requested_copies.insert(request);
                }
                m_bytes += load_mesh(*meshes, { level, column, row }, buffer, true);
                ++m_done;
            }
        }
    }
    if (work.mode() == DestinationRun::Mode::InPlace) write_header();
}

std::uint64_t CImageDownloader::load_mesh(
    MeshReader& meshes, MeshKey key, std::span<std::uint8_t> buffer, bool count)
{
    XnThread::check_abort(&m_thread);
    DestinationRun& work = *m_run;
    // The mesh below the image's folder: its folder is made (or found) and held open, and the
    // mesh is looked at, and put, relative to it.
    std::string const inner(mesh_inner_path(key.level, key.column, key.row, m_storage).c_str());
    auto const cut = inner.find_last_of('/');
    std::string const folder = cut == std::string::npos ? std::string() : inner.substr(0, cut);
    std::string const leaf = cut == std::string::npos ? inner : inner.substr(cut + 1);
    auto const shown
        = [&] { return local_path_of(m_destination.mesh_path(key.level, key.column, key.row, m_storage)); };
    // The folder the mesh lies in, made where it is missing and held open.
    auto const folder_at = [&] {
        if (folder.empty()) return work.folder();
        if (m_folders.make(folder) == FolderMaker::State::Missing) {
            loader_trace("CImageDownloader::load_mesh().2 %s", with_system_error(shown(), errno).c_str());
            throw JobFailure { kWriteFailed };
        }
        return m_folders.held();
    };
    // A folder this run made holds only the meshes it wrote: the sweep's mesh (counted) is not
    // there unless a request brought it before. A requested mesh may lie behind the sweep. An
    // empty file is no mesh: it is fetched again.
    bool const surely_missing = count && m_folders.is_new(folder) && !m_requested_copies.contains(key);
    if (!surely_missing) {
        int const at = folder_at();
        if (struct stat info {}; ::fstatat(at, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(info.st_mode) && info.st_size > 0)
            return count ? std::uint64_t(info.st_size) : 0;
    }

    std::uint32_t size = static_cast<std::uint32_t>(buffer.size());
    platform::base::set_last_error(0);
    Result result = meshes.read_mesh_data(key.level, key.column, key.row, buffer.data(), &size);
    std::uint32_t const why = platform::base::get_last_error();
    // An answer without a byte is no mesh (a server that answered 200 with an empty body).
    if (result == kOk && size == 0) result = kDecodeFailed;
    if (result != kOk) {
        loader_trace("CImageDownloader::load_mesh().1 tile %u %u %u at %s (why 0x%08x)", key.level,
            key.column, key.row, m_source.mesh_path(key.level, key.column, key.row, m_storage).c_str(), why);
        throw JobFailure { result };
    }
    int const at = folder_at();
    std::string temporary;
    int const fd = work.create_temporary(at, inner, temporary);
    bool written = fd >= 0 && write_all(fd, buffer.data(), size);
    int error = errno;
    if (fd >= 0 && ::close(fd) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written) {
        if (fd >= 0) work.discard(at, temporary);
    } else if (!work.put(temporary, at, inner, false)) {
        written = false;
        error = errno;
    }
    if (!written) {
        loader_trace("CImageDownloader::load_mesh().2 %s", with_system_error(shown(), error).c_str());
        throw JobFailure { kWriteFailed };
    }
    return size;
}
