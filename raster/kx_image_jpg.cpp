/*
 * Reads and writes JPEG images through libjpeg, keeping pixels bottom row first in the KxImage
 * buffer. Decode reads the EXIF data and rewinds the file, then DecodeBody drives libjpeg through
 * a source manager backed by KxFile. Encode gives EncodeBody a destination manager that writes
 * through KxFile in 4096-byte blocks. Both bodies run inside run_guarded, whose setjmp catches
 * each libjpeg fatal error and the scan limit and turns them into a false return, with the message
 * left in the image's last-error buffer. All libjpeg state lives in a heap-allocated state that
 * the caller destroys only once its created flag shows jpeg_create_* has run.
 */
#include "raster/kx_image_jpg.h"

#include "raster/kx_file.h"
#include "raster/kx_io_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

// Size of the staging buffer in each source and destination manager; each read from or write to
// the KxFile moves at most this many bytes.
constexpr size_t kBufferSize = 4096;
// libjpeg's working memory may always reach this much, whatever the pixels already take: the
// row buffers of the widest image fit in it.
constexpr uint64_t kMinWorkingMemory = uint64_t { 16 } << 20;
// A progressive file runs one pass over its coefficients per scan; sound files have a few
// dozen scans, a hostile one may repeat tiny scans to multiply the work.
constexpr int kMaxScans = 500;

// libjpeg's fatal errors come back here by longjmp; only plain C data lives between the
// setjmp frame and the library.
struct ErrorManager {
    // Must stay the first member: the callbacks cast the jpeg_error_mgr pointer that libjpeg hands
    // them back to ErrorManager.
    jpeg_error_mgr pub;
    // Filled by the setjmp in run_guarded; on_error_exit and on_progress longjmp here.
    jmp_buf jump;
    char* last_error; // the image's last-error buffer, 256 bytes
};

// Feeds libjpeg from a KxFile; start_of_file tells fill_input_buffer whether any data has been
// read yet, so an empty file is fatal but a short one is only a warning.
struct SourceManager {
    // Must stay first, for the same cast as in ErrorManager.
    jpeg_source_mgr pub;
    KxFile* file;
    JOCTET buffer[kBufferSize];
    boolean start_of_file;
};

// Collects compressed bytes in buffer and writes them to the KxFile whenever the buffer fills, and
// once more at the end.
struct DestinationManager {
    // Must stay first, for the same cast as in ErrorManager.
    jpeg_destination_mgr pub;
    KxFile* file;
    JOCTET buffer[kBufferSize];
};

// Formats libjpeg's message into the image's last error, then jumps back to run_guarded, so the
// library call that failed never returns; for JERR_NO_BACKING_STORE the message names the memory
// limit instead.
void on_error_exit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    // The library asks for backing store only when its working memory would pass the bound.
    if (cinfo->err->msg_code == JERR_NO_BACKING_STORE)
        std::snprintf(message, sizeof message, "%s", "KXIMAGE_MAX_MEMORY exceeded");
    std::snprintf(err->last_error, 256, "%s", message);
    longjmp(err->jump, 1);
}

// Warnings (a truncated file, for one) are kept as the last error; decoding goes on.
void on_output_message(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    std::snprintf(err->last_error, 256, "%s", message);
}

// Progress callback that libjpeg calls while it works; once a decoder's scan counter passes
// kMaxScans, the decode is abandoned through the same jump as a fatal error. Calls during
// compression return at once.
void on_progress(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxScans) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->last_error, 256, "JPEG: more than %d scans", kMaxScans);
    longjmp(err->jump, 1);
}

void init_source(j_decompress_ptr cinfo)
{
    reinterpret_cast<SourceManager*>(cinfo->src)->start_of_file = TRUE;
}

// Refills the buffer with up to kBufferSize bytes. A read of zero at the very start is fatal;
// later it raises a warning and supplies a two-byte end-of-image marker, so libjpeg ends the image
// with the data it has. It never returns FALSE, so libjpeg never suspends.
boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    size_t n = src->file->Read(src->buffer, 1, kBufferSize);
    if (n == 0) {
        if (src->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // Insert a fake end-of-image marker.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    src->start_of_file = FALSE;
    return TRUE;
}

// Skips num_bytes, refilling as often as the skip spans buffers. For example, 10000 bytes with
// 1000 buffered uses those 1000, then two full 4096-byte fills, then 808 bytes of the third fill.
// Past end of file, each refill yields only the fake marker.
void skip_input_data(j_decompress_ptr cinfo, long num_bytes)
{
    auto* src = reinterpret_cast<SourceManager*>(cinfo->src);
    if (num_bytes <= 0) return;
    while (size_t(num_bytes) > src->pub.bytes_in_buffer) {
        num_bytes -= long(src->pub.bytes_in_buffer);
        fill_input_buffer(cinfo);
    }
    src->pub.next_input_byte += num_bytes;
    src->pub.bytes_in_buffer -= size_t(num_bytes);
}

// Nothing to release here; the file is not closed.
void term_source(j_decompress_ptr)
{ }

// Each compression starts with an empty buffer of kBufferSize bytes.
void init_destination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBufferSize;
}

// Called when the buffer is full: writes all of it, turns a short write into a fatal file error,
// and starts again at the buffer's beginning.
boolean empty_output_buffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    if (dest->file->Write(dest->buffer, 1, kBufferSize) != kBufferSize) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = kBufferSize;
    return TRUE;
}

// Writes the partly filled tail, then flushes. A short write, or an error flag on the file
// afterwards, becomes a fatal error, so Encode returns false instead of reporting a truncated file
// as written.
void term_destination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<DestinationManager*>(cinfo->dest);
    size_t const count = kBufferSize - dest->pub.free_in_buffer;
    if (count > 0 && dest->file->Write(dest->buffer, 1, count) != count) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->file->Flush();
    if (dest->file->Error()) ERREXIT(cinfo, JERR_FILE_WRITE);
}

// Rounds a resolution to whole dpi. Values that are not positive (NaN included) or are above ten
// million give 0, which callers read as no resolution; 71.12 becomes 71.
int32_t round_dpi(double value)
{
    if (!(value > 0) || value > 1e7) return 0;
    return int32_t(std::floor(value + 0.5));
}

} // namespace

// Plain C state of one decode or encode; it outlives the setjmp frame.
struct KxJpegDecodeState {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    SourceManager src;
    jpeg_progress_mgr progress;
    // Set only after jpeg_create_decompress, so a jump from before that point skips
    // jpeg_destroy_decompress.
    bool created;
};

struct KxJpegEncodeState {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    DestinationManager dest;
    // Same role for jpeg_create_compress and jpeg_destroy_compress.
    bool created;
};

namespace {

// Calls the member body after a setjmp in this frame, so a longjmp from a libjpeg callback lands
// here and yields false. A longjmp skips destructors, so the body must hold no objects that need
// them across libjpeg calls.
template<typename State, typename Self, typename Body>
bool run_guarded(State* state, Self* self, Body body)
{
    if (setjmp(state->err.jump)) return false;
    return (self->*body)(state);
}

} // namespace

KxImageJPG::KxImageJPG()
    : KxImage(kFormatJpg)
{ }

KxImageJPG::KxImageJPG(KxImageJPG const& other)
    : KxImage(other)
    , m_exif(other.m_exif)
{ }

KxImageJPG& KxImageJPG::operator=(KxImageJPG const& other)
{
    if (this != &other) {
        KxImage::operator=(other);
        m_exif = other.m_exif;
    }
    return *this;
}

KxImageJPG::~KxImageJPG() = default;

// Reads EXIF data into m_exif and copies the reader's error, if it has one, into this image's last
// error; the return value is the reader's own answer.
bool KxImageJPG::DecodeExif(KxFile* file)
{
    KxExifReader reader(m_exif);
    bool const found = reader.DecodeExif(file);
    if (reader.GetLastError()[0]) SetLastError(reader.GetLastError());
    return found;
}

bool KxImageJPG::DecodeExif(FILE* file)
{
    KxIOFile io(file);
    return DecodeExif(&io);
}

bool KxImageJPG::Decode(FILE* file)
{
    KxIOFile io(file);
    return Decode(&io);
}

bool KxImageJPG::Encode(FILE* file)
{
    KxIOFile io(file);
    return Encode(&io);
}

// Reads EXIF data from the current position, then seeks back there so libjpeg sees the stream from
// the same start; a failed seek ends the decode. Any failure, including one caught by the jump,
// destroys the partly built image.
bool KxImageJPG::Decode(KxFile* file)
{
    if (!file) {
        SetLastError("null file handler");
        return false;
    }
    long const start = file->Tell();
    {
        KxExifReader reader(m_exif);
        reader.DecodeExif(file);
    }
    if (!file->Seek(start, 0)) {
        SetLastError("Unable to seek in the file");
        return false;
    }

    // With nothrow new, a failed allocation reports an error instead of throwing.
    auto* state = new (std::nothrow) KxJpegDecodeState {};
    if (!state) {
        SetLastError("can't allocate memory");
        return false;
    }
    state->src.file = file;
    bool const ok = run_guarded(state, this, &KxImageJPG::DecodeBody);
    if (state->created) jpeg_destroy_decompress(&state->cinfo);
    delete state;
    if (!ok) Destroy();
    return ok;
}

bool KxImageJPG::DecodeBody(KxJpegDecodeState* state)
{
    jpeg_decompress_struct& cinfo = state->cinfo;
    // The error manager is installed before jpeg_create_decompress, so errors during creation
    // already reach on_error_exit.
    cinfo.err = jpeg_std_error(&state->err.pub);
    state->err.pub.error_exit = on_error_exit;
    state->err.pub.output_message = on_output_message;
    state->err.last_error = LastErrorBuffer();
    jpeg_create_decompress(&cinfo);
    state->created = true;

    state->src.pub.init_source = init_source;
    state->src.pub.fill_input_buffer = fill_input_buffer;
    state->src.pub.skip_input_data = skip_input_data;
    state->src.pub.resync_to_restart = jpeg_resync_to_restart;
    state->src.pub.term_source = term_source;
    state->src.pub.bytes_in_buffer = 0;
    state->src.pub.next_input_byte = nullptr;
    cinfo.src = &state->src.pub;
    state->progress.progress_monitor = on_progress;
    cinfo.progress = &state->progress;

    // Reads up to the first scan; TRUE makes a file that holds only tables an error.
    jpeg_read_header(&cinfo, TRUE);

    uint32_t const option = GetCodecOption();
    if (option & 0x80) cinfo.out_color_space = JCS_GRAYSCALE;
    if (option & 0x100) {
        cinfo.quantize_colors = TRUE;
        cinfo.desired_number_of_colors = std::clamp(int(GetJpegQuality()), 8, 256);
    }
    // Bits 16 and 17 choose the DCT method, capped at JDCT_FLOAT: option 0x30200 asks for 3 and
    // gets JDCT_FLOAT.
    if (option & 0x200) cinfo.dct_method = J_DCT_METHOD(std::min<uint32_t>((option >> 16) & 3, JDCT_FLOAT));
    if (option & 0x400) cinfo.do_fancy_upsampling = FALSE;
    if (option & 0x800) cinfo.do_block_smoothing = FALSE;
    // A scale of n asks libjpeg for 1/n of the size, so 4 on an image 1000 pixels wide gives 250.
    if (GetJpegScale() > 0) {
        cinfo.scale_num = 1;
        cinfo.scale_denom = GetJpegScale();
    }

    // An escape of -1 asks only for the scaled dimensions; no pixels are decoded.
    if (GetEscape() == -1) {
        jpeg_calc_output_dimensions(&cinfo);
        SetDimensionsOnly(cinfo.output_width, cinfo.output_height);
        return true;
    }

    // The image must fit the memory limit before libjpeg sets up its buffers, and libjpeg's
    // own working memory (a progressive image's coefficients are held whole) takes what the
    // pixels leave of the limit; beyond it the library fails the decode.
    jpeg_calc_output_dimensions(&cinfo);
    int const components = cinfo.output_components;
    // Only gray, three-component and four-component output are handled by the row loop below.
    if (components != 1 && components != 3 && components != 4) {
        SetLastError("JPEG: unsupported number of components");
        return false;
    }
    uint64_t const pixels = PixelBytes(cinfo.output_width, cinfo.output_height, 8 * uint32_t(components));
    if (!FitsMaxMemory(pixels)) return false;
    // Example: a 64 MiB limit with 60 MiB of pixels leaves 4 MiB, which is raised to the 16 MiB
    // floor. The cap at LONG_MAX keeps the value within the range of libjpeg's long field.
    uint64_t const working = std::max(kMinWorkingMemory, GetMaxMemory() - pixels);
    cinfo.mem->max_memory_to_use = long(std::min<uint64_t>(working, uint64_t(LONG_MAX)));

    jpeg_start_decompress(&cinfo);
    if (!Create(cinfo.output_width, cinfo.output_height, 8 * uint32_t(components), kFormatJpg)) return false;
    // A file without a resolution keeps the dpi of the information record it was decoded with;
    // the header's pixels per metre follow it.
    SetXDPI(GetXDPI());
    SetYDPI(GetYDPI());

    // Resolution: EXIF first, then the JFIF density.
    int32_t x_dpi = 0;
    int32_t y_dpi = 0;
    // The EXIF resolution is divided by its unit, so x_resolution 300 over unit 1 gives 300. If
    // either axis comes out 0, both are dropped and the JFIF density is tried.
    if (m_exif.is_exif && m_exif.resolution_unit != 0) {
        x_dpi = round_dpi(double(m_exif.x_resolution) / m_exif.resolution_unit);
        y_dpi = round_dpi(double(m_exif.y_resolution) / m_exif.resolution_unit);
    }
    if (x_dpi == 0 || y_dpi == 0) {
        x_dpi = 0;
        y_dpi = 0;
        // Unit 2 is dots per centimetre: 28 per cm times 2.54 is 71.12, which gives 71 dpi.
        if (cinfo.saw_JFIF_marker && cinfo.density_unit == 2) {
            x_dpi = round_dpi(cinfo.X_density * 2.54);
            y_dpi = round_dpi(cinfo.Y_density * 2.54);
        } else if (cinfo.saw_JFIF_marker
            && (cinfo.density_unit != 0 || cinfo.X_density != 1 || cinfo.Y_density != 1)) {
            // Dots per inch; files this library wrote before it stored the unit carry their dpi
            // with unit 0. Unit 0 with 1:1 is only the usual square-pixel aspect ratio, not
            // 1 dpi: the default resolution stays.
            x_dpi = cinfo.X_density;
            y_dpi = cinfo.Y_density;
        }
    }
    // Only a resolution found on both axes replaces the image's dpi.
    if (x_dpi > 0 && y_dpi > 0) {
        SetXDPI(x_dpi);
        SetYDPI(y_dpi);
    }

    bool const quantized = cinfo.quantize_colors;
    if (quantized) {
        // Palette indices are 8-bit, so at most 256 colormap entries are copied. A three-component
        // colormap gives colours; otherwise each entry's single channel gives a gray.
        int const count = std::min(cinfo.actual_number_of_colors, 256);
        for (int i = 0; i < count; ++i) {
            uint8_t r, g, b;
            if (cinfo.out_color_components == 3) {
                r = cinfo.colormap[0][i];
                g = cinfo.colormap[1][i];
                b = cinfo.colormap[2][i];
            } else {
                r = g = b = cinfo.colormap[0][i];
            }
            SetPaletteColor(uint8_t(i), r, g, b);
        }
    } else if (components == 1) {
        SetGrayPalette();
    }

    // Four-component rows do not fit a 24-bit row: they go through a scratch row.
    JSAMPARRAY scratch = nullptr;
    // The scratch row comes from libjpeg's image pool, so libjpeg frees it with the decompressor.
    if (components == 4)
        scratch = (*cinfo.mem->alloc_sarray)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, cinfo.output_width * 4, 1);

    uint32_t const height = GetHeight();
    uint32_t const width = GetWidth();
    while (cinfo.output_scanline < cinfo.output_height) {
        // A nonzero escape between rows cancels the decode; Decode then tears down the libjpeg
        // state.
        if (GetEscape()) {
            SetLastError("Cancelled");
            return false;
        }
        // libjpeg delivers rows top first while the buffer holds them bottom first, hence the
        // flipped row index.
        uint8_t* row = PixelRow(height - 1 - cinfo.output_scanline);
        if (scratch) {
            jpeg_read_scanlines(&cinfo, scratch, 1);
            uint8_t const* in = scratch[0];
            for (uint32_t x = 0; x < width; ++x, in += 4, row += 3) {
                // Each colour component is scaled by the fourth and written in reverse order: a
                // component of 200 with a fourth of 128 gives 200 * 128 / 255 = 100.
                unsigned const k = in[3];
                row[0] = uint8_t(in[2] * k / 255);
                row[1] = uint8_t(in[1] * k / 255);
                row[2] = uint8_t(in[0] * k / 255);
            }
        } else {
            JSAMPROW rows[1] = { row };
            jpeg_read_scanlines(&cinfo, rows, 1);
            // libjpeg's RGB rows are swapped into the buffer's blue-green-red order; quantized
            // rows hold palette indices and are left as they are.
            if (components == 3 && !quantized) RGBtoBGR(row, size_t(width) * 3);
        }
    }
    jpeg_finish_decompress(&cinfo);
    return true;
}

bool KxImageJPG::Encode(KxFile* file)
{
    if (!EncodeCheck(file)) return false;
    // Indexed images pass only when IsGrayScale accepts their palette; others are refused before
    // any output is written.
    if (IsIndexed() && !IsGrayScale()) {
        SetLastError("JPEG can save only RGB or GreyScale images");
        return false;
    }
    auto* state = new (std::nothrow) KxJpegEncodeState {};
    if (!state) {
        SetLastError("can't allocate memory");
        return false;
    }
    state->dest.file = file;
    bool const ok = run_guarded(state, this, &KxImageJPG::EncodeBody);
    if (state->created) jpeg_destroy_compress(&state->cinfo);
    delete state;
    return ok;
}

bool KxImageJPG::EncodeBody(KxJpegEncodeState* state)
{
    jpeg_compress_struct& cinfo = state->cinfo;
    cinfo.err = jpeg_std_error(&state->err.pub);
    state->err.pub.error_exit = on_error_exit;
    state->err.pub.output_message = on_output_message;
    state->err.last_error = LastErrorBuffer();
    // The error manager is installed before jpeg_create_compress, as in decoding.
    jpeg_create_compress(&cinfo);
    state->created = true;

    state->dest.pub.init_destination = init_destination;
    state->dest.pub.empty_output_buffer = empty_output_buffer;
    state->dest.pub.term_destination = term_destination;
    cinfo.dest = &state->dest.pub;

    // By this point an indexed image is known to be gray, so it is written as one 8-bit channel.
    bool const gray = IsIndexed();
    uint32_t const width = GetWidth();
    uint32_t const height = GetHeight();
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = gray ? 1 : 3;
    cinfo.in_color_space = gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Bit 0 of the codec option forces baseline quantisation tables.
    jpeg_set_quality(&cinfo, GetJpegQuality(), (GetCodecOption() & 1) ? TRUE : FALSE);
    cinfo.write_JFIF_header = TRUE;
    cinfo.density_unit = 1; // dots per inch
    // JFIF density is a 16-bit field, hence the clamp: 0 dpi is stored as 1, and 70000 as 65535.
    cinfo.X_density = UINT16(std::clamp(GetXDPI(), 1, 65535));
    cinfo.Y_density = UINT16(std::clamp(GetYDPI(), 1, 65535));
    jpeg_start_compress(&cinfo, TRUE);

    // Rows go to libjpeg in red-green-blue order, or as 8-bit gray samples.
    JSAMPARRAY scratch = (*cinfo.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, width * JDIMENSION(cinfo.input_components), 1);
    RGBQUAD const* palette = GetPalette();
    while (cinfo.next_scanline < cinfo.image_height) {
        // Buffer rows are bottom first, while libjpeg takes them top first.
        uint32_t const y = height - 1 - cinfo.next_scanline;
        uint8_t* out = scratch[0];
        if (gray) {
            // Each pixel's index is mapped to the red value of its palette entry.
            for (uint32_t x = 0; x < width; ++x)
                out[x] = palette[GetPixelIndex(int32_t(x), int32_t(y))].rgbRed;
        } else {
            uint8_t const* in = PixelRow(y);
            for (uint32_t x = 0; x < width; ++x, in += 3, out += 3) {
                // Buffer pixels are blue-green-red; libjpeg takes red-green-blue.
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            }
        }
        jpeg_write_scanlines(&cinfo, scratch, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}
