#include "foundation/codecs/real_jpeg_compressor.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/stream_io.h"
#include "foundation/streams/input_stream.h"
#include "foundation/streams/output_stream.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <new>

namespace {

constexpr std::size_t kBufferBytes = 4096;
// The source reads 64 KiB at a time: libjpeg-turbo leaves its fast Huffman decoder whenever
// fewer than a few KiB are buffered, so a small buffer slows every refill's neighbourhood.
// A whole tile usually arrives in one read.
constexpr std::size_t kSourceBytes = std::size_t { 64 } << 10;
// The least working memory a decode may use; more for large tiles (8 x the tile's bytes).
constexpr std::uint64_t kMinMemoryLimit = std::uint64_t { 64 } << 20;

// The error manager of one call. Fatal errors jump back to the guard that runs the library
// calls; warnings and messages are dropped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

void on_error_exit(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}
void on_emit_message(j_common_ptr, int)
{ }
void on_output_message(j_common_ptr)
{ }
void on_format_message(j_common_ptr, char* buffer)
{
    buffer[0] = '\0';
}
void on_reset(j_common_ptr)
{ }

void init_error_manager(ErrorManager& manager)
{
    std::memset(&manager.pub, 0, sizeof manager.pub);
    manager.pub.error_exit = on_error_exit;
    manager.pub.emit_message = on_emit_message;
    manager.pub.output_message = on_output_message;
    manager.pub.format_message = on_format_message;
    manager.pub.reset_error_mgr = on_reset;
}

// Runs `body(context)` with `manager`'s jump target set. False when the library's error exit
// jumped back. `body` must hold no object with a destructor while it calls the library.
bool run_guarded(ErrorManager& manager, void (*body)(void*), void* context)
{
    if (setjmp(manager.jump)) return false;
    body(context);
    return true;
}

} // namespace

struct CRealJpegCompressor::JpegSource {
    jpeg_source_mgr pub;
    InputStream* stream { nullptr };
    bool start_of_file { true };
    JOCTET buffer[kSourceBytes];

    // Bytes left from an earlier image (or one that failed) never belong to this one.
    void bind(InputStream* in)
    {
        stream = in;
        start_of_file = true;
        pub.next_input_byte = nullptr;
        pub.bytes_in_buffer = 0;
    }

    static void init(j_decompress_ptr cinfo) { self(cinfo)->start_of_file = true; }

    static boolean fill(j_decompress_ptr cinfo)
    {
        JpegSource* source = self(cinfo);
        std::uint32_t got = 0;
        bool ok = false;
        try {
            ok = source->stream->read(kSourceBytes, source->buffer, &got) && got > 0 && got <= kSourceBytes;
        } catch (...) {
            ok = false;
        }
        if (!ok) {
            if (source->start_of_file) ERREXIT(cinfo, JERR_INPUT_EMPTY);
            // Later the data just ends: an end-of-image marker lets the library finish cleanly.
            source->buffer[0] = 0xFF;
            source->buffer[1] = JPEG_EOI;
            got = 2;
        }
        source->pub.next_input_byte = source->buffer;
        source->pub.bytes_in_buffer = got;
        source->start_of_file = false;
        return TRUE;
    }

    static void skip(j_decompress_ptr cinfo, long count)
    {
        if (count <= 0) return;
        JpegSource* source = self(cinfo);
        auto left = static_cast<std::size_t>(count);
        while (left > source->pub.bytes_in_buffer) {
            left -= source->pub.bytes_in_buffer;
            fill(cinfo);
        }
        source->pub.next_input_byte += left;
        source->pub.bytes_in_buffer -= left;
    }

    static void term(j_decompress_ptr) { }

    static JpegSource* self(j_decompress_ptr cinfo) { return reinterpret_cast<JpegSource*>(cinfo->src); }

    JpegSource()
    {
        std::memset(&pub, 0, sizeof pub);
        pub.init_source = init;
        pub.fill_input_buffer = fill;
        pub.skip_input_data = skip;
        pub.resync_to_restart = jpeg_resync_to_restart;
        pub.term_source = term;
    }
};

struct CRealJpegCompressor::JpegDestination {
    jpeg_destination_mgr pub;
    OutputStream* stream { nullptr };
    std::uint32_t count { 0 };
    JOCTET buffer[kBufferBytes];

    static void init(j_compress_ptr cinfo)
    {
        JpegDestination* destination = self(cinfo);
        destination->pub.next_output_byte = destination->buffer;
        destination->pub.free_in_buffer = kBufferBytes;
        destination->count = 0;
    }

    static boolean empty(j_compress_ptr cinfo)
    {
        JpegDestination* destination = self(cinfo);
        if (!destination->flush(kBufferBytes)) ERREXIT(cinfo, JERR_FILE_WRITE);
        destination->pub.next_output_byte = destination->buffer;
        destination->pub.free_in_buffer = kBufferBytes;
        return TRUE;
    }

    static void term(j_compress_ptr cinfo)
    {
        JpegDestination* destination = self(cinfo);
        std::size_t const pending = kBufferBytes - destination->pub.free_in_buffer;
        if (pending && !destination->flush(pending)) ERREXIT(cinfo, JERR_FILE_WRITE);
    }

    bool flush(std::size_t size)
    {
        bool ok = false;
        try {
            ok = codecs::write_all(stream, buffer, size);
        } catch (...) {
            ok = false;
        }
        if (ok) count += static_cast<std::uint32_t>(size);
        return ok;
    }

    static JpegDestination* self(j_compress_ptr cinfo)
    {
        return reinterpret_cast<JpegDestination*>(cinfo->dest);
    }

    JpegDestination()
    {
        std::memset(&pub, 0, sizeof pub);
        pub.init_destination = init;
        pub.empty_output_buffer = empty;
        pub.term_destination = term;
    }
};

namespace {

struct DecodeCall {
    jpeg_decompress_struct cinfo;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;
    std::uint8_t* pixels;
    int bytes_per_pixel;
    long memory_limit;
    bool fits;
    std::uint32_t rows;
    std::uint32_t columns;
};

void decode_body(void* context)
{
    auto& call = *static_cast<DecodeCall*>(context);
    jpeg_decompress_struct& cinfo = call.cinfo;
    jpeg_create_decompress(&cinfo);
    cinfo.src = static_cast<jpeg_source_mgr*>(cinfo.client_data);
    // Working memory is bounded: a header may claim an image far larger than any tile (a
    // progressive one is buffered whole). Beyond the bound the library fails the decode.
    cinfo.mem->max_memory_to_use = call.memory_limit;
    jpeg_read_header(&cinfo, TRUE);
    // Each scanline is written whole at the start of its row: a wider image does not fit.
    if (cinfo.image_width > call.width) {
        call.fits = false;
        return;
    }
    // The first component lands in the first byte of a pixel, in both forms; in the 4-byte form
    // the library writes 0xFF as the fourth byte.
    cinfo.out_color_space = call.bytes_per_pixel == 4 ? JCS_EXT_RGBX : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    if (cinfo.output_width > call.width || cinfo.output_components != call.bytes_per_pixel) {
        call.fits = false;
        return;
    }
    // Rows are handed over in groups (the library then needs no spare row for its 2 x 2
    // upsampling); a JPEG with fewer rows than the tile stops giving rows and the rest stay as
    // they were.
    constexpr std::uint32_t kGroup = 16;
    JSAMPROW rows[kGroup];
    for (std::uint32_t y = 0; y < call.height;) {
        std::uint32_t const count = std::min(kGroup, call.height - y);
        for (std::uint32_t i = 0; i < count; ++i)
            rows[i] = call.pixels + std::size_t { y + i } * call.stride;
        JDIMENSION const got = jpeg_read_scanlines(&cinfo, rows, count);
        if (got == 0) break;
        y += got;
        call.rows = y;
        call.columns = cinfo.output_width;
    }
    jpeg_finish_decompress(&cinfo);
}

struct EncodeCall {
    jpeg_compress_struct cinfo;
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t stride;
    std::uint8_t const* pixels;
    int quality;
};

void encode_body(void* context)
{
    auto& call = *static_cast<EncodeCall*>(context);
    jpeg_compress_struct& cinfo = call.cinfo;
    jpeg_create_compress(&cinfo);
    cinfo.dest = static_cast<jpeg_destination_mgr*>(cinfo.client_data);
    cinfo.image_width = call.width;
    cinfo.image_height = call.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, call.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (std::uint32_t y = 0; y < call.height; ++y) {
        // libjpeg reads the rows only; its API takes them as writable.
        JSAMPROW row = const_cast<std::uint8_t*>(call.pixels + std::size_t { y } * call.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
}

} // namespace

CRealJpegCompressor::CRealJpegCompressor() = default;
CRealJpegCompressor::~CRealJpegCompressor() = default;

std::uint32_t CRealJpegCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const*, void const* params)
{
    if (!out || !pixels || !codecs::is_valid_geometry(width, height, stride)) return 0;
    Params const chosen = params ? *static_cast<Params const*>(params) : Params {};
    if (!m_destination) {
        m_destination.reset(new (std::nothrow) JpegDestination);
        if (!m_destination) return 0;
    }
    m_destination->stream = out;
    m_destination->count = 0;

    ErrorManager errors;
    init_error_manager(errors);
    EncodeCall call {};
    call.cinfo.err = &errors.pub;
    call.cinfo.client_data = &m_destination->pub;
    call.width = width;
    call.height = height;
    call.stride = stride;
    call.pixels = pixels;
    call.quality = static_cast<int>(std::min<std::uint32_t>(chosen.quality, 100));
    bool const ok = run_guarded(errors, encode_body, &call);
    jpeg_destroy_compress(&call.cinfo);
    m_destination->stream = nullptr;
    return ok ? m_destination->count : 0;
}

std::uint32_t CRealJpegCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    Params const defaults;
    return encode(out, width, height, stride, pixels, info, &defaults);
}

bool CRealJpegCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    return decode_rows(in, width, height, stride, pixels, 3, nullptr);
}

bool CRealJpegCompressor::decode_rows(InputStream* in, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t* pixels, int bytes_per_pixel, Written* written)
{
    if (written) *written = {};
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    if (bytes_per_pixel != 3 && bytes_per_pixel != 4) return false;
    if (std::uint64_t { stride } < std::uint64_t { width } * static_cast<std::uint32_t>(bytes_per_pixel))
        return false;
    if (!m_source) {
        m_source.reset(new (std::nothrow) JpegSource);
        if (!m_source) return false;
    }
    m_source->bind(in);

    ErrorManager errors;
    init_error_manager(errors);
    DecodeCall call {};
    call.cinfo.err = &errors.pub;
    call.cinfo.client_data = &m_source->pub;
    call.width = width;
    call.height = height;
    call.stride = stride;
    call.pixels = pixels;
    call.bytes_per_pixel = bytes_per_pixel;
    call.memory_limit = static_cast<long>(
        std::max<std::uint64_t>(kMinMemoryLimit, 8 * codecs::tile_byte_size(height, stride)));
    call.fits = true;
    bool const ok = run_guarded(errors, decode_body, &call);
    jpeg_destroy_decompress(&call.cinfo);
    m_source->bind(nullptr);
    if (written) *written = { call.rows, call.columns };
    return ok && call.fits;
}
