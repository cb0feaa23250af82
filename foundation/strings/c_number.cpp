#include "foundation/strings/c_number.h"

#include <charconv>
#include <cmath>

namespace c_number {

std::string fixed(double value)
{
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // The largest doubles take over 300 digits before the point.
    char text[400];
    auto const result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

std::string point(double x, double y)
{
    return fixed(x) + "," + fixed(y);
}

} // namespace c_number
