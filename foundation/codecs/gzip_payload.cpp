/*
 * Moves a codec payload through one gzip stream. Each helper opens the gzip stream over the
 * caller's stream, transfers every byte, then closes it before it reports a result.
 */
#include "foundation/codecs/gzip_payload.h"

#include "foundation/codecs/stream_io.h"
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"

namespace codecs {

std::uint32_t finish_gzip(GzipOutputStream& gzip, bool ok)
{
    // Closing comes before the error check, so a failure while finishing the stream also turns the
    // result into 0.
    gzip.close();
    if (!ok || gzip.error() != StreamError::None) return 0;
    return gzip.compressed_size();
}

std::uint32_t write_gzip(OutputStream* out, int strategy, std::uint8_t const* data, std::size_t size)
{
    GzipOutputStream gzip;
    if (!gzip.open(*out, strategy)) return 0;
    bool const ok = write_all(&gzip, data, size);
    return finish_gzip(gzip, ok);
}

bool read_gzip(InputStream* in, std::uint8_t* buffer, std::size_t size)
{
    GzipInputStream gzip;
    if (!gzip.open(*in)) return false;
    bool const ok = read_all(&gzip, buffer, size);
    gzip.close();
    return ok;
}

} // namespace codecs
