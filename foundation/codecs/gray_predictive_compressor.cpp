/*
 * Encodes a gray tile as one buffer: a predictor index byte followed by the residuals. Predictor
 * indexes 0 to kLastTried are offered to choose_by_trial, which returns the one to keep. The
 * buffer is refilled with that index and written as one gzip stream. Decode unzips the index and
 * residuals, checks the index, and rebuilds the pixels from them.
 */
#include "foundation/codecs/gray_predictive_compressor.h"

#include "foundation/codecs/codec_geometry.h"
#include "foundation/codecs/codec_image_info.h"
#include "foundation/codecs/gzip_payload.h"
#include "foundation/codecs/predictive_coding.h"
#include "foundation/codecs/stream_io.h"
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"

namespace {

constexpr std::uint8_t kLastTried = 5;

}

std::uint32_t CGrayPredictiveCompressor::encode(OutputStream* out, std::uint32_t width, std::uint32_t height,
    std::uint32_t stride, std::uint8_t const* pixels, CodecImageInfo const* info)
{
    if (!out || !pixels || !info || !info->is_gray || !codecs::is_valid_geometry(width, height, stride))
        return 0;
    // One index byte plus one residual per pixel, so a 4 x 3 tile gives a 13-byte payload.
    std::size_t const size = 1 + std::size_t { width } * height;
    if (!m_payload.reserve(size)) return 0;
    std::uint8_t* payload = m_payload.data();
    auto const fill = [&](std::uint8_t index) {
        payload[0] = index;
        codecs::make_gray_residuals(
            codecs::gray_predictor(index), pixels, width, height, stride, payload + 1);
    };
    std::optional<std::uint8_t> const best
        = codecs::choose_by_trial(0, kLastTried, payload, size, m_trial, fill);
    if (!best) return 0;
    // fill runs again so that the written payload matches the chosen index, whichever trial last
    // wrote the buffer.
    fill(*best);
    return codecs::write_gzip(out, kGzipFilteredStrategy, payload, size);
}

bool CGrayPredictiveCompressor::decode(
    InputStream* in, std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint8_t* pixels)
{
    if (!in || !pixels || !codecs::is_valid_geometry(width, height, stride)) return false;
    std::size_t const size = std::size_t { width } * height;
    if (!m_payload.reserve(size)) return false;
    GzipInputStream gzip;
    if (!gzip.open(*in)) return false;
    std::uint8_t index = 0;
    // The index is checked against kGrayPredictorCount before any residual is used. The gzip
    // stream is closed on every path once it has opened.
    bool const ok = codecs::read_all(&gzip, &index, 1) && index < codecs::kGrayPredictorCount
        && codecs::read_all(&gzip, m_payload.data(), size);
    gzip.close();
    if (!ok) return false;
    codecs::rebuild_gray(codecs::gray_predictor(index), m_payload.data(), width, height, stride, pixels);
    return true;
}
