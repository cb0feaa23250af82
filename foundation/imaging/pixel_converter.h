#pragma once

#include <cstdint>

namespace sip {

// Converts one row of count() pixels between the resampler's pixel formats. 5-6-5 pixels (red in
// the top five bits) expand a 5-bit value v to floor(v x 255 / 31) and a 6-bit value to
// floor(v x 255 / 63); the outputs are blue, green, red (and a fourth byte 0). Source and
// destination must not overlap. Any thread.
class PixelConverter {
public:
    void init(int32_t count) { m_count = count < 0 ? 0 : count; }
    int32_t count() const { return m_count; }

    void bgra_to_bgr(uint8_t const* src, uint8_t* dst) const;
    void copy32(uint8_t const* src, uint8_t* dst) const;
    void copy24(uint8_t const* src, uint8_t* dst) const;
    void bgr_to_bgra(uint8_t const* src, uint8_t* dst) const;
    void rgb565_to_bgr(uint8_t const* src, uint8_t* dst) const;
    void rgb565_to_bgra(uint8_t const* src, uint8_t* dst) const;

private:
    int32_t m_count { 0 };
};

} // namespace sip
