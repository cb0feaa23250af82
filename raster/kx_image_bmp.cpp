/*
 * Reads and writes BMP and WBMP images for KxImage. DecodeBMP accepts data with or without the
 * 14-byte file header, 12-byte OS/2 core headers, 40- and 64-byte headers and some longer
 * uncompressed ones, at 1, 4, 8, 16, 24 or 32 bits, including RLE4, RLE8 and bit-field data. It
 * reads in file order (file header, info header, palette, masks, pixels) and checks the claimed
 * sizes against the file and the memory limit before allocating. Its failures are thrown as
 * BmpError and turned into the last error by its own catch. EncodeBMP writes the file header
 * followed by the whole DIB block, and the WBMP pair handles type-0 monochrome images.
 */
#include "raster/kx_file.h"
#include "raster/kx_image.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

using namespace kx_dib;

namespace {

// A codec error: its text becomes the image's last error.
struct BmpError {
    // Every text thrown in this file is a string literal.
    char const* text;
};

// This text is shared by every short read of pixel data and by a data offset that cannot be
// reached.
constexpr char const* kTruncated = "BMP pixel data is truncated";

void read_exact(KxFile* file, void* buffer, size_t bytes, char const* error)
{
    // A request for zero bytes reads nothing. Any shorter read throws with the given text.
    if (bytes && file->Read(buffer, 1, bytes) != bytes) throw BmpError { error };
}

int32_t ppm_to_dpi(int32_t ppm)
{
    // Example: 3780 pixels per metre gives floor(3780 * 0.0254 + 0.5) = floor(96.51) = 96 dpi.
    return int32_t(std::floor(double(ppm) * 0.0254 + 0.5));
}

// Decodes RLE8 or RLE4 data into the image, the file's first row first (the bottom row, or
// the top row of a top-down file); writes that fall outside the image are dropped. Each pixel
// goes straight to its final row, so rows the data never reaches are never touched and stay
// 0 (a short file may claim a large image).
void decode_rle(KxFile* file, KxImage& image, bool rle4, bool top_down)
{
    // The position is kept in 64 bits so that repeated deltas of up to 255 cannot overflow before
    // the range check in put drops them.
    int64_t const width = image.GetWidth();
    int64_t const height = image.GetHeight();
    int64_t x = 0;
    int64_t y = 0;
    auto put = [&](uint8_t index) {
        if (x >= 0 && x < width && y >= 0 && y < height)
            image.SetPixelIndex(int32_t(x), int32_t(top_down ? height - 1 - y : y), index);
        ++x;
    };
    for (;;) {
        long const count = file->GetC();
        long const value = file->GetC();
        if (count < 0 || value < 0) return; // the data ends without an end-of-bitmap code
        if (y >= height) return;
        if (count > 0) {
            // The run stops at the row's right edge, so the remainder of an over-long run is
            // dropped.
            for (long i = 0; i < count && x < width; ++i) {
                if (rle4)
                    put(uint8_t((i & 1) ? (value & 0x0F) : (value >> 4)));
                else
                    put(uint8_t(value));
            }
            continue;
        }
        switch (value) {
        case 0: // end of line
            x = 0;
            ++y;
            break;
        case 1: // end of bitmap
            return;
        case 2: { // delta
            long const dx = file->GetC();
            long const dy = file->GetC();
            // dx and dy are unsigned bytes. End of file here ends the decoding quietly.
            if (dx < 0 || dy < 0) return;
            x += dx;
            y += dy;
            break;
        }
        default: { // absolute run, padded to 16 bits
            long const n = value;
            // RLE4 packs two pixels per byte, so 5 pixels take (5 + 1) / 2 = 3 bytes. A value is
            // at most 255, so the 256-byte buffer always holds the run.
            long const bytes = rle4 ? (n + 1) / 2 : n;
            uint8_t data[256];
            if (file->Read(data, 1, size_t(bytes)) != size_t(bytes)) return;
            for (long i = 0; i < n; ++i) {
                if (rle4)
                    put(uint8_t((i & 1) ? (data[i / 2] & 0x0F) : (data[i / 2] >> 4)));
                else
                    put(data[i]);
            }
            // An odd byte count is followed by one pad byte, which keeps runs on 16-bit
            // boundaries.
            if (bytes & 1) file->GetC();
            break;
        }
        }
    }
}

} // namespace

bool KxImage::DecodeBMP(KxFile* file)
{
    if (!file) return false;
    try {
        // start anchors both the rewind for headerless data and the file-relative data offset.
        long const start = file->Tell();
        BITMAPFILEHEADER file_header;
        read_exact(file, &file_header, sizeof(file_header), "Not a BMP");
        uint64_t data_offset = file_header.bfOffBits;
        if (file_header.bfType != kBitmapMagic) {
            // Without the magic number the data is a bare DIB. An offset of 0 means the pixels
            // follow the palette directly.
            data_offset = 0;
            if (!file->Seek(start, 0)) throw BmpError { "Not a BMP" };
        }

        // The header's size comes first: a small OS/2 file may hold fewer than 40 bytes.
        BITMAPINFOHEADER bi {};
        read_exact(file, &bi.biSize, sizeof(bi.biSize), "Error reading BMP info");
        // Only a 12-byte core header is read short. Every other size reads the full 40 bytes
        // first.
        size_t const header_bytes
            = bi.biSize == sizeof(BITMAPCOREHEADER) ? sizeof(BITMAPCOREHEADER) : sizeof(bi);
        read_exact(file, reinterpret_cast<uint8_t*>(&bi) + sizeof(bi.biSize),
            header_bytes - sizeof(bi.biSize), "Error reading BMP info");
        bool core = false;
        switch (bi.biSize) {
        case sizeof(BITMAPCOREHEADER): {
            BITMAPCOREHEADER ch;
            std::memcpy(&ch, &bi, sizeof(ch));
            // The core fields are widened into a fresh 40-byte header, and all its other fields
            // stay zero.
            bi = BITMAPINFOHEADER {};
            bi.biSize = sizeof(BITMAPINFOHEADER);
            bi.biWidth = ch.bcWidth;
            bi.biHeight = ch.bcHeight;
            bi.biPlanes = ch.bcPlanes;
            bi.biBitCount = ch.bcBitCount;
            core = true;
            break;
        }
        case sizeof(BITMAPINFOHEADER):
            break;
        case 64:
            // The 64-byte header: the 24 bytes beyond the first 40 are skipped.
            if (!file->Seek(24, 1)) throw BmpError { "Error reading BMP info" };
            break;
        default: {
            // Wide arithmetic: every field comes straight from the file.
            __int128 const rows = std::abs(int64_t(bi.biHeight));
            // Example: width 10 at 24 bits over 2 rows gives ((240 + 31) / 32) * 2 * 4 = 64 bytes,
            // which biSizeImage must match exactly.
            __int128 const expected = ((__int128(bi.biBitCount) * bi.biWidth + 31) / 32) * rows * 4;
            // A longer header is accepted only for plain uncompressed data with one plane and no
            // colour count. The extra header bytes are then skipped.
            if (bi.biSize > sizeof(BITMAPINFOHEADER) && __int128(bi.biSizeImage) == expected
                && bi.biPlanes == 1 && bi.biCompression == kBI_RGB && bi.biClrUsed == 0) {
                if (!file->Seek(long(bi.biSize - sizeof(BITMAPINFOHEADER)), 1))
                    throw BmpError { "Error reading BMP info" };
            } else {
                throw BmpError { "Error reading BMP info" };
            }
            break;
        }
        }

        uint32_t const bpp = bi.biBitCount;
        if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
            throw BmpError { "Error reading BMP info" };
        // INT32_MIN is refused because negating it for a top-down height would overflow.
        if (bi.biWidth <= 0 || bi.biHeight == 0 || bi.biHeight == std::numeric_limits<int32_t>::min())
            throw BmpError { "Error reading BMP info" };
        bool const top_down = bi.biHeight < 0;
        uint32_t const width = uint32_t(bi.biWidth);
        uint32_t const height = uint32_t(top_down ? -bi.biHeight : bi.biHeight);
        // Each row is padded to 4 bytes. For example, width 10 at 4 bits gives (40 + 31) / 32 * 4
        // = 8 bytes.
        uint64_t const source_row = (uint64_t(width) * bpp + 31) / 32 * 4;
        // A colour count of 0 at 8 bits or fewer means the full table, for example 256 entries at
        // 8 bits.
        if (bi.biClrUsed == 0 && bpp <= 8) bi.biClrUsed = 1u << bpp;

        // Dimension-only requests return before any allocation or pixel read.
        if (m_info.escape == -1) {
            SetDimensionsOnly(width, height);
            return true;
        }

        uint32_t const compression = bi.biCompression;
        // Refuse a size the file cannot hold before allocating it.
        bool const raw = compression == kBI_RGB || compression == kBI_BITFIELDS;
        long const file_size = file->Size();
        // Compressed sizes cannot be derived, so only raw data is checked. A negative size means
        // the size is unknown and skips the check. The check compares against every byte after the
        // header, the palette included.
        if (raw && file_size >= 0) {
            uint64_t const needed = source_row * height;
            uint64_t const left = uint64_t(std::max<long>(0, file_size - file->Tell()));
            if (needed > left) throw BmpError { kTruncated };
        }

        if (!Create(width, height, bpp, kFormatBmp)) {
            // The memory-limit text is kept distinct so callers can tell it from other allocation
            // failures.
            if (std::strcmp(GetLastError(), "KXIMAGE_MAX_MEMORY exceeded") == 0)
                throw BmpError { "KXIMAGE_MAX_MEMORY exceeded" };
            throw BmpError { "Can't allocate memory" };
        }
        m_header.biXPelsPerMeter = bi.biXPelsPerMeter;
        m_header.biYPelsPerMeter = bi.biYPelsPerMeter;
        // Values above 256 are stored as 0, which GetClrImportant reads as all colours.
        m_header.biClrImportant = bi.biClrImportant > 256 ? 0 : bi.biClrImportant;
        // The header copy was changed after Create, so the block is brought back in line with it.
        WriteHeaderToBlock();
        m_info.x_dpi = ppm_to_dpi(bi.biXPelsPerMeter);
        m_info.y_dpi = ppm_to_dpi(bi.biYPelsPerMeter);
        // A caller that set escape during the work above gets "Cancelled" before any pixel is
        // read.
        if (m_info.escape) throw BmpError { "Cancelled" };

        if (IsIndexed()) {
            // Never more entries than the palette holds; a surplus in the file is skipped.
            uint32_t const entry = core ? 3 : 4;
            uint32_t const wanted = bi.biClrUsed;
            // Clamping to the image's palette keeps a claimed count above 256 from overrunning
            // raw_palette.
            uint32_t const count = std::min(wanted, GetNumColors());
            RGBQUAD* palette = GetPalette();
            uint8_t raw_palette[256 * 4];
            read_exact(file, raw_palette, size_t(count) * entry, "Error reading BMP palette");
            for (uint32_t i = 0; i < count; ++i) {
                // Entries are stored blue, green, red.
                palette[i].rgbBlue = raw_palette[i * entry];
                palette[i].rgbGreen = raw_palette[i * entry + 1];
                palette[i].rgbRed = raw_palette[i * entry + 2];
                palette[i].rgbReserved = 0;
            }
            uint64_t const surplus = uint64_t(wanted - count) * entry;
            // With a data offset the later seek lands on the pixels anyway, so the surplus is
            // skipped only for headerless data.
            if (surplus && data_offset == 0) {
                if (surplus > uint64_t(std::numeric_limits<long>::max()) || !file->Seek(long(surplus), 1))
                    throw BmpError { "Error reading BMP palette" };
            }
            InvalidateNearestCache();
        }

        // Without bit fields, 16-bit pixels use 5-5-5 masks.
        uint32_t masks[3] = { 0x7C00, 0x03E0, 0x001F };
        if (bpp == 16 && compression == kBI_BITFIELDS)
            read_exact(file, masks, sizeof(masks), "Error reading BMP info");

        if (data_offset) {
            // start + data_offset must fit in a long before the seek.
            if (data_offset > uint64_t(std::numeric_limits<long>::max() - start)
                || !file->Seek(long(start + long(data_offset)), 0))
                throw BmpError { kTruncated };
        }

        switch (bpp) {
        case 1:
        case 4:
        case 8:
            if (compression == kBI_RGB) {
                // Same depth and padding, so the block's pixel size equals the file's rows.
                read_exact(file, GetBits(), m_header.biSizeImage, kTruncated);
            } else if ((compression == kBI_RLE8 && bpp == 8) || (compression == kBI_RLE4 && bpp == 4)) {
                decode_rle(file, *this, compression == kBI_RLE4, top_down);
            } else {
                throw BmpError { "compression type not supported" };
            }
            break;
        case 16: {
            if (compression != kBI_RGB && compression != kBI_BITFIELDS)
                throw BmpError { "compression type not supported" };
            size_t const bytes = size_t(source_row) * height;
            // The limit counts the decoded pixels together with this temporary copy of the source.
            if (!FitsMaxMemory(uint64_t(m_header.biSizeImage) + bytes))
                throw BmpError { "KXIMAGE_MAX_MEMORY exceeded" };
            std::unique_ptr<uint8_t, decltype(&std::free)> block(
                static_cast<uint8_t*>(std::malloc(bytes)), &std::free);
            if (!block) throw BmpError { "can't allocate memory" };
            read_exact(file, block.get(), bytes, kTruncated);
            // Bitfield2RGB rebuilds this image as 24 bits from the temporary block.
            Bitfield2RGB(block.get(), masks[0], masks[1], masks[2], 16);
            break;
        }
        case 24:
            if (compression != kBI_RGB) throw BmpError { "unknown compression" };
            read_exact(file, GetBits(), m_header.biSizeImage, kTruncated);
            break;
        case 32: {
            if (compression != kBI_RGB && compression != kBI_BITFIELDS)
                throw BmpError { "unknown compression" };
            // 32-bit rows are always a multiple of 4 bytes, so they carry no padding.
            size_t const bytes = size_t(width) * height * 4;
            if (!FitsMaxMemory(uint64_t(m_header.biSizeImage) + bytes))
                throw BmpError { "KXIMAGE_MAX_MEMORY exceeded" };
            std::unique_ptr<uint8_t, decltype(&std::free)> block(
                static_cast<uint8_t*>(std::malloc(bytes)), &std::free);
            if (!block) throw BmpError { "can't allocate memory" };
            read_exact(file, block.get(), bytes, kTruncated);
            for (uint32_t y = 0; y < height; ++y) {
                uint8_t const* in = block.get() + size_t(y) * width * 4;
                uint8_t* out = PixelRow(y);
                for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
                    // The first three bytes of each pixel keep their blue, green, red order, and
                    // the fourth byte is dropped.
                    out[0] = in[0];
                    out[1] = in[1];
                    out[2] = in[2];
                }
            }
            break;
        }
        default:
            throw BmpError { "unknown compression" };
        }
        // The other forms hold every row in the file: turning them over costs no more than
        // reading them did.
        bool const rle = compression == kBI_RLE8 || compression == kBI_RLE4;
        if (top_down && !rle) Flip();
        return true;
    } catch (BmpError const& error) {
        // Every BmpError ends here, so the caller only sees false and the error text.
        SetLastError(error.text);
        return false;
    }
}

bool KxImage::EncodeBMP(KxFile* file)
{
    if (!EncodeCheck(file)) return false;
    BITMAPFILEHEADER file_header {};
    file_header.bfType = kBitmapMagic;
    // The file size is the 14-byte file header plus the whole block.
    file_header.bfSize = uint32_t(GetSize() + sizeof(BITMAPFILEHEADER));
    // The pixels start after the file header, the 40-byte info header and the palette.
    file_header.bfOffBits = uint32_t(sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER) + GetPaletteSize());
    // The header copy is written into the block first, so the single block write carries the
    // current header.
    WriteHeaderToBlock();
    if (file->Write(&file_header, sizeof(file_header), 1) != 1 || file->Write(m_dib, GetSize(), 1) != 1) {
        SetLastError("Error writing BMP file");
        return false;
    }
    return true;
}

bool KxImage::DecodeWBMP(KxFile* file)
{
    if (!file) return false;
    uint8_t header[4];
    if (file->Read(header, 1, 4) != 4) {
        SetLastError("Not a WBMP");
        return false;
    }
    // Only type 0 is accepted. header[1] is not checked.
    if (header[0] != 0) {
        SetLastError("Unsupported WBMP type");
        return false;
    }
    // Width and height are read as one byte each, so a decoded image is at most 255 pixels a side.
    uint32_t const width = header[2];
    uint32_t const height = header[3];
    if (width == 0 || height == 0) {
        SetLastError("Corrupted WBMP");
        return false;
    }
    if (m_info.escape == -1) {
        SetDimensionsOnly(width, height);
        return true;
    }
    if (!Create(width, height, 1, kFormatWbmp)) {
        SetLastError("WBMP Create failed");
        return false;
    }
    // No resolution in the file: the header follows the dpi kept from the information record.
    SetXDPI(GetXDPI());
    SetYDPI(GetYDPI());
    SetGrayPalette();
    // Each file row is packed to whole bytes without 4-byte padding. For example, width 10 takes 2
    // bytes.
    size_t const row_bytes = (width + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
        // The file's first row is the top one, so it goes into the highest memory row.
        if (file->Read(PixelRow(height - 1 - y), 1, row_bytes) != row_bytes) {
            SetLastError("Corrupted WBMP");
            return false;
        }
    }
    return true;
}

bool KxImage::EncodeWBMP(KxFile* file)
{
    if (!EncodeCheck(file)) return false;
    // Each dimension must fit in one header byte, and only 1-bit images can be written.
    if (GetBpp() != 1 || GetWidth() > 255 || GetHeight() > 255) {
        SetLastError("Can't save this image as WBMP");
        return false;
    }
    uint8_t const header[4] = { 0, 0, uint8_t(GetWidth()), uint8_t(GetHeight()) };
    bool ok = file->Write(header, 1, 4) == 4;
    size_t const row_bytes = (GetWidth() + 7) / 8;
    // Rows are written from the top memory row down, only the packed bytes of each row without the
    // padding.
    for (uint32_t y = GetHeight(); ok && y-- > 0;)
        ok = file->Write(PixelRow(y), 1, row_bytes) == row_bytes;
    if (!ok) SetLastError("Error writing WBMP file");
    return ok;
}
