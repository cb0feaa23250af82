#pragma once

#include "tests/support/loopback_servers.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace krbtest {

class BuiltPyramid;

// How a FaultyServer answers the path it spoils.
enum class Fault {
    NotFound, // 404
    ServerError, // 500
    Unavailable, // 503
    Reset, // the connection reset, no answer
    Cut, // the whole length announced, half the body sent
    Empty, // 200 with an empty body
    Damaged, // 200 with the whole length, its first four bytes (a tile's codec id) spoiled
    Hang, // no answer until the server goes away
};
char const* fault_name(Fault fault);

// Serves a pyramid's files (the bytes the builder kept) over HTTP on 127.0.0.1, one request a
// connection, in the folder layout of PyramidServer (GET /N/<name>), and answers the requests
// of one path with a fault: every one of them, or only the first `times`. Counts the requests
// of each path. Thread-safe.
class FaultyServer {
public:
    static constexpr std::size_t kAlways = std::numeric_limits<std::size_t>::max();

    FaultyServer(BuiltPyramid const& pyramid, std::string spoiled, Fault fault, std::size_t times = kAlways);
    FaultyServer(FaultyServer const&) = delete;
    FaultyServer& operator=(FaultyServer const&) = delete;

    // "http://127.0.0.1:<port>/" + path.
    std::string url(std::string const& path) const;
    // Requests received for `path` (a served path, without the leading "/").
    std::size_t requests(std::string const& path) const;

private:
    void serve(int fd, std::atomic<bool> const& stop);

    std::map<std::string, std::string> m_files;
    std::string const m_spoiled;
    Fault const m_fault;
    std::size_t const m_times;
    mutable std::mutex m_mutex;
    std::map<std::string, std::size_t> m_counts;
    std::optional<RawServer> m_server; // last made, first gone: its handlers use the rest
};

} // namespace krbtest
