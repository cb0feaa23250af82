#pragma once

#include <cstddef>
#include <cstdint>

class InputStream;
class OutputStream;

namespace codecs {

// Reads exactly `size` bytes into `buffer`, repeating reads that deliver less. False when a read
// fails or the stream ends first (the stream's error() tells why, if it set one).
bool read_all(InputStream* in, std::uint8_t* buffer, std::size_t size);

// Writes all `size` bytes, repeating writes that take less. False when a write fails or takes
// nothing.
bool write_all(OutputStream* out, std::uint8_t const* data, std::size_t size);

} // namespace codecs
