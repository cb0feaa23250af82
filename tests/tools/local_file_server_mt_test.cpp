// The server through which krb hands a local file to a client that downloads only over HTTP:
// the file at its one address, everything else refused, each request bounded.
#include "tests/support/temp_dir.h"
#include "tools/local_file_server.h"

#include <arpa/inet.h>
#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using krb::LocalFileServer;
using namespace std::chrono_literals;

int connect_to(std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval const generous { 60, 0 };
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &generous, sizeof generous);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes.
std::string read_all(int fd)
{
    std::string answer;
    char chunk[65536];
    for (;;) {
        ssize_t const n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, std::size_t(n));
    }
    return answer;
}

// Sends `request` as it stands and reads the whole answer.
std::string exchange(std::uint16_t port, std::string const& request)
{
    int const fd = connect_to(port);
    if (fd < 0) return "no connection";
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t const n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += std::size_t(n);
    }
    std::string answer = read_all(fd);
    ::close(fd);
    return answer;
}

std::string status_line(std::string const& answer)
{
    return answer.substr(0, answer.find("\r\n"));
}

// The path part of the server's address: "/TOKEN/NAME".
std::string target_of(LocalFileServer const& server)
{
    auto const& url = server.url();
    return url.substr(url.find('/', std::string("http://").size()));
}

std::string make_file(krbtest::TempDir const& dir, std::string const& name, std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xFF);
    std::ofstream(dir.path() / name, std::ios::binary) << bytes;
    return bytes;
}

TEST(LocalFileServer, ServesTheFileAtItsAddressOnly)
{
    krbtest::TempDir dir;
    // Larger than one send, with a name that needs escaping in an address.
    std::string const bytes = make_file(dir, "p%41 #1.jpg", 300'000);
    std::string error;
    auto server = LocalFileServer::start(dir.file("p%41 #1.jpg"), error);
    ASSERT_TRUE(server) << error;
    std::string const prefix = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    ASSERT_TRUE(server->url().starts_with(prefix)) << server->url();
    // The name stays the end of the address, escaped; a random token comes before it.
    EXPECT_TRUE(server->url().ends_with("/p%2541%20%231.jpg")) << server->url();
    std::string const target = target_of(*server);
    std::string const token = target.substr(1, target.find('/', 1) - 1);
    EXPECT_GE(token.size(), 32u);

    std::string const answer = exchange(server->port(), "GET " + target + " HTTP/1.0\r\nHost: x\r\n\r\n");
    EXPECT_EQ(status_line(answer), "HTTP/1.0 200 OK");
    EXPECT_NE(answer.find("Content-Length: 300000\r\n"), std::string::npos);
    auto const body = answer.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos);
    EXPECT_TRUE(answer.substr(body + 4) == bytes);

    struct Case {
        std::string request;
        std::string status;
    };
    std::string const name = target.substr(target.rfind('/'));
    Case const cases[] = {
        { "GET /" + token + "/other.jpg HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found" },
        { "GET /00000000000000000000000000000000" + name + " HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found" },
        { "GET " + target + "?x HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found" },
        { "GET " + target + "/ HTTP/1.1\r\n\r\n", "HTTP/1.0 404 Not Found" },
        { "GET /" + token + "/../" + token + name + " HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found" },
        { "GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found" },
        { "POST " + target + " HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc", "HTTP/1.0 405 Method Not Allowed" },
        { "HEAD " + target + " HTTP/1.0\r\n\r\n", "HTTP/1.0 405 Method Not Allowed" },
        { "GET " + target + "\r\n\r\n", "HTTP/1.0 400 Bad Request" },
        { "GET " + target + " FTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request" },
        { "GET " + target + " HTTP/1.0\r\nX: " + std::string(20'000, 'a') + "\r\n\r\n",
            "HTTP/1.0 400 Bad Request" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 80));
        std::string const refused = exchange(server->port(), c.request);
        EXPECT_EQ(status_line(refused), c.status);
        EXPECT_TRUE(refused.ends_with("\r\n\r\n")) << "no body";
    }
    // Still served after the refusals.
    EXPECT_EQ(
        status_line(exchange(server->port(), "GET " + target + " HTTP/1.1\r\n\r\n")), "HTTP/1.0 200 OK");
}

// A client that sends nothing, or never ends its request, is dropped after the read time, and
// the next one is answered.
TEST(LocalFileServer, AStalledRequestIsDropped)
{
    krbtest::TempDir dir;
    make_file(dir, "a.png", 1000);
    std::string error;
    LocalFileServer::Limits limits;
    limits.read_time = 200ms;
    auto server = LocalFileServer::start(dir.file("a.png"), error, limits);
    ASSERT_TRUE(server) << error;
    for (std::string const partial : { "", "GET / HTTP/1.0\r\n" }) {
        int const silent = connect_to(server->port());
        ASSERT_GE(silent, 0);
        if (!partial.empty()) ::send(silent, partial.data(), partial.size(), MSG_NOSIGNAL);
        EXPECT_EQ(read_all(silent), ""); // closed without an answer
        ::close(silent);
        EXPECT_EQ(status_line(exchange(server->port(), "GET " + target_of(*server) + " HTTP/1.0\r\n\r\n")),
            "HTTP/1.0 200 OK");
    }
}

TEST(LocalFileServer, AFileThatCannotBeServedIsNamedAReason)
{
    krbtest::TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.jpg");
    struct Case {
        std::string path;
        std::string reason;
    };
    Case const cases[] = {
        { dir.file("missing.jpg"), "No such file or directory" },
        { dir.file("folder.jpg"), "it is a folder" },
        { "/dev/null", "it is not a regular file" },
    };
    for (auto const& c : cases) {
        std::string error;
        EXPECT_FALSE(LocalFileServer::start(c.path, error)) << c.path;
        EXPECT_EQ(error, c.reason) << c.path;
    }
}

// A connection that is only opened: the connect goes on in the background, whether or not the
// server has taken it yet.
int open_idle(std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0
        && errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// GET of `target` that gives up after `limit`: the status line and the body's length, or
// what went wrong.
std::string get_within(std::uint16_t port, std::string const& target, std::chrono::milliseconds limit)
{
    auto const until = std::chrono::steady_clock::now() + limit;
    auto const left = [&] {
        return int(std::max<long long>(0,
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now())
                .count()));
    };
    int const fd = open_idle(port);
    if (fd < 0) return "no connection";
    pollfd p { fd, POLLOUT, 0 };
    if (::poll(&p, 1, left()) != 1) {
        ::close(fd);
        return "not connected in time";
    }
    std::string const request = "GET " + target + " HTTP/1.0\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[65536];
    for (;;) {
        p = { fd, POLLIN, 0 };
        if (::poll(&p, 1, left()) != 1) {
            ::close(fd);
            return "not answered in time";
        }
        ssize_t const n = ::recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) break;
        answer.append(chunk, std::size_t(n));
    }
    ::close(fd);
    auto const body = answer.find("\r\n\r\n");
    if (body == std::string::npos) return "no answer";
    return status_line(answer) + " " + std::to_string(answer.size() - body - 4);
}

// Whether the process may hold `count` open files.
bool open_files_allowed(rlim_t count)
{
    rlimit files {};
    ::getrlimit(RLIMIT_NOFILE, &files);
    return files.rlim_cur >= count;
}

// Other programs on the machine can connect to the port: hundreds of connections that send
// nothing, and some that send their request a byte a second, do not keep the download from
// being answered in its usual time (far less than one client's read time).
TEST(LocalFileServer, IdleAndSlowClientsDoNotHoldTheDownloadBack)
{
    if (!open_files_allowed(1200)) GTEST_SKIP() << "fewer than 1200 open files allowed";
    krbtest::TempDir dir;
    make_file(dir, "a.jpg", 200'000);
    std::string error;
    auto server = LocalFileServer::start(dir.file("a.jpg"), error);
    ASSERT_TRUE(server) << error;
    std::vector<int> idle;
    for (int i = 0; i < 400; ++i) {
        int const fd = open_idle(server->port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    std::atomic<bool> stop { false };
    std::thread slow([&] {
        std::vector<int> fds;
        for (int i = 0; i < 20; ++i)
            fds.push_back(open_idle(server->port()));
        for (std::size_t second = 0; !stop.load(); ++second) {
            for (int& fd : fds) {
                // A dropped one comes back at once.
                char const byte = "GET / HTTP/1.0\r\n"[second % 16];
                if (::send(fd, &byte, 1, MSG_NOSIGNAL) < 0 && errno != EAGAIN && errno != ENOTCONN) {
                    ::close(fd);
                    fd = open_idle(server->port());
                }
            }
            for (int i = 0; i < 10 && !stop.load(); ++i)
                std::this_thread::sleep_for(100ms);
        }
        for (int fd : fds)
            ::close(fd);
    });
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(get_within(server->port(), target_of(*server), 5s), "HTTP/1.0 200 OK 200000");
        // More idle ones, and the slow ones past the time a request line has.
        for (int i = 0; i < 100; ++i)
            idle.push_back(open_idle(server->port()));
        std::this_thread::sleep_for(1200ms);
    }
    stop = true;
    slow.join();
    for (int fd : idle)
        ::close(fd);
}

// Idle clients that take every place, each allowed to wait far longer than the download may:
// the download still comes, in the place of the oldest of them, which is closed.
TEST(LocalFileServer, WhenEveryPlaceIsTakenTheOldestIdleClientGoes)
{
    if (!open_files_allowed(600)) GTEST_SKIP() << "fewer than 600 open files allowed";
    krbtest::TempDir dir;
    make_file(dir, "a.png", 50'000);
    LocalFileServer::Limits limits;
    limits.line_time = 10min;
    limits.read_time = 10min;
    std::string error;
    auto server = LocalFileServer::start(dir.file("a.png"), error, limits);
    ASSERT_TRUE(server) << error;
    std::vector<int> idle;
    for (std::size_t i = 0; i < limits.max_connections; ++i) {
        int const fd = open_idle(server->port());
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    EXPECT_EQ(get_within(server->port(), target_of(*server), 60s), "HTTP/1.0 200 OK 50000");
    pollfd oldest { idle.front(), POLLIN, 0 };
    ASSERT_EQ(::poll(&oldest, 1, 10'000), 1);
    char byte = 0;
    EXPECT_LE(::recv(idle.front(), &byte, 1, MSG_DONTWAIT), 0);
    for (int fd : idle)
        ::close(fd);
}

// The server runs only as long as its object: its port takes no connection afterwards.
TEST(LocalFileServer, TheServerEndsWithItsObject)
{
    krbtest::TempDir dir;
    make_file(dir, "a.bmp", 10);
    std::string error;
    auto server = LocalFileServer::start(dir.file("a.bmp"), error);
    ASSERT_TRUE(server) << error;
    std::uint16_t const port = server->port();
    // A client in the middle of its request when the server goes away is closed too.
    int const waiting = connect_to(port);
    ASSERT_GE(waiting, 0);
    server.reset();
    EXPECT_EQ(read_all(waiting), "");
    ::close(waiting);
    EXPECT_EQ(connect_to(port), -1);
}

} // namespace
