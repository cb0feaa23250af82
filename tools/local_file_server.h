#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Serves one local file over HTTP/1.0 on 127.0.0.1, for a client that downloads only over
// HTTP (the print control's plain-image download). The address holds a random token, so that
// no other program on the machine guesses it; only GET of that exact address is answered with
// the file, anything else is refused. Clients are served side by side, up to a bound, each
// request bounded in size and time, so that idle or slow connections of other programs on the
// machine cannot hold the print control's download back.
//
// Threads: the server answers on its own thread, from start() until it is destroyed; the
// owner's thread makes and destroys it.
namespace krb {

class LocalFileServer {
public:
    struct Limits {
        // The request line must arrive within this time of the connection, the whole head
        // within the read time, and be no longer than this.
        std::chrono::milliseconds line_time { std::chrono::seconds(2) };
        std::chrono::milliseconds read_time { std::chrono::seconds(10) };
        std::size_t max_request_bytes { 8192 };
        // A client that takes no bytes of the response for this long is dropped.
        std::chrono::milliseconds write_stall { std::chrono::seconds(30) };
        // Connections held at once; when all are taken, a new one takes the place of the
        // oldest that has not yet been answered.
        std::size_t max_connections { 256 };
    };

    // Opens `path` (a regular file) and listens on an ephemeral port of 127.0.0.1. Null with
    // `error` set to the reason ("No such file or directory", "it is a folder") when the file
    // cannot be served, or when the server cannot be set up.
    static std::unique_ptr<LocalFileServer> start(std::string const& path, std::string& error, Limits limits);
    static std::unique_ptr<LocalFileServer> start(std::string const& path, std::string& error)
    {
        return start(path, error, Limits {});
    }

    // Stops answering (a response in flight is cut), joins the thread and closes the file.
    ~LocalFileServer();
    LocalFileServer(LocalFileServer const&) = delete;
    LocalFileServer& operator=(LocalFileServer const&) = delete;

    // "http://127.0.0.1:PORT/TOKEN/NAME", NAME the file's name percent-encoded: the file's
    // extension stays the address's end.
    std::string const& url() const { return m_url; }
    std::uint16_t port() const { return m_port; }

private:
    struct Impl;
    explicit LocalFileServer(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> m_impl;
    std::string m_url;
    std::uint16_t m_port { 0 };
};

} // namespace krb
