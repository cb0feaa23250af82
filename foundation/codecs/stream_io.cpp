/*
 * Moves a whole byte range through a stream by repeating single read or write calls until nothing
 * is left. Each call asks for at most 1 GiB so that its count fits the streams' 32-bit sizes.
 */
#include "foundation/codecs/stream_io.h"

#include "foundation/streams/input_stream.h"
#include "foundation/streams/output_stream.h"

#include <algorithm>

namespace codecs {

namespace {

constexpr std::size_t kChunk = std::size_t { 1 } << 30;

}

bool read_all(InputStream* in, std::uint8_t* buffer, std::size_t size)
{
    while (size > 0) {
        auto const want = static_cast<std::uint32_t>(std::min(size, kChunk));
        std::uint32_t got = 0;
        // A count of 0 would make the loop spin forever, and a count above the request would move
        // the pointer past the buffer, so both end the read.
        if (!in->read(want, buffer, &got) || got == 0 || got > want) return false;
        buffer += got;
        size -= got;
    }
    return true;
}

bool write_all(OutputStream* out, std::uint8_t const* data, std::size_t size)
{
    while (size > 0) {
        auto const want = static_cast<std::uint32_t>(std::min(size, kChunk));
        std::uint32_t written = 0;
        if (!out->write(want, data, &written) || written == 0 || written > want) return false;
        data += written;
        size -= written;
    }
    return true;
}

} // namespace codecs
