#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <httplib.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace krbtest {

// An HTTP server on 127.0.0.1 for the life of the object; add handlers through server().
class HttpServer {
public:
    HttpServer();
    // `setup` configures the server (handlers, time-outs) before it starts listening.
    explicit HttpServer(std::function<void(httplib::Server&)> const& setup);
    ~HttpServer();
    HttpServer(HttpServer const&) = delete;
    HttpServer& operator=(HttpServer const&) = delete;

    httplib::Server& server() { return m_server; }
    std::string url(std::string const& path) const;

private:
    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
};

// A TCP server on 127.0.0.1 that hands each connection to `handler` on a thread of its own,
// for answers no HTTP library gives (a stall, a cut body, silence). `stop` turns true when
// the server goes away; handlers that wait must watch it. The connection is closed after the
// handler returns.
class RawServer {
public:
    using Handler = std::function<void(int fd, std::atomic<bool> const& stop)>;
    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(RawServer const&) = delete;
    RawServer& operator=(RawServer const&) = delete;

    std::string url(std::string const& path) const;

    // Handlers: read the request, send `reply`, then wait for `hold` or the server's end.
    static Handler reply_then_hold(std::string reply, std::chrono::milliseconds hold);

private:
    Handler m_handler;
    int m_listen { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    std::vector<std::thread> m_connections;
};

// Sends all of `text` on a socket, ignoring a peer that went away.
void send_text(int fd, std::string const& text);
// Reads what the peer sent first (the request head, for the small requests of tests).
void read_request(int fd);
// Waits until `stop` or `limit` passes.
void idle(std::atomic<bool> const& stop, std::chrono::milliseconds limit);

// A loopback port that nothing listens on.
int closed_port();

// A loopback port whose listener never accepts and whose queue is already full, so that a
// client's connect stays blocked in the handshake (the kernel drops its SYNs) for as long as
// the object lives.
class UnansweredPort {
public:
    UnansweredPort();
    ~UnansweredPort();
    UnansweredPort(UnansweredPort const&) = delete;
    UnansweredPort& operator=(UnansweredPort const&) = delete;

    std::string url(std::string const& path) const;

private:
    int m_listen { -1 };
    int m_port { 0 };
    std::vector<int> m_fillers;
};

} // namespace krbtest

namespace krbtest {

// A minimal FTP server on 127.0.0.1 serving files from memory, enough for a client's
// anonymous login, SIZE and a passive (EPSV or PASV) RETR. One control connection at a time.
class FtpServer {
public:
    explicit FtpServer(std::map<std::string, std::string> files);
    ~FtpServer();
    FtpServer(FtpServer const&) = delete;
    FtpServer& operator=(FtpServer const&) = delete;

    std::string url(std::string const& path) const;

private:
    void serve(int control);

    std::map<std::string, std::string> m_files;
    std::atomic<int> m_control { -1 }; // the connection being served, shut down at the end
    int m_listen { -1 };
    int m_port { 0 };
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

} // namespace krbtest
