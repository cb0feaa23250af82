#pragma once

#include "foundation/streams/inet_session.h"
#include "foundation/streams/stream_error.h"
#include "foundation/strings/cn_string.h"
#include "foundation/threads/xn_thread.h"
#include "viewer/image/request_queue.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

class CPyramidImage;

// The folder of an info address (up to and including its last "/" or "|") and the length of
// the text before ".IMI" (any case). Nullopt when the address does not end in ".IMI" or has no
// folder.
struct InfoAddressParts {
    std::string_view folder;
    std::string_view base_name;
};
std::optional<InfoAddressParts> SplitInfoAddress(std::string_view address);

// One image whose header to read: the folder of its info address, the info file's name
// without its extension, and the image to set up.
struct HeaderRequest {
    CnString folder;
    CnString base_name;
    CPyramidImage* image { nullptr };
};

class CHeaderRequestQueue : public CRequestQueue<HeaderRequest> { };

// A worker thread that reads image headers away from the UI thread: for each request the
// header file (base name + ".IMH"), or when that cannot be opened the info file (".IMI"),
// through its own internet session ("KelvoViewer", no time-outs), and sets the image up from
// it; an image whose header cannot be read, or is not sound, is set up with zero levels.
//
// Threads: the owner (UI thread) constructs it, registers it in its thread group, pushes
// requests and aborts it; the worker reads and sets images up under their header lock. The
// abort closes the session first, so that a read in flight returns, and the worker leaves at
// its next wait. Images outlive the requests queued for them.
class CHeaderLoader final : public XnThread {
public:
    CHeaderLoader();
    // Closes, then stops the thread.
    ~CHeaderLoader() override;

    // Queues a header request. False when closing, when the address does not end in ".IMI"
    // (any case) or has no folder, or when the queue refuses.
    bool Request(CnString const& info_address, CPyramidImage* image);
    // Closes the session, empties the queue, then aborts the thread.
    bool abort() override;
    // Sets the closing flag, aborts, and closes and releases the session.
    void Close();

    bool is_closing() const { return m_closing.load(std::memory_order_acquire); }
    std::size_t queued() const { return m_queue.size(); }
    // The transfer error that kept the last header from being read (timed out, host not
    // resolved, neither file found...); StreamError::None when it was read, even when its bytes
    // are not a sound header.
    StreamError header_error() const { return StreamError(m_header_error.load(std::memory_order_acquire)); }
    // The HTTP status of the answer that kept the last header from being read (503, 500...);
    // 0 when it was read, or when no HTTP answer was at fault.
    std::uint32_t header_http_status() const { return m_header_http_status.load(std::memory_order_acquire); }
    // Why the last header read whole was refused ("tile size 4097 above 4096"); empty when it
    // was taken, or not read.
    std::string header_refusal() const;

    std::uint32_t run() override;

    // The request for `info_address`: its folder (up to the last "/" or "|") and the file's
    // name without ".IMI". Nullopt when the address does not end in ".IMI" (any case) or has
    // no folder.
    static std::optional<HeaderRequest> MakeRequest(CnString const& info_address, CPyramidImage* image);

    // Reads the header of one request and sets its image up (the worker's step; also for
    // tests). An ss_exception leaves the image set up with zero levels and is raised again
    // only when the session is closed.
    void Handle(HeaderRequest const& request);

private:
    void set_refusal(std::string refusal);

    CHeaderRequestQueue m_queue;
    InetSession m_session;
    bool m_session_open { false };
    std::atomic<bool> m_closing { false };
    std::atomic<std::uint32_t> m_header_error { 0 };
    std::atomic<std::uint32_t> m_header_http_status { 0 };
    mutable std::mutex m_refusal_lock;
    std::string m_header_refusal; // m_refusal_lock
};
