#pragma once

#include "platform/com/control_container.h"
#include "platform/ui/message.h"
#include "tools/cli.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// What the viewer subcommands share: the viewer control created by its ProgID in a window of
// the host program, its events heard, an image loaded and waited for. UI thread only.
namespace krb {

// One event the control fired, as a line of text ("ImageLoaded", "Event 2 loaders busy").
struct ViewerEventRecord {
    std::int32_t dispid { 0 };
    std::int32_t eid { -1 }; // the generic Event's id
    std::string text;
};

// Registers the viewer module of this build unless its ProgID already names it. A settings
// store that may not be used (another user's) or stays locked (for a few seconds, never past
// `timeout`) is said so in one line, and the registration is then kept in this process alone.
// False with `error` set when the module is missing or cannot be registered.
bool ensure_viewer_registered(std::chrono::milliseconds timeout, std::string& error);

class ViewerSession {
public:
    struct Options {
        int width { 640 };
        int height { 480 };
        std::optional<double> x, y, scale;
        std::vector<std::string> commands; // for Execute, in order
        // Style properties put before the load: BackStyle, ProgressStyle, TextStyle,
        // ZoomBarStyle (dispid and text), in order.
        std::vector<std::pair<std::int32_t, std::string>> styles;
        std::chrono::milliseconds timeout { kDefaultTimeout };
        // The picture counts as complete only once the control has also announced its loaders
        // idle (Event 3) after the load.
        bool until_idle_event { false };
        // Called for each event as it fires.
        std::function<void(ViewerEventRecord const&)> on_event;
        // Called when the load moves on (for a progress line).
        std::function<void(std::string const&)> on_status;
    };

    // The message of Outcome::TileTimedOut, after the address.
    static constexpr char const* kTileTimedOut = "a tile timed out: the server sends too slowly";
    // Complete: the picture is final and whole. TilesUnread: final, but some of its tiles
    // could not be read (unread_tiles()). TileTimedOut: a tile timed out in the wait, or the
    // final picture holds one that waits for its next try after timing out.
    enum class Outcome { Complete, NotFound, TimedOut, TileTimedOut, TilesUnread };

    // Registers the viewer module when its ProgID is not registered for it, makes the host
    // window and the control. Null with `error` set on failure.
    static std::unique_ptr<ViewerSession> create(Options options, std::string& error);
    ~ViewerSession();

    // Puts the address and the view properties, runs the commands and UpdateImage. False with
    // `error` (the control's error text and the result) on a refusal.
    bool start(std::string const& address, std::string& error);
    // Runs the message loop until the control's picture is final (the image loaded, the loaders
    // idle, every tile painted, settled or waiting for its next try, as the control itself
    // tells), a tile timed out, the image was not found (Event 404), or the time-out; then
    // judges the picture by the control's account of its tiles (judge).
    Outcome wait();
    // After Outcome::TilesUnread: "N of M tiles could not be read", the control's count of the
    // final picture's tiles.
    std::string unread_tiles() const;

    // Saves the window as a PNG; false with `error`, when given, saying why (naming the path).
    bool save_png(std::string const& path, std::string* error = nullptr) const;
    // Turns the control's rubber band on (RmMode); the control's answer.
    std::int32_t enable_rubber_band();
    // Runs `command` through the control's Execute: its result, with `reply` its answer.
    std::int32_t execute(std::string const& command, std::string& reply);
    // After the image was not found (Event 404): the control's account of its header read (as
    // IPictureState::GetHeaderError gives it), or kHeaderErrorUnknown.
    std::int32_t header_error() const;
    // With header_error: the status of the HTTP answer at fault (503...), or 0.
    std::int32_t header_http_status() const;
    // After the image was not found: why the control refused its header (IPictureState::
    // GetHeaderRefusal), or empty.
    std::string header_refusal() const;
    // After the image was not found: one line naming the address and why, when there is more
    // to say than that it was not found (a refused header, or diagnose_not_found); else empty.
    std::string not_found_reason(std::string const& address) const;
    platform::com::ControlContainer& container() { return *m_container; }
    std::vector<ViewerEventRecord> const& events() const { return m_events; }

private:
    ViewerSession() = default;
    void heard(ViewerEventRecord record);
    // The verdict on a final picture, from the control's count of its tiles that wait for their
    // next try and of those that could not be read; `tile_timed_out` when the wait ended at a
    // tile's time-out.
    Outcome judge(bool tile_timed_out);

    Options m_options;
    platform::ui::Hwnd m_host { platform::ui::Hwnd::null };
    std::unique_ptr<platform::com::ControlContainer> m_container;
    std::vector<ViewerEventRecord> m_events;
    std::int32_t m_unread { 0 };
    std::int32_t m_tiles { 0 };
};

// "N of M tiles could not be read".
std::string unread_tiles_text(std::uint64_t unread, std::uint64_t tiles);
// "ADDRESS: the viewer refuses its header: REASON".
std::string refused_header_text(std::string const& address, std::string const& reason);
// For commands that read an image through the loader alone: that line for `address` when the
// viewer control, loading it in a small window, refuses its header; empty otherwise.
std::string refused_header_of(std::string const& address);

// Reads the options the viewer subcommands share (--size, --x, --y, --scale, --timeout, --exec
// for each command, and the styles --back-style, --progress-style, --text-style and
// --zoom-bar-style) into `options`. An error text for the usage line, or empty.
std::string read_view_options(Arguments const& arguments, ViewerSession::Options& options);

// Makes the session, starts the load of `address` and waits for it. The session when the
// picture is complete; otherwise null, with the error line printed and `status` set. With
// `let_unread_tiles`, a picture that is final with tiles that could not be read, or one with a
// tile that timed out, is handed back too: what the caller plays next may yet bring them (a
// move asks for them again), and the picture it leaves is judged after it (wait, then
// judge_picture).
std::unique_ptr<ViewerSession> load_in_viewer(char const* command, std::string const& address,
    ViewerSession::Options options, int& status, bool let_unread_tiles = false);
// Whether the commands or the script that follow the first picture play after `outcome`: the
// picture is final, also with tiles that could not be read or that timed out (a move asks for
// them again, and the picture they leave is judged). The rule of every viewer command.
bool plays_on(ViewerSession::Outcome outcome);
// The line saying why the picture `wait` left is not complete ("ADDRESS: N of M tiles could not
// be read", "...: a tile timed out: ...", "...: the picture was not complete in time", the image
// not found); empty when it is complete.
std::string picture_fault(
    std::string const& address, ViewerSession const& session, ViewerSession::Outcome outcome);
// Judges the picture `wait` left: kExitOk when complete; otherwise picture_fault printed for
// `command`, and kExitFailure.
int judge_picture(char const* command, std::string const& address, ViewerSession const& session,
    ViewerSession::Outcome outcome);

// "0x80040200".
std::string hresult_text(std::int32_t hr);
// "WxH" as two positive numbers.
bool parse_size(std::string_view text, int& width, int& height);
bool parse_double(std::string_view text, double& value);

} // namespace krb
