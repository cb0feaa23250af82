#pragma once

#include <optional>

// The scale the viewer records for a value put into ScaleFactor:
// - 0.0, the whole image: kWholeImageScale;
// - a negative value s names a level: -1 shifted left by ((-1 - trunc(s)) mod 32) bits, the
//   modulo taken non-negative (-1 gives -1, -3 gives -4, -33 gives -1, -0.5 gives -2^31);
// - a positive value unchanged.
// nullopt for a value that is not finite.
std::optional<double> requested_scale(double value);

inline constexpr double kWholeImageScale = -99999999999.0;
