// From ImageURL to the first complete paint of a 1024 x 768 viewer window, on a pyramid of a
// photograph of the backgrounds package in a local folder, counted in the control's timer
// periods (50 ms). Goal: at most 3 periods (about 150 ms).
#include "platform/ui/message_queue.h"
#include "platform/ui/paint.h"
#include "platform/ui/window.h"
#include "platform/ui/window_styles.h"
#include "tests/support/pyramid_builder.h"
#include "viewer/control/ka_viewer_core.h"
#include "viewer/site/viewer_dispids.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

// The window's size in pixels; it is also the rectangle given to create_window.
constexpr int kWidth = 1024;
constexpr int kHeight = 768;
// Used only to turn milliseconds into timer periods for the report, so a median of 120 ms prints
// as 2.40 periods against the goal of 3.
constexpr double kTimerPeriodMs = 50.0;

// Records the ImageLoaded event in `loaded`; every event, that one included, is answered with S_OK
// and otherwise dropped.
class BenchViewer : public CKaViewerCore {
public:
    // Once set it is never cleared, and first_paint_ms builds a fresh viewer for each run, so each
    // run starts with it false.
    bool loaded { false };

protected:
    HRESULT Fire(ViewerEvent const& event) override
    {
        if (event.dispid == ka_event_dispid::ImageLoaded) loaded = true;
        return kahr::S_OK;
    }
};

struct Sample {
    std::filesystem::path parent;
    std::string address;
    Sample()
    {
        parent = std::filesystem::temp_directory_path() / "krb_bench_first_paint";
        krbtest::PyramidOptions options;
        options.name = "Elephants";
        options.tile_size = 256;
        options.codec = kCodecRealJpeg;
        options.verify = false;
        auto picture = krbtest::load_jpeg_picture(krbtest::kElephantsPhoto);
        auto built = krbtest::build_pyramid(picture, parent, options);
        address = built.folder.string();
    }
    // The sample lives in a function-local static, so the folder is removed once, at program exit.
    ~Sample() { std::filesystem::remove_all(parent); }
};

Sample& sample()
{
    static Sample s;
    return s;
}

// Milliseconds from the address to the first complete paint.
double first_paint_ms()
{
    // The window class is registered on the first call only; later runs reuse it by name.
    static bool registered = [] {
        platform::ui::WindowClass host;
        host.name = "KrbBenchViewerHost";
        return platform::ui::register_class(host);
    }();
    (void)registered;
    BenchViewer viewer;
    viewer.FinalConstruct();
    platform::ui::CreateWindowParams params;
    params.class_name = "KrbBenchViewerHost";
    params.style = platform::ui::WS_VISIBLE;
    params.rect = { 0, 0, kWidth, kHeight };
    // WM_PAINT draws the viewer over the rectangles of the paint region; every other message goes
    // to the viewer first and to the default procedure when the viewer does not take it.
    params.proc = [&viewer](platform::ui::Hwnd w, platform::ui::UINT m, platform::ui::WPARAM wp,
                      platform::ui::LPARAM lp) -> platform::ui::LRESULT {
        if (m == platform::ui::WM_PAINT) {
            auto info = platform::ui::begin_paint(w);
            // With no device context nothing is drawn, but end_paint is still paired with
            // begin_paint.
            if (info.dc) viewer.OnDraw(*info.dc, info.region.rects());
            platform::ui::end_paint(w, info);
            return 0;
        }
        platform::ui::LRESULT result = 0;
        if (viewer.ProcessWindowMessage(w, m, wp, lp, result)) return result;
        return platform::ui::def_window_proc(w, m, wp, lp);
    };
    auto window = platform::ui::create_window(params);
    // The clock starts after the window exists, so creating it is not counted.
    auto const start = std::chrono::steady_clock::now();
    viewer.put_ImageURL(CnString(sample().address.c_str()).to_wide().c_str());
    viewer.UpdateImage();
    platform::ui::run_until(
        [&] { return viewer.loaded && viewer.is_picture_complete(); }, std::chrono::seconds(30));
    auto const took
        = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The window is destroyed before FinalRelease, because its procedure holds `viewer` by
    // reference.
    platform::ui::destroy_window(window);
    viewer.FinalRelease();
    return took;
}

void BM_first_complete_paint_1024x768(benchmark::State& state)
{
    std::vector<double> runs;
    for (auto _ : state)
        runs.push_back(first_paint_ms());
    std::sort(runs.begin(), runs.end());
    // Five sorted runs, e.g. {90, 100, 120, 130, 400} ms, give index 2, 120 ms, which is 2.40
    // periods.
    double const median = runs[runs.size() / 2];
    state.counters["ms"] = median;
    state.counters["timer_periods"] = median / kTimerPeriodMs;
    std::printf("first complete paint: median %.1f ms = %.2f timer periods of %.0f ms (goal <= 3)\n", median,
        median / kTimerPeriodMs, kTimerPeriodMs);
}
BENCHMARK(BM_first_complete_paint_1024x768)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
