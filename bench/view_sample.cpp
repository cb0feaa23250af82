// The main job as a user runs it: `krb view` of the sample image (the elephants photograph cut
// into 256-pixel JPEG tiles of quality 90 inside a container file, as scripts/view-sample.sh
// makes it) into a 1024 x 768 window saved as a PNG, against `vips thumbnail` of a pyramidal
// TIFF of the same photograph (256-pixel JPEG tiles of quality 90) fitted into the same
// 1024 x 768 box and saved as a PNG. Whole processes, from their start to the PNG written; the
// two sides alternate (random interleaving is on unless asked otherwise) and each repetition is
// one run. Wall time; the program ends with the ratio of the medians, krb's time over vips's
// (goal <= 2.0).
//
//   taskset -c 2,3 build/release/bench/bench_view_sample --benchmark_repetitions=15
#include "bench/bench_process.h"
#include "bench/bench_support.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr char kPhotograph[] = "/usr/share/backgrounds/mate/abstract/Elephants_5640x3172.jpg";
constexpr char kWidth[] = "1024";
constexpr char kHeight[] = "768";

// The sample pyramid and the TIFF, made once per process (at an eighth of the photograph's size
// in the quick mode).
struct Fixture {
    krbtest::TempDir dir;
    std::string address; // krb view's address of the sample: its container folder
    std::string tiff;
    bool made { false };

    Fixture()
    {
        krbtest::PyramidOptions options;
        options.name = "Elephants";
        options.store = krbtest::PyramidStore::Container;
        options.tile_size = 256;
        options.codec = kCodecRealJpeg;
        options.quality = 90;
        options.verify = false;
        krbtest::JpegLoad load;
        if (krbbench::quick()) load.scale_denominator = 8;
        auto built = krbtest::build_pyramid(
            krbtest::load_jpeg_picture(kPhotograph, load), dir.path() / "sample", options);
        address = built.folder.string() + "|";
        tiff = dir.file("Elephants.tif");
        std::string const source = std::string(kPhotograph) + (krbbench::quick() ? "[shrink=8]" : "");
        made = krbbench::run_succeeds({ "vips", "tiffsave", source, tiff, "--tile", "--pyramid",
            "--compression", "jpeg", "--Q", "90", "--tile-width", "256", "--tile-height", "256" });
    }
};

Fixture& fixture()
{
    static auto* s_fixture = new Fixture();
    return *s_fixture;
}

void BM_KrbView(benchmark::State& state)
{
    Fixture& f = fixture();
    std::string const out = f.dir.file("krb.png");
    for (auto _ : state) {
        if (!krbbench::run_succeeds({ KRB_TOOL_PATH, "view", f.address, "-o", out, "--size",
                std::string(kWidth) + "x" + kHeight }))
            state.SkipWithError("krb view failed");
    }
}

void BM_VipsThumbnail(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.made) {
        state.SkipWithError("vips tiffsave could not make the pyramidal TIFF");
        return;
    }
    std::string const out = f.dir.file("vips.png");
    for (auto _ : state) {
        if (!krbbench::run_succeeds({ "vips", "thumbnail", f.tiff, out, kWidth, "--height", kHeight }))
            state.SkipWithError("vips thumbnail failed");
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The two sides alternate unless the command line says otherwise.
    std::vector<char*> args(argv, argv + argc);
    bool interleaving_given = false;
    for (int i = 1; i < argc; ++i)
        interleaving_given |= std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0;
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    if (!interleaving_given) args.insert(args.begin() + 1, interleave.data());
    int count = int(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RegisterBenchmark("BM_KrbView", BM_KrbView)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    benchmark::RegisterBenchmark("BM_VipsThumbnail", BM_VipsThumbnail)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseRealTime();
    krbbench::MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.print_ratio("krb view / vips thumbnail of a pyramidal TIFF, 1024 x 768 PNG",
        "BM_KrbView/iterations:1/real_time", "BM_VipsThumbnail/iterations:1/real_time", "<= 2.0");
    benchmark::Shutdown();
    return 0;
}
