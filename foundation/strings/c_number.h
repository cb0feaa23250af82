#pragma once

#include <string>

// Numbers in texts built for scripts and hosts (scroller commands, the image points of mouse
// events, markup replies), as C's "%f" writes them in the C locale: a point for the decimal
// separator whatever the process's locale.
namespace c_number {

// "%f": six decimals.
std::string fixed(double value);
// "%f,%f".
std::string point(double x, double y);

} // namespace c_number
