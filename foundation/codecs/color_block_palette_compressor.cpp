/*
 * Encodes and decodes colour tiles as fixed 176-byte block records, taking blocks in the same
 * row-major order both ways. For each 16 x 16 block, encode gathers the colours and has
 * quantise_color_block build the palette and indexes, then packs the indexes two per byte. Blocks
 * that run past the tile edge are padded by repeating the last row and column. Decode reads one
 * record per block and writes only the pixels that lie inside the tile.
 */
#include "foundation/codecs/color_block_palette_compressor.h"

#include "foundation/codecs/block_quantiser.h"
#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/stream_io.h"

#include <algorithm>

namespace {

constexpr std::uint32_t kSide = codecs::kColorBlockSide;
constexpr std::size_t kPaletteBytes = 3 * codecs::kColorPaletteEntries;

} // namespace

void CColorBlockPaletteCompressor::quantise_block(
    std::uint8_t const* samples, std::uint32_t, std::uint32_t, std::uint8_t* record) const
{
    // Holds one byte per pixel; the indexes are packed into the record right after the 48 palette
    // bytes that quantise_color_block writes.
    std::uint8_t indexes[codecs::kMaxBlockSamples];
    codecs::quantise_color_block(samples, record, indexes);
    std::uint8_t* packed = record + kPaletteBytes;
    // Pixel 2i goes in the low nibble and pixel 2i + 1 in the high nibble; masking with 15 keeps
    // each index to 4 bits.
    for (std::size_t i = 0; i < codecs::kMaxBlockSamples / 2; ++i)
        packed[i] = static_cast<std::uint8_t>((indexes[2 * i] & 15) | (indexes[2 * i + 1] & 15) << 4);
}

std::uint32_t CColorBlockPaletteCompressor::encode(OutputStream* out, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const*)
{
    if (!out || !pixels || !codecs::is_valid_geometry(width, height, stride)) return 0;
    std::uint8_t colours[3 * codecs::kMaxBlockSamples];
    std::uint8_t record[codecs::kColorRecordBytes];
    std::uint64_t total = 0;
    for (std::uint32_t top = 0; top < height; top += kSide) {
        for (std::uint32_t left = 0; left < width; left += kSide) {
            for (std::uint32_t y = 0; y < kSide; ++y) {
                // Clamping pads partial blocks with edge pixels: a 20-wide tile gives two blocks
                // per row, the second holding columns 16 to 19 and then column 19 repeated 12
                // times.
                std::uint8_t const* row = pixels + std::size_t { std::min(top + y, height - 1) } * stride;
                for (std::uint32_t x = 0; x < kSide; ++x) {
                    std::uint8_t const* px = row + 3 * std::size_t { std::min(left + x, width - 1) };
                    std::copy(px, px + 3, colours + 3 * (y * kSide + x));
                }
            }
            // The 4 passed as bits is ignored by this quantise_block.
            quantise_block(colours, 4, kSide, record);
            if (!codecs::write_all(out, record, sizeof record)) return 0;
            total += sizeof record;
        }
    }
    // The total is counted in 64 bits and saturated at the 32-bit maximum rather than wrapped.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

bool CColorBlockPaletteCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    std::uint8_t record[codecs::kColorRecordBytes];
    for (std::uint32_t top = 0; top < height; top += kSide) {
        for (std::uint32_t left = 0; left < width; left += kSide) {
            if (!codecs::read_all(in, record, sizeof record)) return false;
            std::uint8_t const* packed = record + kPaletteBytes;
            // Rows and cols trim the last block row and column to the tile, so the padding pixels
            // the encoder stored are read and dropped.
            std::uint32_t const rows = std::min(kSide, height - top);
            std::uint32_t const cols = std::min(kSide, width - left);
            for (std::uint32_t y = 0; y < rows; ++y) {
                std::uint8_t* row = pixels + std::size_t { top + y } * stride + 3 * std::size_t { left };
                for (std::uint32_t x = 0; x < cols; ++x) {
                    std::uint32_t const i = y * kSide + x;
                    // Even i reads the low nibble and odd i the high one, so i = 5 reads packed[2]
                    // >> 4. A 4-bit index is at most 15, so it always names one of the 16 palette
                    // entries.
                    std::uint32_t const index = (packed[i / 2] >> (4 * (i % 2))) & 15;
                    std::copy(record + 3 * index, record + 3 * index + 3, row + 3 * x);
                }
            }
        }
    }
    return true;
}
