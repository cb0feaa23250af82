#pragma once

#include <string>

// Numbers in the texts the viewer builds for itself and for its host (scroller commands, the
// image points of mouse events), as C's "%f" writes them in the C locale: a point for the
// decimal separator whatever the process's locale.
namespace c_number {

// "%f": six decimals.
std::string fixed(double value);
// "%f,%f".
std::string point(double x, double y);

} // namespace c_number
