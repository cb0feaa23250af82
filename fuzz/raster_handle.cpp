// Fuzzes KxImage::CreateFromHANDLE: a packed DIB from a movable block of outside bytes becomes an
// image, which is then drawn partly off a small target and packed again.
#include "platform/gdi/bitmap.h"
#include "platform/gdi/device_context.h"
#include "platform/gdi/memory_block.h"
#include "raster/kx_image.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

using namespace platform::gdi;

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    MemoryHandle block = MemoryBlock::allocate(GHND, size);
    if (!block) return 0;
    if (size) std::memcpy(block->lock().data(), data, size);
    block->unlock();
    KxImage image;
    if (!image.CreateFromHANDLE(block.get())) return 0;
    static BitmapPtr s_target = Bitmap::create_section(17, 13, 24, Orientation::BottomUp);
    static DcPtr s_dc = [] {
        auto dc = DeviceContext::create_memory();
        dc->select(s_target);
        return dc;
    }();
    image.Draw(s_dc.get(), -3, -2, 20, 9);
    image.Draw(s_dc.get(), 5, 4);
    MemoryHandle const again = image.CopyToHandle();
    KxImage copy;
    if (again) (void)copy.CreateFromHANDLE(again.get());
    return 0;
}
