/*
 * Provides loopback test servers: an httplib HTTP server, a raw TCP server that hands each
 * connection to a callback, a port that never answers, a closed port, and a minimal FTP server.
 * Each binds port 0 so the kernel picks a free port, which url() builds into addresses. Every
 * server runs its accept loop on a thread of its own. Its destructor sets a stop flag and shuts
 * down the listening socket to break a blocked accept, then joins that thread.
 */
#include "tests/support/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krbtest {

namespace {

// Port 0 lets the kernel choose; getsockname reads the chosen port back into `port`.
int listen_on_loopback(int& port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 16);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

std::string loopback_url(int port, std::string const& path)
{
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

} // namespace

HttpServer::HttpServer()
    : HttpServer([](httplib::Server&) {})
{ }

HttpServer::HttpServer(std::function<void(httplib::Server&)> const& setup)
{
    setup(m_server);
    // The port is bound before the listening thread starts, so url() is usable as soon as the
    // constructor returns.
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    // Waits for the listening thread so that the warm-up connection below is not refused.
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // One request first, answered before any test request is sent. The library sets up its
    // table of methods on the first request it parses, behind a guard that its uninstrumented
    // code reads without telling ThreadSanitizer; set up here, it is ordered before every later
    // request by the answer's socket traffic, so that worker threads parsing requests at the
    // same time no longer look like they race. A POST: it needs an answer (a request the library
    // refuses gets none), yet no handler a test adds for GET sees it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(m_port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        send_text(fd,
            "POST /krbtest-warm-up HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");
        char buffer[4096];
        // Drains until the server closes the connection (Connection: close), so the warm-up answer
        // has fully arrived before any test request is sent.
        while (recv(fd, buffer, sizeof buffer, 0) > 0) { }
    }
    close(fd);
}

HttpServer::~HttpServer()
{
    // stop() makes listen_after_bind return, which lets the join finish.
    m_server.stop();
    m_thread.join();
}

std::string HttpServer::url(std::string const& path) const
{
    return loopback_url(m_port, path);
}

RawServer::RawServer(Handler handler)
    : m_handler(std::move(handler))
{
    m_listen = listen_on_loopback(m_port);
    m_thread = std::thread([this] {
        for (;;) {
            // The destructor's shutdown of m_listen makes accept fail, or m_stop is seen after a
            // late accept, and either ends the loop.
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0 || m_stop) {
                if (fd >= 0) close(fd);
                break;
            }
            // Only this accept thread adds to m_connections, and the destructor joins it before
            // walking the vector.
            m_connections.emplace_back([this, fd] {
                m_handler(fd, m_stop);
                close(fd);
            });
        }
    });
}

RawServer::~RawServer()
{
    // The flag is set first so that handlers waiting in idle return and their threads can be
    // joined.
    m_stop = true;
    shutdown(m_listen, SHUT_RDWR);
    close(m_listen);
    m_thread.join();
    for (auto& t : m_connections)
        t.join();
}

std::string RawServer::url(std::string const& path) const
{
    return loopback_url(m_port, path);
}

RawServer::Handler RawServer::reply_then_hold(std::string reply, std::chrono::milliseconds hold)
{
    return [reply = std::move(reply), hold](int fd, std::atomic<bool> const& stop) {
        // With an empty reply the handler neither reads nor writes and only holds the connection
        // open.
        if (!reply.empty()) {
            read_request(fd);
            send_text(fd, reply);
        }
        idle(stop, hold);
    };
}

void send_text(int fd, std::string const& text)
{
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

void read_request(int fd)
{
    char buffer[4096];
    (void)recv(fd, buffer, sizeof buffer, 0);
}

void idle(std::atomic<bool> const& stop, std::chrono::milliseconds limit)
{
    auto end = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms, so it returns about 10 ms at most after `stop` turns true.
    while (!stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int closed_port()
{
    // Binds and listens only to learn a free port, then closes it, so a connect to that port is
    // refused.
    int port = 0;
    int fd = listen_on_loopback(port);
    close(fd);
    return port;
}

UnansweredPort::UnansweredPort()
{
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Backlog 0 makes the queue as small as the kernel allows.
    listen(m_listen, 0);
    socklen_t len = sizeof addr;
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    // A backlog of 0 queues one connection; a few more make sure the queue is full.
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, so the constructor does not wait on handshakes that may never finish.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        (void)connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        m_fillers.push_back(fd);
    }
}

UnansweredPort::~UnansweredPort()
{
    // The fillers are closed before the listener, which frees the queue.
    for (int fd : m_fillers)
        close(fd);
    close(m_listen);
}

std::string UnansweredPort::url(std::string const& path) const
{
    return loopback_url(m_port, path);
}

} // namespace krbtest

namespace krbtest {

namespace {

// Reads one CR LF terminated line; false when the peer closed.
bool read_line(int fd, std::string& line)
{
    line.clear();
    char c = 0;
    // Reads one byte at a time so that nothing after the line is taken from the socket; a bare LF
    // also ends a line.
    while (recv(fd, &c, 1, 0) == 1) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            return true;
        }
        line.push_back(c);
    }
    return false;
}

} // namespace

FtpServer::FtpServer(std::map<std::string, std::string> files)
    : m_files(std::move(files))
{
    m_listen = listen_on_loopback(m_port);
    m_thread = std::thread([this] {
        for (;;) {
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0 || m_stop) {
                if (fd >= 0) close(fd);
                break;
            }
            // Published so the destructor can shut down a client that stays connected.
            m_control = fd;
            // serve runs on the accept thread, so a second client waits in the backlog until the
            // first one leaves.
            if (!m_stop) serve(fd);
            m_control = -1;
            close(fd);
        }
    });
}

FtpServer::~FtpServer()
{
    m_stop = true;
    // A client that keeps its control connection open must not hold the server up.
    if (int fd = m_control.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
    shutdown(m_listen, SHUT_RDWR);
    close(m_listen);
    m_thread.join();
}

std::string FtpServer::url(std::string const& path) const
{
    return "ftp://127.0.0.1:" + std::to_string(m_port) + path;
}

void FtpServer::serve(int control)
{
    auto reply = [control](std::string const& text) { send_text(control, text + "\r\n"); };
    reply("220 ready");
    // cwd always ends with "/", so path_of can join a relative name by plain concatenation.
    std::string cwd = "/";
    int data_listen = -1;
    std::string line;
    while (!m_stop && read_line(control, line)) {
        auto space = line.find(' ');
        std::string verb = line.substr(0, space);
        std::string arg = space == std::string::npos ? std::string() : line.substr(space + 1);
        // With cwd "/pub/", "a.bin" becomes "/pub/a.bin"; a name that starts with "/" is used as
        // it is.
        auto path_of = [&](std::string const& name) { return name.starts_with("/") ? name : cwd + name; };
        if (verb == "USER") {
            reply("331 password please");
        } else if (verb == "PASS") {
            reply("230 logged in");
        } else if (verb == "PWD") {
            reply("257 \"" + cwd + "\"");
        } else if (verb == "CWD") {
            // From "/", both "CWD sub" and "CWD sub/" give "/sub/".
            cwd = arg.ends_with("/") ? path_of(arg) : path_of(arg) + "/";
            reply("250 ok");
        } else if (verb == "TYPE") {
            reply("200 ok");
        } else if (verb == "SIZE" || verb == "MDTM") {
            auto it = m_files.find(path_of(arg));
            if (it == m_files.end())
                reply("550 no such file");
            else if (verb == "SIZE")
                reply("213 " + std::to_string(it->second.size()));
            else
                reply("213 20240101000000");
        } else if (verb == "EPSV" || verb == "PASV") {
            int port = 0;
            // A new EPSV or PASV replaces any earlier data listener that RETR has not used.
            if (data_listen >= 0) close(data_listen);
            data_listen = listen_on_loopback(port);
            if (verb == "EPSV")
                reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)");
            else
                reply("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + ","
                    + std::to_string(port % 256) + ")");
        } else if (verb == "REST") {
            // Only a restart at offset 0 is accepted.
            reply(arg == "0" ? "350 ok" : "502 not here");
        } else if (verb == "RETR") {
            auto it = m_files.find(path_of(arg));
            // RETR needs both a known file and an earlier EPSV or PASV; otherwise the client gets
            // 550.
            if (it == m_files.end() || data_listen < 0) {
                reply("550 no such file");
                continue;
            }
            reply("150 sending");
            // Blocks until the client connects to the data port; the data listener serves this one
            // transfer only.
            int data = accept(data_listen, nullptr, nullptr);
            close(data_listen);
            data_listen = -1;
            if (data >= 0) {
                send_text(data, it->second);
                close(data);
            }
            // 226 goes out after the data socket is closed, so the client has the whole file
            // before the completion reply.
            reply("226 done");
        } else if (verb == "QUIT") {
            reply("221 bye");
            break;
        } else {
            reply("502 not implemented");
        }
    }
    // Closes a data listener that was opened but never used by a RETR.
    if (data_listen >= 0) close(data_listen);
}

} // namespace krbtest
