/*
 * Maps a ScaleFactor value to the scale the viewer records, by the rules in the header, rejecting
 * values that are not finite.
 */
#include "viewer/control/scale_request.h"

#include <cmath>
#include <cstdint>

std::optional<double> requested_scale(double value)
{
    if (!std::isfinite(value)) return std::nullopt;
    if (value == 0.0) return kWholeImageScale;
    if (value > 0.0) return value;
    // trunc before fmod, so -34.7 acts as -34: k = fmod(33, 32) = 1, giving -2.
    double const t = std::trunc(value);
    double k = std::fmod(-1.0 - t, 32.0);
    // fmod keeps the sign of its first argument, so -0.5 gives fmod(-1, 32) = -1, raised to 31.
    if (k < 0.0) k += 32.0;
    auto const shift = static_cast<int>(k);
    // The shift is done on a 64-bit one, so a shift of 31 gives -2^31 without overflowing int.
    return static_cast<double>(-(std::int64_t(1) << shift));
}
