#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Splitting an internet address into its parts, as the platform's URL cracker does.
namespace platform::inet {

enum class Scheme { Unknown, Http, Https, Ftp, File };

struct UrlParts {
    Scheme scheme { Scheme::Unknown };
    std::string scheme_name; // as written, e.g. "gopher"
    std::string host; // empty for "file:"
    std::uint16_t port { 0 }; // the scheme's default when none is written; 0 for "file:"
    std::string path; // from the first "/" after the host; for "file:" everything after "file://"
    std::string user; // "user:password@" before the host, as written; empty when absent
    std::string password;
};

// The parts of `url`, or nullopt with ERROR_INTERNET_INVALID_URL in the last error when it
// has no "scheme:" or a network scheme lacks "//" and a host, or the port is not a number
// from 1 to 65535. An unknown scheme cracks (scheme Unknown); opening it fails later.
std::optional<UrlParts> crack_url(std::string_view url);

// The local path a cracked "file:" address names: its path with "%XX" escapes decoded (but
// "%00", as a path holds no NUL), a "localhost/" host dropped. Requires: scheme File.
std::string file_url_path(UrlParts const& parts);

} // namespace platform::inet
