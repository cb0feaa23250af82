/*
 * Supplies the resampler's rows in one fixed pixel layout from a 16, 24 or 32-bit caller image.
 * accept() validates the input and resets the state every mode shares. attach() converts the whole
 * image into an owned buffer. borrow() either points at the caller's pixels or sets up a window
 * that begin_run() sizes and rows() fills as rows are asked for, through convert_row(). rows() is
 * the only reader, and what it returns depends on the mode the last attach() or borrow() chose.
 */
#include "viewer/render/resample_source.h"

#include "foundation/imaging/sip_exception.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

void CResampleSource::FreeDeleter::operator()(uint8_t* p) const
{
    std::free(p);
}

CResampleSource::~CResampleSource() = default;

bool CResampleSource::accept(
    int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels)
{
    // The state is reset first, so a refused call leaves nothing attached instead of the previous
    // source.
    m_mode = Mode::None;
    m_width = m_height = 0;
    m_pixels = nullptr;
    if (bpp != 16 && bpp != 24 && bpp != 32) return false;
    // The size check runs in 64 bits, so width times bytes per pixel cannot overflow. A negative
    // row_bytes is checked by its absolute value.
    if (width <= 0 || height <= 0 || !pixels || int64_t(std::abs(row_bytes)) < int64_t(width) * (bpp / 8))
        return false;
    m_bpp = bpp;
    m_source = pixels;
    m_source_row_bytes = row_bytes;
    m_converter.init(width);
    return true;
}

void CResampleSource::convert_row(int32_t y, uint8_t* dst) const
{
    // A negative row_bytes steps backwards through memory, for bottom-up images.
    uint8_t const* src = m_source + ptrdiff_t(y) * m_source_row_bytes;
    if (m_form == Form::Scalar) {
        if (m_bpp == 16)
            m_converter.rgb565_to_bgr(src, dst);
        else if (m_bpp == 24)
            m_converter.copy24(src, dst);
        else if (m_level >= resample_loops::SimdLevel::Sse41)
            resample_loops::bgrx_to_bgr(m_level, src, dst, m_width);
        else
            m_converter.bgra_to_bgr(src, dst);
    } else {
        if (m_bpp == 16)
            m_converter.rgb565_to_bgra(src, dst);
        else if (m_bpp == 24 && m_level >= resample_loops::SimdLevel::Sse41)
            resample_loops::bgr_to_bgrx(m_level, src, dst, m_width);
        else if (m_bpp == 24)
            m_converter.bgr_to_bgra(src, dst);
        else
            m_converter.copy32(src, dst);
    }
}

bool CResampleSource::attach(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes,
    uint8_t const* pixels, resample_loops::SimdLevel level)
{
    if (!accept(width, height, bpp, row_bytes, pixels)) return false;
    m_level = level;
    m_width = width;
    m_buffer.create(width, height, bytes_per_pixel());
    // When the layouts match and the rows are spaced the same, one copy replaces the per-row
    // conversion.
    bool const same_layout = (bpp == 24 && m_form == Form::Scalar) || (bpp == 32 && m_form == Form::Vector);
    if (same_layout && row_bytes == m_buffer.stride()) {
        std::memcpy(m_buffer.pixels(), pixels, size_t(row_bytes) * size_t(height));
    } else {
        for (int32_t y = 0; y < height; ++y)
            convert_row(y, m_buffer.row(y));
    }
    m_height = height;
    // The mode is set only after the buffer is filled, so if create() throws, the Mode::None left
    // by accept() stays.
    m_mode = Mode::Copy;
    m_pixels = m_buffer.pixels();
    m_stride = m_buffer.stride();
    return true;
}

bool CResampleSource::borrow(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes,
    uint8_t const* pixels, resample_loops::SimdLevel level)
{
    if (!accept(width, height, bpp, row_bytes, pixels)) return false;
    m_level = level;
    m_width = width;
    m_height = height;
    if ((bpp == 24 && m_form == Form::Scalar) || (bpp == 32 && m_form == Form::Vector)) {
        m_mode = Mode::InPlace;
        m_pixels = pixels;
        m_stride = row_bytes;
    } else {
        m_mode = Mode::Window;
        // The stride is rounded up to 16 bytes, so window rows are 16-byte aligned and every block
        // size is a multiple of 16, as aligned_alloc needs. Example: width 5 in scalar form needs
        // 15 bytes and gets 16.
        m_stride = (ptrdiff_t(width) * bytes_per_pixel() + 15) & ~ptrdiff_t(15);
        m_window_count = 0;
    }
    return true;
}

void CResampleSource::begin_run(int32_t count)
{
    if (m_mode != Mode::Window) return;
    // Forgetting the window's rows makes this run convert afresh from the caller's current pixels.
    m_window_count = 0;
    // Twice the rows of one request: after the rows a request keeps are moved to the block's
    // start, the rows it adds still fit.
    int32_t const rows = 2 * std::max(count, 1);
    size_t const bytes = size_t(rows) * size_t(m_stride);
    // The block only grows, and the old one is released before the new one is requested.
    if (!m_window || bytes > m_window_bytes) {
        m_window.reset();
        m_window_bytes = 0;
        auto* block = static_cast<uint8_t*>(std::aligned_alloc(16, bytes));
        if (!block) throw sip::SipException(sip::SipException::kOutOfMemory);
        m_window.reset(block);
        m_window_bytes = bytes;
    }
    // The row count comes from the block actually held, so a block sized for an earlier, larger
    // run holds more rows now.
    m_window_rows = int32_t(std::min<size_t>(m_window_bytes / size_t(m_stride), INT32_MAX));
}

uint8_t const* CResampleSource::rows(int32_t first, int32_t count)
{
    if (m_mode != Mode::Window) return m_pixels + ptrdiff_t(first) * m_stride;
    uint8_t* const block = m_window.get();
    if (count <= 0) return block;
    int32_t const end = first + count;
    // A request that starts before the window, or that would leave a gap after it, restarts the
    // window at first.
    if (first < m_window_first || first > m_window_first + m_window_count) {
        m_window_first = first;
        m_window_count = 0;
    }
    if (end > m_window_first + m_window_count) {
        // Example: a 10-row block holds rows 0..7 and rows 6..10 are asked for. Rows 6 and 7 move
        // to the start, rows 8..10 are converted after them, and the block's start is returned.
        if (end - m_window_first > m_window_rows) {
            // The rows kept move to the block's start.
            int32_t const keep = m_window_first + m_window_count - first;
            std::memmove(
                block, block + ptrdiff_t(first - m_window_first) * m_stride, size_t(keep) * size_t(m_stride));
            m_window_first = first;
            m_window_count = keep;
        }
        for (int32_t y = m_window_first + m_window_count; y < end; ++y)
            convert_row(y, block + ptrdiff_t(y - m_window_first) * m_stride);
        m_window_count = end - m_window_first;
    }
    return block + ptrdiff_t(first - m_window_first) * m_stride;
}
