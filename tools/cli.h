#pragma once

#include "loader/krbkalod.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Small helpers shared by the subcommands: error lines, progress and argument parsing.
namespace krb {

// Prints "krb NAME: message" as one line on standard error, with the password of every
// address in it hidden; returns `status`.
int fail(char const* command, std::string const& message, int status);
// `text` with the password of each address in it ("scheme://user:password@host...") replaced
// by "*****", so that a message never repeats one.
std::string without_passwords(std::string_view text);
// The text of a loader result, e.g. "not found".
std::string result_text(krbkalod::Result result);
// "message (result N: text)".
std::string with_result(std::string const& message, krbkalod::Result result);

// What failed in a transfer, in words ("the server reset the connection"), for the internet
// client's error `code` (the platform's last error, as a URL stream or the print's download
// keeps it). Empty for 0 and for errors krb has no more words for than the loader's result.
std::string transfer_error_text(std::uint32_t code);
// What a transfer's last error (kLastErrorHttpStatus | status, or a transfer error) tells, in
// words: "the server answered HTTP status 500", "the server reset the connection". Empty when
// it tells nothing.
std::string transfer_answer_text(std::uint32_t last_error);
// Why ImageReader::open failed, from the last error it left (krbkalod::kLastErrorHttpStatus,
// kLastErrorHeader, or a transfer error): a phrase that follows "ADDRESS: " ("its header
// cannot be read: the server answered HTTP status 503", "its header has 0 levels"). Empty
// when the last error tells nothing.
std::string open_failure_text(std::uint32_t last_error);
// Opens `location` (a loader location) with the loader's reader, on this thread: empty when
// it opens, else "ADDRESS: " and why it does not (open_failure_text, or the loader's result
// in words), with `name` as ADDRESS. `result` receives the reader's result.
std::string why_not_opened(
    std::string const& location, std::string const& name, krbkalod::Result* result = nullptr);

// A progress bar on standard error, drawn only when it is a terminal.
class Progress {
public:
    explicit Progress(std::string label);
    ~Progress();
    void update(std::uint64_t done, std::uint64_t total);
    void finish();

private:
    std::string m_label;
    bool m_enabled;
    int m_last_width { -1 };
};

// The command line of one subcommand: positional arguments and options. An option is
// "--name" or "--name value" / "-x value" as declared.
struct Arguments {
    std::vector<std::string_view> positional;
    std::vector<std::pair<std::string_view, std::string_view>> options;
    bool help { false };

    bool has(std::string_view name) const;
    std::optional<std::string_view> value(std::string_view name) const;
};

struct OptionSpec {
    std::string_view name; // "--raw", "-o"
    bool takes_value;
};

// Parses `args`; an unknown option, a missing value or an empty (or blank) first positional
// argument, which is every subcommand's address, gives nullopt after printing the error line.
std::optional<Arguments> parse_arguments(
    char const* command, std::span<char const* const> args, std::span<OptionSpec const> options);
// Prints the usage text of `command` on standard output.
int print_usage(char const* command);
// The usage line of `command` with a hint, as an error; returns kExitUsage.
int usage_error(char const* command, std::string const& message);

std::optional<std::uint32_t> parse_number(std::string_view text);

// How long the subcommands that wait for a result (view, info, print...) wait unless --timeout
// says otherwise.
inline constexpr std::chrono::seconds kDefaultTimeout { 120 };
// Reads "--timeout SECONDS" (a whole number above 0) into `timeout` when it is given. An error
// text for the usage line, or empty.
std::string read_timeout(Arguments const& arguments, std::chrono::milliseconds& timeout);
// A relative local path made absolute against the current folder; other text unchanged.
std::string absolute_path(std::string_view path);
// A location that is a relative local path made absolute; addresses ("scheme://") unchanged.
std::string absolute_location(std::string_view location);

// For a location inside a local container file ("P/N|" or "P/N/N.VRK|inner path") whose
// container exists but does not open as a sound container: one line naming the container
// file and saying it is damaged, or that it is not a regular file (not_a_regular_file).
// Empty otherwise (no container, a missing one, a sound one).
std::string damaged_container(std::string_view location);

// For a local path where something other than a regular file is (a FIFO, a device, a
// folder), which the platform refuses to read: one line naming it and saying so. Empty
// otherwise (a regular file, nothing there).
std::string not_a_regular_file(std::string const& path);

// The viewer did not say why it could not read a header.
inline constexpr std::int32_t kHeaderErrorUnknown = -1;

// Why the viewer found no image at `address` (its event 404): a damaged container (as
// damaged_container), a local header that is not a regular file (as not_a_regular_file), a
// header that cannot be read for another reason than its absence, a
// header of more levels than can be loaded, or a first tile that cannot be read (the viewer
// counts that image as not found too); one line naming the address and the reason. Empty when
// there is nothing to add. `header_error` is the viewer's own account of its header read
// (IPictureState::GetHeaderError): a failed transfer (timed out, host not resolved...) is named
// from it without reading the header again, which a slow server would make wait once more;
// otherwise (the header read and refused, its first tile failed, the header not found, or
// kHeaderErrorUnknown) the loader reads it. `http_status`, when not 0, is the status of the
// HTTP answer that failed the viewer's header read (IPictureState::GetHeaderHttpStatus), named
// in the line ("HTTP status 503").
std::string diagnose_not_found(
    std::string_view address, std::int32_t header_error = kHeaderErrorUnknown, std::int32_t http_status = 0);

// Holds one reference on a loader object and gives it back.
template<typename T>
class Ref {
public:
    explicit Ref(T* object = nullptr)
        : m_object(object)
    { }
    ~Ref()
    {
        if (m_object) m_object->release();
    }
    Ref(Ref const&) = delete;
    Ref& operator=(Ref const&) = delete;
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T** out() { return &m_object; }

private:
    T* m_object;
};

} // namespace krb
