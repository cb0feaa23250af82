// Packed DIBs and bitmap files from outside: parse, make a section, and draw the pixels through
// the copy and stretch paths into a small target.
#include "platform/gdi/packed_dib.h"

#include "platform/gdi/blit.h"

#include <cstddef>
#include <cstdint>
#include <span>

using namespace platform::gdi;

namespace {

void draw(PackedDibView const& dib)
{
    static BitmapPtr s_target = Bitmap::create_section(17, 13, 24, Orientation::BottomUp);
    static DcPtr s_dc = [] {
        auto dc = DeviceContext::create_memory();
        dc->select(s_target);
        return dc;
    }();
    if (!dib.info.is_section_format()) return;
    int const h = dib.info.height();
    set_dib_bits_to_device(*s_dc, -3, 2, 19, 11, 1, 1, 0, unsigned(h), dib.bits, dib.info);
    stretch_dib_bits(*s_dc, 0, 0, 17, 13, 0, 0, dib.info.width(), h, dib.bits, dib.info, SRCCOPY);
    stretch_dib_bits(*s_dc, 16, 12, -20, -9, 1, 0, -dib.info.width(), h, dib.bits, dib.info, SRCINVERT);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    std::span<std::byte const> const bytes(reinterpret_cast<std::byte const*>(data), size);
    if (auto const dib = parse_packed_dib(bytes)) {
        draw(*dib);
        if (auto const bitmap = bitmap_from_packed_dib(bytes)) (void)pack_dib(*bitmap);
    }
    if (auto const file = parse_bitmap_file(bytes)) draw(*file);
    return 0;
}
