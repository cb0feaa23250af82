/*
 * Wraps another codec in a gzip layer. Encode opens a gzip stream over the output, lets the inner
 * codec write into it, and has finish_gzip close it, passing whether the inner encode returned
 * nonzero. Decode opens a gzip stream over the input and lets the inner codec read from it.
 */
#include "foundation/codecs/gzip_compressor.h"

#include "foundation/codecs/gzip_payload.h"
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"

#include <utility>

// Takes ownership of the inner codec. m_inner is used without a null check, so it must be
// non-null.
CGzipCompressor::CGzipCompressor(CodecId id, std::unique_ptr<CImageCompressor> inner)
    : m_id(id)
    , m_inner(std::move(inner))
{ }

std::uint32_t CGzipCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info, void const* params)
{
    if (!out) return 0;
    GzipOutputStream gzip;
    if (!gzip.open(*out, kGzipDefaultStrategy)) return 0;
    std::uint32_t const inner = m_inner->encode(&gzip, width, height, stride, pixels, info, params);
    return codecs::finish_gzip(gzip, inner != 0);
}

std::uint32_t CGzipCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    if (!out) return 0;
    GzipOutputStream gzip;
    if (!gzip.open(*out, kGzipDefaultStrategy)) return 0;
    std::uint32_t const inner = m_inner->encode(&gzip, width, height, stride, pixels, info);
    return codecs::finish_gzip(gzip, inner != 0);
}

bool CGzipCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in) return false;
    GzipInputStream gzip;
    if (!gzip.open(*in)) return false;
    bool const ok = m_inner->decode(&gzip, width, height, stride, pixels);
    // The gzip stream is closed whatever the inner decode returned.
    gzip.close();
    return ok;
}
