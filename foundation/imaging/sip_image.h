#pragma once

#include <cstdint>
#include <memory>

namespace sip {

// A plain pixel buffer the resampler works on: rows of width x bytes-per-pixel bytes, each
// padded to a multiple of 4. Owns its block. One thread at a time.
class Image {
public:
    Image() = default;
    virtual ~Image();
    Image(Image const&) = delete;
    Image& operator=(Image const&) = delete;

    // Sizes the buffer. The block is kept when the width, height and row stride are unchanged,
    // otherwise made anew (contents undefined). Throws SipException 1 for a zero (or negative)
    // width, height or depth, 2 when memory runs out.
    void create(int32_t width, int32_t height, int32_t bytes_per_pixel);
    // Row y. Throws SipException 4 when y is negative or not below the height.
    uint8_t* row(int32_t y);
    uint8_t const* row(int32_t y) const;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    int32_t stride() const { return m_stride; }
    uint8_t* pixels() { return m_block.get(); }

private:
    struct FreeDeleter {
        void operator()(uint8_t* p) const;
    };
    std::unique_ptr<uint8_t, FreeDeleter> m_block;
    int32_t m_width { 0 };
    int32_t m_height { 0 };
    int32_t m_stride { 0 };
};

} // namespace sip
