#include "tests/support/loopback_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krbtest {

namespace {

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
{
    m_port = m_server.bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    while (!m_server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpServer::~HttpServer()
{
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
            int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0 || m_stop) {
                if (fd >= 0) close(fd);
                break;
            }
            m_connections.emplace_back([this, fd] {
                m_handler(fd, m_stop);
                close(fd);
            });
        }
    });
}

RawServer::~RawServer()
{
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
    while (!stop && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int closed_port()
{
    int port = 0;
    int fd = listen_on_loopback(port);
    close(fd);
    return port;
}

} // namespace krbtest
