#pragma once

#include <cstddef>
#include <cstdint>

class GzipInputStream;
class GzipOutputStream;
class InputStream;
class OutputStream;

// Helpers of the codecs whose payload is one gzip stream.
namespace codecs {

// Closes `gzip` and returns its compressed size (header, deflated data and trailer), or 0 when
// `ok` is false or an error is left in the stream.
std::uint32_t finish_gzip(GzipOutputStream& gzip, bool ok);

// Deflates `size` bytes of `data` into one gzip stream on `out` (which the gzip stream closes
// when it ends). Returns the compressed size, 0 on failure.
std::uint32_t write_gzip(OutputStream* out, int strategy, std::uint8_t const* data, std::size_t size);

// Inflates exactly `size` bytes from the gzip stream on `in` (closed afterwards). False when the
// stream is bad or ends first.
bool read_gzip(InputStream* in, std::uint8_t* buffer, std::size_t size);

} // namespace codecs
