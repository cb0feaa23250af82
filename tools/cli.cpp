#include "tools/cli.h"

#include "container/vrk_journal.h"
#include "container/vrkvoka.h"
#include "foundation/streams/stream_error.h"
#include "foundation/values/header_fault.h"
#include "foundation/values/image_header_id.h"
#include "pageprint/tiled_print.h"
#include "platform/base/last_error.h"
#include "platform/inet/inet_error.h"
#include "tools/command.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace krb {

int fail(char const* command, std::string const& message, int status)
{
    std::fprintf(stderr, "krb %s: %s\n", command, without_passwords(message).c_str());
    return status;
}

std::string without_passwords(std::string_view text)
{
    std::string out;
    std::size_t done = 0;
    for (std::size_t scheme = text.find("://"); scheme != std::string_view::npos;
         scheme = text.find("://", scheme + 3)) {
        std::size_t const start = scheme + 3;
        // The authority ends where the path, query or fragment begins, or at a blank.
        std::size_t end = start;
        while (end < text.size() && std::string_view("/?#").find(text[end]) == std::string_view::npos
            && !std::isspace(static_cast<unsigned char>(text[end])))
            ++end;
        std::string_view const authority = text.substr(start, end - start);
        std::size_t const at = authority.rfind('@');
        if (at == std::string_view::npos) continue;
        std::size_t const colon = authority.find(':');
        if (colon == std::string_view::npos || colon > at) continue;
        out.append(text.substr(done, start + colon + 1 - done));
        out.append("*****");
        done = start + at;
    }
    out.append(text.substr(done));
    return out;
}

std::string result_text(krbkalod::Result result)
{
    switch (result) {
    case krbkalod::kOk:
        return "ok";
    case krbkalod::kInvalidArgument:
        return "invalid argument";
    case krbkalod::kOutOfMemory:
        return "out of memory";
    case krbkalod::kNotOpen:
        return "image not open";
    case krbkalod::kAlreadyOpen:
        return "already open";
    case krbkalod::kOutOfRange:
        return "level, column or row out of range";
    case krbkalod::kNotFound:
        return "not found";
    case krbkalod::kHostNotResolved:
        return "host name not resolved";
    case krbkalod::kTimedOut:
        return "timed out";
    case krbkalod::kWriteFailed:
        return "could not write a file or open the session";
    case krbkalod::kBadHeader:
        return "not a valid image header";
    case krbkalod::kDecodeFailed:
        return "tile does not decode";
    case krbkalod::kBufferTooSmall:
        return "tile too large";
    case krbkalod::kCancelled:
        return "cancelled";
    case krbkalod::kCopying:
        return "still copying";
    case krbkalod::kStarted:
        return "started";
    default:
        return "failed";
    }
}

std::string with_result(std::string const& message, krbkalod::Result result)
{
    return message + " (result " + std::to_string(result) + ": " + result_text(result) + ")";
}

std::string transfer_error_text(std::uint32_t code)
{
    namespace inet = platform::inet;
    switch (code) {
    case inet::ERROR_INTERNET_CONNECTION_RESET:
        return "the server reset the connection";
    case inet::ERROR_INTERNET_CONNECTION_ABORTED:
        return "the connection ended before the server answered";
    case inet::ERROR_HTTP_BODY_CUT_SHORT:
        return "the server's answer was cut short (the connection ended before the body did)";
    case inet::ERROR_HTTP_REDIRECT_FAILED:
        return "the server's redirects do not end (a loop, or more than 10)";
    case inet::ERROR_INTERNET_REDIRECT_SCHEME_CHANGE:
        return "the server redirected it to an address that is not http or https, which is not followed";
    case inet::ERROR_HTTP_HEADERS_TOO_LONG:
        return "the server's header lines do not end (more than 64 KiB)";
    case inet::ERROR_HTTP_INVALID_SERVER_RESPONSE:
        return "the server's answer does not begin with an HTTP status line";
    case inet::ERROR_HTTP_BAD_CONTENT_LENGTH:
        return "the server's Content-Length is not a length (a number of at most 64 bits)";
    case inet::ERROR_HTTP_CONFLICTING_CONTENT_LENGTH:
        return "the server sent Content-Length headers that disagree";
    case inet::ERROR_HTTP_BAD_CHUNK:
        return "the server's chunked body is malformed";
    case inet::ERROR_INTERNET_CANNOT_CONNECT:
        return "the server could not be reached (no connection)";
    case inet::ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
        return "the secure (TLS) connection failed";
    default:
        return {};
    }
}

namespace {

// What is wrong with a header, as the words after "its header ".
std::string header_fault_text(HeaderFault fault, std::uint32_t detail)
{
    switch (fault) {
    case HeaderFault::None:
        break;
    case HeaderFault::NotHeader:
        return "is not an image header (it does not begin \"KRbiMH0\" or \"KRbiMH1\")";
    case HeaderFault::Cut:
        return "is cut short (it ends inside a property)";
    case HeaderFault::BadBody:
        return "has a damaged body (compressed data that does not inflate, or a property set of another "
               "kind)";
    case HeaderFault::UnknownValueType:
        return "holds a value of unknown type " + std::to_string(detail);
    case HeaderFault::LengthPastEnd:
        return "holds a text or byte block whose length runs past the end of the header";
    case HeaderFault::NoEndMarker:
        return "ends without its end marker (cut short between two properties)";
    case HeaderFault::TooLarge:
        return "is larger than the 16 MiB a header may have";
    case HeaderFault::NoLocation:
        return "has no location";
    case HeaderFault::NoGuid:
        return "has no image GUID";
    case HeaderFault::NoTileSize:
        return "has no tile size that is a number";
    case HeaderFault::TileSizeZero:
        return "has a tile size of 0";
    case HeaderFault::NoImageSize:
        return "has no image size";
    case HeaderFault::NoLevelCount:
        return "has no level count that is a number";
    case HeaderFault::TooManyLevels:
        return "has a level count above " + std::to_string(ImageHeaderId::kMaxLevels);
    case HeaderFault::NoLevels:
        return "has 0 levels";
    case HeaderFault::LevelWithoutSize:
        return "has no size for level " + std::to_string(detail);
    case HeaderFault::LevelWithoutGrid:
        return "has no tile grid for level " + std::to_string(detail);
    }
    return {};
}

} // namespace

std::string transfer_answer_text(std::uint32_t last_error)
{
    if ((last_error & 0xFFFF0000u) == krbkalod::kLastErrorHttpStatus)
        return "the server answered HTTP status " + std::to_string(last_error & 0xFFFF);
    return transfer_error_text(last_error);
}

std::string open_failure_text(std::uint32_t last_error)
{
    if ((last_error & 0xFFFF0000u) == krbkalod::kLastErrorHeader) {
        auto const text = header_fault_text(HeaderFault((last_error >> 8) & 0xFF), last_error & 0xFF);
        return text.empty() ? text : "its header " + text;
    }
    auto const text = transfer_answer_text(last_error);
    return text.empty() ? text : "its header cannot be read: " + text;
}

std::string why_not_opened(std::string const& location, std::string const& name, krbkalod::Result* result)
{
    if (result) *result = krbkalod::kOk;
    krbkalod::ImageReader* made = nullptr;
    if (krbkalod::ImageReader::create_instance(made) != krbkalod::kOk) return {};
    Ref<krbkalod::ImageReader> reader(made);
    krbkalod::Result const opened = reader->open(location.c_str());
    std::uint32_t const why = platform::base::get_last_error();
    if (result) *result = opened;
    if (opened == krbkalod::kOk) return {};
    if (auto const text = open_failure_text(why); !text.empty()) return name + ": " + text;
    return name + ": its header cannot be read: " + result_text(opened) + " (result " + std::to_string(opened)
        + ")";
}

Progress::Progress(std::string label)
    : m_label(std::move(label))
    , m_enabled(::isatty(STDERR_FILENO) == 1)
{ }

Progress::~Progress()
{
    finish();
}

void Progress::update(std::uint64_t done, std::uint64_t total)
{
    if (!m_enabled) return;
    constexpr int kBarWidth = 40;
    int const percent = total == 0 ? 0 : static_cast<int>(std::min<std::uint64_t>(done * 100 / total, 100));
    int const filled = percent * kBarWidth / 100;
    if (filled == m_last_width && percent != 100) return;
    m_last_width = filled;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", m_label.c_str(), filled,
        "========================================", kBarWidth - filled, "", percent);
    std::fflush(stderr);
}

void Progress::finish()
{
    if (!m_enabled || m_last_width < 0) return;
    std::fputc('\n', stderr);
    m_last_width = -1;
}

bool Arguments::has(std::string_view name) const
{
    for (auto const& [key, value] : options)
        if (key == name) return true;
    return false;
}

std::optional<std::string_view> Arguments::value(std::string_view name) const
{
    for (auto const& [key, value] : options)
        if (key == name) return value;
    return std::nullopt;
}

std::optional<Arguments> parse_arguments(
    char const* command, std::span<char const* const> args, std::span<OptionSpec const> options)
{
    Arguments parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view const arg = args[i];
        if (arg == "--help" || arg == "-h") {
            parsed.help = true;
            continue;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            OptionSpec const* spec = nullptr;
            for (auto const& option : options)
                if (option.name == arg) spec = &option;
            if (!spec) {
                usage_error(command, "unknown option " + std::string(arg));
                return std::nullopt;
            }
            std::string_view value;
            if (spec->takes_value) {
                if (i + 1 >= args.size()) {
                    usage_error(command, "option " + std::string(arg) + " needs a value");
                    return std::nullopt;
                }
                value = args[++i];
            }
            parsed.options.emplace_back(arg, value);
            continue;
        }
        parsed.positional.push_back(arg);
    }
    // The first argument of every subcommand is the image's address: an empty one names
    // nothing, and would only be found missing after the whole time-out.
    if (!parsed.help && !parsed.positional.empty()
        && parsed.positional[0].find_first_not_of(" \t\r\n") == std::string_view::npos) {
        usage_error(command, "the address is empty");
        return std::nullopt;
    }
    return parsed;
}

namespace {

Command const* find_command(char const* name)
{
    for (Command const* command : commands())
        if (std::string_view(command->name) == name) return command;
    return nullptr;
}

} // namespace

int print_usage(char const* command)
{
    if (Command const* found = find_command(command)) std::printf("%s", found->usage);
    return kExitOk;
}

int usage_error(char const* command, std::string const& message)
{
    return fail(command, message + "; see 'krb " + command + " --help'", kExitUsage);
}

std::optional<std::uint32_t> parse_number(std::string_view text)
{
    std::uint32_t value = 0;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::string read_timeout(Arguments const& arguments, std::chrono::milliseconds& timeout)
{
    auto const text = arguments.value("--timeout");
    if (!text) return {};
    auto const seconds = parse_number(*text);
    if (!seconds || *seconds == 0) return "--timeout must be a number of seconds";
    timeout = std::chrono::seconds(*seconds);
    return {};
}

std::string absolute_path(std::string_view path)
{
    if (path.empty() || path[0] == '/') return std::string(path);
    std::string const text(path);
    bool const trailing = text.back() == '/';
    std::string absolute = std::filesystem::absolute(text).lexically_normal().string();
    if (trailing && !absolute.empty() && absolute.back() != '/') absolute += '/';
    return absolute;
}

std::string not_a_regular_file(std::string const& path)
{
    std::error_code ec;
    auto const type = std::filesystem::status(path, ec).type();
    if (ec || type == std::filesystem::file_type::not_found || type == std::filesystem::file_type::regular)
        return {};
    return path + ": not a regular file (a FIFO, a device or a folder), which is not read";
}

std::string damaged_container(std::string_view location)
{
    std::string text = absolute_location(location);
    if (text.starts_with("file://")) text.erase(0, 7);
    auto const bar = text.find('|');
    if (bar == std::string::npos || text.empty() || text[0] != '/') return {};
    std::string container = text.substr(0, bar);
    while (container.size() > 1 && container.back() == '/')
        container.pop_back();
    auto const lower_end = [&](std::string_view end) {
        if (container.size() < end.size()) return false;
        for (std::size_t i = 0; i < end.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(container[container.size() - end.size() + i]))
                != end[i])
                return false;
        return true;
    };
    // "P/N|" names the container P/N/N.VRK; "P/N/N.VRK|inner" names it itself.
    if (!lower_end(".vrk")) container += "/" + std::filesystem::path(container).filename().string() + ".VRK";
    if (auto const odd = not_a_regular_file(container); !odd.empty()) return odd;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(container, ec)) return {};
    VRKVOKA vrk;
    if (vrk.open(container.c_str(), true, nullptr)) {
        vrk.close();
        return {};
    }
    // A journal that keeps the container from opening is named rather than the container.
    if (std::string journal = vrk_journal::explain(container); !journal.empty()) return journal;
    return container + ": the container file is damaged (cut short, or its table does not fit it)";
}

namespace {

bool ends_with_no_case(std::string_view text, std::string_view end)
{
    if (text.size() < end.size()) return false;
    for (std::size_t i = 0; i < end.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[text.size() - end.size() + i]))
            != std::tolower(static_cast<unsigned char>(end[i])))
            return false;
    return true;
}

// The loader's location of a viewer address: "P/N/N.IMI" and "P/N/" are "P/N", and
// "P/N/N.VRK|N.IMI" is "P/N|". Empty when the loader cannot name it.
std::string loader_location_of(std::string text)
{
    if (ends_with_no_case(text, ".IMI")) {
        auto const cut = text.find_last_of("/|");
        if (cut == std::string::npos) return {};
        std::string const name = text.substr(cut + 1, text.size() - cut - 5);
        if (text[cut] == '/') return text.substr(0, cut);
        std::string const container = text.substr(0, cut);
        std::string const expected = "/" + name + "/" + name + ".VRK";
        if (!ends_with_no_case(container, expected)) return {};
        return container.substr(0, container.size() - name.size() - 5) + "|";
    }
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The loader's result for the viewer's stream error of the same transfer.
krbkalod::Result loader_result_of(StreamError error)
{
    switch (error) {
    case StreamError::HostNotResolved:
        return krbkalod::kHostNotResolved;
    case StreamError::TimedOut:
        return krbkalod::kTimedOut;
    case StreamError::Cancelled:
        return krbkalod::kCancelled;
    case StreamError::NotFound:
        return krbkalod::kNotFound;
    case StreamError::OutOfMemory:
        return krbkalod::kOutOfMemory;
    default:
        return krbkalod::kError;
    }
}

} // namespace

std::string diagnose_not_found(std::string_view address, std::int32_t header_error, std::int32_t http_status)
{
    if (auto damaged = damaged_container(address); !damaged.empty()) return damaged;
    std::string const location = loader_location_of(absolute_location(address));
    // A local folder's header "P/N/N.IMH" that is no file is named as such.
    if (!location.empty() && location[0] == '/' && location.back() != '|') {
        std::string const header
            = location + "/" + std::filesystem::path(location).filename().string() + ".IMH";
        if (auto const odd = not_a_regular_file(header); !odd.empty()) return odd;
    }
    std::string const name(address);
    auto const unreadable = [&](krbkalod::Result result) -> std::string {
        if (result == krbkalod::kNotFound) return {};
        return name + ": its header cannot be read: " + result_text(result) + " (result "
            + std::to_string(result) + ")";
    };
    // A transfer that failed is named as the viewer saw it. A header the viewer did not find,
    // or whose transfer failed in a way the viewer's error does not tell (a reset, a cut
    // answer...), is read by the loader, which says why and also takes an address of the info
    // file itself.
    if (header_error > 0 && StreamError(header_error) != StreamError::NotFound) {
        if (http_status > 0)
            return name + ": its header cannot be read: the server answered HTTP status "
                + std::to_string(http_status);
        if (StreamError(header_error) != StreamError::Other)
            return unreadable(loader_result_of(StreamError(header_error)));
    }
    if (location.empty()) return {};
    krbkalod::ImageReader* made = nullptr;
    if (krbkalod::ImageReader::create_instance(made) != krbkalod::kOk) return {};
    Ref<krbkalod::ImageReader> reader(made);
    krbkalod::Result result = reader->open(location.c_str());
    if (result != krbkalod::kOk) {
        if (result == krbkalod::kNotFound) return {};
        if (auto const why = open_failure_text(platform::base::get_last_error()); !why.empty())
            return name + ": " + why;
        return unreadable(result);
    }
    // The viewer loads no image of more levels than it can hold.
    std::uint32_t levels = 0;
    if (reader->get_level_count(&levels) == krbkalod::kOk && levels > kelvopp::kMaxPrintLevels)
        return name + ": the image has " + std::to_string(levels) + " levels; at most "
            + std::to_string(kelvopp::kMaxPrintLevels) + " can be shown or printed";
    // The viewer also counts an image whose first tile cannot be read as not found.
    krbkalod::MeshInfo mesh {};
    Ref<krbkalod::MeshReader> meshes;
    constexpr std::uint32_t kMaxMeshBytes = 64u << 20;
    if (reader->get_mesh_info(&mesh) != krbkalod::kOk || mesh.mesh_bytes == 0
        || mesh.mesh_bytes > kMaxMeshBytes || reader->create_mesh_reader(meshes.out()) != krbkalod::kOk)
        return {};
    std::vector<std::uint8_t> bits(mesh.mesh_bytes);
    result = meshes->read_mesh(0, 0, 0, bits.data());
    if (result == krbkalod::kOk) return {};
    return name + ": the header was read, but the first tile (level 0, column 0, row 0) cannot be read: "
        + result_text(result) + " (result " + std::to_string(result) + ")";
}

std::string absolute_location(std::string_view location)
{
    if (location.find("://") != std::string_view::npos || location.find(':') == 1)
        return std::string(location);
    return absolute_path(location);
}

} // namespace krb
