/*
 * Parses, builds and loads packed DIBs. The parsers read the information block with
 * BitmapInfo::parse, work out how many pixel bytes must follow, and return a view into the
 * caller's bytes, so the view is valid only while those bytes are. The packers append the pixels
 * to the serialised information block. bitmap_from_packed_dib and load_bitmap copy a parsed view
 * into a new section, and resources are looked up through the base resource registry.
 */
#include "platform/gdi/packed_dib.h"

#include <cstring>

namespace platform::gdi {

std::optional<PackedDibView> parse_packed_dib(std::span<std::byte const> block)
{
    size_t offset = 0;
    auto info = BitmapInfo::parse(block, &offset);
    if (!info) return std::nullopt;
    uint64_t need = info->pixel_bytes();
    uint32_t const compression = info->header.biCompression;
    // Compressed pixels have no size that follows from the dimensions, so the header's biSizeImage
    // is used and zero is refused.
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        need = info->header.biSizeImage;
        if (need == 0) return std::nullopt;
    }
    if (need > kMaxBitmapBytes || block.size() - offset < need) return std::nullopt;
    // The view is cut to exactly need bytes, and any bytes after them in the block are ignored.
    return PackedDibView { std::move(*info), block.subspan(offset, size_t(need)) };
}

std::optional<PackedDibView> parse_bitmap_file(std::span<std::byte const> file)
{
    if (file.size() < sizeof(BITMAPFILEHEADER)) return std::nullopt;
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, file.data(), sizeof fh);
    if (fh.bfType != kBitmapFileType) return std::nullopt;
    auto const dib = file.subspan(sizeof fh);
    size_t header_end = 0;
    auto info = BitmapInfo::parse(dib, &header_end);
    if (!info) return std::nullopt;
    // The pixels start where the file header says, when that lies past the information block.
    size_t start = sizeof fh + header_end;
    // A bfOffBits that points inside the headers or past the end of the file is ignored, and the
    // pixels are taken to follow the information block directly.
    if (fh.bfOffBits >= start && fh.bfOffBits <= file.size()) start = fh.bfOffBits;
    uint64_t need = info->pixel_bytes();
    if (info->header.biCompression == BI_RLE8 || info->header.biCompression == BI_RLE4)
        need = info->header.biSizeImage;
    if (need == 0 || need > kMaxBitmapBytes || file.size() - start < need) return std::nullopt;
    return PackedDibView { std::move(*info), file.subspan(start, size_t(need)) };
}

std::vector<std::byte> pack_dib(Bitmap const& bitmap)
{
    std::vector<std::byte> out = bitmap.info().to_bytes();
    auto const bits = bitmap.bits();
    out.insert(out.end(), bits.begin(), bits.end());
    return out;
}

std::vector<std::byte> pack_gray_dib(int32_t width, int32_t height, std::span<uint8_t const> gray)
{
    auto info = BitmapInfo::make(width, height, 8, Orientation::BottomUp);
    // Index i maps to gray i, so each gray value is stored as its own index.
    for (int i = 0; i < 256; ++i)
        info.colors[std::size_t(i)] = rgbquad(std::uint8_t(i), std::uint8_t(i), std::uint8_t(i));
    std::vector<std::byte> out = info.to_bytes();
    std::size_t const stride = info.stride();
    std::size_t const base = out.size();
    out.resize(base + stride * std::size_t(height));
    for (int32_t y = 0; y < height; ++y) {
        // Bottom-up storage reverses the rows: with height 3, source row 0 lands in stored row 2.
        // The resize left each row's bytes past width zeroed.
        auto* row = out.data() + base + stride * std::size_t(height - 1 - y);
        std::memcpy(row, gray.data() + std::size_t(y) * std::size_t(width), std::size_t(width));
    }
    return out;
}

MemoryHandle pack_dib_to_block(Bitmap const& bitmap)
{
    std::vector<std::byte> const packed = pack_dib(bitmap);
    MemoryHandle block = MemoryBlock::allocate(GHND, packed.size());
    if (!block) return nullptr;
    auto const bytes = block->lock();
    std::memcpy(bytes.data(), packed.data(), packed.size());
    // The block is unlocked before it is returned, so the caller receives it with a lock count of
    // 0.
    block->unlock();
    return block;
}

BitmapPtr bitmap_from_packed_dib(std::span<std::byte const> block)
{
    auto const dib = parse_packed_dib(block);
    // Only layouts that is_section_format accepts can become a section; any other layout gives
    // nullptr.
    if (!dib || !dib->info.is_section_format()) return nullptr;
    BitmapPtr bitmap = Bitmap::create_section(dib->info);
    if (!bitmap) return nullptr;
    std::memcpy(bitmap->bits().data(), dib->bits.data(), bitmap->bits().size());
    return bitmap;
}

void register_bitmap(base::ModuleHandle module, uint32_t id, std::span<std::byte const> packed_dib)
{
    base::register_resource(module, base::ResourceKind::Bitmap, id, packed_dib);
}

std::optional<std::span<std::byte const>> find_bitmap_resource(base::ModuleHandle module, uint32_t id)
{
    return base::find_resource(module, base::ResourceKind::Bitmap, id);
}

BitmapPtr load_bitmap(base::ModuleHandle module, uint32_t id)
{
    auto const bytes = find_bitmap_resource(module, id);
    if (!bytes) return nullptr;
    return bitmap_from_packed_dib(*bytes);
}

} // namespace platform::gdi
