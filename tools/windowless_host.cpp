/*
 * Supplies the steps shared by the layer and widget subcommands. start_windowless reads the
 * command line. view_of then loads the address in a viewer control of the same size to learn the
 * image's size and the view it chose. Only after that does create_windowless make the object by
 * ProgID, registering the viewer module first. The command gives its object the host from
 * make_windowless_host, draws into a PlainHostWindow, and polls with draw_until_complete, which
 * pumps the message loop between draws.
 */
#include "tools/windowless_host.h"

#include "platform/base/utf8.h"
#include "platform/com/bstr.h"
#include "platform/com/class_registry.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/variant.h"
#include "platform/gdi/shapes.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "tools/command.h"
#include "viewer/layer/layer_interfaces.h"
#include "viewer/site/ka_viewer_interfaces.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <filesystem>

using namespace platform::com;
namespace ui = platform::ui;

namespace krb {

namespace {

constexpr char kHostClass[] = "KrbPlainHost";
// Both the short and long output names are listed; --transparent is the only option that takes no
// value.
constexpr OptionSpec kOptions[]
    = { { "-o", true }, { "--output", true }, { "--size", true }, { "--x", true }, { "--y", true },
          { "--scale", true }, { "--timeout", true }, { "--background", true }, { "--transparent", false } };
// How long the message loop runs between two draws, so loading keeps moving while the object is
// polled.
constexpr auto kDrawPace = std::chrono::milliseconds(20);

// "#RRGGBB" or "RRGGBB" as a COLORREF.
std::optional<std::uint32_t> parse_colour(std::string_view text)
{
    // The '#' is optional; anything other than exactly six hex digits after it is refused.
    if (!text.empty() && text[0] == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::uint32_t v = 0;
    for (char c : text) {
        int d = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f'   ? c - 'a' + 10
            : c >= 'A' && c <= 'F'   ? c - 'A' + 10
                                     : -1;
        if (d < 0) return std::nullopt;
        v = v << 4 | std::uint32_t(d);
    }
    // The text is read as RRGGBB, and red and blue are swapped so that red lands in the low byte:
    // "#102030" reads as 0x102030 and is returned as 0x302010.
    return (v >> 16) | (v & 0xFF00) | ((v & 0xFF) << 16);
}

// The host both commands give their object.
class Host final : public Object<pexo::ILayerItemHost, pexo::IWidyHost, IServiceProvider, IBindHost> {
public:
    bool ShouldStop() override { return false; }
    HRESULT OnWidgetDrawn(IUnknown*) override { return S_OK; }
    HRESULT QueryService(GUID const& service, IID const& id, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Only the bind-host service is offered, and this object answers it itself, so a caller
        // reaches ResolveAddress through it.
        if (service != SID_SBindHost) return E_NOINTERFACE;
        return QueryInterface(id, out);
    }
    HRESULT ResolveAddress(char16_t const* relative, BSTR* absolute) override
    {
        if (!relative || !absolute) return E_POINTER;
        std::error_code ec;
        auto const cwd = std::filesystem::current_path(ec);
        if (ec) return E_FAIL;
        std::u16string const text
            = platform::base::utf8::to_utf16("file://" + cwd.string() + "/") + std::u16string(relative);
        *absolute = alloc_string(text.c_str());
        return *absolute ? S_OK : E_OUTOFMEMORY;
    }
};

} // namespace

std::span<OptionSpec const> windowless_option_specs()
{
    return kOptions;
}

std::string read_windowless_options(Arguments const& arguments, WindowlessOptions& options)
{
    // The shared viewer options are read first, so their error is reported before a missing
    // output.
    if (auto problem = read_view_options(arguments, options.view); !problem.empty()) return problem;
    // -o wins when both -o and --output are given; an empty name counts as missing.
    auto output = arguments.value("-o");
    if (!output) output = arguments.value("--output");
    if (!output || output->empty()) return "expected -o FILE";
    options.output = std::string(*output);
    if (auto text = arguments.value("--background")) {
        auto colour = parse_colour(*text);
        if (!colour) return "--background must be a colour #RRGGBB";
        options.background = *colour;
    }
    options.transparent = arguments.has("--transparent");
    return {};
}

std::optional<WindowlessView> view_of(
    char const* command, std::string const& address, ViewerSession::Options const& options, int& status)
{
    // Status is set to failure up front, so every early return below leaves it set; only the final
    // success resets it.
    status = kExitFailure;
    std::string error;
    // create takes its options by value, so the caller's options are copied rather than moved
    // from.
    ViewerSession::Options copy = options;
    auto session = ViewerSession::create(std::move(copy), error);
    // Without its zoom bar the viewer's view is the whole window, as the object's is.
    if (session) session->container().put_property(ka_dispid::ZoomBarStyle, Variant::text(u"/visible=false"));
    if (!session || !session->start(address, error)) {
        fail(command, error, kExitFailure);
        return std::nullopt;
    }
    // The viewer's picture is awaited whole: tiles it cannot read the object cannot either.
    auto const outcome = session->wait();
    if (outcome != ViewerSession::Outcome::Complete) {
        // Whether ImageLoaded ever fired separates a load that never reached the image from one
        // whose picture ran late.
        bool const loaded = std::any_of(session->events().begin(), session->events().end(),
            [](ViewerEventRecord const& e) { return e.dispid == ka_event_dispid::ImageLoaded; });
        // Judged as the viewer commands judge their picture; a load that never got as far as
        // the image is said so.
        std::string reason = picture_fault(address, *session, outcome);
        if (outcome == ViewerSession::Outcome::TimedOut && !loaded)
            reason = address + ": the image did not load in time";
        fail(command, reason, kExitFailure);
        return std::nullopt;
    }
    // The image's size and view come from the control's viewer interface; if either call fails,
    // the result is reported as no image.
    auto viewer = session->container().query<pexo::IKaViewerC>();
    KaImageInfo image {};
    KaViewInfo view {};
    if (!viewer || viewer->GetImageInfo(&image) != S_OK || viewer->GetViewInfo(&view) != S_OK) {
        fail(command, address + ": the viewer shows no image", kExitFailure);
        return std::nullopt;
    }
    status = kExitOk;
    return WindowlessView { image.width, image.height, view.center.x, view.center.y, view.scale };
}

PlainHostWindow::PlainHostWindow(int width, int height, std::uint32_t colour)
{
    // The window class is registered once per process and reused by every later window.
    if (!ui::is_class_registered(kHostClass)) {
        ui::WindowClass host_class;
        host_class.name = kHostClass;
        ui::register_class(host_class);
    }
    ui::CreateWindowParams params;
    params.class_name = kHostClass;
    params.title = "krb";
    params.style = ui::WS_VISIBLE;
    params.rect = { 0, 0, width, height };
    // The window's own pixels: one colour, painted whenever asked.
    params.proc = [colour](ui::Hwnd hwnd, ui::UINT m, ui::WPARAM wp, ui::LPARAM lp) -> ui::LRESULT {
        if (m == ui::WM_PAINT) {
            auto info = ui::begin_paint(hwnd);
            if (info.dc)
                platform::gdi::fill_rect(
                    *info.dc, ui::get_client_rect(hwnd), *platform::gdi::Brush::solid(colour));
            ui::end_paint(hwnd, info);
            return 0;
        }
        return ui::def_window_proc(hwnd, m, wp, lp);
    };
    m_window = ui::create_window(params);
    ui::update_window(m_window);
}

PlainHostWindow::~PlainHostWindow()
{
    if (ui::is_window(m_window)) ui::destroy_window(m_window);
}

bool PlainHostWindow::save_png(std::string const& path, std::string* error) const
{
    return ui::save_window_png(m_window, path, error);
}

Ptr<IUnknown> create_windowless(
    char16_t const* prog_id, std::chrono::milliseconds timeout, std::string& error)
{
    // The viewer module registers the windowless objects with the control.
    if (!ensure_viewer_registered(timeout, error)) return nullptr;
    CLSID clsid {};
    // When the ProgID does not resolve, the module is registered again and the lookup is tried
    // once more; a failure at either step falls through to the error below.
    HRESULT hr = clsid_from_prog_id(prog_id, &clsid);
    if (FAILED(hr)) {
        // Registered by an older build: register this one again.
        hr = register_server(KRB_VIEWER_MODULE);
        if (SUCCEEDED(hr)) hr = clsid_from_prog_id(prog_id, &clsid);
    }
    Ptr<IUnknown> object;
    if (SUCCEEDED(hr)) hr = create_instance(clsid, object);
    if (FAILED(hr) || !object) {
        // The error names the ProgID and the last HRESULT: the lookup's if it failed, otherwise
        // the creation's.
        error = "cannot create " + platform::base::utf8::from_utf16(prog_id) + " (" + hresult_text(hr) + ")";
        return nullptr;
    }
    return object;
}

std::optional<WindowlessStart> start_windowless(
    char const* command, std::span<char const* const> args, char16_t const* prog_id, int& status)
{
    status = kExitUsage;
    auto parsed = parse_arguments(command, args, kOptions);
    if (!parsed) return std::nullopt;
    if (parsed->help) {
        status = print_usage(command);
        return std::nullopt;
    }
    if (parsed->positional.size() != 1) {
        status = usage_error(command, "expected one ADDRESS");
        return std::nullopt;
    }
    WindowlessStart start;
    if (auto problem = read_windowless_options(*parsed, start.options); !problem.empty()) {
        status = usage_error(command, problem);
        return std::nullopt;
    }
    start.address = std::string(parsed->positional[0]);
    // view_of sets status itself, and the object is made only after the viewer found the picture
    // complete.
    auto view = view_of(command, start.address, start.options.view, status);
    if (!view) return std::nullopt;
    start.view = *view;
    std::string error;
    start.object = create_windowless(prog_id, start.options.view.timeout, error);
    if (!start.object) {
        status = fail(command, error, kExitFailure);
        return std::nullopt;
    }
    status = kExitOk;
    return start;
}

Ptr<IUnknown> make_windowless_host()
{
    auto host = make_object<Host>();
    // Casting through one interface picks a single path to IUnknown among the object's several
    // bases; if the object could not be made, the result is null.
    return host ? Ptr<IUnknown>(static_cast<pexo::ILayerItemHost*>(host.get())) : nullptr;
}

bool draw_until_complete(std::function<std::optional<std::pair<std::int32_t, std::int32_t>>()> const& draw,
    std::chrono::milliseconds timeout, bool& failed)
{
    failed = false;
    // The deadline is fixed before the first draw, so the time each draw takes counts against it.
    auto const deadline = std::chrono::steady_clock::now() + timeout;
    auto complete = [&] {
        auto pair = draw();
        if (!pair) failed = true;
        // Completion needs a positive total equal to done: {5, 5} completes, while {0, 0} and {3,
        // 5} poll again. A null answer marks failure.
        return pair && pair->second > 0 && pair->first == pair->second;
    };
    // A draw comes before each pause, so the first one happens at once; a timeout of zero makes no
    // draw and returns false.
    while (std::chrono::steady_clock::now() < deadline) {
        if (complete()) return true;
        if (failed) return false;
        ui::run_for(kDrawPace);
    }
    return false;
}

} // namespace krb
