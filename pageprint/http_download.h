#pragma once

#include "pageprint/job_manager.h"
#include "platform/ui/message.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::inet {
class HttpRequest;
class Session;
} // namespace platform::inet
namespace platform::base {
class PrivateTempFile;
}

// The plain-image download: one HTTP GET into memory with progress and cancel, and the job that
// writes the body into the control's temporary file.
namespace kelvopp {

// Why a download failed; with None and a status other than 200, the status tells.
enum class DownloadFailure {
    None,
    Failed, // a bad address, no connection, or another failure of the transfer
    TimedOut, // the server did not answer, or sent too slowly, within the receive time-out
    TooLarge, // the body is, or was announced, larger than the download's limit
    Incomplete, // the server stopped short of the length it announced
    Cancelled,
    Write, // the body came but could not be written into the file
    // The body came in a transfer coding other than chunked (or identity, which is none):
    // this HTTP/1.0 client asks for none, and takes none.
    RefusedCoding,
    // The body came in a content coding (compressed, say) that this client did not ask for.
    RefusedContentCoding,
};

// How a download job ended, for a host that tells its user why a print failed.
struct DownloadReport {
    std::string url;
    std::string file; // the temporary file the body went to
    std::int32_t status { -1 }; // the HTTP status; -1 when none came
    DownloadFailure failure { DownloadFailure::Failed };
    // Where a redirect led when the transfer failed there (Failed, TimedOut); else empty.
    std::string redirected_to;
    // With RefusedCoding: the transfer codings the server named ("gzip, chunked").
    std::string transfer_coding;
    // With RefusedContentCoding: the content codings the server named ("gzip").
    std::string content_coding;
    // With Failed, Incomplete or TimedOut: the internet client's error that ended the transfer
    // (platform::inet's ERROR_*), which tells a reset from a redirect loop; 0 when none.
    std::uint32_t error { 0 };
};

// The function every download job of the process calls when it ends (on the job's thread,
// under a lock: once this returns, the previous function is no longer called); an empty one
// calls nothing. Any thread.
void SetDownloadReportHook(std::function<void(DownloadReport const&)> hook);

// A new empty copy in the user's temporary folder that only its owner may read: an unnamed file
// where the file system allows it (nothing is left however the process ends), else a file
// named the prefix's first three characters, 16 random hexadecimal digits and ".tmp" (see
// platform::base::PrivateTempFile). The copy goes with the last reference; null when none can
// be made.
std::shared_ptr<platform::base::PrivateTempFile> MakeTempFile(std::string_view prefix);

class CHttpDownload {
public:
    static constexpr std::size_t kChunk = 2048;
    // Bodies above this size fail the download rather than fill the memory.
    static constexpr std::size_t kMaxBody = std::size_t(512) << 20;

    // `progress`: null, or the percent field the download writes (0 at the start of the body,
    // total x 100 / length as it comes when the length is known, 100 at the end). `max_body`:
    // the most body bytes a download takes (kMaxBody unless a test gives a smaller one).
    explicit CHttpDownload(std::atomic<std::int32_t>* progress = nullptr, std::size_t max_body = kMaxBody);

    // Fetches `url` with an HTTP/1.0 GET to its host and port: an "https" address over TLS,
    // any other one in plain HTTP, whatever its scheme ("ftp://host/x" asks an HTTP server on
    // port 21; a "file:" address has no host and fails). `status` is -1 before the request and
    // the HTTP status once it came. A body announced or found larger than the limit fails the
    // download, and `out` never holds more than the limit. With a `window`, a 401 shows the password dialog,
    // owned by the window, and OK sends the request again with what the user typed, as long as 401s come;
    // Cancel, or no window, leaves the 401 final. True only for status 200 with the whole body in `out`: read
    // until the data ends, and failed when the server stops short of its announced length, a read fails, or
    // it was cancelled, and refused when the body comes in a transfer coding other than chunked
    // or identity (RefusedCoding) or in a content coding (RefusedContentCoding). `pause`, when
    // given and set, holds the reading.
    bool Get(std::vector<std::byte>& out, std::string_view agent, std::string_view url, std::uint32_t flags,
        std::int32_t& status, std::atomic<bool> const* pause = nullptr,
        platform::ui::Hwnd window = platform::ui::Hwnd::null);
    // From any thread: the download ends as failed, a read in flight included.
    void Cancel();
    bool cancelled() const { return m_cancel.load(); }
    // Why the last Get failed; None after a success, or when the status other than 200 tells.
    DownloadFailure failure() const { return m_failure; }
    // After a failed Get: the address a redirect led to, when the transfer failed there; else
    // empty.
    std::string const& redirected_to() const { return m_redirected_to; }
    // After a Get refused for its transfer coding: the codings the server named.
    std::string const& transfer_coding() const { return m_transfer_coding; }
    // After a Get refused for its content coding: the codings the server named.
    std::string const& content_coding() const { return m_content_coding; }
    // After a failed transfer: the internet client's error that ended it; else 0.
    std::uint32_t error() const { return m_error; }

private:
    // Notes why a send failed, and where a redirect had led.
    void fail_send(platform::inet::HttpRequest const* request);

    std::atomic<std::int32_t>* m_progress;
    std::size_t m_max_body;
    DownloadFailure m_failure { DownloadFailure::None };
    std::string m_redirected_to;
    std::string m_transfer_coding;
    std::string m_content_coding;
    std::uint32_t m_error { 0 };
    std::atomic<bool> m_cancel { false };
    std::mutex m_mutex;
    std::shared_ptr<platform::inet::Session> m_session;
};

// Downloads the control's address into its temporary file. `result` becomes -1 at the start and
// 0 once every byte is written.
class CDownloadJob final : public CJob {
public:
    struct Args {
        std::string url;
        // The file the body goes to: `copy`, written through its descriptor, when given (its
        // name in `file`); else the file named `file`, made anew.
        std::string file;
        std::atomic<std::int32_t>* progress { nullptr };
        std::atomic<std::int32_t>* result { nullptr };
        std::shared_ptr<platform::base::PrivateTempFile> copy;
    };
    explicit CDownloadJob(Args args);
    void run() override;

protected:
    void on_stop() override { m_download.Cancel(); }

private:
    Args m_args;
    CHttpDownload m_download;
};

} // namespace kelvopp
