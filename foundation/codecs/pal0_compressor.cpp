/*
 * Codes a 3-byte-per-pixel tile as one gzip stream in one of two forms, told apart by a leading
 * little-endian 16-bit entry count. A count of 0 is followed by Loco predictor residuals of a gray
 * image, one byte per pixel. A nonzero count is followed by that many 3-byte palette colours and
 * then one index byte per pixel. Both directions reuse the member buffer m_payload, and decode
 * also uses the member palette, so calls on one object must not overlap.
 */
#include "foundation/codecs/pal0_compressor.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/gzip_payload.h"
#include "foundation/codecs/predictive_coding.h"
#include "foundation/codecs/stream_io.h"
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"

#include <algorithm>

std::uint32_t CPal0Compressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    // The palette depth is checked before the gray branch, so a tile with too deep a palette fails
    // even when it is gray.
    if (!out || !pixels || !info || info->palette_depth > kMaxPaletteDepth
        || !codecs::is_valid_geometry(width, height, stride))
        return 0;
    std::size_t const count = std::size_t { width } * height;
    if (info->is_gray) {
        if (!m_payload.reserve(2 + count)) return 0;
        std::uint8_t* payload = m_payload.data();
        // An entry count of 0 is what marks the gray form to the decoder.
        payload[0] = 0;
        payload[1] = 0;
        codecs::make_gray_residuals(codecs::Predictor::Loco, pixels, width, height, stride, payload + 2);
        return codecs::write_gzip(out, kGzipDefaultStrategy, payload, 2 + count);
    }

    auto const entries = static_cast<std::uint32_t>(info->palette.size());
    // An empty palette would read back as the gray form, so a colour tile needs at least one
    // entry.
    if (entries == 0 || entries > kMaxPaletteEntries || !info->palette_indexes_are_positions()) return 0;
    std::size_t const size = 2 + 3 * std::size_t { entries } + count;
    if (!m_payload.reserve(size)) return 0;
    std::uint8_t* payload = m_payload.data();
    payload[0] = static_cast<std::uint8_t>(entries);
    payload[1] = static_cast<std::uint8_t>(entries >> 8);
    std::uint8_t* entry = payload + 2;
    for (auto const& [colour, index] : info->palette) {
        // Colour numbers are stored low byte first, three bytes per entry, in the palette's
        // iteration order; the decoder reads index i as the i-th entry written here.
        entry[0] = static_cast<std::uint8_t>(colour);
        entry[1] = static_cast<std::uint8_t>(colour >> 8);
        entry[2] = static_cast<std::uint8_t>(colour >> 16);
        entry += 3;
    }
    std::uint8_t* indexes = entry;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t const* row = pixels + std::size_t { y } * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            auto const found = info->palette.find(colour_number(row + 3 * std::size_t { x }));
            // A colour missing from the palette, or an index past the entries, fails the tile.
            // Nothing has reached `out` yet, because the gzip output starts only after this loop.
            if (found == info->palette.end() || found->second >= entries) return 0;
            *indexes++ = static_cast<std::uint8_t>(found->second);
        }
    }
    return codecs::write_gzip(out, kGzipDefaultStrategy, payload, size);
}

bool CPal0Compressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    std::size_t const count = std::size_t { width } * height;
    if (!m_payload.reserve(count)) return false;
    // Indexes beyond the palette must not show a previous tile's colours.
    m_palette.fill(0);

    GzipInputStream gzip;
    if (!gzip.open(*in)) return false;
    std::uint8_t header[2];
    bool ok = codecs::read_all(&gzip, header, 2);
    // The count is little-endian and is checked only against kMaxPaletteEntries before up to 3 x
    // count palette bytes are read.
    std::uint32_t const entries = ok ? header[0] | std::uint32_t { header[1] } << 8 : 0;
    ok = ok && entries <= kMaxPaletteEntries
        && codecs::read_all(&gzip, m_palette.data(), 3 * std::size_t { entries })
        && codecs::read_all(&gzip, m_payload.data(), count);
    // The gzip stream is closed on every path before the result is checked.
    gzip.close();
    if (!ok) return false;

    // A count of 0 means the payload holds gray residuals, which rebuild_gray turns back into
    // pixels with the same Loco predictor the encoder used.
    if (entries == 0) {
        codecs::rebuild_gray(codecs::Predictor::Loco, m_payload.data(), width, height, stride, pixels);
        return true;
    }
    std::uint8_t const* indexes = m_payload.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = pixels + std::size_t { y } * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t const* entry = m_palette.data() + 3 * std::size_t { *indexes++ };
            std::copy(entry, entry + 3, row + 3 * std::size_t { x });
        }
    }
    return true;
}
