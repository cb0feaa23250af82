// The tiled print of the photograph's pyramid to PDF (the print control's whole road: loader
// readers on four fetchers, stretching into the page raster, cairo writing the PDF), against
// the floor of that work: the same pixels written into a one-page PDF by cairo directly (the
// level stretched to the size it has on the page, placed as the print places it). Printed as
// the ratio of the medians.
#include "bench/bench_support.h"
#include "pageprint/kelvopp_ctrl.h"
#include "platform/com/class_registry.h"
#include "platform/com/control_container.h"
#include "platform/registry/settings_store.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"
#include "platform/ui/window_class.h"
#include "platform/ui/window_styles.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_picture.h"

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

namespace ui = platform::ui;

struct Setup {
    Setup()
    {
        platform::registry::set_store_path(dir.file("settings.reg"));
        krbtest::JpegLoad load;
        load.scale_denominator = 2; // 2820 x 1586: the last level fits an A4 page at 300 dpi
        auto const picture = krbtest::load_jpeg_picture(krbtest::kElephantsPhoto, load);
        krbtest::PyramidOptions options;
        options.codec = kCodecRealJpeg;
        options.verify = false;
        options.threads = 4;
        pyramid = krbtest::build_pyramid(picture, dir.path(), options);
        ui::register_class({ "KrbBenchHost", {}, 0, std::nullopt, ui::Hcursor::null });
        ui::CreateWindowParams p;
        p.class_name = "KrbBenchHost";
        p.style = ui::WS_POPUP;
        p.rect = { 0, 0, 100, 100 };
        host = ui::create_window(p);
        cookie = kelvopp::register_class_objects();
        container
            = platform::com::ControlContainer::create(kelvopp::CLSID_KelvoPP, { host, { 0, 0, 50, 50 }, 1 });
        container->put_property(1, platform::com::Variant::text_utf8(pyramid.loader_location()));
        platform::print::set_output_path(dir.file("tiled.pdf"));
    }
    krbtest::TempDir dir;
    krbtest::BuiltPyramid pyramid;
    ui::Hwnd host { ui::Hwnd::null };
    std::uint32_t cookie { 0 };
    std::unique_ptr<platform::com::ControlContainer> container;
};

Setup& setup()
{
    static Setup* s = new Setup; // lives to the end of the process
    return *s;
}

void BM_tiled_print_to_pdf(benchmark::State& state)
{
    auto& s = setup();
    auto& control = *static_cast<kelvopp::CKelvoPPCtrl*>(s.container->query<kelvopp::_DKelvoPP>().get());
    for (auto _ : state) {
        control.clear_done();
        control.StartTiledPrint();
        ui::run_until([&] { return control.done(); }, std::chrono::minutes(5));
    }
}

void BM_cairo_same_pixels_to_pdf(benchmark::State& state)
{
    auto& s = setup();
    auto const& level = s.pyramid.levels.back();
    // The default printer's page, A4 at 300 dpi, landscape for a wide level; the level fitted
    // as the print control fits it.
    int const dpi = 300;
    int const page_w = int(std::lround(2970 * dpi / 254.0)), page_h = int(std::lround(2100 * dpi / 254.0));
    double const scale = std::min(double(page_w) / level.width, double(page_h) / level.height);
    int const w = int(level.width * scale), h = int(level.height * scale);
    // The level's pixels at that size as cairo takes them (32-bit xRGB), made once: the pixels
    // are the input.
    int const stride = cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, w);
    std::vector<std::uint8_t> xrgb(std::size_t(stride) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto const* bgr = level.picture.at(std::min(level.width - 1, std::uint32_t(x / scale)),
                std::min(level.height - 1, std::uint32_t(y / scale)));
            auto* out = &xrgb[std::size_t(y) * stride + std::size_t(x) * 4];
            out[0] = bgr[0], out[1] = bgr[1], out[2] = bgr[2], out[3] = 0;
        }
    std::string const path = s.dir.file("floor.pdf");
    for (auto _ : state) {
        auto* pdf = cairo_pdf_surface_create(path.c_str(), page_w * 72.0 / dpi, page_h * 72.0 / dpi);
        auto* image = cairo_image_surface_create_for_data(xrgb.data(), CAIRO_FORMAT_RGB24, w, h, stride);
        cairo_t* cr = cairo_create(pdf);
        cairo_scale(cr, 72.0 / dpi, 72.0 / dpi);
        cairo_set_source_surface(cr, image, 0, 0);
        cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
        cairo_paint(cr);
        cairo_show_page(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(image);
        cairo_surface_finish(pdf);
        cairo_surface_destroy(pdf);
    }
    state.counters["pixels"] = double(w) * h;
}

BENCHMARK(BM_tiled_print_to_pdf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_cairo_same_pixels_to_pdf)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    krbbench::MedianReporter reporter(krbbench::MedianReporter::Clock::Wall);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("tiled print to PDF / cairo writing the same pixels",
        "BM_tiled_print_to_pdf/real_time", "BM_cairo_same_pixels_to_pdf/real_time", "<= 1.3");
    benchmark::Shutdown();
    return 0;
}
