#include "foundation/imaging/sip_image.h"

#include "foundation/imaging/sip_exception.h"

#include <new>

namespace sip {

Image::~Image() = default;

void Image::create(int32_t width, int32_t height, int32_t bytes_per_pixel)
{
    if (width <= 0 || height <= 0 || bytes_per_pixel <= 0) throw SipException(SipException::kInvalidSize);
    int64_t const stride = ((int64_t(width) * bytes_per_pixel * 8 + 7) / 8 + 3) & ~int64_t(3);
    if (stride > INT32_MAX) throw SipException(SipException::kOutOfMemory);
    // Keeping the block only on an equal width and height would leave it too small when the
    // depth grows; the stride is compared as well.
    if (m_block && width == m_width && height == m_height && stride == m_stride) return;
    m_block.reset();
    m_width = m_height = m_stride = 0;
    try {
        m_block.reset(new uint8_t[size_t(stride) * size_t(height)]);
    } catch (std::bad_alloc const&) {
        throw SipException(SipException::kOutOfMemory);
    }
    m_width = width;
    m_height = height;
    m_stride = int32_t(stride);
}

uint8_t* Image::row(int32_t y)
{
    if (y < 0 || y >= m_height) throw SipException(SipException::kRowOutOfRange);
    return m_block.get() + size_t(y) * size_t(m_stride);
}

uint8_t const* Image::row(int32_t y) const
{
    return const_cast<Image*>(this)->row(y);
}

} // namespace sip
