#pragma once

#include "foundation/codecs/codec_id.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/image_compressor.h"
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>
#include <random>
#include <vector>

// Images, tile files and payloads made by the codec tests.
namespace codectest {

using Bytes = std::vector<std::uint8_t>;

// 24-bit rows with `stride` bytes per row (padding bytes filled with `pad`).
struct Image {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t stride { 0 };
    Bytes pixels;

    Image() = default;
    Image(std::uint32_t w, std::uint32_t h, std::uint32_t extra_stride = 0, std::uint8_t fill = 0)
        : width(w)
        , height(h)
        , stride(3 * w + extra_stride)
        , pixels(std::size_t { h } * stride, fill)
    { }
    std::uint8_t* at(std::uint32_t x, std::uint32_t y)
    {
        return pixels.data() + std::size_t { y } * stride + 3 * x;
    }
    std::uint8_t const* at(std::uint32_t x, std::uint32_t y) const
    {
        return pixels.data() + std::size_t { y } * stride + 3 * x;
    }
};

enum class JpegScan { Baseline, Progressive };
inline constexpr int kLibjpegDefaultQuality = -1;

// A JPEG made by libjpeg itself from rows of `components` bytes per pixel, `stride` bytes apart
// (0: packed), at `quality` (kLibjpegDefaultQuality: libjpeg's own default).
inline Bytes libjpeg_encode(std::uint32_t width, std::uint32_t height, int components, J_COLOR_SPACE space,
    std::uint8_t const* rows, std::size_t stride = 0, int quality = 90, JpegScan scan = JpegScan::Baseline)
{
    if (stride == 0) stride = std::size_t { width } * components;
    jpeg_compress_struct cinfo {};
    jpeg_error_mgr errors {};
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    if (quality != kLibjpegDefaultQuality) jpeg_set_quality(&cinfo, quality, TRUE);
    if (scan == JpegScan::Progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    for (std::uint32_t y = 0; y < height; ++y) {
        JSAMPROW row = const_cast<std::uint8_t*>(rows + y * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    Bytes jpeg(buffer, buffer + size);
    std::free(buffer);
    return jpeg;
}

// A natural-looking colour image: smooth gradients in each channel plus a little noise.
inline Image gradient_noise(
    std::uint32_t w, std::uint32_t h, std::uint32_t extra_stride = 0, unsigned seed = 7)
{
    Image image(w, h, extra_stride, 0xA5);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-6, 6);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = image.at(x, y);
            int const base[3] = { static_cast<int>(40 + 150 * x / std::max(1u, w)),
                static_cast<int>(60 + 120 * y / std::max(1u, h)),
                static_cast<int>(30 + 100 * (x + y) / std::max(1u, w + h)) };
            for (int c = 0; c < 3; ++c)
                px[c] = static_cast<std::uint8_t>(std::clamp(base[c] + noise(random), 0, 255));
        }
    }
    return image;
}

// The same with blue = green = red (the green channel of gradient_noise).
inline Image gray_gradient_noise(
    std::uint32_t w, std::uint32_t h, std::uint32_t extra_stride = 0, unsigned seed = 7)
{
    Image image = gradient_noise(w, h, extra_stride, seed);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = image.at(x, y);
            px[0] = px[2] = px[1];
        }
    return image;
}

// gradient_noise reduced to `levels` colours per channel step (a palette image).
inline Image posterised(std::uint32_t w, std::uint32_t h, int step, std::uint32_t extra_stride = 0)
{
    Image image = gradient_noise(w, h, extra_stride);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                std::uint8_t& v = image.at(x, y)[c];
                v = static_cast<std::uint8_t>(v / step * step);
            }
    return image;
}

// Largest absolute difference of any pixel byte inside the image (padding ignored).
inline int max_difference(Image const& a, Image const& b)
{
    int worst = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(a.at(x, y)[c] - b.at(x, y)[c]));
    return worst;
}

inline double mean_difference(Image const& a, Image const& b)
{
    double sum = 0;
    for (std::uint32_t y = 0; y < a.height; ++y)
        for (std::uint32_t x = 0; x < a.width; ++x)
            for (int c = 0; c < 3; ++c)
                sum += std::abs(a.at(x, y)[c] - b.at(x, y)[c]);
    return sum / (3.0 * a.width * a.height);
}

inline Bytes to_bytes(MemoryOutputStream const& out)
{
    return Bytes(out.data(), out.data() + out.size());
}

// The payload a codec writes for `image`; empty when the encoder reports 0.
inline Bytes encode_payload(CImageCompressor& codec, Image const& image, void const* params = nullptr,
    CodecImageInfo const* info = nullptr)
{
    CodecImageInfo const described
        = CodecImageInfo::describe(image.width, image.height, image.stride, image.pixels.data());
    MemoryOutputStream out;
    std::uint32_t const result = params ? codec.encode(&out, image.width, image.height, image.stride,
                                     image.pixels.data(), info ? info : &described, params)
                                        : codec.encode(&out, image.width, image.height, image.stride,
                                            image.pixels.data(), info ? info : &described);
    if (result == 0) return {};
    return to_bytes(out);
}

// Gzip stream of `raw` made by our own gzip writer.
inline Bytes gzip(Bytes const& raw, int strategy = kGzipDefaultStrategy)
{
    MemoryOutputStream out;
    GzipOutputStream gz;
    gz.open(out, strategy);
    std::uint32_t written = 0;
    if (!raw.empty()) gz.write(static_cast<std::uint32_t>(raw.size()), raw.data(), &written);
    gz.close();
    return to_bytes(out);
}

inline TileGuid test_guid()
{
    return { 0x78, 0x56, 0x34, 0x12, 0xBC, 0x9A, 0xF0, 0xDE, 1, 2, 3, 4, 5, 6, 7, 8 };
}

// A tile file: id, the GUID unless `with_guid` is false, then the payload.
inline Bytes tile_file(CodecId id, Bytes const& payload, bool with_guid = true, TileGuid guid = test_guid())
{
    // Sized once and filled by copies: growing it by inserts makes g++ 12 report false
    // overflows at -O2.
    Bytes file(4 + (with_guid ? guid.size() : 0) + payload.size());
    auto at = file.begin();
    for (int i = 0; i < 4; ++i)
        *at++ = static_cast<std::uint8_t>(id.word >> (8 * i));
    if (with_guid) at = std::copy(guid.begin(), guid.end(), at);
    std::copy(payload.begin(), payload.end(), at);
    return file;
}

// Decodes `file` with a codec directly; the output starts as a copy of `start`.
inline bool decode_with(CImageCompressor& codec, Bytes const& payload, Image& out)
{
    MemoryInputStream in(payload.data(), payload.data() + payload.size());
    return codec.decode(&in, out.width, out.height, out.stride, out.pixels.data());
}

// Decodes `file` through a tile decoder configured for `out`'s geometry and the test GUID.
inline bool decode_tile(TileDecoder& decoder, Bytes const& file, Image& out)
{
    decoder.set_geometry(out.width, out.height, out.stride);
    decoder.set_guid(test_guid());
    MemoryInputStream in(file.data(), file.data() + file.size());
    return decoder.decode(&in, out.pixels.data());
}

} // namespace codectest
