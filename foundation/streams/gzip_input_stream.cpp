/*
 * Reads one gzip member through a raw-deflate zlib stream. start() sets up inflate and parses the
 * header byte by byte with next_byte(), which refills the 64 KiB input buffer from the inner
 * stream. read() then hands the same buffer to inflate and keeps a running CRC-32 of the output;
 * at the member's end it reads the trailer from the input inflate left unused. m_end and m_failed
 * carry the state between reads, and a failure is reported ahead of the end. fail() keeps an inner
 * stream's own error over a format error.
 */
#include "foundation/streams/gzip_input_stream.h"

#include <new>
#include <zlib.h>

namespace {

// Refills of 64 KiB keep zlib in its fast loop, which it leaves near the end of the input it
// holds.
constexpr uint32_t kInputBufferSize = 64 * 1024;
constexpr uint8_t kFlagHeaderCrc = 0x02;
constexpr uint8_t kFlagExtra = 0x04;
constexpr uint8_t kFlagName = 0x08;
constexpr uint8_t kFlagComment = 0x10;
constexpr uint8_t kFlagReserved = 0xE0;
constexpr uint8_t kOsByte = 11;

} // namespace

GzipInputStream::GzipInputStream()
    : m_zstream(std::make_unique<z_stream_s>())
{ }

GzipInputStream::~GzipInputStream()
{
    close();
}

bool GzipInputStream::open(InputStream& inner)
{
    return start(&inner, nullptr);
}

bool GzipInputStream::open(std::unique_ptr<InputStream> inner)
{
    InputStream* const raw = inner.get();
    return start(raw, std::move(inner));
}

bool GzipInputStream::start(InputStream* inner, std::unique_ptr<InputStream> owned)
{
    close();
    m_failed = false;
    if (!check()) return false;
    if (!inner || !inner->is_open()) {
        m_error = StreamError::NotReady;
        return false;
    }
    if (!m_buffer) {
        m_buffer.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
        if (!m_buffer) {
            m_error = StreamError::OutOfMemory;
            return false;
        }
    }
    m_crc = static_cast<uint32_t>(crc32(0, Z_NULL, 0));
    m_end = false;
    m_source_failed = false;
    *m_zstream = z_stream_s {};
    // Negative window bits make zlib inflate raw deflate data with no zlib wrapper, so the gzip
    // header and trailer are parsed here.
    if (inflateInit2(m_zstream.get(), -15) != Z_OK) {
        m_error = StreamError::CompressorFailed;
        m_end = true;
        return false;
    }
    m_inflating = true;
    // m_inner must be set before read_header(), since next_byte() reads through it.
    m_inner = inner;
    if (!read_header()) {
        inflateEnd(m_zstream.get());
        m_inflating = false;
        m_inner = nullptr;
        m_end = true;
        return false;
    }
    // The owned stream is kept only on success; on failure it is destroyed when `owned` leaves
    // scope.
    m_owned = std::move(owned);
    m_error = StreamError::None;
    return true;
}

// The next byte of the inner data, refilling the input buffer; -1 at the end of the data or
// after a failed inner read, whose error is kept.
int GzipInputStream::next_byte()
{
    z_stream_s& z = *m_zstream;
    if (z.avail_in == 0) {
        uint32_t got = 0;
        if (!m_inner->read(kInputBufferSize, m_buffer.get(), &got)) {
            m_error = m_inner->error();
            // A failed read that reports no error counts as a plain end, so a later fail() stores
            // its own error instead.
            m_source_failed = m_error != StreamError::None;
            m_end = true;
            return -1;
        }
        if (got == 0) {
            m_end = true;
            return -1;
        }
        z.next_in = m_buffer.get();
        z.avail_in = got;
    }
    --z.avail_in;
    // Consumes from the same next_in/avail_in window that inflate uses, so the header, body and
    // trailer come from one continuous input.
    return *z.next_in++;
}

// Marks the data as failed: the inner read's own error when it failed, else `error`.
bool GzipInputStream::fail(StreamError error)
{
    if (!m_source_failed) m_error = error;
    m_failed = true;
    return false;
}

bool GzipInputStream::skip_bytes(uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (next_byte() < 0) return false;
    }
    return true;
}

bool GzipInputStream::skip_to_zero()
{
    for (;;) {
        int const byte = next_byte();
        if (byte < 0) return false;
        if (byte == 0) return true;
    }
}

bool GzipInputStream::read_le32(uint32_t& value)
{
    value = 0;
    for (int i = 0; i < 4; ++i) {
        int const byte = next_byte();
        if (byte < 0) return false;
        value |= static_cast<uint32_t>(byte) << (8 * i);
    }
    return true;
}

bool GzipInputStream::read_header()
{
    uint8_t head[10];
    for (int i = 0; i < 10; ++i) {
        int const byte = next_byte();
        if (byte < 0) return fail(StreamError::BadCompressedData);
        head[i] = static_cast<uint8_t>(byte);
    }
    // All ten fixed bytes must match, except that the flag byte only needs its reserved bits
    // clear.
    bool const fixed_fields_match = head[0] == 0x1F && head[1] == 0x8B && head[2] == 8
        && (head[3] & kFlagReserved) == 0 && head[4] == 0 && head[5] == 0 && head[6] == 0 && head[7] == 0
        && head[8] == 0 && head[9] == kOsByte;
    if (!fixed_fields_match) return fail(StreamError::BadGzipHeader);
    uint8_t const flags = head[3];
    if (flags & kFlagExtra) {
        int const low = next_byte();
        int const high = low < 0 ? -1 : next_byte();
        // The extra field's length is little-endian: low 5 and high 1 skip 5 | 1 << 8 = 261 bytes.
        if (high < 0 || !skip_bytes(static_cast<uint32_t>(low | (high << 8))))
            return fail(StreamError::BadCompressedData);
    }
    if ((flags & kFlagName) && !skip_to_zero()) return fail(StreamError::BadCompressedData);
    if ((flags & kFlagComment) && !skip_to_zero()) return fail(StreamError::BadCompressedData);
    if ((flags & kFlagHeaderCrc) && !skip_bytes(2)) return fail(StreamError::BadCompressedData);
    return true;
}

bool GzipInputStream::check_trailer()
{
    uint32_t crc = 0;
    uint32_t size = 0;
    // Works because inflate stops at the member's end and leaves the remaining input in next_in,
    // which next_byte() continues from.
    if (!read_le32(crc) || !read_le32(size)) return fail(StreamError::BadCompressedData);
    // The trailer's size field holds the output length modulo 2^32, hence the cast of total_out.
    if (crc != m_crc || size != static_cast<uint32_t>(m_zstream->total_out))
        return fail(StreamError::BadCompressedData);
    return true;
}

bool GzipInputStream::read(uint32_t size, uint8_t* buffer, uint32_t* got)
{
    if (!buffer || !got) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    *got = 0;
    if (!m_inner) {
        m_error = StreamError::NotOpen;
        return false;
    }
    if (!check()) return false;
    // A failure stays ahead of the end: truncated or corrupt data never reads as a clean end.
    if (m_failed) {
        m_error = StreamError::BadCompressedData;
        return false;
    }
    if (m_end) return true;

    z_stream_s& z = *m_zstream;
    z.next_out = buffer;
    z.avail_out = size;
    bool ok = true;
    bool member_end = false;
    while (z.avail_out > 0) {
        if (z.avail_in == 0) {
            int const byte = next_byte();
            // The input ran out before inflate reached the member's end, which is truncated data
            // rather than an end.
            if (byte < 0) {
                ok = fail(StreamError::BadCompressedData);
                break;
            }
            // Put the byte back: inflate reads the buffer from there.
            --z.next_in;
            ++z.avail_in;
        }
        int const result = inflate(&z, Z_NO_FLUSH);
        if (result == Z_STREAM_END) {
            member_end = true;
            break;
        }
        if (result != Z_OK) {
            ok = fail(StreamError::BadCompressedData);
            break;
        }
    }
    uint32_t const delivered = size - z.avail_out;
    // The CRC covers the bytes inflate produced in this call, counted before the trailer check
    // decides the result.
    m_crc = static_cast<uint32_t>(crc32(m_crc, buffer, delivered));
    // Clearing the output pointer keeps zlib from holding on to the caller's buffer between calls.
    z.next_out = Z_NULL;
    z.avail_out = 0;
    if (ok && member_end) {
        ok = check_trailer();
        // m_end is set even when the trailer check fails; m_failed then makes later reads fail
        // rather than end.
        m_end = true;
    }
    if (!ok) return false;
    *got = delivered;
    m_error = StreamError::None;
    return true;
}

void GzipInputStream::close()
{
    if (m_inner) {
        // inflateEnd runs only when inflateInit2 succeeded, which m_inflating records.
        if (m_inflating) inflateEnd(m_zstream.get());
        m_inflating = false;
        m_inner->close();
        m_inner = nullptr;
        m_owned.reset();
    }
    m_failed = false;
    // m_end true with no inner stream matches the state of a stream never opened.
    m_end = true;
}

bool GzipInputStream::is_open() const
{
    return m_inner && m_inner->is_open() && m_buffer;
}

bool GzipInputStream::check()
{
    if (m_inner && !m_inner->check()) {
        m_error = m_inner->error();
        return false;
    }
    return true;
}
