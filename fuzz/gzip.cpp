// Gzip members from outside bytes, read in pieces whose size the first byte chooses. Then the
// same bytes go through our writer and must read back unchanged.
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"

#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    if (size == 0) return 0;
    // The first byte picks the read size as 1 plus a multiple of 997: byte 0 gives 1, byte 15 (or
    // 31) gives 1 + 15 × 997 = 14956, so reads range from single bytes to large blocks.
    uint32_t const piece = 1u + (data[0] % 16) * 997u;
    std::vector<uint8_t> buffer(piece);

    MemoryInputStream in(data + 1, data + size);
    GzipInputStream gz;
    if (gz.open(in)) {
        // The 100000-read cap bounds the time spent on input that keeps yielding data.
        for (int reads = 0; reads < 100000; ++reads) {
            uint32_t got = 0;
            if (!gz.read(piece, buffer.data(), &got) || got == 0) break;
        }
        gz.close();
    }

    MemoryOutputStream packed;
    GzipOutputStream writer;
    // The low bit of the first byte chooses the writer's second open argument, so both settings
    // get exercised.
    if (!writer.open(packed, data[0] & 1 ? 1 : 0)) std::abort();
    uint32_t written = 0;
    if (!writer.write(static_cast<uint32_t>(size), data, &written) || written != size) std::abort();
    writer.close();
    // The error is checked after close, so a failure while closing also aborts.
    if (writer.error() != StreamError::None) std::abort();
    MemoryInputStream packed_in(packed.data(), packed.data_end());
    GzipInputStream reader;
    if (!reader.open(packed_in)) std::abort();
    std::vector<uint8_t> unpacked;
    for (;;) {
        uint32_t got = 0;
        // Here a failed read aborts, since our own writer's output must always decode.
        if (!reader.read(piece, buffer.data(), &got)) std::abort();
        if (got == 0) break;
        unpacked.insert(unpacked.end(), buffer.begin(), buffer.begin() + got);
    }
    // The round trip covers the whole input, first byte included.
    if (unpacked.size() != size || std::memcmp(unpacked.data(), data, size) != 0) std::abort();
    return 0;
}
