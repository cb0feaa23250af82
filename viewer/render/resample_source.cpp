#include "viewer/render/resample_source.h"

#include <cstdlib>
#include <cstring>

bool CResampleSource::attach(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes,
    uint8_t const* pixels, resample_loops::SimdLevel level)
{
    m_width = m_height = 0;
    if (bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (width <= 0 || height <= 0 || !pixels || int64_t(std::abs(row_bytes)) < int64_t(width) * (bpp / 8))
        return false;
    m_converter.init(width);
    m_buffer.create(width, height, bytes_per_pixel());
    m_pixels = m_buffer.pixels();
    bool const same_layout = (bpp == 24 && m_form == Form::Scalar) || (bpp == 32 && m_form == Form::Vector);
    if (same_layout && row_bytes == m_buffer.stride()) {
        std::memcpy(m_buffer.pixels(), pixels, size_t(row_bytes) * size_t(height));
    } else {
        for (int32_t y = 0; y < height; ++y) {
            uint8_t const* src = pixels + ptrdiff_t(y) * row_bytes;
            uint8_t* dst = m_buffer.row(y);
            if (m_form == Form::Scalar) {
                if (bpp == 16)
                    m_converter.rgb565_to_bgr(src, dst);
                else if (bpp == 24)
                    m_converter.copy24(src, dst);
                else if (level >= resample_loops::SimdLevel::Sse41)
                    resample_loops::bgrx_to_bgr(level, src, dst, width);
                else
                    m_converter.bgra_to_bgr(src, dst);
            } else {
                if (bpp == 16)
                    m_converter.rgb565_to_bgra(src, dst);
                else if (bpp == 24 && level >= resample_loops::SimdLevel::Sse41)
                    resample_loops::bgr_to_bgrx(level, src, dst, width);
                else if (bpp == 24)
                    m_converter.bgr_to_bgra(src, dst);
                else
                    m_converter.copy32(src, dst);
            }
        }
    }
    m_width = width;
    m_height = height;
    return true;
}
