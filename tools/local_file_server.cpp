#include "tools/local_file_server.h"

#include "tools/request_head.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krb {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kSendChunk = 64 * 1024;
// After a refusal, what the client still sends is read and dropped for a moment, so that the
// close does not reset the connection before the client has read the answer.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr std::size_t kDrainBytes = 1 << 20;

class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    { }
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(Fd const&) = delete;
    Fd& operator=(Fd const&) = delete;
    int get() const { return m_fd; }
    void reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

std::string percent_encoded(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto const u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

bool random_token(std::string& token)
{
    unsigned char bytes[16];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t const n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += std::size_t(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    token.clear();
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return true;
}

// One client of the server and where its exchange stands.
struct Connection {
    enum class State {
        // Reading the request head: its first line within the line time, the whole of it
        // within the read time.
        Head,
        // Sending `out` and then, for the file, the file's bytes from `offset`.
        Sending,
        // After a refusal: what the client still sends is read and dropped for a moment, so
        // that the close does not reset the connection before the client has read the answer.
        Draining,
    };

    Fd fd;
    State state { State::Head };
    Clock::time_point accepted;
    Clock::time_point deadline;
    std::string in;
    bool line_seen { false };
    std::string out;
    std::size_t out_pos { 0 };
    bool sends_file { false };
    std::uint64_t offset { 0 };
    std::size_t drained { 0 };
    bool done { false };
};

} // namespace

struct LocalFileServer::Impl {
    Limits limits;
    Fd file;
    std::uint64_t size { 0 };
    Fd listener;
    Fd wake_read;
    Fd wake_write;
    std::string target; // "/TOKEN/NAME"
    std::thread thread;

    // The connections of the server's thread, in the order they were accepted.
    std::vector<std::unique_ptr<Connection>> connections;
    Clock::time_point accept_paused_until {};

    void answer(Connection& c, std::string_view status, std::string_view extra = {}) const
    {
        c.out = "HTTP/1.0 ";
        c.out += status;
        c.out += "\r\nContent-Length: 0\r\nConnection: close\r\n";
        c.out += extra;
        c.out += "\r\n";
        c.out_pos = 0;
        c.sends_file = false;
        c.state = Connection::State::Sending;
        c.deadline = Clock::now() + limits.write_stall;
        c.in.clear();
        c.in.shrink_to_fit();
    }

    // The request head is whole in `c.in`: the file for its one address, a refusal otherwise.
    void respond(Connection& c) const
    {
        auto const request = parse_request_line(c.in);
        if (!request) return answer(c, "400 Bad Request");
        if (request->method != "GET") return answer(c, "405 Method Not Allowed", "Allow: GET\r\n");
        if (request->target != target) return answer(c, "404 Not Found");
        c.out = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        c.out_pos = 0;
        c.sends_file = true;
        c.offset = 0;
        c.state = Connection::State::Sending;
        c.deadline = Clock::now() + limits.write_stall;
        c.in.clear();
        c.in.shrink_to_fit();
    }

    void read_head(Connection& c) const
    {
        char chunk[2048];
        std::size_t const room = std::min(sizeof chunk, limits.max_request_bytes - c.in.size());
        ssize_t const n = ::recv(c.fd.get(), chunk, room, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            c.done = true;
            return;
        }
        c.in.append(chunk, std::size_t(n));
        if (!c.line_seen && c.in.find('\n') != std::string::npos) {
            // The request line came: the rest of the head has the read time from the accept.
            c.line_seen = true;
            c.deadline = c.accepted + limits.read_time;
        }
        if (request_head_length(c.in) != std::string::npos) return respond(c);
        if (c.in.size() >= limits.max_request_bytes) answer(c, "400 Bad Request");
    }

    void send_some(Connection& c) const
    {
        for (;;) {
            if (c.out_pos == c.out.size()) {
                if (!c.sends_file || c.offset >= size) {
                    ::shutdown(c.fd.get(), SHUT_WR);
                    if (c.sends_file) {
                        c.done = true;
                    } else {
                        c.state = Connection::State::Draining;
                        c.deadline = Clock::now() + kDrainTime;
                        c.out.clear();
                        c.out.shrink_to_fit();
                    }
                    return;
                }
                c.out.resize(std::size_t(std::min<std::uint64_t>(kSendChunk, size - c.offset)));
                ssize_t n = -1;
                do
                    n = ::pread(file.get(), c.out.data(), c.out.size(), off_t(c.offset));
                while (n < 0 && errno == EINTR);
                // A file cut short meanwhile ends the body short: the client sees it incomplete.
                if (n <= 0) {
                    c.done = true;
                    return;
                }
                c.out.resize(std::size_t(n));
                c.out_pos = 0;
                c.offset += std::uint64_t(n);
            }
            ssize_t const n = ::send(
                c.fd.get(), c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.out_pos += std::size_t(n);
                c.deadline = Clock::now() + limits.write_stall;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            c.done = true;
            return;
        }
    }

    void drain(Connection& c) const
    {
        char sink[4096];
        for (;;) {
            ssize_t const n = ::recv(c.fd.get(), sink, sizeof sink, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            c.drained += std::size_t(std::max<ssize_t>(n, 0));
            if (n <= 0 || c.drained >= kDrainBytes) c.done = true;
            if (c.done) return;
        }
    }

    // Makes room for one more connection when all places are taken: the oldest client that is
    // still to ask, or being drained, goes. False when every place sends the file.
    bool make_room()
    {
        if (connections.size() < limits.max_connections) return true;
        for (auto it = connections.begin(); it != connections.end(); ++it) {
            if ((*it)->state != Connection::State::Sending) {
                connections.erase(it);
                return true;
            }
        }
        return false;
    }

    void accept_new(Clock::time_point now)
    {
        // A burst of connections is taken in turns with the clients already there.
        for (int i = 0; i < 64; ++i) {
            if (!make_room()) return;
            int const client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                // Out of descriptors or memory: wait a moment rather than spin on the queue.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    accept_paused_until = now + std::chrono::milliseconds(50);
                return;
            }
            auto c = std::make_unique<Connection>();
            c->fd.reset(client);
            c->accepted = now;
            // The print control sends its request line at once: a client that keeps it back
            // holds a place only for the line time.
            c->deadline = now + std::min(limits.line_time, limits.read_time);
            connections.push_back(std::move(c));
        }
    }

    void run()
    {
        std::vector<pollfd> fds;
        for (;;) {
            auto const now = Clock::now();
            bool const accepting = now >= accept_paused_until
                && (connections.size() < limits.max_connections
                    || std::any_of(connections.begin(), connections.end(),
                        [](auto const& c) { return c->state != Connection::State::Sending; }));
            fds.clear();
            fds.push_back({ wake_read.get(), POLLIN, 0 });
            fds.push_back({ accepting ? listener.get() : -1, POLLIN, 0 });
            Clock::time_point next = accepting ? now + std::chrono::minutes(1) : accept_paused_until;
            for (auto const& c : connections) {
                fds.push_back(
                    { c->fd.get(), short(c->state == Connection::State::Sending ? POLLOUT : POLLIN), 0 });
                next = std::min(next, c->deadline);
            }
            auto const wait_ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            int const n = ::poll(fds.data(), fds.size(), int(std::clamp<long long>(wait_ms, 0, 60'000)));
            if (n < 0 && errno != EINTR) return;
            if (n > 0 && fds[0].revents != 0) return;
            auto const then = Clock::now();
            for (std::size_t i = 0; n > 0 && i < connections.size(); ++i) {
                Connection& c = *connections[i];
                short const events = fds[i + 2].revents;
                if (events == 0) continue;
                try {
                    if (c.state == Connection::State::Head)
                        read_head(c);
                    else if (c.state == Connection::State::Sending)
                        send_some(c);
                    else
                        drain(c);
                } catch (...) {
                    // Out of memory for one client: that client loses its answer.
                    c.done = true;
                }
            }
            std::erase_if(connections, [then](auto const& c) { return c->done || then >= c->deadline; });
            if (n > 0 && fds[1].revents != 0) {
                try {
                    accept_new(then);
                } catch (...) {
                    accept_paused_until = then + std::chrono::milliseconds(50);
                }
            }
        }
    }
};

std::unique_ptr<LocalFileServer> LocalFileServer::start(
    std::string const& path, std::string& error, Limits limits)
{
    auto impl = std::make_unique<Impl>();
    impl->limits = limits;
    // Not blocking, so that a named pipe in the file's place cannot hold the open.
    int const file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    impl->file.reset(file);
    struct stat info { };
    if (::fstat(file, &info) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "it is a folder";
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        error = "it is not a regular file";
        return nullptr;
    }
    impl->size = std::uint64_t(info.st_size);

    std::string token;
    if (!random_token(token)) {
        error = std::string("cannot make a random address: ") + std::strerror(errno);
        return nullptr;
    }
    std::string_view name(path);
    if (auto const slash = name.find_last_of('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    impl->target = "/" + token + "/" + percent_encoded(name);

    auto const socket_error = [&](char const* what) {
        error = std::string("cannot serve the file to the print control: ") + what + ": "
            + std::strerror(errno);
        return nullptr;
    };
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return socket_error("socket");
    impl->listener.reset(listener);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return socket_error("bind");
    if (::listen(listener, SOMAXCONN) != 0) return socket_error("listen");
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return socket_error("getsockname");
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return socket_error("pipe");
    impl->wake_read.reset(wake[0]);
    impl->wake_write.reset(wake[1]);

    std::uint16_t const port = ntohs(address.sin_port);
    std::string url = "http://127.0.0.1:" + std::to_string(port) + impl->target;
    try {
        Impl* running = impl.get();
        impl->thread = std::thread([running] { running->run(); });
    } catch (std::system_error const& e) {
        error = std::string("cannot serve the file to the print control: ") + e.what();
        return nullptr;
    }
    std::unique_ptr<LocalFileServer> server(new LocalFileServer(std::move(impl)));
    server->m_url = std::move(url);
    server->m_port = port;
    return server;
}

LocalFileServer::LocalFileServer(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{ }

LocalFileServer::~LocalFileServer()
{
    char const stop = 1;
    while (::write(m_impl->wake_write.get(), &stop, 1) < 0 && errno == EINTR) { }
    if (m_impl->thread.joinable()) m_impl->thread.join();
}

} // namespace krb
