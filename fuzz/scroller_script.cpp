// Arbitrary text to the scroller: statements one per line (or separated by ";"), each followed
// by a few 20 ms steps of a test clock, over a view whose image comes and goes. The view checks
// that every position it is given is a finite number.
#include "viewer/elements/scroller.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct FuzzView final : IScrollerView {
    bool ready { true };
    double x { 0 }, y { 0 }, z { 0 };

    bool GetViewState(double& ox, double& oy, double& oz) override
    {
        if (!ready) return false;
        ox = x, oy = y, oz = z;
        return true;
    }
    bool ToZoomUnits(double scale, double& oz) override
    {
        if (!ready) return false;
        double m = scale;
        if (!(m > 1.0 / 1024)) m = 1.0 / 1024;
        if (m > 64) m = 64;
        oz = 256.0 * std::log2(m);
        return true;
    }
    bool SetViewState(double nx, double ny, double nz) override
    {
        if (!std::isfinite(nx) || !std::isfinite(ny) || !std::isfinite(nz)) std::abort();
        x = nx, y = ny, z = nz;
        return ready;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    FuzzView view;
    long ticks = 0;
    CScroller scroller(view, [&ticks] { return double(ticks) * 0.02; });
    std::string text(reinterpret_cast<char const*>(data), size);
    std::size_t start = 0;
    int statements = 0;
    while (start <= text.size() && statements++ < 512) {
        std::size_t end = text.find_first_of(";\n", start);
        if (end == std::string::npos) end = text.size();
        std::string statement = text.substr(start, end - start);
        // A leading "!" flips whether an image is ready, "#" sets the busy flag for one statement.
        if (!statement.empty() && statement[0] == '!') view.ready = !view.ready;
        scroller.SetBusy(!statement.empty() && statement[0] == '#');
        CnString reply;
        (void)scroller.Parse(CnString(statement.c_str()), reply);
        for (int i = 0; i < 64 && scroller.IsPlaying(); ++i) {
            ++ticks;
            scroller.Step();
        }
        start = end + 1;
    }
    return 0;
}
