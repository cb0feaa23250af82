#include "platform/base/thread.h"
#include "platform/com/bstr.h"
#include "platform/com/ole_interfaces.h"
#include "platform/com/variant.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"
#include "tests/viewer/control/viewer_host.h"
#include "viewer/layer/layer_ticker.h"
#include "viewer/layer/orlu_pexo_layer.h"
#include "viewer/layer/widy.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using namespace platform::com;
using namespace std::chrono_literals;
using platform::gdi::Rect;
namespace ui = platform::ui;

namespace {

constexpr std::uint32_t kHostColour = 0x00336699; // the host window's own pixels
constexpr int kWidth = 240;
constexpr int kHeight = 180;

std::size_t thread_count()
{
    std::size_t n = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The process's threads before a test starts its own: a thread is started and joined first, so
// that a runtime's helper thread that starts with the first thread (ThreadSanitizer's) is
// already counted.
std::size_t baseline_threads()
{
    std::thread([] {}).join();
    return thread_count();
}

// Waits (handling messages) until the process is back to at most `count` threads (a helper
// thread counted at the baseline may have ended meanwhile); its count then.
std::size_t settle_threads(std::size_t count)
{
    ui::run_until([&] { return thread_count() <= count; }, 5s);
    return thread_count();
}

// The lossless pyramid every test shows: a photograph, 704 x 392, tiles of 64.
struct Pyramid {
    Pyramid()
    {
        krbtest::PyramidOptions options;
        options.tile_size = 64;
        built = krbtest::build_pyramid(
            krbtest::crop_picture(
                krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, { 8 }), 0, 0, 704, 392),
            dir.path(), options);
    }
    std::string address() const { return built.folder.string(); }
    std::u16string wide() const
    {
        std::string const a = address();
        return std::u16string(a.begin(), a.end());
    }
    krbtest::TempDir dir;
    krbtest::BuiltPyramid built;
};

// A plain top-level window of the host, its pixels one known colour.
struct HostWindow {
    explicit HostWindow(int w = kWidth, int h = kHeight)
    {
        static bool registered = [] {
            ui::WindowClass c;
            c.name = "KrbTestLayerHost";
            return ui::register_class(c);
        }();
        (void)registered;
        ui::CreateWindowParams params;
        params.class_name = "KrbTestLayerHost";
        params.style = ui::WS_VISIBLE;
        params.rect = { 0, 0, w, h };
        params.proc = [](ui::Hwnd hwnd, ui::UINT m, ui::WPARAM wp, ui::LPARAM lp) -> ui::LRESULT {
            if (m == ui::WM_PAINT) {
                auto info = ui::begin_paint(hwnd);
                ui::end_paint(hwnd, info);
                return 0;
            }
            return ui::def_window_proc(hwnd, m, wp, lp);
        };
        window = ui::create_window(params);
        clear();
    }
    ~HostWindow() { ui::destroy_window(window); }
    void clear()
    {
        auto s = ui::get_window_surface(window);
        auto const client = ui::get_client_rect(window);
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x)
                s->surface->set_pixel(s->origin.x + x, s->origin.y + y, kHostColour);
    }
    std::vector<std::uint32_t> pixels() const { return window_pixels(window); }
    static std::vector<std::uint32_t> window_pixels(ui::Hwnd w)
    {
        auto s = ui::get_window_surface(w);
        auto const client = ui::get_client_rect(w);
        std::vector<std::uint32_t> out;
        for (int y = 0; y < client.bottom; ++y)
            for (int x = 0; x < client.right; ++x)
                out.push_back(s->surface->pixel(s->origin.x + x, s->origin.y + y) & 0xFFFFFF);
        return out;
    }
    ui::Hwnd window { ui::Hwnd::null };
};

// The viewer's picture of `address` at centre (x, y) and `scale`, in a window of the same size.
std::vector<std::uint32_t> viewer_picture(std::string const& address, double x, double y, double scale)
{
    ViewerHost host(kWidth, kHeight);
    // Without its zoom bar the viewer's view area is its whole window.
    host.viewer.put_ZoomBarStyle("/visible=false");
    host.viewer.put_PositionX(x);
    host.viewer.put_PositionY(y);
    host.viewer.put_ScaleFactor(scale);
    std::u16string const wide(address.begin(), address.end());
    EXPECT_TRUE(host.load(wide));
    EXPECT_TRUE(host.run_until_complete(60s));
    ui::run_until_idle();
    ui::update_window(host.window);
    return HostWindow::window_pixels(host.window);
}

int differences(std::vector<std::uint32_t> const& a, std::vector<std::uint32_t> const& b)
{
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

class Host final : public Object<pexo::ILayerItemHost, pexo::IWidyHost, IServiceProvider, IBindHost> {
public:
    bool ShouldStop() override
    {
        ++asked;
        last_reference.reset();
        return stop;
    }
    HRESULT OnWidgetDrawn(IUnknown*) override
    {
        ++drawn;
        last_reference.reset();
        return S_OK;
    }
    HRESULT QueryService(GUID const& service, IID const& id, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (service != SID_SBindHost || base.empty()) return E_NOINTERFACE;
        return QueryInterface(id, out);
    }
    HRESULT ResolveAddress(char16_t const* relative, BSTR* absolute) override
    {
        last_reference.reset();
        std::u16string const text = std::u16string(base.begin(), base.end()) + relative;
        *absolute = alloc_string(text.c_str());
        return S_OK;
    }
    // The object's last reference, given to the host: let go of in the next call-back.
    Ptr<IUnknown> last_reference;
    std::string base; // empty: no bind host
    int drawn { 0 };
    bool stop { false }; // what ShouldStop answers
    int asked { 0 };
};

// Loads `script`'s image into a new layer attached to `host`, and waits for its first tile.
Ptr<OrluPexoLayer> attached_layer(std::u16string const& script, Host* host)
{
    Ptr<OrluPexoLayer> layer;
    EXPECT_EQ(make_object(layer), S_OK);
    std::int32_t result = -1;
    EXPECT_EQ(layer->Init(Variant::text(script).get(), &result), S_OK);
    EXPECT_EQ(result, 0);
    pexo::LayerAttachParams params { nullptr, host,
        host ? static_cast<pexo::ILayerItemHost*>(host) : nullptr };
    layer->OnMessage(pexo::kLayerAttach, &params, nullptr);
    EXPECT_TRUE(layer->ticker().IsRunning());
    EXPECT_TRUE(ui::run_until([&] { return layer->state() == pexo::kLayerDrawn; }, 30s)) << layer->state();
    return layer;
}

// Runs the message loop and `draw` (which answers the draw's pair) until a draw finds the
// picture complete with `image`'s loaders idle; false after 30 s.
bool until_complete(CLayerImage& image, std::function<pexo::LayerResultPair()> const& draw)
{
    auto const end = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < end) {
        pexo::LayerResultPair const pair = draw();
        if (pair.second > 0 && pair.first == pair.second && image.loaders_idle()) return true;
        ui::run_for(10ms);
    }
    return false;
}

// Draws the layer into the host window, showing the host's (x1, y1)-(x2, y2), until the picture
// is complete.
bool draw_until_complete(OrluPexoLayer& layer, HostWindow& host, double x1, double y1, double x2, double y2)
{
    return until_complete(layer.image(), [&] {
        auto dc = ui::get_dc(host.window);
        pexo::LayerDrawParams params { dc.get(), { 0, 0, kWidth, kHeight }, x1, y1, x2, y2 };
        pexo::LayerResultPair pair;
        EXPECT_TRUE(layer.OnDraw(pexo::kLayerDraw, &params, &pair));
        return pair;
    });
}

bool widy_draw_until_complete(
    Widy& widy, HostWindow& host, double x, double y, double scale, std::int32_t mode)
{
    return until_complete(widy.image(), [&] {
        pexo::LayerResultPair pair;
        if (widy.Update(0, 0) != pexo::kLayerDrawn) return pair;
        auto dc = ui::get_dc(host.window);
        pexo::WidyDrawParams params { dc.get(), { 0, 0, kWidth, kHeight }, 0, nullptr, x, y, scale, mode };
        EXPECT_EQ(widy.Draw(&params, &pair), S_OK);
        return pair;
    });
}

} // namespace

// The layer laid over the whole image, with the host's coordinates in image pixels, shows what
// the viewer shows at the same centre and scale, pixel for pixel.
TEST(LayerObjectsLive, LayerShowsTheViewersPicture)
{
    Pyramid p;
    auto host = make_object<Host>();
    // The viewer's background around an image smaller than the window.
    auto layer = attached_layer(
        u"imageurl(" + p.wide() + u"); location(0, 0, 704, 392); backcolor(#808080);", host.get());
    struct Case {
        double x, y, scale;
    };
    for (Case const c : { Case { 300, 180, 1.0 }, Case { 400, 200, 0.5 }, Case { 352, 196, 0.25 } }) {
        SCOPED_TRACE(c.scale);
        HostWindow window;
        double const hw = kWidth / (2 * c.scale), hh = kHeight / (2 * c.scale);
        ASSERT_TRUE(draw_until_complete(*layer, window, c.x - hw, c.y - hh, c.x + hw, c.y + hh));
        EXPECT_EQ(differences(window.pixels(), viewer_picture(p.address(), c.x, c.y, c.scale)), 0);
    }
}

TEST(LayerObjectsLive, WidgetShowsTheViewersPicture)
{
    Pyramid p;
    auto host = make_object<Host>();
    Ptr<Widy> widy;
    ASSERT_EQ(make_object(widy), S_OK);
    std::string const style = "/imageurl=\"" + p.address() + "\" /bg_color=#808080";
    ASSERT_TRUE(widy->ParseStyle(
        static_cast<pexo::IWidyHost*>(host.get()), std::u16string(style.begin(), style.end()).c_str()));
    EXPECT_EQ(widy->state(), pexo::kLayerOpening);
    struct Case {
        double x, y, scale;
        std::int32_t mode;
    };
    for (Case const c : { Case { 300, 180, 1.0, 0 }, Case { 400, 200, 0.5, 0 },
             Case { 320, 200, 0.75, pexo::kWidyModeResample } }) {
        SCOPED_TRACE(c.scale);
        HostWindow window;
        ASSERT_TRUE(widy_draw_until_complete(*widy, window, c.x, c.y, c.scale, c.mode));
        // The draw mode chooses the resampler or the stretching copy.
        EXPECT_EQ(widy->image().renderer().IsResampling(), c.mode == pexo::kWidyModeResample);
        EXPECT_EQ(differences(window.pixels(), viewer_picture(p.address(), c.x, c.y, c.scale)), 0);
    }
    // Tiles that finished loading made the widget call its host to draw again.
    EXPECT_GT(host->drawn, 0);
}

// A transparent layer smaller than the host's view keeps the host's pixels around the image,
// also after the layer loaded a second image (loading keeps the style).
TEST(LayerObjectsLive, TransparentLayerKeepsTheHostPixelsAcrossLoads)
{
    Pyramid p;
    auto host = make_object<Host>();
    std::u16string const address = p.wide();
    // The image lies in the box (100, 100)-(452, 296) of a host view (0, 0)-(480, 360) shown at
    // half size: a quarter of the image's size, covering device (50, 50)-(226, 148).
    auto layer = attached_layer(u"backstyle(Transparent); backcolor(#FF0000); imageurl(" + address
            + u"); location(100, 100, 452, 296);",
        host.get());
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE(load);
        if (load == 1) {
            std::int32_t result = -1;
            ASSERT_EQ(layer->Init(Variant::text(u"imageurl(" + address + u");").get(), &result), S_OK);
            pexo::LayerAttachParams params { nullptr, host.get(),
                static_cast<pexo::ILayerItemHost*>(host.get()) };
            layer->OnMessage(pexo::kLayerAttach, &params, nullptr);
            ASSERT_TRUE(ui::run_until([&] { return layer->state() == pexo::kLayerDrawn; }, 30s));
        }
        EXPECT_TRUE(layer->image().renderer().IsTransparent());
        HostWindow window;
        ASSERT_TRUE(draw_until_complete(*layer, window, 0, 0, 480, 360));
        auto const pixels = window.pixels();
        auto const& picture = p.built.levels[p.built.finest() - 2].picture; // a quarter
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                std::uint32_t const got = pixels[std::size_t(y) * kWidth + std::size_t(x)];
                if (x >= 50 && x < 226 && y >= 50 && y < 148) {
                    auto const* e = picture.at(std::uint32_t(x - 50), std::uint32_t(y - 50));
                    ASSERT_EQ(got, platform::gdi::rgb(e[2], e[1], e[0])) << x << "," << y;
                } else {
                    ASSERT_EQ(got, kHostColour) << x << "," << y;
                }
            }
    }
}

// The item host that answers "stop" ends a draw after its first tile: the draw answers false
// with {1, 0}, and the host's pixels stay wherever no tile was drawn.
TEST(LayerObjectsLive, ItemHostStopsTheDraw)
{
    Pyramid p;
    auto host = make_object<Host>();
    auto layer = attached_layer(u"imageurl(" + p.wide() + u"); location(0, 0, 704, 392);", host.get());
    HostWindow window;
    host->stop = true;
    auto dc = ui::get_dc(window.window);
    pexo::LayerDrawParams params { dc.get(), { 0, 0, kWidth, kHeight }, 230, 130, 470, 310 };
    pexo::LayerResultPair pair;
    EXPECT_FALSE(layer->OnDraw(pexo::kLayerDraw, &params, &pair));
    EXPECT_EQ(pair, (pexo::LayerResultPair { 1, 0 }));
    EXPECT_EQ(host->asked, 1);
    auto const pixels = window.pixels();
    std::size_t kept = 0;
    for (std::uint32_t v : pixels)
        kept += v == kHostColour;
    // One tile of 64 x 64 at scale 1 at the most was drawn.
    EXPECT_GE(kept, pixels.size() - 64 * 64);
    EXPECT_LT(kept, pixels.size());
}

TEST(LayerObjectsLive, RelativeAddressResolvedThroughTheHost)
{
    Pyramid p;
    auto host = make_object<Host>();
    host->base = p.built.parent.string() + "/";
    auto layer = attached_layer(u"imageurl(pic); size(704, 392);", host.get());
    EXPECT_EQ(layer->state(), pexo::kLayerDrawn);
    EXPECT_EQ(layer->image().image_width(), 704);
}

// The ticker runs from a load to the next, on the owner's thread; a second load stops it and
// starts it again; releasing the layer ends it and every loader thread.
TEST(LayerObjectsLive, ReleasingTheLayerEndsItsThreads)
{
    Pyramid p;
    std::size_t const before = baseline_threads();
    {
        auto host = make_object<Host>();
        auto layer = attached_layer(u"imageurl(" + p.wide() + u");", host.get());
        EXPECT_GT(thread_count(), before + 1); // the ticker, the header loader, a tile loader
        std::uint64_t const ticks = layer->ticker().ticks();
        EXPECT_GT(ticks, 0u);
        EXPECT_EQ(layer->ticker().interval(), 100u);
        ASSERT_EQ(layer->LoadImage(CnString(p.address().c_str())), S_OK);
        EXPECT_TRUE(layer->ticker().IsRunning());
        EXPECT_EQ(layer->state(), pexo::kLayerOpening);
        EXPECT_TRUE(ui::run_until([&] { return layer->state() == pexo::kLayerDrawn; }, 30s));
        EXPECT_GT(layer->ticker().ticks(), ticks);
        // The test holds the layer's only reference; the layer holds two on the host (as the
        // item host and as the host).
        EXPECT_EQ(host->AddRef(), 4u);
        host->Release();
    }
    EXPECT_LE(settle_threads(before), before);
}

TEST(LayerObjectsLive, DetachEndsTheThreadsAndAttachLoadsAgain)
{
    Pyramid p;
    std::size_t const before = baseline_threads();
    auto host = make_object<Host>();
    auto layer = attached_layer(u"imageurl(" + p.wide() + u");", host.get());
    ASSERT_TRUE(layer->OnMessage(pexo::kLayerDetach, nullptr, nullptr));
    EXPECT_FALSE(layer->ticker().IsRunning());
    EXPECT_EQ(layer->state(), pexo::kLayerIdle);
    EXPECT_LE(settle_threads(before), before);
    EXPECT_EQ(host->AddRef(), 2u); // the layer let go of its host
    host->Release();
    pexo::LayerAttachParams params { nullptr, host.get(), static_cast<pexo::ILayerItemHost*>(host.get()) };
    layer->OnMessage(pexo::kLayerAttach, &params, nullptr);
    EXPECT_TRUE(ui::run_until([&] { return layer->state() == pexo::kLayerDrawn; }, 30s));
}

TEST(LayerObjectsLive, WidgetReleaseEndsItsThreads)
{
    Pyramid p;
    std::size_t const before = baseline_threads();
    {
        Ptr<Widy> widy;
        ASSERT_EQ(make_object(widy), S_OK);
        std::u16string const address = p.wide();
        ASSERT_EQ(widy->OpenImage(address.c_str()), S_OK);
        EXPECT_GT(thread_count(), before);
        auto const end = std::chrono::steady_clock::now() + 30s;
        while (widy->Update(0, 0) != pexo::kLayerDrawn && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(widy->state(), pexo::kLayerDrawn);
        // A CD-ROM address is taken as it is.
        EXPECT_NE(widy->OpenImage(u"cdrom:/pic/"), E_INVALIDARG);
    }
    EXPECT_LE(settle_threads(before), before);
}

// A host may let go of its last reference to the object inside any call into it: the object
// keeps itself alive until the call that led there has returned, then ends with its threads.
TEST(LayerObjectsLive, HostReleasesTheObjectInsideACallBack)
{
    Pyramid p;
    std::size_t const before = baseline_threads();
    enum class CallBack { WidgetDrawn, WidgetShouldStop, LayerShouldStop, LayerResolveAddress };
    for (CallBack const c : { CallBack::WidgetDrawn, CallBack::WidgetShouldStop, CallBack::LayerShouldStop,
             CallBack::LayerResolveAddress }) {
        SCOPED_TRACE(int(c));
        auto host = make_object<Host>();
        HostWindow window;
        auto dc = ui::get_dc(window.window);
        if (c == CallBack::WidgetDrawn || c == CallBack::WidgetShouldStop) {
            Ptr<Widy> widy;
            ASSERT_EQ(make_object(widy), S_OK);
            std::string const style = "/imageurl=\"" + p.address() + "\"";
            ASSERT_TRUE(widy->ParseStyle(static_cast<pexo::IWidyHost*>(host.get()),
                std::u16string(style.begin(), style.end()).c_str()));
            ASSERT_TRUE(ui::run_until([&] { return widy->Update(0, 0) == pexo::kLayerDrawn; }, 30s));
            Widy* const raw = widy.get();
            if (c == CallBack::WidgetDrawn) {
                ASSERT_TRUE(ui::run_until([&] { return !widy->image().renderer().HasNoDone(); }, 30s));
                host->last_reference = Ptr<IUnknown>(widy->identity());
                widy.reset();
                EXPECT_EQ(raw->Update(0, 0), pexo::kLayerDrawn);
                EXPECT_EQ(host->drawn, 1);
            } else {
                host->last_reference = Ptr<IUnknown>(widy->identity());
                widy.reset();
                pexo::WidyDrawParams params { dc.get(), { 0, 0, kWidth, kHeight }, 0, nullptr, 352, 196, 0.25,
                    0 };
                pexo::LayerResultPair pair;
                EXPECT_EQ(raw->Draw(&params, &pair), S_OK);
                EXPECT_GT(host->asked, 0);
            }
        } else {
            Ptr<OrluPexoLayer> layer;
            if (c == CallBack::LayerShouldStop) {
                layer = attached_layer(u"imageurl(" + p.wide() + u"); location(0, 0, 704, 392);", host.get());
                OrluPexoLayer* const raw = layer.get();
                host->last_reference = Ptr<IUnknown>(layer->identity());
                layer.reset();
                pexo::LayerDrawParams params { dc.get(), { 0, 0, kWidth, kHeight }, 0, 0, 704, 392 };
                pexo::LayerResultPair pair;
                raw->OnDraw(pexo::kLayerDraw, &params, &pair);
                EXPECT_GT(host->asked, 0);
            } else {
                host->base = p.built.parent.string() + "/";
                ASSERT_EQ(make_object(layer), S_OK);
                std::int32_t result = -1;
                ASSERT_EQ(layer->Init(Variant::text(u"imageurl(pic);").get(), &result), S_OK);
                OrluPexoLayer* const raw = layer.get();
                host->last_reference = Ptr<IUnknown>(layer->identity());
                layer.reset();
                pexo::LayerAttachParams params { nullptr, host.get(),
                    static_cast<pexo::ILayerItemHost*>(host.get()) };
                raw->OnMessage(pexo::kLayerAttach, &params, nullptr);
            }
        }
        EXPECT_FALSE(host->last_reference);
        EXPECT_LE(settle_threads(before), before);
    }
}

// The ticker's calls run on the thread that made it, between that thread's messages; Stop
// returns while calls are on their way, and none comes afterwards.
TEST(LayerTicker, TicksOnTheOwnerThread)
{
    std::uint32_t const owner = platform::base::current_thread_id();
    std::vector<std::uint32_t> threads;
    CLayerTicker ticker([&] { threads.push_back(platform::base::current_thread_id()); });
    ASSERT_TRUE(ticker.Start(1));
    EXPECT_TRUE(ui::run_until([&] { return threads.size() >= 5; }, 10s));
    ticker.Start(2); // a new pace while running
    EXPECT_EQ(ticker.interval(), 2u);
    ui::run_for(20ms);
    ticker.Stop();
    EXPECT_FALSE(ticker.IsRunning());
    std::size_t const seen = threads.size();
    ui::run_for(30ms);
    EXPECT_EQ(threads.size(), seen);
    for (std::uint32_t id : threads)
        EXPECT_EQ(id, owner);
    // Started again after a stop.
    ASSERT_TRUE(ticker.Start(1));
    EXPECT_TRUE(ui::run_until([&] { return threads.size() > seen; }, 10s));
}

TEST(LayerTicker, StopWithoutPumpingElsewhere)
{
    // The owner never runs a message loop of its own: Stop alone must take the ticker's
    // waiting call and end.
    for (int i = 0; i < 20; ++i) {
        int ticks = 0;
        CLayerTicker ticker([&] { ++ticks; });
        ASSERT_TRUE(ticker.Start(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
        ticker.Stop();
    }
}
