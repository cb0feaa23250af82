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

enum class Ready { Yes, Stopped, TimedOut };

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

    // Waits until `fd` is ready for `events`, the server is stopped, or `deadline` (none when
    // nullopt) has passed.
    Ready wait(int fd, short events, std::optional<Clock::time_point> deadline) const
    {
        for (;;) {
            int timeout_ms = -1;
            if (deadline) {
                auto const left
                    = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
                if (left <= 0) return Ready::TimedOut;
                timeout_ms = int(std::min<long long>(left, 60'000));
            }
            pollfd fds[2] = { { fd, events, 0 }, { wake_read.get(), POLLIN, 0 } };
            int const n = ::poll(fds, 2, timeout_ms);
            if (n < 0) {
                if (errno == EINTR) continue;
                return Ready::Stopped;
            }
            if (fds[1].revents != 0) return Ready::Stopped;
            if (fds[0].revents != 0) return Ready::Yes;
        }
    }

    // Sends all of `data`; false when the client stalls past the limit, fails or the server stops.
    bool send_all(int client, char const* data, std::size_t size) const
    {
        while (size > 0) {
            ssize_t const n = ::send(client, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                size -= std::size_t(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
            if (wait(client, POLLOUT, Clock::now() + limits.write_stall) != Ready::Yes) return false;
        }
        return true;
    }

    void refuse(int client, std::string_view status, std::string_view extra = {}) const
    {
        std::string head = "HTTP/1.0 ";
        head += status;
        head += "\r\nContent-Length: 0\r\nConnection: close\r\n";
        head += extra;
        head += "\r\n";
        if (!send_all(client, head.data(), head.size())) return;
        ::shutdown(client, SHUT_WR);
        auto const deadline = Clock::now() + kDrainTime;
        char sink[4096];
        std::size_t drained = 0;
        while (drained < kDrainBytes && wait(client, POLLIN, deadline) == Ready::Yes) {
            ssize_t const n = ::recv(client, sink, sizeof sink, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) break;
            drained += std::size_t(n);
        }
    }

    void send_file(int client) const
    {
        std::string const head
            = "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: "
            + std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        if (!send_all(client, head.data(), head.size())) return;
        std::vector<char> buffer(kSendChunk);
        std::uint64_t offset = 0;
        while (offset < size) {
            std::size_t const want = std::size_t(std::min<std::uint64_t>(buffer.size(), size - offset));
            ssize_t const n = ::pread(file.get(), buffer.data(), want, off_t(offset));
            if (n < 0 && errno == EINTR) continue;
            // A file cut short meanwhile ends the body short: the client sees it incomplete.
            if (n <= 0) return;
            if (!send_all(client, buffer.data(), std::size_t(n))) return;
            offset += std::uint64_t(n);
        }
        ::shutdown(client, SHUT_WR);
    }

    // Reads one request head and answers it.
    void serve(int client) const
    {
        std::string head;
        auto const deadline = Clock::now() + limits.read_time;
        std::size_t end = std::string::npos;
        while (end == std::string::npos) {
            if (head.size() >= limits.max_request_bytes) {
                refuse(client, "400 Bad Request");
                return;
            }
            if (wait(client, POLLIN, deadline) != Ready::Yes) return;
            char chunk[2048];
            std::size_t const room = std::min(sizeof chunk, limits.max_request_bytes - head.size());
            ssize_t const n = ::recv(client, chunk, room, MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) return;
            head.append(chunk, std::size_t(n));
            end = request_head_length(head);
        }
        auto const request = parse_request_line(head);
        if (!request) {
            refuse(client, "400 Bad Request");
            return;
        }
        if (request->method != "GET") {
            refuse(client, "405 Method Not Allowed", "Allow: GET\r\n");
            return;
        }
        if (request->target != target) {
            refuse(client, "404 Not Found");
            return;
        }
        send_file(client);
    }

    void run() const
    {
        for (;;) {
            if (wait(listener.get(), POLLIN, std::nullopt) != Ready::Yes) return;
            int const client = ::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (client < 0) {
                // Out of descriptors or memory: wait a moment rather than spin on the queue.
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    if (wait(-1, 0, Clock::now() + std::chrono::milliseconds(50)) == Ready::Stopped) return;
                continue;
            }
            Fd const owned(client);
            try {
                serve(client);
            } catch (...) {
                // Out of memory for one request: that client loses its answer.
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
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return socket_error("socket");
    impl->listener.reset(listener);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listener, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0)
        return socket_error("bind");
    if (::listen(listener, 8) != 0) return socket_error("listen");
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
        Impl const* running = impl.get();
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
