/*
 * Encodes gray tiles as a two-byte header holding bits and block side, followed by one record per
 * block in row-major order. Encode takes the third byte of each pixel as the sample, padding
 * partial blocks with the last row and column. quantise_block then writes the levels followed by
 * the LSB-packed indexes. Decode reads the header, checks it with the same rule the encoder uses,
 * and writes each level into all three bytes of the pixels that lie inside the tile.
 */
#include "foundation/codecs/gray_block_palette_compressor.h"

#include "foundation/codecs/block_quantiser.h"
#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/stream_io.h"

#include <algorithm>

namespace {

// The largest record: 16 levels and 256 indexes of 4 bits.
constexpr std::size_t kMaxRecordBytes = 16 + 128;

} // namespace

void CGrayBlockPaletteCompressor::quantise_block(
    std::uint8_t const* samples, std::uint32_t bits, std::uint32_t block, std::uint8_t* record) const
{
    std::uint32_t const count = block * block;
    std::uint8_t indexes[codecs::kMaxBlockSamples];
    codecs::quantise_gray_block(samples, count, bits, record, indexes);
    // The indexes start right after the 2^bits level bytes, so with bits 4 they start at record +
    // 16.
    codecs::pack_lsb_indexes(indexes, count, bits, record + (std::size_t { 1 } << bits));
}

std::uint32_t CGrayBlockPaletteCompressor::encode(OutputStream* out, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info,
    void const* params)
{
    Params const chosen = params ? *static_cast<Params const*>(params) : Params {};
    if (!out || !pixels || !info || !info->is_gray || !codecs::is_valid_gray_record(chosen.bits, chosen.block)
        || !codecs::is_valid_geometry(width, height, stride))
        return 0;
    // Each parameter fits in one byte because validation limits bits to 4 and block to 16.
    std::uint8_t const header[2]
        = { static_cast<std::uint8_t>(chosen.bits), static_cast<std::uint8_t>(chosen.block) };
    if (!codecs::write_all(out, header, 2)) return 0;

    std::uint32_t const block = chosen.block;
    // For bits 2 and block 8: 4 level bytes plus 64 indexes x 2 bits = 16 bytes, a 20-byte record.
    std::size_t const record_size = codecs::gray_record_size(chosen.bits, block);
    std::uint8_t samples[codecs::kMaxBlockSamples];
    std::uint8_t record[kMaxRecordBytes];
    std::uint64_t total = 0;
    for (std::uint32_t top = 0; top < height; top += block) {
        for (std::uint32_t left = 0; left < width; left += block) {
            for (std::uint32_t y = 0; y < block; ++y) {
                std::uint8_t const* row = pixels + std::size_t { std::min(top + y, height - 1) } * stride;
                for (std::uint32_t x = 0; x < block; ++x)
                    samples[y * block + x] = row[3 * std::size_t { std::min(left + x, width - 1) } + 2];
            }
            quantise_block(samples, chosen.bits, block, record);
            if (!codecs::write_all(out, record, record_size)) return 0;
            total += record_size;
        }
    }
    // The total is counted in 64 bits and saturated at the 32-bit maximum rather than wrapped.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(total, 0xFFFFFFFFu));
}

std::uint32_t CGrayBlockPaletteCompressor::encode(OutputStream* out, std::uint32_t width,
    std::uint32_t height, std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    Params const defaults;
    // The short form delegates with the default Params, so both forms share one validation and
    // encoding path.
    return encode(out, width, height, stride, pixels, info, &defaults);
}

bool CGrayBlockPaletteCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    std::uint8_t header[2];
    if (!codecs::read_all(in, header, 2)) return false;
    std::uint32_t const bits = header[0];
    std::uint32_t const block = header[1];
    // The record area is fixed: a header beyond the layouts the encoder writes is refused.
    if (!codecs::is_valid_gray_record(bits, block)) return false;
    std::size_t const record_size = codecs::gray_record_size(bits, block);
    // Level bytes come first in each record, so the packed indexes begin at this offset.
    std::size_t const level_count = std::size_t { 1 } << bits;
    std::uint8_t record[kMaxRecordBytes];
    std::uint8_t indexes[codecs::kMaxBlockSamples];
    for (std::uint32_t top = 0; top < height; top += block) {
        for (std::uint32_t left = 0; left < width; left += block) {
            if (!codecs::read_all(in, record, record_size)) return false;
            codecs::unpack_lsb_indexes(record + level_count, block * block, bits, indexes);
            // With bits 0 a record holds one level and no index bits, so every index is set to 0
            // to select that level.
            if (bits == 0) std::fill_n(indexes, block * block, std::uint8_t { 0 });
            // The last block row and column are trimmed to the tile, so padding samples are
            // decoded but not written.
            std::uint32_t const rows = std::min(block, height - top);
            std::uint32_t const cols = std::min(block, width - left);
            for (std::uint32_t y = 0; y < rows; ++y) {
                std::uint8_t* row = pixels + std::size_t { top + y } * stride + 3 * std::size_t { left };
                for (std::uint32_t x = 0; x < cols; ++x) {
                    // Each unpacked index has `bits` bits, so it is below 2^bits and selects one
                    // of this record's level bytes.
                    std::uint8_t const level = record[indexes[y * block + x]];
                    row[3 * x] = level;
                    row[3 * x + 1] = level;
                    row[3 * x + 2] = level;
                }
            }
        }
    }
    return true;
}
