#pragma once

#include "platform/base/resources.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/bitmap_info.h"
#include "platform/gdi/memory_block.h"

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

// Packed DIBs: a bitmap-information block followed at once by the pixels, as bitmap resources,
// the clipboard and movable memory blocks carry them; and bitmap files (a 14-byte file header,
// then a packed DIB).
namespace platform::gdi {

struct PackedDibView {
    BitmapInfo info;
    std::span<std::byte const> bits; // at least info.pixel_bytes() (biSizeImage for RLE)
};

// Reads a packed DIB from outside bytes, checking every size against the block. nullopt when the
// header is malformed or the pixels do not fit.
std::optional<PackedDibView> parse_packed_dib(std::span<std::byte const> block);
// Reads a bitmap file: file header "BM", then a packed DIB whose pixels start at bfOffBits.
std::optional<PackedDibView> parse_bitmap_file(std::span<std::byte const> file);

// The packed DIB of a bitmap: its information block (height negative for top-down) and bits.
std::vector<std::byte> pack_dib(Bitmap const& bitmap);
// An 8-bit bottom-up packed DIB with a gray ramp colour table (index i is gray i) of
// `width` x `height` pixels; `gray` holds one index per pixel, rows top-down (width * height).
std::vector<std::byte> pack_gray_dib(int32_t width, int32_t height, std::span<uint8_t const> gray);
// The same in a movable, zeroed block; nullptr when memory runs out.
MemoryHandle pack_dib_to_block(Bitmap const& bitmap);
// A section holding a copy of an uncompressed packed DIB; nullptr when it is malformed.
BitmapPtr bitmap_from_packed_dib(std::span<std::byte const> block);

// Registers `packed_dib` (which must outlive the process's use of it) as bitmap resource `id`.
void register_bitmap(base::ModuleHandle module, uint32_t id, std::span<std::byte const> packed_dib);
// The bytes of bitmap resource `id` of `module`, or nullopt.
std::optional<std::span<std::byte const>> find_bitmap_resource(base::ModuleHandle module, uint32_t id);
// Bitmap resource `id` as a section; nullptr when missing or malformed.
BitmapPtr load_bitmap(base::ModuleHandle module, uint32_t id);

} // namespace platform::gdi
