#pragma once

#include "foundation/imaging/pixel_converter.h"
#include "foundation/imaging/sip_image.h"
#include "viewer/render/resample_loops.h"

#include <cstdint>

// The resampler's copy of its source: the whole caller's image converted, when attached, into
// one uniform pixel format, so that the loops need no format tests and the caller's buffer may
// change afterwards. The scalar form holds 3 bytes per pixel (blue, green, red), the vector form
// 4 (blue, green, red, and a fourth byte: 0, or the source's own for a 32-bit source). Sources
// are 16 (5-6-5), 24 or 32 bits per pixel, rows top-down. One thread at a time.
class CResampleSource {
public:
    enum class Form { Scalar = 3, Vector = 4 };

    explicit CResampleSource(Form form)
        : m_form(form)
    { }

    // Converts `height` rows of `width` pixels of depth `bpp`, each `row_bytes` apart from
    // `pixels`. False (nothing attached) for another depth or an unusable size. Throws
    // sip::SipException 2 when the buffer cannot be had.
    // `level` chooses the vector code of the 24-to-32-bit conversion.
    bool attach(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels,
        resample_loops::SimdLevel level = resample_loops::SimdLevel::Plain);

    Form form() const { return m_form; }
    int32_t bytes_per_pixel() const { return int32_t(m_form); }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    // Requires: 0 <= y < height().
    uint8_t const* row(int32_t y) const { return m_pixels + size_t(y) * size_t(m_buffer.stride()); }
    int32_t buffer_row_bytes() const { return m_buffer.stride(); }
    uint8_t const* buffer_pixels() const { return m_pixels; }

private:
    Form m_form;
    int32_t m_width { 0 };
    int32_t m_height { 0 };
    sip::PixelConverter m_converter;
    sip::Image m_buffer;
    uint8_t* m_pixels { nullptr };
};
