// Tile files of every codec through TileDecoder. Input: one byte of options (bits 0-1: 0 a tile with
// the image GUID, 1 a tile without GUID, 2 a mode-4 JPEG file; bit 2: decoded by decode_rows()
// into 4-byte pixels instead of decode()), width - 1 and height - 1 (up to 64 each), extra row
// bytes (0 to 7), then the tile file itself, whose first four bytes name the codec.
#include "foundation/codecs/tile_decoder.h"
#include "foundation/streams/memory_input_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

constexpr TileGuid kFuzzGuid { 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C,
    0x1D, 0x1E, 0x1F };

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 4) return 0;
    static TileDecoder decoder;
    std::uint32_t const options = data[0] & 3;
    std::uint32_t const width = data[1] % 64 + 1;
    std::uint32_t const height = data[2] % 64 + 1;
    bool const four = (data[0] & 4) != 0;
    std::uint32_t const stride = 3 * width + data[3] % 8;
    std::uint32_t const rows_stride = (four ? 4 : 3) * width + data[3] % 8;
    decoder.set_geometry(width, height, stride);
    decoder.set_guid(kFuzzGuid);
    decoder.set_no_guid(options == 1);
    decoder.set_mode(options == 2 ? 4 : 2);
    // Exactly the tile's bytes, so that any write beyond it is caught.
    std::vector<std::uint8_t> pixels(std::size_t { height } * (four ? rows_stride : stride));
    MemoryInputStream in(data + 4, data + size);
    if (four) {
        TileDecoder::Written written;
        if (decoder.decode_rows(&in, pixels.data(), rows_stride, 4, &written)
            && (written.rows > height || written.columns > width))
            __builtin_trap(); // more written than the tile holds
    } else {
        decoder.decode(&in, pixels.data());
    }
    return 0;
}
