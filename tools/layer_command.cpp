/*
 * Runs the layer command. It starts a windowless session and gets the layer's two interfaces. It
 * sets the layer up with a call script that names the image and its box, attaches the layer to a
 * windowless host site over a plain window, and draws until the picture is complete or the timeout
 * passes. It saves the window as a PNG and detaches the layer before it checks either outcome,
 * then returns kExitOk or a failure status through fail.
 */
#include "platform/base/utf8.h"
#include "platform/com/variant.h"
#include "platform/ui/paint.h"
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/windowless_host.h"
#include "viewer/layer/layer_interfaces.h"

#include <cmath>
#include <cstdio>
#include <string>

using namespace platform::com;
namespace ui = platform::ui;

namespace krb {

namespace {

constexpr char kName[] = "layer";
constexpr char16_t kProgId[] = u"pexoViewer.OrluPexoLayer.1";

std::string number(double v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

int run(std::span<char const* const> args)
{
    int status = kExitOk;
    auto start = start_windowless(kName, args, kProgId, status);
    // start_windowless sets status when it fails, and that status is passed on unchanged.
    if (!start) return status;
    auto const& options = start->options;
    auto const& address = start->address;
    auto const* view = &start->view;
    auto const& object = start->object;
    auto layer = query<pexo::IOrluPexoLayer>(object.get());
    auto events = query<pexo::ILayerEvents>(object.get());
    // Both interfaces come from the one object, and either missing ends the command.
    if (!layer || !events) return fail(kName, "the layer object lacks its interfaces", kExitFailure);

    // The host's coordinates are the image's pixels and the layer covers the whole image: its
    // box is centred where the viewer puts the image's centre, so the layer shows the image at
    // the viewer's view. Outside the image it shows the viewer's background, or the host window.
    double const cx = std::floor(view->width / 2), cy = std::floor(view->height / 2);
    // For a 1001x600 image the script holds center(500, 300) and size(1001, 600), because the
    // centre is half the size rounded down.
    std::string const script = "imageurl(\"" + address + "\"); center(" + number(cx) + ", " + number(cy)
        + "); size(" + number(view->width) + ", " + number(view->height) + "); backcolor(#808080); backstyle("
        + (options.transparent ? "Transparent" : "Opaque") + ");";
    std::int32_t result = -1;
    // Init must both succeed and report 0 in result; the -1 start means a result left untouched
    // counts as a refusal.
    if (HRESULT hr = layer->Init(Variant::text(platform::base::utf8::to_utf16(script)).get(), &result);
        FAILED(hr) || result != 0)
        return fail(kName, address + ": the layer refused its call script", kExitFailure);

    // The host window has the output size and background colour, and each draw gets a fresh device
    // context for it.
    PlainHostWindow host(options.view.width, options.view.height, options.background);
    auto site = make_windowless_host();
    pexo::LayerAttachParams attach { nullptr, query<pexo::ILayerItemHost>(site.get()).get(), site.get() };
    events->OnMessage(pexo::kLayerAttach, &attach, nullptr);

    // Half the view in image pixels: a 640-pixel-wide view at scale 2 gives hw = 160, so x1..x2
    // spans view->x - 160 to view->x + 160.
    double const hw = options.view.width / (2 * view->scale), hh = options.view.height / (2 * view->scale);
    bool failed = false;
    bool const complete = draw_until_complete(
        [&]() -> std::optional<std::pair<std::int32_t, std::int32_t>> {
            auto dc = ui::get_dc(host.window());
            if (!dc) return std::nullopt;
            pexo::LayerDrawParams params;
            params.dc = dc.get();
            // The device rectangle is the whole window, while x1..y2 is the image region shown in
            // it, so the layer maps one onto the other.
            params.device = { 0, 0, options.view.width, options.view.height };
            params.x1 = view->x - hw;
            params.y1 = view->y - hh;
            params.x2 = view->x + hw;
            params.y2 = view->y + hh;
            pexo::LayerResultPair pair;
            events->OnDraw(pexo::kLayerDraw, &params, &pair);
            return std::pair { pair.first, pair.second };
        },
        options.view.timeout, failed);
    std::string save_error;
    // The window is saved before complete is checked, so a picture that timed out still leaves a
    // file.
    bool const saved = host.save_png(options.output, &save_error);
    // The detach pairs the earlier attach and runs on every path after it.
    events->OnMessage(pexo::kLayerDetach, nullptr, nullptr);
    if (!complete) return fail(kName, address + ": the picture was not complete in time", kExitFailure);
    if (!saved) return fail(kName, save_error, kExitFailure);
    return kExitOk;
}

} // namespace

// The command's name, one-line summary, usage text and entry point; extern makes it visible
// outside this file.
extern Command const kLayerCommand = {
    kName,
    "draw a tiled image with the layer object over a plain window and save it as a PNG file",
    "usage: krb layer ADDRESS -o FILE [--size WxH] [--x X --y Y --scale S]\n"
    "                 [--background COLOR] [--transparent] [--timeout SECONDS]\n"
    "\n"
    "Creates the layer object (pexoViewer.OrluPexoLayer.1), lays ADDRESS over a plain host\n"
    "window of WxH pixels (640x480 unless given) whose own pixels are COLOR (#RRGGBB, white\n"
    "unless given), lets it load and draw at the view the viewer control shows in a view area of\n"
    "that size (krb view with the same ADDRESS, --x, --y and --scale, its zoom bar aside), and\n"
    "saves the window as a PNG file once the picture is complete. The layer's background is the\n"
    "viewer's gray; with --transparent it paints nothing outside the image, and the host window\n"
    "shows there. Between the scales that show a level 1:1 the layer stretches where the viewer\n"
    "resamples. An image that is not found, a picture with tiles that cannot be read (\"N of M\n"
    "tiles could not be read\", as krb view finds them first), or a picture not complete in\n"
    "time, gives status 1.\n"
    "\n--timeout SECONDS is how long krb waits for the image to load and its picture to be\n"
    "complete (120 unless given); a load that takes longer ends with a message and status 1.\n",
    run,
};

} // namespace krb
