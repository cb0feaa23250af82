/*
 * Hosts the viewer control in a window of its own and drives one load through it, then judges the
 * result. `ViewerSession::create` makes sure the control's module is registered, makes the host
 * window and the control container, and sinks the control's events into `m_events` through
 * `heard`. The calls must come in order: `start` sets the address, view, styles and commands, then
 * `wait` pumps window messages and scans the events recorded so far. `wait` stops when the control
 * reports its picture final, the header missing or a new tile timeout, and `judge` turns the tile
 * counts into an `Outcome`. After that the header queries, `save_png` and `execute` read or use
 * the loaded control. Free helpers parse the command's options, run a whole load for other
 * commands and word each outcome as an error message.
 */
#include "tools/viewer_session.h"

#include "platform/base/file_time.h"
#include "platform/base/utf8.h"
#include "platform/com/class_registry.h"
#include "platform/com/error_info.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "tools/cli.h"
#include "tools/command.h"
#include "viewer/site/ka_viewer_interfaces.h"
#include "viewer/site/paint_deadline.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace platform::com;
namespace ui = platform::ui;
using platform::base::utf8::to_utf16;

namespace {

std::string to_utf8(std::u16string_view text)
{
    return platform::base::utf8::from_utf16(text);
}

} // namespace

namespace krb {

namespace {

// Program identifier of the control class, used both to look up its registration and to create it
// in the container.
constexpr char16_t kProgId[] = u"pexoViewer.KaViewer.1";
// Window class of the host windows, registered once per process by ViewerSession::create.
constexpr char kHostClass[] = "KrbViewerHost";

struct StyleOption {
    std::string_view name;
    std::int32_t dispid;
};
// Maps each style option to the control property it sets; read_view_options checks every given
// option against this table.
constexpr StyleOption kStyleOptions[] = {
    { "--back-style", ka_dispid::BackStyle },
    { "--progress-style", ka_dispid::ProgressStyle },
    { "--text-style", ka_dispid::TextStyle },
    { "--zoom-bar-style", ka_dispid::ZoomBarStyle },
};

} // namespace

// Returns true at once when the control's class is already registered to this build's module;
// otherwise it registers the module, falling back to an in-memory store.
bool ensure_viewer_registered(std::chrono::milliseconds timeout, std::string& error)
{
    namespace registry = platform::registry;
    // A krb stopped while it changes the store holds the others for no longer than this, and
    // the changes of others queued before one of this run's never past its timeout.
    registry::set_lock_wait(
        std::min<std::chrono::milliseconds>(registry::kDefaultLockWait, timeout), timeout);
    // The module path comes from the KRB_VIEWER_MODULE build macro.
    std::string const module = KRB_VIEWER_MODULE;
    CLSID clsid {};
    if (SUCCEEDED(clsid_from_prog_id(kProgId, &clsid))) {
        auto path = class_module_path(clsid);
        // Only a registration pointing at this exact module path is accepted; one pointing at
        // another file is registered over.
        if (path && *path == module) return true;
    }
    // Checked first so a missing module gives a readable message rather than only an HRESULT.
    if (!std::filesystem::exists(module)) {
        error = "the viewer module " + module + " is missing";
        return false;
    }
    HRESULT hr = register_server(module);
    // The in-memory retry happens only when registration failed and the store names a problem; a
    // failure with no store problem is reported directly.
    if (std::string const problem = registry::store_problem(); FAILED(hr) && !problem.empty()) {
        // A store another user may have planted, or one a stopped krb holds, keeps nothing of
        // this run: the classes are registered in this process alone, from this build.
        std::fprintf(stderr,
            "krb: the settings store %s is not used: %s; krb's classes are registered for this run only\n",
            registry::store_path().c_str(), problem.c_str());
        registry::keep_store_in_memory();
        hr = register_server(module);
    }
    // This covers the first attempt, or the retry when there was one.
    if (FAILED(hr)) {
        error = "cannot register the viewer module " + module + " (" + hresult_text(hr) + ")";
        return false;
    }
    return true;
}

namespace {

// Reads the description attached to the current error information; it is empty when there is none
// or it cannot be read.
std::string error_description()
{
    auto info = get_error_info();
    if (!info) return {};
    BSTR text = nullptr;
    if (FAILED(info->GetDescription(&text))) return {};
    Bstr owned(text);
    return to_utf8(owned.view());
}

std::string argument_text(VARIANT const& arg)
{
    // A variant passed by reference to a variant is unwrapped one level; a null reference falls
    // back to the argument itself.
    VARIANT const& v = arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal ? *arg.pvarVal : arg;
    switch (v.vt) {
    case VT_EMPTY:
        return "empty";
    case VT_I4:
        return std::to_string(v.lVal);
    case VT_R8: {
        char text[64];
        // %g keeps the text short: 0.5 prints as "0.5" and 0.0000001 as "1e-07".
        std::snprintf(text, sizeof text, "%g", v.dblVal);
        return text;
    }
    case VT_BSTR:
        return "\"" + to_utf8(string_view(v.bstrVal)) + "\"";
    case VT_DISPATCH:
        return "viewer";
    default:
        // Other variant types are shown by their numeric type code.
        return "type " + std::to_string(v.vt);
    }
}

// " left,top,right,bottom" of a rectangle object (IKaRect) read by the names of its edges.
std::string rectangle_text(VARIANT const& arg)
{
    // Any failure, including a missing edge property, returns empty text so the caller appends
    // nothing.
    if (arg.vt != VT_DISPATCH || !arg.pdispVal) return {};
    std::string text;
    for (char16_t const* edge : { u"left", u"top", u"right", u"bottom" }) {
        DISPID id = DISPID_UNKNOWN;
        Variant value;
        if (FAILED(dispid_of_name(arg.pdispVal, edge, &id))
            || FAILED(invoke_by_id(arg.pdispVal, id, DISPATCH_PROPERTYGET, {}, &value.get())))
            return {};
        // The first edge is preceded by a space and the rest by commas, giving " 10,20,110,220".
        text += (text.empty() ? " " : ",") + argument_text(value.get());
    }
    return text;
}

// Unlisted event ids all read as "event".
char const* event_name(DISPID id)
{
    switch (id) {
    case ka_event_dispid::RubberStateChange:
        return "RubberStateChange";
    case ka_event_dispid::ViewChange:
        return "ViewChange";
    case ka_event_dispid::RubberChanging:
        return "RubberChanging";
    case ka_event_dispid::ImageLoaded:
        return "ImageLoaded";
    case ka_event_dispid::AsDone:
        return "AsDone";
    case ka_event_dispid::Initialized:
        return "Initialized";
    case ka_event_dispid::Event:
        return "Event";
    default:
        return "event";
    }
}

// Unlisted ids give an empty string, which the event sink tests by its first character before
// adding a meaning.
char const* generic_meaning(std::int32_t eid)
{
    switch (eid) {
    case ka_event_id::KeyDown:
        return "key down";
    case ka_event_id::KeyUp:
        return "key up";
    case ka_event_id::LoadersBusy:
        return "loaders busy";
    case ka_event_id::LoadersIdle:
        return "loaders idle";
    case ka_event_id::ZoomChanged:
        return "zoom changed";
    case ka_event_id::HotSpotClick:
        return "hot-spot click";
    case ka_event_id::HotSpotDoubleClick:
        return "hot-spot double click";
    case ka_event_id::ZoomBarButton:
        return "zoom-bar button";
    case ka_event_id::HeaderNotFound:
        return "image header not found";
    case ka_event_id::MouseAction:
        return "mouse action";
    default:
        return "";
    }
}

} // namespace

std::string hresult_text(std::int32_t hr)
{
    char text[16];
    // The unsigned cast prints a negative HRESULT as eight hex digits: -2147467259 becomes
    // 0x80004005.
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
    return text;
}

// Splits at the first x or X, and each side must be a whole decimal number from 1 to 16384:
// "1024x768" passes, "1024x" and "0x5" fail. On failure, width may already hold a parsed value.
bool parse_size(std::string_view text, int& width, int& height)
{
    auto const x = text.find_first_of("xX");
    if (x == std::string_view::npos) return false;
    auto number = [](std::string_view part, int& out) {
        auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
        return ec == std::errc() && end == part.data() + part.size() && out > 0 && out <= 16384;
    };
    return number(text.substr(0, x), width) && number(text.substr(x + 1), height);
}

bool parse_double(std::string_view text, double& value)
{
    // Copied because strtod needs a null-terminated string.
    std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    // The whole text must be consumed and the value finite, so "1e999" (infinite) and "2px" fail;
    // strtod still accepts leading spaces.
    return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value);
}

// Returns an empty string on success, or the message for the first bad option found; options may
// be partly filled by then.
std::string read_view_options(Arguments const& arguments, ViewerSession::Options& options)
{
    if (auto size = arguments.value("--size"); size && !parse_size(*size, options.width, options.height))
        return "--size must be WxH, for example 1024x768";
    struct Number {
        char const* name;
        // A reference to the options field, so the loop stores each parsed value straight into it.
        std::optional<double>& target;
    };
    for (Number number :
        { Number { "--x", options.x }, Number { "--y", options.y }, Number { "--scale", options.scale } }) {
        double value = 0;
        if (auto text = arguments.value(number.name)) {
            if (!parse_double(*text, value)) return std::string(number.name) + " must be a number";
            number.target = value;
        }
    }
    if (auto error = read_timeout(arguments, options.timeout); !error.empty()) return error;
    // Walks every option in command-line order, so repeated --exec and style options are all kept,
    // in the order given.
    for (auto const& [name, text] : arguments.options) {
        if (name == "--exec") options.commands.emplace_back(text);
        for (auto const& style : kStyleOptions)
            if (name == style.name) options.styles.emplace_back(style.dispid, text);
    }
    return {};
}

// Runs a whole load for other commands. status starts as failure so every early return reports it,
// and the error is printed through fail before nullptr is returned. With let_unread_tiles, a final
// picture with unread or timed-out tiles is returned with status ok.
std::unique_ptr<ViewerSession> load_in_viewer(char const* command, std::string const& address,
    ViewerSession::Options options, int& status, bool let_unread_tiles)
{
    status = kExitFailure;
    std::string error;
    auto session = ViewerSession::create(std::move(options), error);
    if (!session) {
        fail(command, error, kExitFailure);
        return nullptr;
    }
    if (!session->start(address, error)) {
        fail(command, error, kExitFailure);
        return nullptr;
    }
    auto const outcome = session->wait();
    if (let_unread_tiles && plays_on(outcome)) {
        status = kExitOk;
        return session;
    }
    status = judge_picture(command, address, *session, outcome);
    if (status != kExitOk) return nullptr;
    return session;
}

// True for the outcomes whose picture is final, even if tiles are missing; false when the header
// was not found or the wait ran out.
bool plays_on(ViewerSession::Outcome outcome)
{
    switch (outcome) {
    case ViewerSession::Outcome::Complete:
    case ViewerSession::Outcome::TilesUnread:
    case ViewerSession::Outcome::TileTimedOut:
        return true;
    case ViewerSession::Outcome::NotFound:
    case ViewerSession::Outcome::TimedOut:
        break;
    }
    return false;
}

std::string picture_fault(
    std::string const& address, ViewerSession const& session, ViewerSession::Outcome outcome)
{
    switch (outcome) {
    case ViewerSession::Outcome::NotFound:
        // A diagnosed reason, such as a refused header, replaces the generic not-found message.
        if (auto const reason = session.not_found_reason(address); !reason.empty()) return reason;
        return address + ": the image was not found";
    case ViewerSession::Outcome::TilesUnread:
        return address + ": " + session.unread_tiles();
    case ViewerSession::Outcome::TimedOut:
        return address + ": the picture was not complete in time";
    case ViewerSession::Outcome::TileTimedOut:
        return address + ": " + ViewerSession::kTileTimedOut;
    case ViewerSession::Outcome::Complete:
        break;
    }
    return {};
}

int judge_picture(char const* command, std::string const& address, ViewerSession const& session,
    ViewerSession::Outcome outcome)
{
    if (outcome == ViewerSession::Outcome::Complete) return kExitOk;
    return fail(command, picture_fault(address, session, outcome), kExitFailure);
}

// Steps in order: module registration, window class, a visible host window of width by height, the
// control container, the base address and the event sink. Any failure returns nullptr with error
// set.
std::unique_ptr<ViewerSession> ViewerSession::create(Options options, std::string& error)
{
    if (!ensure_viewer_registered(options.timeout, error)) return nullptr;
    // The class is registered only by the first session of the process; later sessions reuse it.
    if (!ui::is_class_registered(kHostClass)) {
        ui::WindowClass host_class;
        host_class.name = kHostClass;
        ui::register_class(host_class);
    }
    std::unique_ptr<ViewerSession> session(new ViewerSession);
    session->m_options = std::move(options);
    ui::CreateWindowParams params;
    params.class_name = kHostClass;
    params.title = "krb";
    params.style = ui::WS_VISIBLE;
    params.rect = { 0, 0, session->m_options.width, session->m_options.height };
    session->m_host = ui::create_window(params);
    if (session->m_host == ui::Hwnd::null) {
        error = "cannot make the host window";
        return nullptr;
    }
    HRESULT hr = E_FAIL;
    session->m_container = ControlContainer::create(kProgId,
        { session->m_host, { 0, 0, session->m_options.width, session->m_options.height }, 100 }, &hr);
    if (!session->m_container) {
        error = "cannot create the viewer control (" + hresult_text(hr) + ")";
        return nullptr;
    }
    // Relative addresses resolve against the current folder, as against a page's address.
    std::error_code ec;
    auto const cwd = std::filesystem::current_path(ec);
    // The trailing slash makes relative addresses resolve inside the current folder; if the folder
    // cannot be read, no base address is set.
    if (!ec) session->m_container->set_base_address(to_utf16("file://" + cwd.string() + "/"));
    // A raw pointer is enough because the container holding the sink belongs to the session, and
    // the destructor closes it first.
    ViewerSession* self = session.get();
    session->m_container->sink_events(pexo::DIID_IKaViewerEvents, [self](EventCall const& call) {
        ViewerEventRecord record;
        record.dispid = call.id;
        record.text = event_name(call.id);
        // A generic event with four arguments carries its id in the second argument and two
        // parameters after it, giving text such as "Event N (meaning) p1=0 p2=empty".
        if (call.id == ka_event_dispid::Event && call.args.size() == 4) {
            record.eid = call.args[1].lVal;
            record.text += " " + std::to_string(record.eid);
            if (*generic_meaning(record.eid))
                record.text += std::string(" (") + generic_meaning(record.eid) + ")";
            record.text += " p1=" + argument_text(call.args[2]) + " p2=" + argument_text(call.args[3]);
        } else if (call.id == ka_event_dispid::RubberStateChange && !call.args.empty()) {
            record.text += " " + argument_text(call.args[0]);
        } else if (call.id == ka_event_dispid::RubberChanging && call.args.size() == 2) {
            record.text += " " + argument_text(call.args[0]) + rectangle_text(call.args[1]);
        }
        // Every event, including ones the sink does not format, is recorded through heard.
        self->heard(std::move(record));
        return S_OK;
    });
    return session;
}

// The control is closed and released before the host window is destroyed, so it never outlives its
// parent window.
ViewerSession::~ViewerSession()
{
    if (m_container) m_container->close();
    m_container.reset();
    if (ui::is_window(m_host)) ui::destroy_window(m_host);
}

std::int32_t ViewerSession::enable_rubber_band()
{
    // Returns the HRESULT of setting RmMode to true.
    return m_container->put_property(ka_dispid::RmMode, Variant::boolean(true));
}

// The on_event callback sees each record before it is stored; wait reads m_events by index as it
// grows.
void ViewerSession::heard(ViewerEventRecord record)
{
    if (m_options.on_event) m_options.on_event(record);
    m_events.push_back(std::move(record));
}

// Order: address, position, scale, styles, UpdateImage, then each --exec command. Only the address
// write must return exactly S_OK; failed position writes are ignored, and the other steps fail on
// a FAILED HRESULT.
bool ViewerSession::start(std::string const& address, std::string& error)
{
    auto& c = *m_container;
    auto fail = [&](std::string what, HRESULT hr) {
        std::string const text = error_description();
        // Builds messages such as "scale: refused (0x80070057)" when the control gives no
        // description.
        error = what + ": " + (text.empty() ? "refused" : text) + " (" + hresult_text(hr) + ")";
        return false;
    };
    if (HRESULT hr = c.put_property(ka_dispid::ImageURL, Variant::text(to_utf16(address))); hr != S_OK)
        return fail(address, hr);
    if (m_options.x) c.put_property(ka_dispid::PositionX, Variant::r8(*m_options.x));
    if (m_options.y) c.put_property(ka_dispid::PositionY, Variant::r8(*m_options.y));
    if (m_options.scale) {
        if (HRESULT hr = c.put_property(ka_dispid::ScaleFactor, Variant::r8(*m_options.scale)); FAILED(hr))
            return fail("scale", hr);
    }
    for (auto const& [dispid, style] : m_options.styles)
        if (HRESULT hr = c.put_property(dispid, Variant::text(to_utf16(style))); FAILED(hr))
            return fail("style \"" + style + "\"", hr);
    if (HRESULT hr = c.call_method(ka_dispid::UpdateImage); FAILED(hr)) return fail(address, hr);
    for (auto const& command : m_options.commands) {
        Variant reply;
        Variant const args[] = { Variant::text(to_utf16(command)) };
        if (HRESULT hr = c.call_method(ka_dispid::Execute, args, &reply); FAILED(hr))
            return fail("command \"" + command + "\"", hr);
    }
    return true;
}

ViewerSession::Outcome ViewerSession::wait()
{
    // A single deadline covers the whole wait, however many rounds of message pumping it takes.
    auto const deadline = std::chrono::steady_clock::now() + m_options.timeout;
    auto status = [&](std::string const& text) {
        if (m_options.on_status) m_options.on_status(text);
    };
    status("reading the header");
    auto const state = m_container->query<pexo::IPictureState>();
    // A paint of very many tiles stops at the deadline too: the loop below looks at the clock
    // only between two messages.
    struct PaintDeadline {
        platform::com::Ptr<pexo::IPaintDeadline> control;
        ~PaintDeadline()
        {
            // Clears the paint deadline on every way out of wait, so later paints are not cut
            // short.
            if (control) control->SetPaintDeadline(0);
        }
    } paint_deadline { m_container->query<pexo::IPaintDeadline>() };
    if (paint_deadline.control)
        paint_deadline.control->SetPaintDeadline(platform::base::tick_count64()
            + std::uint64_t(std::max<std::int64_t>(m_options.timeout.count(), 1)));
    std::size_t seen = 0;
    bool loaded = false;
    bool not_found = false;
    bool idle_announced = false;
    // A tile that times out in this wait ends it at once: asked for again it would fail the same
    // way until the whole wait is spent.
    std::int32_t timeouts_before = 0;
    // The count before this wait is the baseline, so only timeouts that happen during this wait
    // end it.
    if (state) state->GetTileTimeouts(&timeouts_before);
    bool tile_timed_out = false;
    // The control says when its picture is final: loaded, the loaders idle, every tile painted,
    // settled unread, or waiting for its next try after timing out.
    auto done = [&] {
        // seen persists across calls, so each event is examined once. A later LoadersBusy cancels
        // an earlier LoadersIdle.
        for (; seen < m_events.size(); ++seen) {
            auto const& e = m_events[seen];
            if (e.eid == ka_event_id::HeaderNotFound) not_found = true;
            if (e.eid == ka_event_id::LoadersIdle) idle_announced = true;
            if (e.eid == ka_event_id::LoadersBusy) idle_announced = false;
            if (e.dispid == ka_event_dispid::ImageLoaded && !loaded) {
                loaded = true;
                status("loading tiles");
            }
        }
        // A missing header ends the wait before any tile or finality check.
        if (not_found) return true;
        std::int32_t timeouts = 0;
        if (state && SUCCEEDED(state->GetTileTimeouts(&timeouts)) && timeouts > timeouts_before) {
            tile_timed_out = true;
            return true;
        }
        // With until_idle_event, a LoadersIdle not followed by LoadersBusy is also required before
        // the control is asked whether the picture is final.
        if (!loaded || (m_options.until_idle_event && !idle_announced)) return false;
        VARIANT_BOOL answer = VARIANT_FALSE;
        return state && SUCCEEDED(state->IsPictureFinal(&answer)) && answer != VARIANT_FALSE;
    };
    for (;;) {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A false return from run_until is taken as the time running out, just like no time left.
        if (left.count() <= 0 || !ui::run_until(done, left)) return Outcome::TimedOut;
        // What was queued meanwhile (the input of a script) is handled before the picture
        // counts as final.
        ui::run_until_idle();
        // done is asked again after the queue is drained; if the picture changed meanwhile,
        // waiting resumes with the time left.
        if (done()) break;
    }
    if (not_found) {
        // Forces the window to paint now, so a PNG saved afterwards shows the control's not-found
        // display.
        ui::update_window(m_container->window());
        return Outcome::NotFound;
    }
    return judge(tile_timed_out);
}

// Waiting tiles and timeouts are checked before unread tiles, so a picture with both reads as
// TileTimedOut. m_unread and m_tiles are kept for unread_tiles.
ViewerSession::Outcome ViewerSession::judge(bool tile_timed_out)
{
    // Every tile of the final picture is painted at its own level, or counted: unread (settled
    // with its fallback) or waiting for its next try after timing out, which is not whole either.
    auto const state = m_container->query<pexo::IPictureState>();
    std::int32_t waiting = 0;
    if (state) state->GetWaitingTiles(&waiting);
    if (tile_timed_out || waiting > 0) {
        if (m_options.on_status) m_options.on_status("incomplete");
        return Outcome::TileTimedOut;
    }
    if (state && SUCCEEDED(state->GetUnreadTiles(&m_unread, &m_tiles)) && m_unread > 0) {
        if (m_options.on_status) m_options.on_status("incomplete");
        return Outcome::TilesUnread;
    }
    if (m_options.on_status) m_options.on_status("complete");
    return Outcome::Complete;
}

std::string ViewerSession::unread_tiles() const
{
    // Negative counts are clamped to zero before the unsigned conversion.
    return unread_tiles_text(std::uint64_t(std::max(m_unread, 0)), std::uint64_t(std::max(m_tiles, 0)));
}

std::string unread_tiles_text(std::uint64_t unread, std::uint64_t tiles)
{
    // Gives text such as "3 of 48 tiles could not be read".
    return std::to_string(unread) + " of " + std::to_string(tiles) + " tiles could not be read";
}

std::string refused_header_text(std::string const& address, std::string const& reason)
{
    return address + ": the viewer refuses its header: " + reason;
}

// Probes an address in a small 64 by 64 session. It returns text only when the load ends NotFound
// and the control gave a refusal; creation failures and every other outcome give an empty string.
std::string refused_header_of(std::string const& address)
{
    ViewerSession::Options options;
    options.width = 64;
    options.height = 64;
    std::string error;
    auto session = ViewerSession::create(std::move(options), error);
    if (!session || !session->start(address, error) || session->wait() != ViewerSession::Outcome::NotFound)
        return {};
    auto const refusal = session->header_refusal();
    return refusal.empty() ? std::string() : refused_header_text(address, refusal);
}

std::string ViewerSession::header_refusal() const
{
    auto const state = m_container->query<pexo::IPictureState>();
    BSTR text = nullptr;
    // A null text counts as no refusal, just like a missing interface or a failed call.
    if (!state || FAILED(state->GetHeaderRefusal(&text)) || !text) return {};
    Bstr owned(text);
    return to_utf8(owned.view());
}

std::string ViewerSession::not_found_reason(std::string const& address) const
{
    // A refusal from the control takes precedence over the diagnosis from the header error and
    // HTTP status.
    if (auto const refusal = header_refusal(); !refusal.empty()) return refused_header_text(address, refusal);
    return diagnose_not_found(address, header_error(), header_http_status());
}

std::int32_t ViewerSession::header_error() const
{
    auto const state = m_container->query<pexo::IPictureState>();
    std::int32_t error = 0;
    // kHeaderErrorUnknown is returned when the state cannot be queried, so it is distinguishable
    // from a reported error.
    if (!state || FAILED(state->GetHeaderError(&error))) return kHeaderErrorUnknown;
    return error;
}

std::int32_t ViewerSession::header_http_status() const
{
    auto const state = m_container->query<pexo::IPictureState>();
    std::int32_t status = 0;
    // 0 stands for no HTTP status available.
    if (!state || FAILED(state->GetHeaderHttpStatus(&status))) return 0;
    return status;
}

bool ViewerSession::save_png(std::string const& path, std::string* error) const
{
    // Saves the control's own window, not the host window around it.
    return ui::save_window_png(m_container->window(), path, error);
}

std::int32_t ViewerSession::execute(std::string const& command, std::string& reply)
{
    Variant answer;
    Variant const args[] = { Variant::text(to_utf16(command)) };
    // Sends one command to the control's Execute method. The reply is the answer's text only when
    // it is a string, and the HRESULT is returned unchanged.
    HRESULT const hr = m_container->call_method(ka_dispid::Execute, args, &answer);
    reply = answer.vt() == VT_BSTR ? to_utf8(string_view(answer.get().bstrVal)) : std::string();
    return hr;
}

} // namespace krb
