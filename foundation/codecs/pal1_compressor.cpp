/*
 * Encodes and decodes the Pal1 palette format. build_payload writes the header, the palette and
 * the packed index rows (optionally XOR-ed) into m_payload. encode then gzips that buffer in the
 * requested row coding, or, for Smallest, compresses both codings into separate memory sinks and
 * copies out the smaller. decode reverses the stream with the shared packing helpers, using m_rows
 * as scratch space. Because m_payload and m_rows are reused across calls, one object serves one
 * call at a time.
 */
#include "foundation/codecs/pal1_compressor.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/gzip_payload.h"
#include "foundation/codecs/palette_packing.h"
#include "foundation/codecs/stream_io.h"
#include "foundation/streams/fixed_memory_output_stream.h"
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"

#include <algorithm>
#include <limits>
#include <zlib.h>

namespace {

// Flag bits above the 14-bit entry count; kEntryMask keeps bits 0-13.
constexpr std::uint16_t kXorRowsFlag = 0x4000;
constexpr std::uint16_t kGrayPaletteFlag = 0x8000;
constexpr std::uint16_t kEntryMask = 0x3FFF;

// Room for any gzip stream of `size` input bytes: the deflate bound plus header and trailer.
std::uint64_t gzip_bound(std::size_t size)
{
    return compressBound(static_cast<uLong>(size)) + 18 + 64;
}

// Compresses into a fixed sink allocated to `capacity` bytes. Returns 0 when the capacity exceeds
// 32 bits or the allocation fails, and otherwise whatever write_gzip returns.
std::uint32_t trial(FixedMemoryOutputStream& sink, std::uint64_t capacity, int strategy,
    std::uint8_t const* data, std::size_t size)
{
    if (capacity > std::numeric_limits<std::uint32_t>::max()
        || !sink.allocate(static_cast<std::uint32_t>(capacity)))
        return 0;
    return codecs::write_gzip(&sink, strategy, data, size);
}

} // namespace

std::size_t CPal1Compressor::build_payload(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
    std::uint8_t const* pixels, CodecImageInfo const& info, bool xor_rows)
{
    auto const entries = static_cast<std::uint32_t>(info.palette.size());
    bool const gray = info.is_gray;
    std::uint32_t const bits = codecs::pal1_index_bits(entries);
    std::size_t const row_bytes = codecs::pal1_row_bytes(width, bits);
    // Worked sizes: 3 colour entries use 2 bits per index, and a 10-pixel row packs into 3 bytes,
    // so a 10 x 4 image needs 2 + 9 + 12 = 23 payload bytes.
    std::size_t const palette_bytes = (gray ? 1 : 3) * std::size_t { entries };
    // A one-entry palette stores no rows, because every pixel is entry 0.
    std::size_t const rows_bytes = entries == 1 ? 0 : row_bytes * height;
    std::size_t const size = 2 + palette_bytes + rows_bytes;
    // The payload, then one plain packed row and one row of indexes as work space.
    if (!m_payload.reserve(size + row_bytes + width)) return 0;
    std::uint8_t* payload = m_payload.data();
    std::uint16_t header = static_cast<std::uint16_t>(entries);
    if (xor_rows) header |= kXorRowsFlag;
    if (gray) header |= kGrayPaletteFlag;
    // The header is stored low byte first; for example, 3 entries with XOR rows give 0x4003,
    // written as bytes 03 40.
    payload[0] = static_cast<std::uint8_t>(header);
    payload[1] = static_cast<std::uint8_t>(header >> 8);
    std::uint8_t* at = payload + 2;
    for (auto const& entry : info.palette) {
        // Entries are written in the iteration order of info.palette, low byte of the colour
        // first; a gray palette keeps only that low byte.
        std::uint32_t const colour = entry.first;
        *at++ = static_cast<std::uint8_t>(colour);
        if (!gray) {
            *at++ = static_cast<std::uint8_t>(colour >> 8);
            *at++ = static_cast<std::uint8_t>(colour >> 16);
        }
    }
    if (entries == 1) return size;

    std::uint8_t* previous = payload + size;
    std::uint8_t* indexes = previous + row_bytes;
    // The previous row starts as zeros, so the first row is stored unchanged even when rows are
    // XOR-coded.
    std::fill(previous, previous + row_bytes, std::uint8_t { 0 });
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t const* row = pixels + std::size_t { y } * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            auto const found = info.palette.find(colour_number(row + 3 * std::size_t { x }));
            // Each index must be the entry's position below N. A colour missing from the map, or
            // an out-of-range position, refuses the whole image.
            if (found == info.palette.end() || found->second >= entries) return 0;
            indexes[x] = static_cast<std::uint8_t>(found->second);
        }
        std::uint8_t* packed = at + std::size_t { y } * row_bytes;
        codecs::pack_index_row(indexes, width, bits, packed);
        if (xor_rows) {
            for (std::size_t i = 0; i < row_bytes; ++i) {
                // The plain packed row is saved for the next row's XOR, because `packed` now holds
                // the coded bytes.
                std::uint8_t const plain = packed[i];
                packed[i] ^= previous[i];
                previous[i] = plain;
            }
        }
    }
    return size;
}

std::uint32_t CPal1Compressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info, void const* params)
{
    if (!out || !pixels || !info || info->palette_depth > kMaxPaletteDepth || info->palette.empty()
        || info->palette.size() > kMaxPaletteEntries || !info->palette_indexes_are_positions()
        || !codecs::is_valid_geometry(width, height, stride))
        return 0;
    // A null `params` means Smallest; any mode value outside the three is refused at the check
    // below.
    RowCoding const mode = params ? static_cast<Params const*>(params)->mode : RowCoding::Smallest;
    if (mode == RowCoding::Plain || mode == RowCoding::Xor) {
        bool const xor_rows = mode == RowCoding::Xor;
        std::size_t const size = build_payload(width, height, stride, pixels, *info, xor_rows);
        if (size == 0) return 0;
        return codecs::write_gzip(
            out, xor_rows ? kGzipFilteredStrategy : kGzipDefaultStrategy, m_payload.data(), size);
    }
    if (mode != RowCoding::Smallest) return 0;

    FixedMemoryOutputStream plain;
    std::uint32_t plain_size = 0;
    // The plain form is compressed into its own sink before the payload is rebuilt for XOR,
    // because both builds share m_payload.
    std::size_t size = build_payload(width, height, stride, pixels, *info, false);
    if (size == 0) return 0;
    // plain_size stays 0 if this trial fails, and the XOR form can then still win on its own.
    plain_size = trial(plain, gzip_bound(size), kGzipDefaultStrategy, m_payload.data(), size);

    FixedMemoryOutputStream xored;
    std::uint32_t xor_size = 0;
    size = build_payload(width, height, stride, pixels, *info, true);
    if (size != 0) {
        // An XOR form that does not fit in the plain form's size loses anyway.
        std::uint64_t const capacity = plain_size ? plain_size : gzip_bound(size);
        xor_size = trial(xored, capacity, kGzipFilteredStrategy, m_payload.data(), size);
    }

    // The XOR stream wins only when it is strictly smaller; on a tie the plain stream is kept.
    bool const take_xor = xor_size != 0 && (plain_size == 0 || plain_size > xor_size);
    // The value returned is the compressed byte count copied to `out`.
    if (take_xor) return codecs::write_all(out, xored.data(), xored.size()) ? xor_size : 0;
    if (plain_size) return codecs::write_all(out, plain.data(), plain.size()) ? plain_size : 0;
    return 0;
}

std::uint32_t CPal1Compressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    // Default Params select Smallest.
    Params const defaults;
    return encode(out, width, height, stride, pixels, info, &defaults);
}

bool CPal1Compressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    // Indexes beyond the palette must not show a previous tile's colours.
    m_palette.fill(0);

    GzipInputStream gzip;
    if (!gzip.open(*in)) return false;
    std::uint8_t header_bytes[2];
    if (!codecs::read_all(&gzip, header_bytes, 2)) {
        gzip.close();
        return false;
    }
    // Little-endian, matching the bytes written by build_payload.
    auto const header = static_cast<std::uint16_t>(header_bytes[0] | header_bytes[1] << 8);
    std::uint32_t const entries = header & kEntryMask;
    bool const gray = header & kGrayPaletteFlag;
    bool const xor_rows = header & kXorRowsFlag;
    // The flag bits do not count toward N, so a header with flags but zero entries fails here.
    if (entries == 0 || entries > kMaxPaletteEntries) {
        gzip.close();
        return false;
    }
    bool ok = true;
    if (gray) {
        std::uint8_t levels[kMaxPaletteEntries];
        ok = codecs::read_all(&gzip, levels, entries);
        // Each gray level fills all three bytes of its palette slot.
        for (std::uint32_t i = 0; ok && i < entries; ++i)
            std::fill_n(m_palette.data() + 3 * i, 3, levels[i]);
    } else {
        ok = codecs::read_all(&gzip, m_palette.data(), 3 * std::size_t { entries });
    }
    if (!ok) {
        gzip.close();
        return false;
    }

    // Single-entry images carry no rows, so the stream is closed and every pixel gets entry 0.
    if (entries == 1) {
        gzip.close();
        for (std::uint32_t y = 0; y < height; ++y) {
            std::uint8_t* row = pixels + std::size_t { y } * stride;
            for (std::uint32_t x = 0; x < width; ++x)
                std::copy(m_palette.data(), m_palette.data() + 3, row + 3 * std::size_t { x });
        }
        return true;
    }

    std::uint32_t const bits = codecs::pal1_index_bits(entries);
    std::size_t const row_bytes = codecs::pal1_row_bytes(width, bits);
    // m_rows holds the packed row, the previous plain row and `width` unpacked indexes; for width
    // 10 at 2 bits that is 3 + 3 + 10 bytes.
    if (!m_rows.reserve(2 * row_bytes + width)) {
        gzip.close();
        return false;
    }
    std::uint8_t* packed = m_rows.data();
    std::uint8_t* previous = packed + row_bytes;
    std::uint8_t* indexes = previous + row_bytes;
    std::fill(previous, previous + row_bytes, std::uint8_t { 0 });
    for (std::uint32_t y = 0; y < height && ok; ++y) {
        ok = codecs::read_all(&gzip, packed, row_bytes);
        if (!ok) break;
        if (xor_rows) {
            for (std::size_t i = 0; i < row_bytes; ++i) {
                // Undoes the encoder's XOR, after which `previous` holds the plain row the next
                // row was XOR-ed with.
                packed[i] ^= previous[i];
                previous[i] = packed[i];
            }
        }
        codecs::unpack_index_row(packed, width, bits, indexes);
        std::uint8_t* row = pixels + std::size_t { y } * stride;
        for (std::uint32_t x = 0; x < width; ++x) {
            // Indexes are single bytes, so at most slot 255 of the 256-entry palette is read.
            std::uint8_t const* entry = m_palette.data() + 3 * std::size_t { indexes[x] };
            std::copy(entry, entry + 3, row + 3 * std::size_t { x });
        }
    }
    gzip.close();
    return ok;
}
