// The body of a compressed image header ("MH1"): the input is the property set as it comes out
// of the gzip stream, so that mutations reach the value reader behind the decompression. A
// body padded with zeros stands for a tiny compressed file that inflates a lot.
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/values/xn_image_header.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size)
{
    static uint8_t const kHead[] = { 'K', 'R', 'b', 'i', 'M', 'H', '1', '\n' };
    MemoryOutputStream packed;
    uint32_t written = 0;
    if (!packed.write(sizeof kHead, kHead, &written)) std::abort();
    GzipOutputStream gz;
    if (!gz.open(packed)) std::abort();
    if (size && !gz.write(static_cast<uint32_t>(size), data, &written)) std::abort();
    // A last byte of 0xA5 asks for 17 MiB of zeros after the input, past the 16 MiB a header
    // body may hold (one input in 256: each such run inflates that much).
    if (size && data[size - 1] == 0xA5) {
        std::vector<uint8_t> const zeros(1u << 16, 0);
        for (uint32_t block = 0; block < 17 * 16; ++block) {
            if (!gz.write(static_cast<uint32_t>(zeros.size()), zeros.data(), &written)) std::abort();
        }
    }
    gz.close();

    MemoryInputStream in(packed.data(), packed.data_end());
    XnImageHeader header;
    header.load(in);
    header.is_valid();
    return 0;
}
