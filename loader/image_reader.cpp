#include "loader/image_reader.h"

#include "foundation/streams/url_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "foundation/values/image_header_id.h"
#include "foundation/values/xn_image_header.h"
#include "loader/failure_keeping_stream.h"
#include "loader/header_loading.h"
#include "loader/loader_result.h"
#include "loader/loader_trace.h"
#include "loader/mesh_reader.h"
#include "loader/url_open.h"
#include "platform/base/last_error.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

using namespace krbkalod;

namespace {

constexpr char kAgent[] = "KRBKaLod";
constexpr std::uint32_t kHeaderTimeoutMs = 10000;

} // namespace

CImageReader* CImageReader::create()
{
    return new CImageReader();
}

CImageReader::~CImageReader() = default;

std::uint32_t CImageReader::add_ref()
{
    return m_references.fetch_add(1) + 1;
}

std::uint32_t CImageReader::release()
{
    std::uint32_t const count = m_references.fetch_sub(1) - 1;
    if (count == 0) destroy(1);
    return count;
}

void CImageReader::destroy(std::uint32_t)
{
    close();
    delete this;
}

Result CImageReader::reserved_info(std::uint32_t, void* record16)
{
    if (record16) std::memset(record16, 0, 16);
    return kOk;
}

Result CImageReader::reserved_version(std::uint32_t* out)
{
    if (out) *out = 111;
    return kOk;
}

Result CImageReader::reserved_reset()
{
    return kOk;
}

Result CImageReader::reserved_option(std::uint32_t)
{
    return kOk;
}

Result CImageReader::open(char const* location)
{
    // A close() from here on cancels this open, even one given before the session opens
    // (it would otherwise close nothing, and the open would then wait on its server).
    std::uint32_t const closes = m_closes.load();
    std::lock_guard guard(m_lock);
    platform::base::set_last_error(0);
    if (is_open()) {
        loader_trace("\xE2\x98\x85 CImageReader::open() ERR.already_opened");
        return kAlreadyOpen;
    }
    if (!m_location.parse(location)) {
        loader_trace("\xE2\x98\x85 CImageReader::open() ERR.invalid_arg");
        return kInvalidArgument;
    }
    if (!m_session.open(kAgent, 0)) {
        loader_trace("\xE2\x98\x85 CImageReader::open() ERR.ioman_.start()");
        return kError;
    }
    // A cancel, or a close given during this open, that closed the session before it opened
    // (both count before they close; a later one finds the session open and closes it).
    if (m_cancelled.load() || m_closes.load() != closes) {
        m_session.release();
        return kCancelled;
    }
    Result result = kBadHeader;
    SessionUrlReader stream(&m_session, nullptr, 0, kUrlNoTimeout);
    // `why` goes into the last error once the stream and session are done with it.
    auto fail = [&](Result code, std::uint32_t why = 0) {
        stream.close();
        // A close that came during this open is why it failed, whatever the transfer made of
        // being cut short (a refused request, a broken read, a header cut in the middle).
        bool const closed = m_cancelled.load() || m_closes.load() != closes;
        m_session.release();
        platform::base::set_last_error(closed ? 0 : why);
        return closed ? kCancelled : code;
    };
    auto header_fault = [](HeaderRefusal refusal) {
        return kLastErrorHeader | std::uint32_t(refusal.fault) << 8
            | std::min<std::uint32_t>(refusal.detail, 0xFF);
    };

    m_location.set_form(LocationForm::First);
    bool opened = open_url(stream, m_session, m_location.header_path().c_str(), 0, kHeaderTimeoutMs);
    if (!opened && stream.error() == StreamError::NotFound) {
        m_location.set_form(LocationForm::Alternate);
        opened = open_url(stream, m_session, m_location.header_path().c_str(), 0, kUrlNoTimeout);
        if (!opened) m_location.set_form(LocationForm::First);
    }
    if (!opened) {
        result = krbkalod_result_from_stream_error(stream.error(), kError);
        std::uint32_t const why = stream.http_status() != 0 && stream.http_status() != 200
            ? kLastErrorHttpStatus | stream.http_status()
            : stream.platform_error();
        loader_trace("\xE2\x98\x85 CImageReader::open() "
                     "ERR.\xE6\x83\x85\xE5\xA0\xB1\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4"
                     "\xE3\x83\xAB\xE3\x82\xAA\xE3\x83\xBC\xE3\x83\x97\xE3\x83\xB3");
        return fail(result, why);
    }

    XnImageHeader header;
    HeaderRefusal refusal;
    FailureKeepingStream source(stream);
    if (!load_header_bounded(source, header, kMaxHeaderBytes, &refusal)) {
        loader_trace("CImageReader::open.1 %s", m_location.address_base().c_str());
        // A transfer that failed (timed out, cancelled, reset, cut) is no fault of the header's
        // bytes, also when the header's gzip body closed the stream after the failure.
        StreamError const error = source.failure() != StreamError::None ? source.failure() : stream.error();
        if (error == StreamError::TimedOut || error == StreamError::Cancelled
            || error == StreamError::HostNotResolved)
            return fail(krbkalod_result_from_stream_error(error, kBadHeader), stream.platform_error());
        if (refusal.fault == HeaderFault::None && stream.platform_error() != 0)
            return fail(result, stream.platform_error());
        return fail(result, refusal.fault == HeaderFault::None ? 0 : header_fault(refusal));
    }
    if (refusal = header.validity(); refusal.fault != HeaderFault::None) {
        loader_trace("CImageReader::open.2 %s", m_location.address_base().c_str());
        return fail(kBadHeader, header_fault(refusal));
    }

    // A header without levels, or whose levels or tiles cannot be described, opens nothing.
    std::uint32_t count = 0;
    if (!header.get_level_count(count) || count == 0) {
        loader_trace("CImageReader::open.2 %s", m_location.address_base().c_str());
        return fail(kBadHeader, header_fault({ HeaderFault::NoLevels, 0 }));
    }
    std::vector<LevelInfo> levels(count);
    for (std::uint32_t level = 0; level < count; ++level) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t columns = 0;
        std::int32_t rows = 0;
        if (!header.get_level_size(level, width, height) || !header.get_level_grid(level, columns, rows)
            || width < 0 || height < 0 || columns < 0 || rows < 0) {
            loader_trace("CImageReader::open.3");
            return fail(kBadHeader);
        }
        levels[level] = { static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
            static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows) };
    }
    std::uint32_t tile_width = 0;
    std::uint32_t tile_height = 0;
    if (!header.get_tile_size(tile_width, tile_height) || tile_width == 0 || tile_height == 0) {
        loader_trace("CImageReader::open.2 %s", m_location.address_base().c_str());
        return fail(kBadHeader);
    }
    std::uint64_t const row_bytes = ((std::uint64_t(tile_width) * 24 + 7) / 8 + 3) / 4 * 4;
    std::uint64_t const mesh_bytes = row_bytes * tile_height;
    if (mesh_bytes > 0xFFFFFFFFu) {
        loader_trace("CImageReader::open.2 %s", m_location.address_base().c_str());
        return fail(kBadHeader);
    }

    m_levels = std::move(levels);
    m_mesh_info = { tile_width, tile_height, static_cast<std::uint32_t>(row_bytes),
        static_cast<std::uint32_t>(mesh_bytes) };
    m_guid = {};
    header.get_guid(m_guid);
    m_no_guid = header.get_tiles_without_guid();
    m_storage_mode = 2;
    XnValue mode;
    std::uint32_t mode_value = 0;
    if (header.get(ImageHeaderId::kStorageMode, mode) && mode.get_uint32(mode_value))
        m_storage_mode = mode_value;
    stream.close();
    m_level_count = count;
    return kOk;
}

void CImageReader::free_levels()
{
    m_level_count = 0;
    m_levels.clear();
    m_levels.shrink_to_fit();
}

void CImageReader::cancel()
{
    m_cancelled = true;
    close();
}

namespace {

// How often close() closes the session again while an open holds the reader.
constexpr auto kRecloseWait = std::chrono::milliseconds(5);

} // namespace

Result CImageReader::close()
{
    m_closes.fetch_add(1);
    m_session.InetSessionBase::close();
    // An open in progress holds the lock until its transfer ends. One that began just before
    // this close may open its session after the close above and so not see it: closing again
    // while the lock is held ends that open too, instead of waiting out its server.
    while (!m_lock.try_lock()) {
        std::this_thread::sleep_for(kRecloseWait);
        m_session.InetSessionBase::close();
    }
    std::lock_guard guard(m_lock, std::adopt_lock);
    if (!is_open()) return kNotOpen;
    m_session.release();
    free_levels();
    return kOk;
}

Result CImageReader::get_level_count(std::uint32_t* count)
{
    if (!count) return kInvalidArgument;
    *count = m_level_count.load();
    return *count == 0 ? kNotOpen : kOk;
}

Result CImageReader::get_level_info(std::uint32_t level, LevelInfo* out)
{
    if (!out) return kInvalidArgument;
    std::lock_guard guard(m_lock);
    if (!is_open()) return kNotOpen;
    if (level >= m_level_count.load()) return kOutOfRange;
    *out = m_levels[level];
    return kOk;
}

Result CImageReader::get_mesh_info(MeshInfo* out)
{
    if (!out) return kInvalidArgument;
    std::lock_guard guard(m_lock);
    if (!is_open()) return kNotOpen;
    *out = m_mesh_info;
    return kOk;
}

Result CImageReader::create_mesh_reader(MeshReader** out)
{
    if (!out) return kInvalidArgument;
    *out = nullptr;
    std::lock_guard guard(m_lock);
    if (!is_open()) return kNotOpen;
    try {
        CMeshReader* reader = CMeshReader::create(*this, m_guid, m_no_guid, m_storage_mode);
        reader->add_ref();
        *out = reader;
        return kOk;
    } catch (std::bad_alloc const&) {
        return kOutOfMemory;
    } catch (...) {
        return kError;
    }
}

Result CImageReader::get_image_info(ImageInfo* out)
{
    if (!out) return kInvalidArgument;
    std::lock_guard guard(m_lock);
    if (!is_open()) return kNotOpen;
    std::memcpy(out->guid, m_guid.data(), sizeof out->guid);
    out->meshes_without_guid = m_no_guid ? 1 : 0;
    out->storage_mode = m_storage_mode;
    return kOk;
}

Result CImageReader::get_mesh_path(
    std::uint32_t level, std::uint32_t column, std::uint32_t row, CnString& path)
{
    path.clear();
    if (m_session.is_closed()) return kCancelled;
    if (!is_open()) return kNotOpen;
    if (level >= m_level_count.load()) return kOutOfRange;
    LevelInfo const& info = m_levels[level];
    if (column >= info.columns || row >= info.rows || column > 0xFFFF || row > 0xFFFF) return kOutOfRange;
    path = m_location.mesh_path(level, column, row, m_storage_mode);
    return path.is_empty() ? kError : kOk;
}
