#pragma once

// How the text fuzz targets read their input as wide text.
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz_text {

// UTF-16 pairs of bytes (low byte first) after the first byte when that is odd, else one
// character per byte after it.
inline std::u16string wide_text(std::uint8_t const* data, std::size_t size)
{
    std::u16string text;
    if (size == 0) return text;
    if (data[0] & 1) {
        for (std::size_t i = 1; i + 1 < size; i += 2)
            text += char16_t(data[i] | data[i + 1] << 8);
    } else {
        for (std::size_t i = 1; i < size; ++i)
            text += char16_t(data[i]);
    }
    return text;
}

} // namespace fuzz_text
