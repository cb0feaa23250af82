#pragma once

#include "platform/com/unknown.h"
#include "platform/ui/message.h"
#include "tools/cli.h"
#include "tools/viewer_session.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// What `krb layer` and `krb widget` share: their options, the view they show (the one the
// viewer control chooses for the same address, window and options), a plain host window whose
// own pixels are one colour, and the object made by its ProgID.
namespace krb {

struct WindowlessOptions {
    ViewerSession::Options view; // --size, --x, --y, --scale, --timeout
    std::string output; // -o
    std::uint32_t background { 0xFFFFFF }; // --background: the host window's own colour (COLORREF)
    bool transparent { false }; // --transparent
};

// The option table of both commands.
std::span<OptionSpec const> windowless_option_specs();
// Reads the command line; an error text for the usage line, or empty.
std::string read_windowless_options(Arguments const& arguments, WindowlessOptions& options);

// The image's size and the view the viewer shows it at (centre in image pixels, window pixels
// per image pixel).
struct WindowlessView {
    double width { 0 }, height { 0 };
    double x { 0 }, y { 0 }, scale { 1 };
};
// Loads `address` in a viewer control of the same window size and options, without its zoom
// bar, until its picture is final: the image's size and the view it chose. Nullopt with the
// error printed and `status` set when the image is not found, refused or late, or when tiles of
// the picture cannot be read.
std::optional<WindowlessView> view_of(
    char const* command, std::string const& address, ViewerSession::Options const& options, int& status);

// A top-level window of the host program whose client area is `colour`, nothing else.
class PlainHostWindow {
public:
    PlainHostWindow(int width, int height, std::uint32_t colour);
    ~PlainHostWindow();
    PlainHostWindow(PlainHostWindow const&) = delete;
    PlainHostWindow& operator=(PlainHostWindow const&) = delete;
    platform::ui::Hwnd window() const { return m_window; }
    // Saves the window as a PNG; false with `error`, when given, saying why (naming the path).
    bool save_png(std::string const& path, std::string* error = nullptr) const;

private:
    platform::ui::Hwnd m_window { platform::ui::Hwnd::null };
};

// The object of `prog_id` (the viewer module registered for it first, as
// ensure_viewer_registered() does for a command that waits `timeout`). Null with `error` set on
// failure.
platform::com::Ptr<platform::com::IUnknown> create_windowless(
    char16_t const* prog_id, std::chrono::milliseconds timeout, std::string& error);

// What both commands begin with: the command line read, the viewer's view of the address
// found, the object made by `prog_id`.
struct WindowlessStart {
    WindowlessOptions options;
    std::string address;
    WindowlessView view;
    platform::com::Ptr<platform::com::IUnknown> object;
};
// Nullopt when the command ends here (help printed, or an error printed) with `status` set.
std::optional<WindowlessStart> start_windowless(
    char const* command, std::span<char const* const> args, char16_t const* prog_id, int& status);

// The host object both commands hand their object: never asks a draw to stop, resolves relative
// addresses against the current folder.
platform::com::Ptr<platform::com::IUnknown> make_windowless_host();

// Runs the message loop while `draw` answers {done, total}, every few milliseconds, until the
// picture is complete (done == total > 0 on two draws a moment apart) or `timeout`. False on
// time-out. `draw` answers nullopt when the object failed (ends the loop with false, `failed`
// set).
bool draw_until_complete(std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()> const& draw,
    std::chrono::milliseconds timeout, bool& failed);

} // namespace krb
