#pragma once

#include "foundation/imaging/pixel_converter.h"
#include "foundation/imaging/sip_image.h"
#include "viewer/render/resample_loops.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// The resampler's source in one uniform pixel format, so that the loops need no format tests.
// The scalar form holds 3 bytes per pixel (blue, green, red), the vector form 4 (blue, green,
// red, and a fourth byte: 0, or the source's own for a 32-bit source). Sources are 16 (5-6-5),
// 24 or 32 bits per pixel, rows top-down `row_bytes` apart (negative: bottom-up in memory).
// Attached, the whole caller's image is converted at once into a buffer of its own, so the
// caller's pixels may change afterwards. Borrowed, the caller's pixels are read where they are
// until the next attach or borrow: a source already in the form is read in place, any other
// has the rows the loops ask for converted into a small window of rows, afresh for each run.
// One thread at a time.
class CResampleSource {
public:
    enum class Form { Scalar = 3, Vector = 4 };

    explicit CResampleSource(Form form)
        : m_form(form)
    { }
    ~CResampleSource();
    CResampleSource(CResampleSource const&) = delete;
    CResampleSource& operator=(CResampleSource const&) = delete;

    // Converts `height` rows of `width` pixels of depth `bpp`, each `row_bytes` apart from
    // `pixels`. False (nothing attached) for another depth or an unusable size. Throws
    // sip::SipException 2 when the buffer cannot be had.
    // `level` chooses the vector code of the 24-to-32-bit conversion.
    bool attach(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels,
        resample_loops::SimdLevel level = resample_loops::SimdLevel::Plain);
    // As attach(), but nothing is read yet: the pixels must stay valid, and are read as they
    // are at each run, until the next attach() or borrow(). Never throws.
    bool borrow(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels,
        resample_loops::SimdLevel level = resample_loops::SimdLevel::Plain);

    Form form() const { return m_form; }
    int32_t bytes_per_pixel() const { return int32_t(m_form); }
    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }

    // Before each run: rows read from now on reflect the source's pixels as they are, and
    // rows() can hand out up to `count` rows at once. Throws sip::SipException 2 when the
    // window cannot be had.
    void begin_run(int32_t count);
    // Rows first .. first + count - 1 in the form, row_stride() bytes apart from the pointer
    // returned. Requires: 0 <= first, first + count <= height(), count no more than begin_run()
    // allowed. Runs read rows top to bottom, so a borrowed source that is converted converts
    // each row about once per run.
    uint8_t const* rows(int32_t first, int32_t count);
    ptrdiff_t row_stride() const { return m_stride; }

private:
    enum class Mode { None, Copy, InPlace, Window };

    bool accept(int32_t width, int32_t height, int32_t bpp, int32_t row_bytes, uint8_t const* pixels);
    // Caller's row y in the form.
    void convert_row(int32_t y, uint8_t* dst) const;

    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };

    Form m_form;
    Mode m_mode { Mode::None };
    int32_t m_width { 0 };
    int32_t m_height { 0 };
    int32_t m_bpp { 0 };
    resample_loops::SimdLevel m_level { resample_loops::SimdLevel::Plain };
    // The caller's pixels (row 0) and row bytes.
    uint8_t const* m_source { nullptr };
    ptrdiff_t m_source_row_bytes { 0 };
    sip::PixelConverter m_converter;
    // Copy: the whole image in the form.
    sip::Image m_buffer;
    // What rows() reads: row 0 of the copy or the caller's pixels, or the window.
    uint8_t const* m_pixels { nullptr };
    ptrdiff_t m_stride { 0 };
    // Window: rows m_window_first .. + m_window_count - 1, converted, from the block's start.
    std::unique_ptr<uint8_t, FreeDeleter> m_window;
    size_t m_window_bytes { 0 };
    // The rows of the current source's width that the block holds.
    int32_t m_window_rows { 0 };
    int32_t m_window_first { 0 };
    int32_t m_window_count { 0 };
};
