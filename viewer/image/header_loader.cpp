/*
 * Runs a worker thread that turns queued info addresses into image set-ups. Request splits the
 * address and pushes a HeaderRequest; run pops requests until the loader closes; Handle reads the
 * header file, or the info file when that cannot be opened, through the shared session and sets
 * the image up. The last request's outcome is published for other threads: the transfer error and
 * HTTP status in atomics, the refusal text under m_refusal_lock.
 */
#include "viewer/image/header_loader.h"

#include "foundation/streams/ss_exception.h"
#include "foundation/streams/url_input_stream.h"
#include "foundation/streams/url_reader.h"
#include "foundation/threads/xn_thread_aborted.h"
#include "viewer/image/header_reader.h"
#include "viewer/image/pyramid_image.h"

#include <string_view>

namespace {

constexpr char const kAgent[] = "KelvoViewer";

// A null header sets the image up with no record, no levels, no GUID and no properties; a header's
// optional fields are passed as pointers, null when absent.
void set_up(CPyramidImage* image, PyramidHeader const* header)
{
    if (!header) {
        image->SetUpFromHeader(nullptr, {}, nullptr, nullptr);
        return;
    }
    image->SetUpFromHeader(&header->record, header->levels, header->guid ? &*header->guid : nullptr,
        header->properties ? &*header->properties : nullptr);
}

// Reads a header file with `read`; a read that ends without a header notes the transfer's
// error (None when the transfer went well and the bytes were at fault) in `failure`.
template<typename Read>
std::optional<PyramidHeader> read_noting_failure(
    SessionUrlReader& reader, Read read, StreamError& failure, std::string& refusal)
{
    // The reader's error is noted before the exception leaves, so Handle's catch can publish it.
    try {
        auto header = read(reader, &refusal);
        if (!header) failure = reader.error();
        return header;
    } catch (ss_exception const&) {
        failure = reader.error();
        throw;
    }
}

} // namespace

CHeaderLoader::CHeaderLoader()
{
    // Whether the session opened is kept so that Close releases it at most once, and only when it
    // did open.
    m_session_open = m_session.open(kAgent, 0);
}

CHeaderLoader::~CHeaderLoader()
{
    // Close comes first: it sets the closing flag and shuts the session and the queue, so a worker
    // waiting in Pop or blocked in a read returns before stop waits for it.
    Close();
    stop(5000);
}

std::optional<InfoAddressParts> SplitInfoAddress(std::string_view address)
{
    if (address.size() < 4) return std::nullopt;
    auto const tail = address.substr(address.size() - 4);
    // OR-ing with 0x20 folds upper-case ASCII letters onto lower case, so ".IMI", ".imi" and
    // ".Imi" all match.
    if (tail[0] != '.' || (tail[1] | 0x20) != 'i' || (tail[2] | 0x20) != 'm' || (tail[3] | 0x20) != 'i')
        return std::nullopt;
    auto const separator = address.find_last_of("/|");
    if (separator == std::string_view::npos) return std::nullopt;
    // Example: "dir/Img.IMI" (11 characters, last separator at 3) gives folder "dir/" and a base
    // name starting at 4 of length 11 - 4 - 3 - 1 = 3, "Img".
    return InfoAddressParts { address.substr(0, separator + 1),
        address.substr(separator + 1, address.size() - 4 - separator - 1) };
}

std::optional<HeaderRequest> CHeaderLoader::MakeRequest(CnString const& info_address, CPyramidImage* image)
{
    auto const parts = SplitInfoAddress(info_address.view());
    if (!parts) return std::nullopt;
    HeaderRequest request;
    // The parts are views into `info_address`; copying them into CnStrings lets the request
    // outlive it.
    request.folder = CnString(parts->folder);
    request.base_name = CnString(parts->base_name);
    request.image = image;
    return request;
}

bool CHeaderLoader::Request(CnString const& info_address, CPyramidImage* image)
{
    if (is_closing() || !image) return false;
    auto request = MakeRequest(info_address, image);
    return request && m_queue.Push(std::move(*request));
}

bool CHeaderLoader::abort()
{
    m_session.close();
    m_queue.Shutdown();
    return XnThread::abort();
}

void CHeaderLoader::Close()
{
    m_closing.store(true, std::memory_order_release);
    abort();
    if (m_session_open) {
        m_session_open = false;
        m_session.release();
    }
}

std::uint32_t CHeaderLoader::run()
{
    try {
        HeaderRequest request;
        while (!is_closing() && m_queue.Pop(request, this)) {
            // Checked again after Pop: Close may have come while the worker waited, and a closing
            // loader leaves the popped image alone.
            if (is_closing()) break;
            Handle(request);
            request = {};
        }
    } catch (XnThreadAborted const&) {
    } catch (ss_exception const&) {
        // The session was closed under a read: the loader is being aborted.
    }
    return 0;
}

void CHeaderLoader::Handle(HeaderRequest const& request)
{
    if (!request.image) return;
    std::optional<PyramidHeader> header;
    StreamError failure = StreamError::None;
    std::uint32_t failure_status = 0; // the HTTP status of the failed answer
    std::string refusal;
    try {
        CnString const header_address = request.folder + request.base_name + ".IMH";
        SessionUrlReader header_reader(&m_session, header_address.c_str(), 0, kUrlNoTimeout);
        if (header_reader.is_open()) {
            if (!is_closing()) header = read_noting_failure(header_reader, ReadHeaderFile, failure, refusal);
            header_reader.close();
        } else {
            // Kept because the header file's error still decides what is reported once the info
            // file has failed too.
            StreamError const header_failure = header_reader.error();
            CnString const info_address = request.folder + request.base_name + ".IMI";
            SessionUrlReader info_reader(&m_session, info_address.c_str(), 0, kUrlNoTimeout);
            if (info_reader.is_open()) {
                if (!is_closing())
                    header = read_noting_failure(
                        info_reader, [](InputStream& in, std::string*) { return ReadInfoFile(in); }, failure,
                        refusal);
                info_reader.close();
            } else {
                // The header file's own failure, unless it was simply missing.
                bool const missing = header_failure == StreamError::NotFound;
                failure = missing ? info_reader.error() : header_failure;
                failure_status = missing ? info_reader.http_status() : header_reader.http_status();
            }
        }
    } catch (ss_exception const&) {
        // The failure noted by read_noting_failure is published (None when the exception came from
        // elsewhere), with no HTTP status and no refusal, and the image is set up empty. The
        // exception is rethrown only when the session is closed, which ends run; otherwise the
        // worker goes on with the next request.
        m_header_error.store(to_code(failure), std::memory_order_release);
        m_header_http_status.store(0, std::memory_order_release);
        set_refusal({});
        if (!is_closing()) set_up(request.image, nullptr);
        if (m_session.is_closed()) throw;
        return;
    } catch (...) {
        // Any other exception still sets the image up empty, so it leaves the awaiting state,
        // before the exception leaves the worker.
        if (!is_closing()) set_up(request.image, nullptr);
        throw;
    }
    // While closing the image is left alone: its owner is taking it down.
    if (is_closing()) return;
    m_header_error.store(header ? 0 : to_code(failure), std::memory_order_release);
    m_header_http_status.store(header ? 0 : failure_status, std::memory_order_release);
    // A header that was read whole is checked against the image's limits here, and that verdict
    // replaces any refusal from the reader; empty text means the header was taken.
    if (header) refusal = CPyramidImage::HeaderRefusal(header->record, header->levels);
    set_refusal(std::move(refusal));
    set_up(request.image, header ? &*header : nullptr);
}

std::string CHeaderLoader::header_refusal() const
{
    // The worker writes the text and other threads read it, so it is copied out under the lock.
    std::lock_guard lock(m_refusal_lock);
    return m_header_refusal;
}

void CHeaderLoader::set_refusal(std::string refusal)
{
    std::lock_guard lock(m_refusal_lock);
    m_header_refusal = std::move(refusal);
}
