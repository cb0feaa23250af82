#pragma once

#include "foundation/streams/input_stream.h"

#include <cstdint>
#include <memory>

struct z_stream_s;

// Inflates one gzip member read from an inner input stream. Only headers with the fixed
// fields this system writes are accepted (modification time 0, extra flags 0, operating
// system 11); FEXTRA, FNAME and FCOMMENT are skipped, FHCRC is skipped unverified. The CRC-32
// and the size in the trailer are checked at the end of the member; data after it is not
// read. One thread at a time.
class GzipInputStream : public InputStream {
public:
    GzipInputStream();
    // Runs close().
    ~GzipInputStream() override;
    GzipInputStream(GzipInputStream const&) = delete;
    GzipInputStream& operator=(GzipInputStream const&) = delete;

    // Reads and checks the header from `inner`, which must stay alive until close(). Closes a
    // member still open first. Inner stream not open: NotReady; inflate set-up:
    // CompressorFailed; a header mismatch: BadGzipHeader; data ending inside the header:
    // BadCompressedData; a failed inner read: its error.
    bool open(InputStream& inner);
    // The same, taking `inner` over: it is deleted by close() or at once when open fails.
    bool open(std::unique_ptr<InputStream> inner);

    // Inflates up to `size` bytes. After the member's end: true with 0 bytes. Corrupt or
    // truncated data, or a CRC or size mismatch: false with BadCompressedData (a failed inner
    // read: its error); every later read fails too until close(). No member open: NotOpen.
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override;
    // Ends the member, closes the inner stream, owned or not, and deletes an owned one.
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }
    // Fails with the inner stream's error when the inner stream's own check fails.
    bool check() override;

private:
    bool start(InputStream* inner, std::unique_ptr<InputStream> owned);
    bool read_header();
    int next_byte();
    bool skip_bytes(uint32_t count);
    bool skip_to_zero();
    bool read_le32(uint32_t& value);
    bool fail(StreamError error);
    bool check_trailer();

    InputStream* m_inner { nullptr };
    std::unique_ptr<InputStream> m_owned;
    StreamError m_error { StreamError::None };
    std::unique_ptr<z_stream_s> m_zstream;
    bool m_inflating { false };
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_crc { 0 };
    bool m_end { true };
    bool m_failed { false };
    bool m_source_failed { false };
};

// The reader of the compressed body of an image header; it behaves as GzipInputStream.
class ImhGzipInputStream : public GzipInputStream {
public:
    bool check() override { return GzipInputStream::check(); }
};
