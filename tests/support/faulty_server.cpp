/*
 * Serves a built pyramid's files over a RawServer and spoils one path with a chosen failure. The
 * file map is filled once in the constructor, before the server starts. Each request is parsed
 * from its head, counted per path under the mutex, and then answered: the spoiled path gets the
 * fault until it has been asked for more than `times` times, and every other known path gets its
 * bytes.
 */
#include "tests/support/faulty_server.h"

#include "tests/support/pyramid_builder.h"

#include <chrono>
#include <sys/socket.h>

namespace krbtest {

char const* fault_name(Fault fault)
{
    switch (fault) {
    case Fault::NotFound:
        return "404";
    case Fault::ServerError:
        return "500";
    case Fault::Unavailable:
        return "503";
    case Fault::Reset:
        return "reset";
    case Fault::Cut:
        return "cut";
    case Fault::Empty:
        return "empty";
    case Fault::Damaged:
        return "damaged";
    case Fault::Hang:
        return "hang";
    }
    // Reached only for a value that is none of the enumerators.
    return "?";
}

FaultyServer::FaultyServer(BuiltPyramid const& pyramid, std::string spoiled, Fault fault, std::size_t times)
    : m_spoiled(std::move(spoiled))
    , m_fault(fault)
    , m_times(times)
{
    pyramid.for_each_file([&](std::string const& name, std::vector<std::uint8_t> const& bytes) {
        m_files[pyramid.served_path(name)] = std::string(bytes.begin(), bytes.end());
    });
    // The server is made last, after m_files is complete, so handler threads see the whole map;
    // they read it without the lock.
    m_server.emplace([this](int fd, std::atomic<bool> const& stop) { serve(fd, stop); });
}

std::string FaultyServer::url(std::string const& path) const
{
    return m_server->url("/" + path);
}

std::size_t FaultyServer::requests(std::string const& path) const
{
    std::lock_guard lock(m_mutex);
    auto const it = m_counts.find(path);
    return it == m_counts.end() ? 0 : it->second;
}

void FaultyServer::serve(int fd, std::atomic<bool> const& stop)
{
    // The request head: "GET /path HTTP/1.1" up to its blank line.
    std::string head;
    char buffer[4096];
    // Reads until the blank line ends the head, or until 64 KiB have come; a peer that closes
    // first gets no answer at all.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        auto const got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        head.append(buffer, std::size_t(got));
    }
    auto const start = head.find(" /");
    if (start == std::string::npos) return;
    // The path runs from after "/" to the next space or "?", so "GET /1/a.IM?x=1 HTTP/1.1" gives
    // "1/a.IM".
    std::string const path = head.substr(start + 2, head.find_first_of(" ?", start + 2) - start - 2);
    std::size_t count = 0;
    {
        std::lock_guard lock(m_mutex);
        // The count includes this request: with times = 2, requests 1 and 2 of the spoiled path
        // fail and request 3 gets the real bytes.
        count = ++m_counts[path];
    }
    auto answer = [fd](int status, std::string const& body, std::size_t length) {
        send_text(fd,
            "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Failed")
                + "\r\nContent-Length: " + std::to_string(length) + "\r\nConnection: close\r\n\r\n" + body);
    };
    auto const file = m_files.find(path);
    if (file == m_files.end()) return answer(404, "", 0);
    std::string const& bytes = file->second;
    if (path != m_spoiled || count > m_times) return answer(200, bytes, bytes.size());
    switch (m_fault) {
    case Fault::NotFound:
        return answer(404, "", 0);
    case Fault::ServerError:
        return answer(500, "", 0);
    case Fault::Unavailable:
        return answer(503, "", 0);
    case Fault::Reset: {
        // The handler returns without sending, RawServer then closes the socket, and a zero linger
        // turns that close into a reset.
        linger hard { 1, 0 }; // closing now sends a reset
        setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return;
    }
    case Fault::Cut:
        // Content-Length announces the full size while only half the body goes out, so the client
        // sees the connection end early.
        return answer(200, bytes.substr(0, bytes.size() / 2), bytes.size());
    case Fault::Empty:
        return answer(200, "", 0);
    case Fault::Damaged: {
        std::string spoiled = bytes;
        // At most four bytes are replaced, so a file shorter than four bytes is overwritten only
        // as far as it reaches and keeps its length.
        spoiled.replace(
            0, std::min<std::size_t>(4, spoiled.size()), "Xx?!", std::min<std::size_t>(4, spoiled.size()));
        return answer(200, spoiled, spoiled.size());
    }
    case Fault::Hang:
        // Sends nothing; idle returns when the server's stop flag turns true or after five
        // minutes.
        return idle(stop, std::chrono::minutes(5));
    }
}

} // namespace krbtest
