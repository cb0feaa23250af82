/*
 * Fetches single meshes for a CImageReader. Each read finds the mesh's geometry and path under the
 * image reader's lock, opens that path as a URL on the reader's session, then either decodes it
 * (read_mesh) or copies its stored bytes (read_mesh_data). Every public read returns a Result and
 * sets the thread's last error through answer(). A closed session turns the result into
 * kCancelled, so a close() from another thread shows as a cancel. Each mesh reader holds a
 * reference on its image reader for its whole life.
 */
#include "loader/mesh_reader.h"

#include "foundation/streams/url_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "loader/failure_keeping_stream.h"
#include "loader/image_reader.h"
#include "loader/loader_result.h"
#include "loader/url_open.h"
#include "platform/base/last_error.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

using namespace krbkalod;

namespace {

constexpr std::uint32_t kPieceBytes = 0x4000;

// Why a read of `stream` that ended with `result` failed, for the caller's last error: the
// status of an answer other than 200, else the internet client's error; 0 on success and for
// a cancel.
std::uint32_t failure_account(Result result, SessionUrlReader const& stream)
{
    // A cancel has no transfer fault to report, so its last error is 0, as on success.
    if (result == kOk || result == kCancelled) return 0;
    std::uint32_t const status = stream.http_status();
    // Status 0 means no answer arrived, and 200 is a good one; in both cases the internet client's
    // error is used instead. Status 404 gives kLastErrorHttpStatus | 404.
    if (status != 0 && status != 200) return kLastErrorHttpStatus | status;
    return stream.platform_error();
}

// Hands `result` back with `why` as the calling thread's last error.
Result answer(Result result, std::uint32_t why = 0)
{
    platform::base::set_last_error(why);
    return result;
}

} // namespace

CMeshReader* CMeshReader::create(
    CImageReader& reader, TileGuid const& guid, bool no_guid, std::uint32_t storage_mode)
{
    auto* mesh_reader = new CMeshReader(reader);
    mesh_reader->m_decoder.set_guid(guid);
    mesh_reader->m_decoder.set_no_guid(no_guid);
    mesh_reader->m_decoder.set_mode(static_cast<std::int32_t>(storage_mode));
    return mesh_reader;
}

CMeshReader::CMeshReader(CImageReader& reader)
    : m_reader(reader)
{
    // The destructor's release() balances this reference.
    m_reader.add_ref();
}

CMeshReader::~CMeshReader()
{
    m_reader.release();
}

std::uint32_t CMeshReader::add_ref()
{
    return m_references.fetch_add(1) + 1;
}

std::uint32_t CMeshReader::release()
{
    // fetch_sub returns the old count, so count is the new one; only the call that brings it to 0
    // frees the object.
    std::uint32_t const count = m_references.fetch_sub(1) - 1;
    if (count == 0) destroy(1);
    return count;
}

void CMeshReader::destroy(std::uint32_t)
{
    delete this;
}

Result CMeshReader::reserved_query(
    std::uint32_t a, std::uint32_t, std::uint32_t, std::uint32_t* out, void* record16)
{
    // Filler slot: echoes its first argument and zeroes the 16-byte record.
    if (out) *out = a;
    if (record16) std::memset(record16, 0, 16);
    return kOk;
}

Result CMeshReader::reserved_probe(std::uint32_t a, std::uint32_t, std::uint32_t, std::uint32_t* out)
{
    if (out) *out = a;
    return kOk;
}

Result CMeshReader::reserved_wait(std::uint32_t)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return kOk;
}

Result CMeshReader::get_mesh_info(MeshInfo* out)
{
    return m_reader.get_mesh_info(out);
}

Result CMeshReader::locate(
    std::uint32_t level, std::uint32_t column, std::uint32_t row, MeshInfo& info, CnString& path)
{
    // Holding the lock makes the geometry and the path come from one state of the reader.
    std::lock_guard guard(m_reader.lock());
    Result result = m_reader.get_mesh_info(&info);
    if (result == kOk) result = m_reader.get_mesh_path(level, column, row, path);
    // A closed session outranks the reader's state: the caller asked for a cancel.
    if (result == kNotOpen && m_reader.session().is_closed()) result = kCancelled;
    return result;
}

Result CMeshReader::open_mesh(std::uint32_t level, std::uint32_t column, std::uint32_t row,
    std::uint32_t flags, MeshInfo& info, SessionUrlReader& stream)
{
    CnString path;
    Result result = locate(level, column, row, info, path);
    if (result != kOk) return result;
    if (!open_url(stream, m_reader.session(), path.c_str(), flags, kUrlNoTimeout)) {
        // A stream error the loader can name becomes its result; any other becomes kError.
        result = krbkalod_result_from_stream_error(stream.error(), kError);
        // An open cut short by the reader's close() is a cancel.
        if (m_reader.session().is_closed()) result = kCancelled;
    }
    return result;
}

Result CMeshReader::read_mesh(std::uint32_t level, std::uint32_t column, std::uint32_t row, void* bits)
{
    // A null target is refused before any transfer, with last error 0.
    if (!bits) return answer(kInvalidArgument);
    try {
        MeshInfo info {};
        SessionUrlReader stream(&m_reader.session(), nullptr, 0, kUrlNoTimeout);
        Result result = open_mesh(level, column, row, 0, info, stream);
        if (result == kOk) {
            // Keeps the wrapped stream's failure so it can still be checked after the decoder has
            // consumed the bytes.
            FailureKeepingStream source(stream);
            // The && makes decode run only when the decoder accepted the geometry.
            bool const decoded = m_decoder.set_geometry(info.mesh_width, info.mesh_height, info.row_bytes)
                && m_decoder.decode(&source, static_cast<std::uint8_t*>(bits));
            // A transfer that failed (timed out, reset, cut) is what went wrong, whatever the
            // decoder made of the bytes it got.
            if (StreamError const failure = source.failure(); failure != StreamError::None)
                result = krbkalod_result_from_stream_error(failure, kError);
            else if (!decoded)
                result = kDecodeFailed;
        }
        // Checked last, so a cancel that raced the read wins over whatever error the cut transfer
        // left.
        if (m_reader.session().is_closed()) result = kCancelled;
        // Taken before close(), while the stream still holds this transfer's state.
        std::uint32_t const why = failure_account(result, stream);
        stream.close();
        return answer(result, why);
    } catch (std::bad_alloc const&) {
        return answer(kOutOfMemory);
    } catch (...) {
        return answer(kError);
    }
}

Result CMeshReader::read_mesh_data(
    std::uint32_t level, std::uint32_t column, std::uint32_t row, void* buffer, std::uint32_t* size)
{
    // *size is in-out: the capacity on entry and the file's length on success. A capacity of 0 is
    // refused like a null pointer.
    if (!buffer || !size || *size == 0) return answer(kInvalidArgument);
    try {
        MeshInfo info {};
        SessionUrlReader stream(&m_reader.session(), nullptr, 0, kUrlNoTimeout);
        Result result = open_mesh(level, column, row, kUrlNoCacheWrite, info, stream);
        // On a failed open, *size is left as the caller passed it.
        if (result != kOk) return answer(result, failure_account(result, stream));
        auto* out = static_cast<std::uint8_t*>(buffer);
        std::uint32_t const capacity = *size;
        std::uint32_t filled = 0;
        bool read_ok = true;
        while (filled < capacity) {
            // The read goes in pieces of at most 16 KiB. A capacity of 40000 reads 16384, 16384,
            // then 7232.
            std::uint32_t const want = std::min(kPieceBytes, capacity - filled);
            std::uint32_t got = 0;
            read_ok = stream.read(want, out + filled, &got);
            // A read that succeeds with 0 bytes is the end of the file.
            if (!read_ok || got == 0) break;
            // got is capped at want, so filled never passes capacity.
            filled += std::min(got, want);
        }
        // On a failed read or an error left on the stream, *size keeps the capacity. Otherwise a
        // full buffer is probed for more, and a shorter fill is the whole file.
        if (!read_ok || stream.error() != StreamError::None) {
            result = krbkalod_result_from_stream_error(stream.error(), kError);
        } else if (filled == capacity) {
            // The buffer is full: one more byte, into a scratch byte, tells whether the file
            // is longer.
            std::uint8_t extra = 0;
            std::uint32_t got = 0;
            if (!stream.read(1, &extra, &got)) {
                result = krbkalod_result_from_stream_error(stream.error(), kError);
            } else if (got > 0) {
                *size = 0;
                result = kBufferTooSmall;
            } else {
                *size = filled;
            }
        } else {
            *size = filled;
        }
        // As in read_mesh, a cancel overrides the result, even when *size has already been set
        // from the bytes read.
        if (m_reader.session().is_closed()) result = kCancelled;
        std::uint32_t const why = failure_account(result, stream);
        stream.close();
        return answer(result, why);
    } catch (std::bad_alloc const&) {
        return answer(kOutOfMemory);
    } catch (...) {
        return answer(kError);
    }
}
