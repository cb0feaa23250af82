/*
 * Compresses data into one gzip member on an inner output stream. start() sets up raw deflate and
 * writes the fixed ten-byte header. write() feeds input through deflate into a 32 KiB buffer,
 * which write_out() empties into the inner stream each time it fills. close() finishes deflate,
 * writes the eight-byte trailer of CRC-32 and input size, and closes the inner stream. m_crc
 * accumulates over exactly the input deflate consumed.
 */
#include "foundation/streams/gzip_output_stream.h"

#include <new>
#include <zlib.h>

namespace {

constexpr uint32_t kOutputBufferSize = 32768;
constexpr uint8_t kHeader[10] = { 0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B };

} // namespace

GzipOutputStream::GzipOutputStream()
    : m_zstream(std::make_unique<z_stream_s>())
{ }

GzipOutputStream::~GzipOutputStream()
{
    close();
}

bool GzipOutputStream::open(OutputStream& inner, int strategy)
{
    return start(&inner, nullptr, strategy);
}

bool GzipOutputStream::open(std::unique_ptr<OutputStream> inner, int strategy)
{
    OutputStream* const raw = inner.get();
    return start(raw, std::move(inner), strategy);
}

bool GzipOutputStream::start(OutputStream* inner, std::unique_ptr<OutputStream> owned, int strategy)
{
    close();
    if (!check()) return false;
    if (!inner || !inner->is_open()) {
        m_error = StreamError::NotReady;
        return false;
    }
    if (!m_buffer) {
        m_buffer.reset(new (std::nothrow) uint8_t[kOutputBufferSize]);
        if (!m_buffer) {
            m_error = StreamError::OutOfMemory;
            return false;
        }
    }
    m_crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    m_compressed_size = 0;
    *m_zstream = z_stream_s {};
    // Level 9 and raw deflate: negative window bits make zlib emit no wrapper of its own, so the
    // gzip header and trailer are written here.
    if (deflateInit2(m_zstream.get(), 9, Z_DEFLATED, -15, 9, strategy) != Z_OK) {
        m_error = StreamError::CompressorFailed;
        return false;
    }
    m_inner = inner;
    uint32_t written = 0;
    // A short header write fails the open too; body data must never follow an incomplete header.
    if (!inner->write(sizeof kHeader, kHeader, &written) || written != sizeof kHeader) {
        fail_inner();
        deflateEnd(m_zstream.get());
        m_inner = nullptr;
        return false;
    }
    // m_deflating marks that deflateEnd() is owed, and it is set only once the header is out.
    m_deflating = true;
    m_owned = std::move(owned);
    m_zstream->next_out = m_buffer.get();
    m_zstream->avail_out = kOutputBufferSize;
    m_error = StreamError::None;
    return true;
}

// Takes the inner stream's error after a failed or short write; a short write that reports no
// error (a full fixed buffer) is Other.
void GzipOutputStream::fail_inner()
{
    StreamError const inner = m_inner->error();
    m_error = inner == StreamError::None ? StreamError::Other : inner;
}

// Writes the first `count` bytes of the output buffer to the inner stream and empties it.
bool GzipOutputStream::write_out(uint32_t count)
{
    if (count) {
        uint32_t written = 0;
        if (!m_inner->write(count, m_buffer.get(), &written) || written != count) {
            fail_inner();
            return false;
        }
    }
    m_zstream->next_out = m_buffer.get();
    m_zstream->avail_out = kOutputBufferSize;
    return true;
}

bool GzipOutputStream::write(uint32_t size, uint8_t const* data, uint32_t* written)
{
    if (!m_inner) {
        m_error = StreamError::NotOpen;
        return false;
    }
    if (!check()) return false;
    if (!data || !written) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    *written = 0;
    z_stream_s& z = *m_zstream;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = size;
    bool ok = true;
    while (z.avail_in > 0) {
        // The buffer is emptied only when full, so deflate always has output room when it runs.
        if (z.avail_out == 0 && !write_out(kOutputBufferSize)) {
            ok = false;
            break;
        }
        int const result = deflate(&z, Z_NO_FLUSH);
        // With Z_NO_FLUSH, Z_BUF_ERROR only means no progress this round, not a failure.
        if (result != Z_OK && result != Z_BUF_ERROR) {
            m_error = StreamError::CompressorFailed;
            ok = false;
            break;
        }
    }
    // On failure written still reports the input deflate took, and the CRC covers exactly those
    // bytes, matching what the trailer will count.
    uint32_t const consumed = size - z.avail_in;
    m_crc = static_cast<uint32_t>(crc32(m_crc, data, consumed));
    z.next_in = Z_NULL;
    z.avail_in = 0;
    *written = consumed;
    if (ok) m_error = StreamError::None;
    return ok;
}

// Runs deflate to the end of the member, writing out every filled part of the buffer.
bool GzipOutputStream::finish_deflate()
{
    z_stream_s& z = *m_zstream;
    for (;;) {
        if (z.avail_out == 0 && !write_out(kOutputBufferSize)) return false;
        int const result = deflate(&z, Z_FINISH);
        // A buffer error with output space left means deflate cannot go on.
        bool const stalled = result == Z_BUF_ERROR && z.avail_out != 0;
        if (stalled || (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)) {
            m_error = StreamError::CompressorFailed;
            return false;
        }
        // Only the filled part of the last buffer is written: with 100 bytes of room left out of
        // 32768, 32668 bytes go out.
        if (result == Z_STREAM_END) return write_out(kOutputBufferSize - z.avail_out);
    }
}

void GzipOutputStream::close()
{
    if (!m_inner) return;
    bool ok = m_deflating && finish_deflate();
    if (ok) {
        // The trailer size is the input length modulo 2^32, taken from deflate's own count.
        uint32_t const size = static_cast<uint32_t>(m_zstream->total_in);
        uint8_t trailer[8];
        for (int i = 0; i < 4; ++i) {
            // Both fields are little-endian: a CRC of 0x12345678 is written as 78 56 34 12.
            trailer[i] = static_cast<uint8_t>(m_crc >> (8 * i));
            trailer[4 + i] = static_cast<uint8_t>(size >> (8 * i));
        }
        uint32_t written = 0;
        if (!m_inner->write(sizeof trailer, trailer, &written) || written != sizeof trailer) {
            m_error = StreamError::BadCompressedData;
            ok = false;
        }
    }
    // Adding 18 counts the ten header bytes and the eight trailer bytes on top of the deflate
    // output. The size is set only when the member was fully written.
    if (ok) m_compressed_size = static_cast<uint32_t>(m_zstream->total_out + 18);
    if (m_deflating) deflateEnd(m_zstream.get());
    m_deflating = false;
    // The inner stream is closed, and an owned one deleted, even when finishing failed.
    m_inner->close();
    m_inner = nullptr;
    m_owned.reset();
}

bool GzipOutputStream::is_open() const
{
    return m_inner && m_inner->is_open() && m_buffer;
}
