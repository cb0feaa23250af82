#pragma once

#include "foundation/streams/output_stream.h"

#include <cstdint>
#include <memory>

struct z_stream_s;

// zlib strategy numbers accepted by GzipOutputStream::open.
constexpr int kGzipDefaultStrategy = 0;
constexpr int kGzipFilteredStrategy = 1;

// Compresses what is written to it into one gzip member on an inner output stream: the fixed
// 10-byte header 1F 8B 08 00 00000000 00 0B, raw deflate at level 9, then the CRC-32 and the
// input size modulo 2^32. One thread at a time.
class GzipOutputStream : public OutputStream {
public:
    GzipOutputStream();
    // Runs close().
    ~GzipOutputStream() override;
    GzipOutputStream(GzipOutputStream const&) = delete;
    GzipOutputStream& operator=(GzipOutputStream const&) = delete;

    // Starts a member on `inner`, which must stay alive until close(). Closes a member still
    // open first. Inner stream not open: NotReady; deflate set-up: CompressorFailed; a failed
    // header write: the inner stream's error (Other when it reports none).
    bool open(OutputStream& inner, int strategy = kGzipDefaultStrategy);
    // The same, taking `inner` over: it is deleted by close() or at once when open fails.
    bool open(std::unique_ptr<OutputStream> inner, int strategy = kGzipDefaultStrategy);

    // Deflates `data`; `written` receives the number of input bytes taken. No member open:
    // NotOpen; a failed inner write: its error, or Other when it reports none; a deflate
    // failure: CompressorFailed.
    bool write(uint32_t size, uint8_t const* data, uint32_t* written) override;
    // Finishes the member (deflate end, CRC and size), closes the inner stream, owned or not,
    // and deletes an owned one. A failure is left in error(): the inner error (Other when it
    // reports none) for the deflate data, BadCompressedData for the trailer.
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }
    virtual bool check() { return true; }

    // Bytes the last closed member took on the inner stream, header and trailer included;
    // 0 before the first close().
    uint32_t compressed_size() const { return m_compressed_size; }

private:
    bool start(OutputStream* inner, std::unique_ptr<OutputStream> owned, int strategy);
    bool write_out(uint32_t count);
    bool finish_deflate();
    void fail_inner();

    OutputStream* m_inner { nullptr };
    std::unique_ptr<OutputStream> m_owned;
    StreamError m_error { StreamError::None };
    std::unique_ptr<z_stream_s> m_zstream;
    bool m_deflating { false };
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_crc { 0 };
    uint32_t m_compressed_size { 0 };
};
