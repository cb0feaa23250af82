/*
 * Runs the widget subcommand. start_windowless reads the command line, loads the address in the
 * viewer control to get its view, and makes the widget object. The widget is then given a style
 * that names the image, and draw_until_complete polls it. Each poll calls Update, and only once
 * the widget reports itself drawn does it draw into a plain host window at the viewer's centre and
 * scale; the counts that draw returns decide when the picture is complete. The window is saved as
 * a PNG whether or not the picture completed, and the verdict follows.
 */
#include "platform/base/utf8.h"
#include "platform/ui/paint.h"
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/windowless_host.h"
#include "viewer/layer/layer_interfaces.h"

#include <string>

using namespace platform::com;
namespace ui = platform::ui;

namespace krb {

namespace {

constexpr char kName[] = "widget";
constexpr char16_t kProgId[] = u"pexoViewer.Widy.1";

int run(std::span<char const* const> args)
{
    int status = kExitOk;
    auto start = start_windowless(kName, args, kProgId, status);
    if (!start) return status;
    auto const& options = start->options;
    auto const& address = start->address;
    auto const* view = &start->view;
    auto const& object = start->object;
    // A missing interface ends the command with status 1 before anything is drawn.
    auto widget = query<pexo::IWidy>(object.get());
    if (!widget) return fail(kName, "the widget lacks its interface", kExitFailure);

    // The widget takes no relative address: it has no document to resolve it against.
    std::string const style = "/imageurl=\"" + absolute_location(address)
        + "\" /bg_color=#808080 /transparent=" + (options.transparent ? "true" : "false");
    // The host object resolves relative addresses for the widget and never asks a draw to stop.
    auto site = make_windowless_host();
    if (!widget->ParseStyle(site.get(), platform::base::utf8::to_utf16(style).c_str()))
        return fail(kName, address + ": the widget refused the address", kExitFailure);

    // The window is made only after the widget accepted its style, so a refused address leaves no
    // window behind.
    PlainHostWindow host(options.view.width, options.view.height, options.background);
    bool failed = false;
    bool const complete = draw_until_complete(
        [&]() -> std::optional<std::pair<std::int32_t, std::int32_t>> {
            // Failed and idle both end the loop as a failure. Any other state except drawn answers
            // {0, 0}, which never counts as complete, so the loop polls again.
            std::int32_t const state = widget->Update(0, 0);
            if (state == pexo::kLayerFailed || state == pexo::kLayerIdle) return std::nullopt;
            if (state != pexo::kLayerDrawn) return std::pair { 0, 0 };
            // Having no device context to draw into is treated the same as the widget failing.
            auto dc = ui::get_dc(host.window());
            if (!dc) return std::nullopt;
            pexo::WidyDrawParams params;
            params.dc = dc.get();
            params.target = { 0, 0, options.view.width, options.view.height };
            params.x = view->x;
            params.y = view->y;
            params.scale = view->scale;
            params.mode = pexo::kWidyModeResample; // as the viewer draws
            pexo::LayerResultPair pair;
            widget->Draw(&params, &pair);
            // draw_until_complete compares this {done, total} pair: the picture is complete when
            // the two are equal and total is above zero.
            return std::pair { pair.first, pair.second };
        },
        options.view.timeout, failed);
    // The PNG is written before the verdict, so a failed or late picture still leaves its file. A
    // load failure is reported before lateness, and both before a save error.
    std::string save_error;
    bool const saved = host.save_png(options.output, &save_error);
    if (failed) return fail(kName, address + ": the widget could not load the image", kExitFailure);
    if (!complete) return fail(kName, address + ": the picture was not complete in time", kExitFailure);
    if (!saved) return fail(kName, save_error, kExitFailure);
    return kExitOk;
}

} // namespace

extern Command const kWidgetCommand = {
    kName,
    "draw a tiled image with the image widget over a plain window and save it as a PNG file",
    "usage: krb widget ADDRESS -o FILE [--size WxH] [--x X --y Y --scale S]\n"
    "                  [--background COLOR] [--transparent] [--timeout SECONDS]\n"
    "\n"
    "Creates the image widget (pexoViewer.Widy.1) with ADDRESS as its image, drives its loading\n"
    "and has it draw, resampled, into a plain host window of WxH pixels (640x480 unless given)\n"
    "whose own pixels are COLOR (#RRGGBB, white unless given), at the view the viewer control\n"
    "shows in a view area of that size (krb view with the same ADDRESS, --x, --y and --scale,\n"
    "its zoom bar aside); saves the window as a PNG file once the picture is complete. The\n"
    "widget's background is the viewer's gray; with --transparent it paints nothing outside the\n"
    "image, and the host window shows there. An image that is not found, a picture with tiles\n"
    "that cannot be read (\"N of M tiles could not be read\", as krb view finds them first), or\n"
    "a picture not complete in time, gives status 1.\n"
    "\n--timeout SECONDS is how long krb waits for the image to load and its picture to be\n"
    "complete (120 unless given); a load that takes longer ends with a message and status 1.\n",
    run,
};

} // namespace krb
