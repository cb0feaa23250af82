#include "pageprint/http_download.h"

#include "platform/base/file.h"
#include "platform/base/last_error.h"
#include "platform/base/temp_file.h"
#include "platform/inet/error_dlg.h"
#include "platform/inet/inet_error.h"
#include "platform/inet/request.h"
#include "platform/inet/session.h"
#include "platform/inet/url_parts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <span>
#include <unistd.h>

namespace kelvopp {

namespace inet = platform::inet;

namespace {

// The body buffer's first size; it then doubles, up to the body limit.
constexpr std::size_t kFirstBuffer = 64 * 1024;

// Why a send or read failed, from the internet client's last error.
DownloadFailure failure_of_last_error(bool cancelled)
{
    if (cancelled) return DownloadFailure::Cancelled;
    switch (platform::base::get_last_error()) {
    case inet::ERROR_INTERNET_TIMEOUT:
        return DownloadFailure::TimedOut;
    case inet::ERROR_INTERNET_OPERATION_CANCELLED:
        return DownloadFailure::Cancelled;
    case inet::ERROR_INTERNET_CONNECTION_ABORTED:
    case inet::ERROR_HTTP_BODY_CUT_SHORT:
        return DownloadFailure::Incomplete;
    default:
        return DownloadFailure::Failed;
    }
}

// Writes `body` into the file `name`, made anew for the owner alone, never through a link put
// in the file's place.
bool write_new_file(std::string const& name, std::span<std::byte const> body)
{
    int const fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < body.size();) {
        ssize_t const n = ::write(fd, body.data() + done, body.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    return ::close(fd) == 0 && ok;
}

// Whether `codings` (a Transfer-Encoding or Content-Encoding list) names any coding other than
// chunked and identity (no coding at all).
bool has_coding_besides_chunked(std::string_view codings)
{
    while (!codings.empty()) {
        auto const comma = codings.find(',');
        std::string_view coding = codings.substr(0, comma);
        codings = comma == std::string_view::npos ? std::string_view {} : codings.substr(comma + 1);
        while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
            coding.remove_prefix(1);
        while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
            coding.remove_suffix(1);
        if (coding.empty()) continue;
        auto const is = [&coding](std::string_view name) {
            return coding.size() == name.size()
                && std::equal(coding.begin(), coding.end(), name.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
        };
        if (!is("chunked") && !is("identity")) return true;
    }
    return false;
}

std::mutex s_report_lock;
std::function<void(DownloadReport const&)> s_report_hook;

} // namespace

std::shared_ptr<platform::base::PrivateTempFile> MakeTempFile(std::string_view prefix)
{
    // A named copy is made by creating the file exclusively, so controls in several processes
    // never receive the same name; the download's copy of the image is the owner's alone.
    auto copy = platform::base::PrivateTempFile::create(platform::base::temp_path(), prefix);
    if (!copy) return nullptr;
    return std::make_shared<platform::base::PrivateTempFile>(std::move(*copy));
}

void CHttpDownload::fail_send(inet::HttpRequest const* request)
{
    m_failure = failure_of_last_error(m_cancel.load());
    m_error = platform::base::get_last_error();
    if (request && !request->last_url().empty() && request->last_url() != request->url())
        m_redirected_to = request->last_url();
}

CHttpDownload::CHttpDownload(std::atomic<std::int32_t>* progress, std::size_t max_body)
    : m_progress(progress)
    , m_max_body(max_body)
{ }

void CHttpDownload::Cancel()
{
    m_cancel.store(true);
    std::lock_guard lock(m_mutex);
    if (m_session) m_session->close();
}

bool CHttpDownload::Get(std::vector<std::byte>& out, std::string_view agent, std::string_view url,
    std::uint32_t flags, std::int32_t& status, std::atomic<bool> const* pause, platform::ui::Hwnd window)
{
    status = -1;
    out.clear();
    m_failure = DownloadFailure::Failed;
    m_redirected_to.clear();
    m_transfer_coding.clear();
    m_content_coding.clear();
    m_error = 0;
    auto const parts = inet::crack_url(url);
    if (!parts) return false;
    auto session = inet::Session::open(agent);
    session->set_option(inet::Option::ConnectTimeout, 30000);
    session->set_option(inet::Option::ReceiveTimeout, 30000);
    {
        std::lock_guard lock(m_mutex);
        m_session = session;
    }
    if (m_cancel.load()) session->close(); // cancelled before the session existed
    bool ok = false;
    // Only HTTP is spoken, HTTP/1.0 as the print control always has; the address's own user
    // name and password go with it.
    std::unique_ptr<inet::HttpRequest> request;
    if (auto connection
        = inet::HttpConnection::connect(*session, parts->host, parts->port, parts->user, parts->password))
        request = inet::HttpRequest::open(*connection, parts->path, inet::HttpVersion::Http10, "*/*",
            flags | (parts->scheme == inet::Scheme::Https ? inet::INTERNET_FLAG_SECURE : 0));
    bool sent = request && request->send();
    if (!sent) fail_send(request.get());
    while (sent) {
        status = static_cast<std::int32_t>(request->status_code());
        if (status != 401 || window == platform::ui::Hwnd::null) break;
        // The user gives a user name and password and the request goes again; a cancelled
        // dialog leaves the 401 final.
        auto const answer = inet::internet_error_dlg(window, *request, inet::ERROR_INTERNET_INVALID_CA,
            inet::FLAGS_ERROR_UI_FILTER_FOR_ERRORS | inet::FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS
                | inet::FLAGS_ERROR_UI_FLAGS_GENERATE_DATA);
        if (answer != inet::ERROR_INTERNET_FORCE_RETRY) break;
        sent = request->send();
        if (!sent) fail_send(request.get());
    }
    if (sent && status != 200) m_failure = DownloadFailure::None; // the status tells
    if (sent && status == 200) {
        auto const length = request->content_length();
        // A body announced larger than the limit is refused before any of it is read.
        ok = !length || *length <= m_max_body;
        if (!ok) m_failure = DownloadFailure::TooLarge;
        // HTTP/1.0 has no transfer codings: a body sent in one (compressed, say) is refused
        // before any of it is read.
        if (ok && has_coding_besides_chunked(request->transfer_coding())) {
            ok = false;
            m_failure = DownloadFailure::RefusedCoding;
            m_transfer_coding = request->transfer_coding();
        }
        // Nor does it ask for a content coding: a compressed body would be taken for the image.
        if (ok && has_coding_besides_chunked(request->content_coding())) {
            ok = false;
            m_failure = DownloadFailure::RefusedContentCoding;
            m_content_coding = request->content_coding();
        }
        if (m_progress) m_progress->store(0);
        std::size_t total = 0;
        std::array<std::byte, kChunk> chunk;
        while (ok) {
            if (m_cancel.load()) {
                ok = false;
                m_failure = DownloadFailure::Cancelled;
                break;
            }
            if (pause && pause->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            std::size_t got = 0;
            if (!request->read(chunk, got) || m_cancel.load()) {
                ok = false;
                m_failure = failure_of_last_error(m_cancel.load());
                m_error = platform::base::get_last_error();
                break;
            }
            if (got == 0) break; // the end of the data
            // What comes counts as it is delivered, a body the server compressed as it
            // inflates: past the limit the download fails without holding it.
            if (got > m_max_body - total) {
                ok = false;
                m_failure = DownloadFailure::TooLarge;
                break;
            }
            if (out.capacity() < total + got)
                out.reserve(
                    std::min(m_max_body, std::max({ total + got, out.capacity() * 2, kFirstBuffer })));
            out.insert(out.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(got));
            total += got;
            if (length && *length > 0 && m_progress)
                m_progress->store(static_cast<std::int32_t>(
                    std::min<std::uint64_t>(100, std::uint64_t(total) * 100 / *length)));
        }
        if (ok && length && *length != total) {
            ok = false;
            m_failure = DownloadFailure::Incomplete;
        }
        if (ok) m_failure = DownloadFailure::None;
        if (!ok) out.clear();
    }
    if (m_progress) m_progress->store(100);
    {
        std::lock_guard lock(m_mutex);
        m_session.reset();
    }
    session->close();
    return ok;
}

void SetDownloadReportHook(std::function<void(DownloadReport const&)> hook)
{
    std::lock_guard lock(s_report_lock);
    s_report_hook = std::move(hook);
}

CDownloadJob::CDownloadJob(Args args)
    : m_args(std::move(args))
    , m_download(m_args.progress)
{ }

void CDownloadJob::run()
{
    if (m_args.result) m_args.result->store(-1);
    if (stop_requested()) m_download.Cancel();
    std::vector<std::byte> body;
    DownloadReport report;
    report.url = m_args.url;
    report.file = m_args.file;
    // The host hears how the download ended, whichever way it ends.
    struct Tell {
        DownloadReport& report;
        ~Tell()
        {
            std::lock_guard lock(s_report_lock);
            if (s_report_hook) s_report_hook(report);
        }
    } const tell { report };
    bool const got = m_download.Get(body, "KELVO", m_args.url, 0, report.status);
    report.failure = m_download.failure();
    report.redirected_to = m_download.redirected_to();
    report.transfer_coding = m_download.transfer_coding();
    report.content_coding = m_download.content_coding();
    report.error = m_download.error();
    if (!got || report.status != 200) return;
    report.failure = DownloadFailure::Write;
    if (!(m_args.copy ? m_args.copy->write(body) : write_new_file(m_args.file, body))) return;
    report.failure = DownloadFailure::None;
    if (m_args.result) m_args.result->store(0);
}

} // namespace kelvopp
