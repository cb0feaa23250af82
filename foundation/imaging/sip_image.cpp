#include "foundation/imaging/sip_image.h"

#include "foundation/imaging/sip_exception.h"

#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace sip {

namespace {

// Blocks from this size on (a large source image) are laid out on 2 MiB boundaries and offered
// to the kernel for huge pages: a block the size of a photograph then takes tens of page faults
// instead of tens of thousands.
constexpr size_t kHugeBlock = size_t(8) << 20;
constexpr size_t kHugePage = size_t(2) << 20;

uint8_t* allocate_block(size_t bytes)
{
    if (bytes < kHugeBlock) return static_cast<uint8_t*>(std::malloc(bytes));
    size_t const rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    void* block = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (block) madvise(block, rounded, MADV_HUGEPAGE); // a hint: refused, the block still serves
#endif
    return static_cast<uint8_t*>(block);
}

} // namespace

void Image::FreeDeleter::operator()(uint8_t* p) const
{
    std::free(p);
}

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
    m_block.reset(allocate_block(size_t(stride) * size_t(height)));
    if (!m_block) throw SipException(SipException::kOutOfMemory);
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
