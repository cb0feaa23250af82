/*
 * Finds a file's size without reading it, chosen by address: an inner file from its container's
 * table, a local or "cdrom:" file from the file system, an FTP file by the FTP size query, and
 * other internet addresses from an HTTP GET's announced length. Internet requests are counted on
 * the session while they run, and a closed session yields Cancelled.
 */
#include "loader/storage/remote_file_size.h"

#include "container/vrk_file.h"
#include "container/vrkvoka.h"
#include "foundation/streams/inet_session.h"
#include "foundation/streams/url_input_stream.h"
#include "foundation/strings/cn_url.h"
#include "loader/storage/local_storage.h"
#include "platform/base/last_error.h"
#include "platform/inet/inet_error.h"
#include "platform/inet/request.h"

namespace {

// Counts one request in flight on the session for as long as it lives.
class RequestScope {
public:
    // Begins on construction and ends in the destructor, so every return of the caller, early ones
    // included, balances the count.
    explicit RequestScope(InetSession& session)
        : m_session(session)
    {
        m_session.begin_request();
    }
    ~RequestScope() { m_session.end_request(); }

private:
    InetSession& m_session;
};

// An inner file's length from its container's table; nothing of it is read.
RemoteSize inner_file_size(InetSession& session, CnUrl const& url)
{
    RemoteSize result;
    CnString const inner = url.get_inner_path();
    CountedPtr<VRKVOKA> holder;
    // An empty inner path skips the container; a null container and a missing inner file both end
    // in the branch below.
    VRKVOKA* container = inner.is_empty() ? nullptr : session.get_container(holder, url, kContainerRead);
    VRK_FILE* file = container ? container->lookup_inner_file(inner.c_str()) : nullptr;
    if (!file) {
        // On a closed session the miss is reported as Cancelled rather than NotFound.
        result.error = session.is_closed() ? StreamError::Cancelled : StreamError::NotFound;
        return result;
    }
    result.size = file->get_file_size();
    file->close();
    return result;
}

} // namespace

RemoteSize remote_file_size(InetSession& session, CnString const& address)
{
    RemoteSize result;
    CnUrl const url(address);
    if (session.is_closed()) {
        result.error = StreamError::Cancelled;
        return result;
    }
    if (url.is_inner_path()) return inner_file_size(session, url);
    if (!url.is_internet()) {
        // A "cdrom:" address is a file on the drive that holds the disc.
        CnUrl local = url;
        // With the Empty fallback an unresolved disc leaves the address empty, so an empty path is
        // asked for, and no size means NotFound.
        if (local.is_cdrom()) local.resolve_cdrom(CnUrlFallback::Empty);
        CnString const path = local.is_empty() ? CnString() : local.to_local_path();
        result.size = local_file_size(path);
        if (!result.size) result.error = StreamError::NotFound;
        return result;
    }
    RequestScope scope(session);
    auto handle = session.get_handle();
    // Closure is checked again once the count has begun, since it may have come meanwhile.
    if (!handle || session.is_closed()) {
        result.error = session.is_closed() ? StreamError::Cancelled : StreamError::NoSession;
        return result;
    }
    // With the length test, only a scheme that is exactly "ftp", in any letter case, takes the FTP
    // size query.
    if (url.get_scheme().compare_nocase("ftp", 3) == 0 && url.get_scheme().length() == 3) {
        result.size = platform::inet::ftp_file_size(*handle, url.c_str());
        if (!result.size) result.error = UrlInputStream::map_inet_error();
        return result;
    }
    auto request = platform::inet::Request::open_url(*handle, url.c_str(), "Accept: */*\r\n", 0);
    // A kept-alive connection that the server dropped: one fresh attempt.
    auto const last = platform::base::get_last_error();
    if (!request && !session.is_closed()
        && (last == platform::inet::ERROR_INTERNET_CONNECTION_ABORTED
            || last == platform::inet::ERROR_INTERNET_CONNECTION_RESET))
        request = platform::inet::Request::open_url(*handle, url.c_str(), "Accept: */*\r\n", 0);
    if (!request) {
        result.error = UrlInputStream::map_inet_error();
        return result;
    }
    std::uint32_t const status = request->status_code();
    if (status != 200) {
        result.error = UrlInputStream::map_http_status(status);
        return result;
    }
    // An unannounced length leaves size empty with error still None.
    result.size = request->content_length();
    return result;
}
