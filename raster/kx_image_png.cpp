/*
 * Decodes PNG data from a KxFile into a KxImage and encodes a KxImage back to PNG, using libpng
 * with read, write and flush callbacks that go through the KxFile held in a PngState. Any libpng
 * fatal error, including a short read or write, formats its message into the image's last-error
 * buffer and longjmps back to the setjmp in Guarded, which then returns false. DecodePNG and
 * EncodePNG own the PngState, run Guarded with the matching body and, whatever the outcome,
 * destroy the libpng structures and free the buffers. The bodies therefore keep every allocation
 * in the state rather than in locals. Image rows are stored bottom-up while PNG rows run top-down,
 * so both directions reverse the row order.
 */
#include "raster/kx_file.h"
#include "raster/kx_image.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <png.h>

namespace {

// Plain C state of one decode or encode: libpng's fatal errors come back to the setjmp
// frame by longjmp, and nothing between that frame and libpng needs destruction.
struct PngState {
    // Target of longjmp from on_png_error; valid only while Guarded's frame is live.
    jmp_buf jump;
    char* last_error; // the image's last-error buffer, 256 bytes
    char const* fatal_text; // replaces libpng's message when set (encoding)
    KxFile* file;
    png_structp png;
    png_infop info;
    png_bytep buffer; // rows of an interlaced image, or one row
    // One pointer per image row into buffer; allocated only for interlaced decodes.
    png_bytepp rows;
    // Set when EncodeBody created the alpha plane itself, so EncodePNG deletes it afterwards and
    // the image keeps its earlier state.
    bool alpha_created;
};

// libpng must not return from an error handler: the message is copied, truncated to the 256-byte
// buffer, and control jumps back to Guarded.
void on_png_error(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    // During encoding fatal_text is set once the structures exist, so every later fatal error, a
    // write failure included, reports the one generic text.
    std::snprintf(state->last_error, 256, "%s", state->fatal_text ? state->fatal_text : message);
    longjmp(state->jump, 1);
}

// Warnings are dropped; only fatal errors reach the image.
void on_png_warning(png_structp, png_const_charp)
{ }

void on_png_read(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    // A short read raises a libpng error, which jumps out through on_png_error, so libpng never
    // sees a partially filled buffer.
    if (state->file->Read(data, 1, length) != length) png_error(png, "Read Error");
}

void on_png_write(png_structp png, png_bytep data, size_t length)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    // A short write ends the encode the same way.
    if (state->file->Write(data, 1, length) != length) png_error(png, "Write Error");
}

void on_png_flush(png_structp png)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (!state->file->Flush()) png_error(png, "Flush Error");
}

} // namespace

// The PNG glue, a friend of KxImage.
struct KxPngCodec {
    // setjmp returns 0 on the direct call and the body runs; a later longjmp from on_png_error
    // returns 1 here and the operation reports false.
    static bool Guarded(KxImage& image, PngState* state, bool (*body)(KxImage&, PngState*))
    {
        if (setjmp(state->jump)) return false;
        return body(image, state);
    }

    static bool DecodeBody(KxImage& image, PngState* state);
    static bool EncodeBody(KxImage& image, PngState* state);
    static void ConvertRow(
        KxImage& image, uint32_t top_row, png_const_bytep in, int bit_depth, bool gray_2bit, bool alpha);
};

// Copies one libpng row, counted from the top, into image row height-1-top. With alpha the input
// is 4 bytes per pixel, already in blue-green-red order because of png_set_bgr: three go to the
// pixel row and the fourth to the alpha plane.
void KxPngCodec::ConvertRow(
    KxImage& image, uint32_t top_row, png_const_bytep in, int bit_depth, bool widen_2bit, bool alpha)
{
    uint32_t const width = image.GetWidth();
    uint32_t const row = image.GetHeight() - 1 - top_row;
    uint8_t* out = image.PixelRow(row);
    if (alpha) {
        uint8_t* plane = image.m_alpha + size_t(row) * width;
        for (uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            plane[x] = in[3];
        }
    } else if (widen_2bit) {
        for (uint32_t x = 0; x < width; ++x) {
            // Each 2-bit sample is unpacked and stored in a 4-bit nibble, high nibble for even x.
            // Example x=5: byte in[1], shift 6-2=4, value (in[1]>>4)&3, written into the low
            // nibble of out[2].
            uint8_t const v = uint8_t((in[x >> 2] >> (6 - 2 * (x & 3))) & 3);
            if (x & 1)
                out[x >> 1] = uint8_t((out[x >> 1] & 0xF0) | v);
            else
                out[x >> 1] = uint8_t((out[x >> 1] & 0x0F) | (v << 4));
        }
    } else {
        size_t const bytes
            = image.GetBpp() == 24 ? size_t(width) * 3 : (size_t(width) * size_t(bit_depth) + 7) / 8;
        std::memcpy(out, in, bytes);
    }
}

bool KxPngCodec::DecodeBody(KxImage& image, PngState* state)
{
    state->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
    if (!state->png) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    state->info = png_create_info_struct(state->png);
    if (!state->info) {
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    png_structp png = state->png;
    png_infop info = state->info;
    png_set_read_fn(png, state, on_png_read);
    // Reads every chunk up to the image data, so the header, palette, background, transparency and
    // resolution are known from here on.
    png_read_info(png, info);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bit_depth = 0;
    int color_type = 0;
    int interlace = 0;
    png_get_IHDR(png, info, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);

    // An escape value of -1 asks only for the size: no pixels are allocated or read.
    if (image.GetEscape() == -1) {
        image.SetDimensionsOnly(width, height);
        return true;
    }

    // Background colour: the transparent colour of the image.
    KxImage::RGBQUAD background { 192, 192, 192, 0 };
    png_color_16p bkgd = nullptr;
    png_colorp plte = nullptr;
    int plte_count = 0;
    png_get_PLTE(png, info, &plte, &plte_count);
    if (png_get_bKGD(png, info, &bkgd) && bkgd) {
        if (color_type == PNG_COLOR_TYPE_PALETTE) {
            if (plte && bkgd->index < plte_count) {
                background.rgbRed = plte[bkgd->index].red;
                background.rgbGreen = plte[bkgd->index].green;
                background.rgbBlue = plte[bkgd->index].blue;
            }
        } else if (color_type & PNG_COLOR_MASK_COLOR) {
            // 16-bit background components keep their high byte, so 0xABCD becomes 0xAB.
            int const shift = bit_depth == 16 ? 8 : 0;
            background.rgbRed = uint8_t(bkgd->red >> shift);
            background.rgbGreen = uint8_t(bkgd->green >> shift);
            background.rgbBlue = uint8_t(bkgd->blue >> shift);
        } else {
            // Gray is scaled to 0..255 and clamped to the depth's maximum first. Example: depth 2,
            // gray 2 gives 2*255/3 = 170.
            unsigned const max = (1u << bit_depth) - 1;
            uint8_t const v = uint8_t(std::min<unsigned>(bkgd->gray, max) * 255u / max);
            background.rgbRed = background.rgbGreen = background.rgbBlue = v;
        }
    }
    image.SetTransColor(background);

    // Transforms must be requested before png_read_update_info so that the row size it reports
    // includes them.
    if (bit_depth == 16) png_set_strip_16(png);
    bool const alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0;
    // Gray with alpha is widened to RGB, so every alpha image arrives as 4-byte pixels.
    if (color_type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    bool const colour = alpha || (color_type & PNG_COLOR_MASK_COLOR) != 0;
    // Palette rows stay indices; other colour rows are delivered in blue-green-red order to match
    // the image's pixel layout.
    if (colour && color_type != PNG_COLOR_TYPE_PALETTE) png_set_bgr(png);
    // Answers 7 for an Adam7-interlaced image and 1 otherwise.
    int const passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    // The image depth follows the rows libpng now hands out.
    uint32_t bpp = 24;
    bool widen_2bit = false;
    int const sample_depth = bit_depth == 16 ? 8 : bit_depth;
    // Palette and gray images keep packed samples at their depth; every other type becomes 24-bit
    // with alpha held apart.
    if (color_type == PNG_COLOR_TYPE_PALETTE || color_type == PNG_COLOR_TYPE_GRAY) {
        bpp = uint32_t(sample_depth);
        widen_2bit = sample_depth == 2;
    }
    size_t const row_bytes = png_get_rowbytes(png, info);
    // ConvertRow relies on this exact layout. Example, width 100: RGB stripped from 16 bits gives
    // 300 bytes, RGBA gives 400, 8-bit gray gives 100.
    size_t const expected
        = bpp == 24 ? size_t(width) * (alpha ? 4 : 3) : (size_t(width) * sample_depth + 7) / 8;
    if (row_bytes != expected) {
        image.SetLastError("PNG: unexpected row layout");
        return false;
    }

    // Everything the decode will hold must fit the memory limit before the first allocation:
    // the pixels, the alpha plane and, interlaced, the whole image in libpng's row layout.
    uint64_t need = KxImage::PixelBytes(width, height, bpp);
    // Example, 1000x1000 interlaced RGBA: the pixels plus 1,000,000 alpha bytes plus 4,000,000
    // bytes of libpng rows.
    if (alpha) need += uint64_t(width) * height;
    if (passes > 1) need += uint64_t(row_bytes) * height;
    if (!image.FitsMaxMemory(need)) return false;

    if (!image.Create(width, height, bpp, KxImage::kFormatPng)) return false;
    // Without a resolution chunk the dpi of the information record stays; the header follows it.
    image.SetXDPI(image.GetXDPI());
    image.SetYDPI(image.GetYDPI());

    png_uint_32 res_x = 0;
    png_uint_32 res_y = 0;
    int unit = 0;
    if (png_get_pHYs(png, info, &res_x, &res_y, &unit)) {
        if (unit == PNG_RESOLUTION_METER) {
            // Pixels per metre to dpi, rounded: 2835 * 0.0254 = 72.009, which gives 72.
            image.SetXDPI(int32_t(std::floor(double(res_x) * 0.0254 + 0.5)));
            image.SetYDPI(int32_t(std::floor(double(res_y) * 0.0254 + 0.5)));
        } else if (res_x <= uint32_t(std::numeric_limits<int32_t>::max())
            && res_y <= uint32_t(std::numeric_limits<int32_t>::max()) && (res_x != 1 || res_y != 1)) {
            // Without a unit the values are taken as dpi, except 1:1, which only says the
            // pixels are square: the default resolution stays.
            image.SetXDPI(int32_t(res_x));
            image.SetYDPI(int32_t(res_y));
        }
    }

    // The palette comes from PLTE, clipped to the image's colour count; gray of depth 2 without
    // one gets the four levels 0, 85, 170 and 255; any other gray gets the standard gray ramp.
    if (image.IsIndexed()) {
        if (plte && plte_count > 0) {
            uint32_t const count = std::min<uint32_t>(uint32_t(plte_count), image.GetNumColors());
            for (uint32_t i = 0; i < count; ++i)
                image.SetPaletteColor(uint8_t(i), plte[i].red, plte[i].green, plte[i].blue);
        } else if (bit_depth == 2) {
            for (uint8_t i = 0; i < 4; ++i)
                image.SetPaletteColor(i, uint8_t(i * 85), uint8_t(i * 85), uint8_t(i * 85));
        } else {
            image.SetGrayPalette();
        }
        png_bytep trans_alpha = nullptr;
        int trans_count = 0;
        png_color_16p trans_color = nullptr;
        if (color_type == PNG_COLOR_TYPE_PALETTE
            && png_get_tRNS(png, info, &trans_alpha, &trans_count, &trans_color) && trans_alpha
            && trans_count > 0) {
            KxImage::RGBQUAD* palette = image.GetPalette();
            uint32_t const colors = image.GetNumColors();
            uint32_t const count = std::min<uint32_t>(uint32_t(trans_count), colors);
            for (uint32_t i = 0; i < count; ++i)
                palette[i].rgbReserved = trans_alpha[i];
            // A single tRNS entry with alpha 0 is stored as transparent index 0. Otherwise the
            // alpha palette is enabled and entries beyond the tRNS count are fully opaque.
            if (trans_count > 1 || trans_alpha[0] != 0) {
                image.AlphaPaletteEnable(true);
                for (uint32_t i = count; i < colors; ++i)
                    palette[i].rgbReserved = 255;
            } else {
                image.SetTransIndex(0);
            }
        }
    }

    // The alpha plane is made only once rows decode: a file that claims a large image and
    // holds no rows costs nothing more than its (untouched) pixels.
    auto make_alpha = [&] {
        if (!alpha || image.AlphaIsValid()) return true;
        if (image.AlphaCreate()) return true;
        image.SetLastError("can't allocate memory");
        return false;
    };

    if (passes > 1) {
        // Every pass needs the previous passes' rows: read the whole image, then convert.
        if (row_bytes && height > std::numeric_limits<size_t>::max() / row_bytes) {
            image.SetLastError("can't allocate memory");
            return false;
        }
        // Held in the state so that DecodePNG frees both blocks even after a longjmp.
        state->buffer = static_cast<png_bytep>(std::malloc(row_bytes * height));
        state->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * height));
        if (!state->buffer || !state->rows) {
            image.SetLastError("can't allocate memory");
            return false;
        }
        for (png_uint_32 y = 0; y < height; ++y)
            state->rows[y] = state->buffer + size_t(y) * row_bytes;
        // Runs every interlace pass over the full set of rows.
        png_read_image(png, state->rows);
        if (!make_alpha()) return false;
        for (png_uint_32 y = 0; y < height; ++y)
            ConvertRow(image, y, state->rows[y], sample_depth, widen_2bit, alpha);
    } else {
        state->buffer = static_cast<png_bytep>(std::malloc(row_bytes));
        if (!state->buffer) {
            image.SetLastError("can't allocate memory");
            return false;
        }
        for (png_uint_32 y = 0; y < height; ++y) {
            // Any nonzero escape cancels between rows; interlaced images read in one call and
            // cannot be cancelled here.
            if (image.GetEscape()) {
                image.SetLastError("Cancelled");
                return false;
            }
            png_read_row(png, state->buffer, nullptr);
            if (!make_alpha()) return false;
            ConvertRow(image, y, state->buffer, sample_depth, widen_2bit, alpha);
        }
    }
    // Reads and checks the chunks that follow the image data.
    png_read_end(png, nullptr);
    return true;
}

bool KxImage::DecodePNG(KxFile* file)
{
    // A null file fails without touching the image or its last error.
    if (!file) return false;
    PngState state {};
    state.last_error = LastErrorBuffer();
    state.file = file;
    bool const ok = KxPngCodec::Guarded(*this, &state, &KxPngCodec::DecodeBody);
    // The info structure is passed only when it was created.
    if (state.png) png_destroy_read_struct(&state.png, state.info ? &state.info : nullptr, nullptr);
    std::free(state.buffer);
    std::free(state.rows);
    // On failure the image is destroyed, so no half-decoded image remains.
    if (!ok) Destroy();
    return ok;
}

// Builds a non-interlaced PNG: palette images at their own depth with PLTE, tRNS and bKGD; other
// images as 8-bit RGB, or RGBA when an alpha plane exists or a transparent colour is set.
bool KxPngCodec::EncodeBody(KxImage& image, PngState* state)
{
    state->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, on_png_error, on_png_warning);
    if (!state->png) {
        image.SetLastError("Failed to create PNG structure");
        return false;
    }
    state->info = png_create_info_struct(state->png);
    if (!state->info) {
        image.SetLastError("Failed to initialize PNG info structure");
        return false;
    }
    state->fatal_text = "Error saving PNG file";
    png_structp png = state->png;
    png_infop info = state->info;
    png_set_write_fn(png, state, on_png_write, on_png_flush);

    uint32_t const width = image.GetWidth();
    uint32_t const height = image.GetHeight();
    bool const indexed = image.IsIndexed();
    uint32_t const colors = image.GetNumColors();
    int32_t trans_index = image.GetTransIndex();
    // Counts only a transparent index that names an existing palette entry.
    bool const has_trans_index = indexed && trans_index >= 0 && uint32_t(trans_index) < colors;

    // A 24-bit image with a transparent colour is written with alpha.
    if (!indexed && trans_index >= 0) {
        if (!image.AlphaIsValid()) {
            if (!image.AlphaCreate()) {
                image.SetLastError("can't allocate memory");
                return false;
            }
            state->alpha_created = true;
        }
        KxImage::RGBQUAD const t = image.GetTransColor();
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t const* p = image.PixelRow(y);
            uint8_t* a = image.m_alpha + size_t(y) * width;
            for (uint32_t x = 0; x < width; ++x, p += 3) {
                // Pixel bytes are in blue, green, red order.
                if (p[0] == t.rgbBlue && p[1] == t.rgbGreen && p[2] == t.rgbRed) a[x] = 0;
            }
        }
    }
    bool const alpha = !indexed && image.AlphaIsValid();

    int const bit_depth = indexed ? image.GetBpp() : 8;
    int const color_type = indexed ? PNG_COLOR_TYPE_PALETTE
        : alpha                    ? PNG_COLOR_TYPE_RGB_ALPHA
                                   : PNG_COLOR_TYPE_RGB;
    // PNG_INTERLACE_NONE lets the rows below go out one at a time, top row first.
    png_set_IHDR(png, info, width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

    png_color palette[256];
    png_byte trans[256];
    int palette_count = 0;
    if (indexed) {
        // Moves the transparent entry to index 0, in the pixels and the palette and in the ghost,
        // so tRNS needs a single entry. This changes the image itself.
        if (has_trans_index && trans_index != 0) {
            image.SwapIndex(0, uint8_t(trans_index));
            image.SetTransIndex(0);
            if (image.m_info.ghost) image.m_info.ghost->SetTransIndex(0);
            trans_index = 0;
        }
        palette_count = int(colors);
        // Small images with more than 2 colours write the palette only up to the highest index in
        // use: a 16-colour image using indices 0..5 writes 6 entries. Larger images write every
        // entry.
        if (colors > 2 && uint64_t(width) * height < 65536) {
            int highest = 0;
            for (uint32_t y = 0; y < height; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    highest = std::max<int>(highest, image.GetPixelIndex(int32_t(x), int32_t(y)));
            palette_count = highest + 1;
        }
        KxImage::RGBQUAD const* source = image.GetPalette();
        for (int i = 0; i < palette_count; ++i) {
            palette[i].red = source[i].rgbRed;
            palette[i].green = source[i].rgbGreen;
            palette[i].blue = source[i].rgbBlue;
            trans[i] = source[i].rgbReserved;
        }
        png_set_PLTE(png, info, palette, palette_count);
        if (has_trans_index) {
            // Index 0 is forced fully transparent and written as the only tRNS entry.
            trans[0] = 0;
            png_set_tRNS(png, info, trans, 1, nullptr);
        } else if (image.AlphaPaletteIsEnabled()) {
            png_set_tRNS(png, info, trans, palette_count, nullptr);
        }
    }

    png_color_16 background {};
    if (indexed) {
        // The background is the transparent index, or the palette entry nearest to white; it is
        // skipped when that index lies beyond the trimmed palette.
        int index = has_trans_index ? 0 : image.GetNearestIndex(KxImage::RGBQUAD { 255, 255, 255, 0 });
        if (index < palette_count) {
            background.index = png_byte(index);
            png_set_bKGD(png, info, &background);
        }
    } else {
        KxImage::RGBQUAD const c
            = trans_index >= 0 ? image.GetTransColor() : KxImage::RGBQUAD { 255, 255, 255, 0 };
        background.red = c.rgbRed;
        background.green = c.rgbGreen;
        background.blue = c.rgbBlue;
        png_set_bKGD(png, info, &background);
    }

    // Negative resolutions are written as 0.
    auto const ppm = [](int32_t v) { return png_uint_32(std::max(v, 0)); };
    png_set_pHYs(png, info, ppm(image.m_header.biXPelsPerMeter), ppm(image.m_header.biYPelsPerMeter),
        PNG_RESOLUTION_METER);

    png_write_info(png, info);
    // Only RGB rows are reordered; palette rows are indices and pass through unchanged.
    if (!indexed) png_set_bgr(png);

    if (alpha) {
        // Holds one RGBA row interleaved from the pixels and the alpha plane.
        state->buffer = static_cast<png_bytep>(std::malloc(size_t(width) * 4));
        if (!state->buffer) {
            image.SetLastError("can't allocate memory");
            return false;
        }
    }
    for (uint32_t top = 0; top < height; ++top) {
        // Walks image rows from the last to the first, because image rows are stored bottom-up.
        uint32_t const y = height - 1 - top;
        uint8_t* row = image.PixelRow(y);
        if (alpha) {
            uint8_t const* a = image.m_alpha + size_t(y) * width;
            png_bytep out = state->buffer;
            for (uint32_t x = 0; x < width; ++x, row += 3, out += 4) {
                out[0] = row[0];
                out[1] = row[1];
                out[2] = row[2];
                out[3] = a[x];
            }
            png_write_row(png, state->buffer);
        } else {
            // Without alpha, rows go straight from pixel memory and no copy is made.
            png_write_row(png, row);
        }
    }
    png_write_end(png, info);
    return true;
}

bool KxImage::EncodePNG(KxFile* file)
{
    // EncodeCheck decides first whether this image and file can be written.
    if (!EncodeCheck(file)) return false;
    PngState state {};
    state.last_error = LastErrorBuffer();
    state.file = file;
    bool const ok = KxPngCodec::Guarded(*this, &state, &KxPngCodec::EncodeBody);
    // The info structure is passed only when it was created.
    if (state.png) png_destroy_write_struct(&state.png, state.info ? &state.info : nullptr);
    std::free(state.buffer);
    if (state.alpha_created) AlphaDelete();
    return ok;
}
