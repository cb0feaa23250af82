/*
 * Tests GzipOutputStream and GzipInputStream end to end: members written to memory are read back
 * in varied piece sizes, exchanged with the system gzip program, and checked against strict header
 * rules, truncation, corrupted trailers and failing or cancelled inner streams. The helpers gzip
 * and gunzip drive a whole write or read; gunzip records whether reading reached a clean end, a
 * successful read of zero bytes, or which error stopped it. An inner stream may be borrowed by
 * reference, then only closed, or handed over as unique_ptr, then deleted on close or on a failed
 * open.
 */
#include "foundation/streams/fixed_memory_output_stream.h"
#include "foundation/streams/gzip_input_stream.h"
#include "foundation/streams/gzip_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/ss_exception.h"
#include "foundation/streams/stream_copy.h"
#include "tests/support/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Compressible bytes with some noise: words from a small alphabet.
Bytes sample_bytes(size_t count, uint32_t seed = 1)
{
    // A linear congruential generator whose upper 16 bits give a space when they are a multiple of
    // 7 and otherwise one of the eleven letters a to k, so the output repeats enough to compress.
    Bytes bytes(count);
    uint32_t state = seed;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        uint32_t const r = state >> 16;
        bytes[i] = static_cast<uint8_t>(r % 7 == 0 ? ' ' : 'a' + r % 11);
    }
    return bytes;
}

// Noise that deflate cannot shrink.
Bytes noise_bytes(size_t count, uint32_t seed = 7)
{
    Bytes bytes(count);
    uint64_t state = seed;
    // An xorshift generator with shifts 13, 7 and 17, whose low byte forms each output byte; a
    // given seed always gives the same bytes.
    for (size_t i = 0; i < count; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        bytes[i] = static_cast<uint8_t>(state);
    }
    return bytes;
}

// Writes data in pieces of at most `piece` bytes, each wholly accepted, then closes to finish the
// member; 100000 bytes in pieces of 70000 make writes of 70000 and 30000.
Bytes gzip(Bytes const& data, int strategy = kGzipDefaultStrategy, size_t piece = 5000)
{
    MemoryOutputStream out;
    GzipOutputStream gz;
    EXPECT_TRUE(gz.open(out, strategy));
    for (size_t at = 0; at < data.size(); at += piece) {
        uint32_t const n = static_cast<uint32_t>(std::min(piece, data.size() - at));
        uint32_t written = 0;
        EXPECT_TRUE(gz.write(n, data.data() + at, &written));
        EXPECT_EQ(written, n);
    }
    gz.close();
    EXPECT_EQ(gz.error(), StreamError::None);
    // compressed_size counts the whole finished member, header and trailer included, since it must
    // equal the sink's size.
    EXPECT_EQ(gz.compressed_size(), out.size());
    return Bytes(out.data(), out.data_end());
}

// Outcome of gunzip: when opened is false the error came from open, otherwise from the first
// failed read.
struct ReadResult {
    bool opened { false };
    bool complete { false }; // reads ran to a clean end
    StreamError error { StreamError::None };
    Bytes data;
};

ReadResult gunzip(Bytes const& packed, uint32_t piece = 1000)
{
    ReadResult result;
    MemoryInputStream in(packed.data(), packed.data() + packed.size());
    GzipInputStream gz;
    result.opened = gz.open(in);
    if (!result.opened) {
        result.error = gz.error();
        return result;
    }
    Bytes buffer(piece);
    for (;;) {
        uint32_t got = 0;
        // A read of `piece` bytes may return fewer; looping until a successful empty read collects
        // the whole member.
        if (!gz.read(piece, buffer.data(), &got)) {
            result.error = gz.error();
            // Every later read fails as well: no clean end after a failure.
            uint32_t again = 0;
            EXPECT_FALSE(gz.read(piece, buffer.data(), &again));
            EXPECT_EQ(gz.error(), StreamError::BadCompressedData);
            return result;
        }
        if (got == 0) break;
        result.data.insert(result.data.end(), buffer.begin(), buffer.begin() + got);
    }
    result.complete = true;
    return result;
}

TEST(GzipOutputStream, EmptyStreamIsTwentyBytes)
{
    Bytes const expected = { 0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0B, 0x03, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00 };
    // Writing no data still produces a complete member of this fixed form, and reading it back
    // gives an empty, cleanly ended result.
    EXPECT_EQ(gzip({}), expected);
    ReadResult const back = gunzip(expected);
    EXPECT_TRUE(back.complete);
    EXPECT_TRUE(back.data.empty());
}

TEST(GzipStreams, RoundTripsBothStrategies)
{
    struct Case {
        Bytes data;
        int strategy;
        size_t write_piece;
        uint32_t read_piece;
    } const cases[] = {
        { sample_bytes(100000), kGzipDefaultStrategy, 5000, 1000 },
        { sample_bytes(100000), kGzipFilteredStrategy, 70000, 65536 },
        { noise_bytes(200000), kGzipDefaultStrategy, 100000, 4096 }, // output buffer fills in a write
        { noise_bytes(40000), kGzipFilteredStrategy, 1, 7 },
        { sample_bytes(1), kGzipDefaultStrategy, 1, 1 },
    };
    // Write pieces of 1 byte and reads of 7 force state to carry across many calls; reads of 65536
    // and 4096 take large steps.
    for (auto const& c : cases) {
        Bytes const packed = gzip(c.data, c.strategy, c.write_piece);
        ReadResult const back = gunzip(packed, c.read_piece);
        EXPECT_TRUE(back.complete) << static_cast<uint32_t>(back.error);
        EXPECT_TRUE(back.data == c.data) << c.data.size();
    }
}

TEST(GzipInputStream, ReadAfterTheEndGivesZeroBytesAndTrailingDataIsIgnored)
{
    Bytes packed = gzip(sample_bytes(300));
    // Four bytes follow the member's trailer.
    packed.insert(packed.end(), { 'j', 'u', 'n', 'k' });
    MemoryInputStream in(packed.data(), packed.data() + packed.size());
    GzipInputStream gz;
    ASSERT_TRUE(gz.open(in));
    Bytes buffer(1000);
    uint32_t got = 0;
    ASSERT_TRUE(gz.read(1000, buffer.data(), &got));
    EXPECT_EQ(got, 300u);
    for (int i = 0; i < 2; ++i) {
        // After the member ends each further read succeeds with 0 bytes, and the trailing bytes
        // are never returned.
        ASSERT_TRUE(gz.read(1000, buffer.data(), &got));
        EXPECT_EQ(got, 0u);
    }
}

// Replaces the 10-byte header of `packed` by `header` (whose optional parts follow it).
Bytes with_header(Bytes const& packed, Bytes const& header)
{
    Bytes out = header;
    // Everything from byte 10 on, the compressed data and trailer, is kept.
    out.insert(out.end(), packed.begin() + 10, packed.end());
    return out;
}

TEST(GzipInputStream, HeaderTable)
{
    Bytes const data = sample_bytes(1000);
    Bytes const packed = gzip(data);
    auto head = [](uint8_t flags, std::initializer_list<uint8_t> rest = {}, uint8_t os = 11,
                    uint8_t mtime0 = 0, uint8_t xfl = 0) {
        // Gzip header layout: magic, method, flags, four time bytes of which only the first is set
        // here, extra flags and operating system, then the optional fields in `rest`.
        Bytes h = { 0x1F, 0x8B, 0x08, flags, mtime0, 0, 0, 0, xfl, os };
        h.resize(10 + rest.size());
        std::copy(rest.begin(), rest.end(), h.begin() + 10);
        return h;
    };
    struct Case {
        char const* what;
        Bytes header;
        bool opens;
        StreamError error;
    } const cases[] = {
        { "plain", head(0), true, StreamError::None },
        { "FNAME", head(0x08, { 'a', '.', 'i', 'm', 'h', 0 }), true, StreamError::None },
        { "FEXTRA", head(0x04, { 3, 0, 'x', 'y', 'z' }), true, StreamError::None },
        { "FCOMMENT", head(0x10, { 'h', 'i', 0 }), true, StreamError::None },
        { "FHCRC", head(0x02, { 0x12, 0x34 }), true, StreamError::None },
        { "all", head(0x1E, { 1, 0, 'e', 'n', 0, 'c', 0, 0, 0 }), true, StreamError::None },
        { "FTEXT", head(0x01), true, StreamError::None },
        { "OS byte 3", head(0, {}, 3), false, StreamError::BadGzipHeader },
        { "mtime", head(0, {}, 11, 1), false, StreamError::BadGzipHeader },
        { "extra flags", head(0, {}, 11, 0, 2), false, StreamError::BadGzipHeader },
        { "reserved flag", head(0x20), false, StreamError::BadGzipHeader },
        { "method 7", { 0x1F, 0x8B, 0x07, 0, 0, 0, 0, 0, 0, 11 }, false, StreamError::BadGzipHeader },
        { "magic", { 0x1F, 0x8C, 0x08, 0, 0, 0, 0, 0, 0, 11 }, false, StreamError::BadGzipHeader },
    };
    // The reader opens only with method 8, OS byte 11, a zero time byte, zero extra flags and no
    // reserved flag bits; optional fields are skipped, and header CRC bytes of 0x12 0x34 or of
    // zeros are both accepted.
    for (auto const& c : cases) {
        ReadResult const back = gunzip(with_header(packed, c.header));
        EXPECT_EQ(back.opened, c.opens) << c.what;
        // The "all" case combines, through flags 0x1E, an extra field of length 1 holding 'e', the
        // name "n", the comment "c" and a two-byte header CRC.
        EXPECT_EQ(back.error, c.error) << c.what;
        if (c.opens) {
            EXPECT_TRUE(back.complete && back.data == data) << c.what;
        }
    }
}

TEST(GzipInputStream, DataEndingInsideTheHeaderIsTruncation)
{
    Bytes const packed = gzip(sample_bytes(10));
    Bytes const cases[] = {
        Bytes(packed.begin(), packed.begin() + 1), Bytes(packed.begin(), packed.begin() + 5),
        { 0x1F, 0x8B, 0x08, 0x08, 0, 0, 0, 0, 0, 11, 'n', 'a', 'm' }, // name never ends
        { 0x1F, 0x8B, 0x08, 0x04, 0, 0, 0, 0, 0, 11, 50, 0, 'x' }, // extra field cut
        { 0x1F, 0x8B, 0x08, 0x04, 0, 0, 0, 0, 0, 11, 50 }, // extra length cut
    };
    for (auto const& data : cases) {
        ReadResult const back = gunzip(data);
        EXPECT_FALSE(back.opened);
        // Running out inside the header gives BadCompressedData, not BadGzipHeader; both
        // extra-field cases claim 50 bytes of which at most one follows.
        EXPECT_EQ(back.error, StreamError::BadCompressedData) << data.size();
    }
}

// Every cut of a member, and a flipped bit in its trailer, fails with 24; the reader never
// reports a clean end for such data.
TEST(GzipInputStream, TruncationAndCorruptionNeverEndCleanly)
{
    Bytes const data = sample_bytes(20000);
    Bytes const packed = gzip(data);
    // Cuts start at 10 so the fixed header is whole and open succeeds; each shorter member must
    // then fail while reading.
    for (size_t cut = 10; cut < packed.size(); ++cut) {
        ReadResult const back = gunzip(Bytes(packed.begin(), packed.begin() + cut), 4096);
        ASSERT_TRUE(back.opened) << cut;
        EXPECT_FALSE(back.complete) << cut;
        EXPECT_EQ(back.error, StreamError::BadCompressedData) << cut;
    }
    // The trailer is a CRC-32 then the data length, four bytes each: offsets −8 and −5 fall in the
    // CRC, −4 and −1 in the length.
    for (size_t at : { packed.size() - 8, packed.size() - 5, packed.size() - 4, packed.size() - 1 }) {
        Bytes bad = packed;
        bad[at] ^= 0x40; // CRC, then size
        ReadResult const back = gunzip(bad, 100000);
        EXPECT_FALSE(back.complete) << at;
        EXPECT_EQ(back.error, StreamError::BadCompressedData) << at;
    }
    Bytes garbled = packed;
    garbled[10] = 0xFF; // an invalid block type
    // With the plain 10-byte header, byte 10 is the first byte of the compressed data.
    ReadResult const back = gunzip(garbled);
    EXPECT_FALSE(back.complete);
    EXPECT_EQ(back.error, StreamError::BadCompressedData);
}

TEST(GzipInputStream, TruncatedMemberMakesStreamCopyThrow)
{
    Bytes const packed = gzip(sample_bytes(5000));
    Bytes const cut(packed.begin(), packed.end() - 3); // trailer cut short
    MemoryInputStream in(cut.data(), cut.data() + cut.size());
    GzipInputStream gz;
    ASSERT_TRUE(gz.open(in));
    MemoryOutputStream sink;
    try {
        // stream_copy must report the failed read by throwing, not stop as it would at a clean
        // end.
        stream_copy(gz, sink);
        FAIL() << "truncated data copied as complete";
    } catch (ss_exception const& e) {
        EXPECT_EQ(e.code(), 24u);
    }
}

// Holds the bytes of the streams below, which keep them alive while they read them.
struct Held {
    explicit Held(Bytes const& bytes)
        : m_bytes(bytes)
    { }
    Bytes m_bytes;
};

// An input stream that delivers its bytes, then fails with a given error.
class FailingInputStream : private Held, public MemoryInputStream {
public:
    FailingInputStream(Bytes const& bytes, StreamError error)
        : Held(bytes)
        , MemoryInputStream(m_bytes.data(), m_bytes.data() + m_bytes.size())
        , m_fail_with(error)
    { }
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override
    {
        // Failures of the memory stream pass through unchanged.
        if (!MemoryInputStream::read(size, buffer, got)) return false;
        // Where the memory stream would report its end, this one fails with the chosen error
        // instead.
        if (*got == 0) {
            m_error = m_fail_with;
            return false;
        }
        return true;
    }

private:
    StreamError m_fail_with;
};

TEST(GzipInputStream, InnerReadErrorPassesThrough)
{
    Bytes const packed = gzip(noise_bytes(10000));
    FailingInputStream in(Bytes(packed.begin(), packed.begin() + 6000), StreamError::NotFound);
    GzipInputStream gz;
    ASSERT_TRUE(gz.open(in));
    Bytes buffer(20000);
    uint32_t got = 0;
    // The 6000 bytes run out mid-member, and the reader reports the inner error rather than
    // BadCompressedData.
    EXPECT_FALSE(gz.read(20000, buffer.data(), &got));
    EXPECT_EQ(gz.error(), StreamError::NotFound);

    FailingInputStream early(Bytes(packed.begin(), packed.begin() + 4), StreamError::AccessDenied);
    GzipInputStream header_reader;
    // Only 4 of the 10 header bytes exist, so the inner error surfaces from open.
    EXPECT_FALSE(header_reader.open(early));
    EXPECT_EQ(header_reader.error(), StreamError::AccessDenied);
}

TEST(GzipStreams, OpenAndUseWithoutInnerStream)
{
    MemoryInputStream closed_in;
    GzipInputStream reader;
    EXPECT_FALSE(reader.open(closed_in));
    // A default MemoryInputStream is not open; open reports NotReady and leaves the reader closed,
    // so the later read gives NotOpen.
    EXPECT_EQ(reader.error(), StreamError::NotReady);
    uint8_t buffer[4];
    uint32_t count = 0;
    EXPECT_FALSE(reader.read(4, buffer, &count));
    EXPECT_EQ(reader.error(), StreamError::NotOpen);
    EXPECT_FALSE(reader.is_open());

    FixedMemoryOutputStream unallocated;
    GzipOutputStream writer;
    EXPECT_FALSE(writer.open(unallocated));
    EXPECT_EQ(writer.error(), StreamError::NotReady);
    EXPECT_FALSE(writer.write(4, buffer, &count));
    EXPECT_EQ(writer.error(), StreamError::NotOpen);
    EXPECT_FALSE(writer.is_open());

    FixedMemoryOutputStream tiny(4); // the header does not fit
    EXPECT_FALSE(writer.open(tiny));
    // Failing to write the header into a full fixed buffer surfaces as Other, not FixedBufferFull.
    EXPECT_EQ(writer.error(), StreamError::Other);
}

// An input stream that records its destruction.
class TrackedInputStream : private Held, public MemoryInputStream {
public:
    TrackedInputStream(Bytes const& bytes, bool& destroyed)
        : Held(bytes)
        , MemoryInputStream(m_bytes.data(), m_bytes.data() + m_bytes.size())
        , m_destroyed(destroyed)
    { }
    // Reports destruction through the caller's flag.
    ~TrackedInputStream() override { m_destroyed = true; }

private:
    bool& m_destroyed;
};

TEST(GzipStreams, InnerStreamOwnershipAndClose)
{
    Bytes const packed = gzip(sample_bytes(100));
    bool destroyed = false;
    GzipInputStream reader;
    // Handed over as unique_ptr, the stream lives until close.
    EXPECT_TRUE(reader.open(std::make_unique<TrackedInputStream>(packed, destroyed)));
    EXPECT_TRUE(reader.is_open());
    EXPECT_FALSE(destroyed);
    reader.close();
    EXPECT_TRUE(destroyed);

    destroyed = false;
    Bytes const not_gzip = { 'n', 'o', 't', ' ', 'g', 'z', 'i', 'p', '!', '!', '!' };
    EXPECT_FALSE(reader.open(std::make_unique<TrackedInputStream>(not_gzip, destroyed)));
    EXPECT_TRUE(destroyed); // a failed open deletes an owned stream at once

    // A borrowed inner stream is closed, not deleted.
    MemoryInputStream borrowed(packed.data(), packed.data() + packed.size());
    ASSERT_TRUE(reader.open(borrowed));
    reader.close();
    // Closing the reader closes a borrowed stream as well.
    EXPECT_FALSE(borrowed.is_open());

    MemoryOutputStream out;
    GzipOutputStream writer;
    ASSERT_TRUE(writer.open(out));
    writer.close();
    // Closing the writer closes its sink.
    EXPECT_TRUE(out.is_closed());
}

// A fixed buffer that fills up while the member is finished reports 18, as a write does.
TEST(GzipOutputStream, FullFixedOutputDuringFlushIsOther)
{
    Bytes const data = noise_bytes(1000);
    // 12 bytes hold the 10-byte header but not the rest of the member.
    FixedMemoryOutputStream out(12);
    GzipOutputStream gz;
    ASSERT_TRUE(gz.open(out));
    uint32_t written = 0;
    ASSERT_TRUE(gz.write(1000, data.data(), &written)); // held inside deflate
    gz.close();
    EXPECT_EQ(gz.error(), StreamError::Other);
    // A failed finish leaves compressed_size at 0.
    EXPECT_EQ(gz.compressed_size(), 0u);
}

TEST(GzipOutputStream, FullFixedOutputDuringWriteIsOther)
{
    Bytes const data = noise_bytes(100000);
    FixedMemoryOutputStream out(1000);
    GzipOutputStream gz;
    ASSERT_TRUE(gz.open(out));
    uint32_t written = 0;
    // 100000 noise bytes force output during the write itself, overrunning the 1000 bytes.
    EXPECT_FALSE(gz.write(100000, data.data(), &written));
    EXPECT_EQ(gz.error(), StreamError::Other);
}

TEST(GzipOutputStream, ReopenFinishesThePreviousMember)
{
    MemoryOutputStream first;
    MemoryOutputStream second;
    GzipOutputStream gz;
    ASSERT_TRUE(gz.open(first));
    ASSERT_TRUE(gz.open(second));
    // Opening on a new sink finishes the first member: an empty one of 20 bytes.
    EXPECT_EQ(first.size(), 20u);
    gz.close();
    EXPECT_EQ(second.size(), 20u);
}

std::string shell_quote(std::string const& path)
{
    // Wraps the path in single quotes for the shell command line.
    return "'" + path + "'";
}

void write_file(std::string const& path, Bytes const& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes read_file(std::string const& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The real gzip program accepts what our writer produces and gives the bytes back.
TEST(GzipOutputStream, RealGzipProgramReadsOurMembers)
{
    krbtest::TempDir dir;
    struct Case {
        char const* name;
        Bytes data;
        int strategy;
    } const cases[] = {
        { "empty", {}, kGzipDefaultStrategy },
        { "text", sample_bytes(150000), kGzipDefaultStrategy },
        { "noise", noise_bytes(70000), kGzipFilteredStrategy },
    };
    for (auto const& c : cases) {
        std::string const packed = dir.file(std::string(c.name) + ".gz");
        std::string const plain = dir.file(c.name);
        write_file(packed, gzip(c.data, c.strategy));
        // gzip -t checks the member, CRC and length included, and exits with 0 when it is sound.
        EXPECT_EQ(std::system(("gzip -t " + shell_quote(packed)).c_str()), 0) << c.name;
        // -d -c decompresses to standard output, which the shell redirects into the plain file.
        ASSERT_EQ(std::system(("gzip -d -c " + shell_quote(packed) + " > " + shell_quote(plain)).c_str()), 0);
        EXPECT_TRUE(read_file(plain) == c.data) << c.name;
    }
}

// Members from the gzip program carry OS byte 3: the strict header rule refuses them.
TEST(GzipInputStream, RealGzipProgramOutputIsRefusedByTheStrictHeader)
{
    krbtest::TempDir dir;
    std::string const plain = dir.file("plain");
    write_file(plain, sample_bytes(1000));
    // -n leaves the name and time out, so only bytes 8 and 9 differ from what this reader allows.
    ASSERT_EQ(std::system(("gzip -n -9 " + shell_quote(plain)).c_str()), 0);
    Bytes const packed = read_file(plain + ".gz");
    ASSERT_GE(packed.size(), 10u);
    ReadResult const back = gunzip(packed);
    EXPECT_FALSE(back.opened);
    EXPECT_EQ(back.error, StreamError::BadGzipHeader);
    // With the extra flags cleared and the operating-system byte set to 11 the same member reads.
    Bytes patched = packed;
    patched[8] = 0;
    patched[9] = 11;
    ReadResult const patched_back = gunzip(patched);
    EXPECT_TRUE(patched_back.complete);
    EXPECT_TRUE(patched_back.data == sample_bytes(1000));
}

} // namespace

namespace {

// An input stream whose admission test fails once told to, as a stream bound to a closed
// session does.
class CancellableInputStream : public MemoryInputStream {
public:
    using MemoryInputStream::MemoryInputStream;
    bool check() override
    {
        // Records Cancelled as the error before refusing.
        if (m_cancelled) m_error = StreamError::Cancelled;
        return !m_cancelled;
    }
    bool m_cancelled { false };
};

TEST(GzipInputStream, InnerCheckFailureIsPassedOn)
{
    Bytes const packed = gzip(sample_bytes(5000));
    CancellableInputStream in(packed.data(), packed.data() + packed.size());
    ImhGzipInputStream gz;
    ASSERT_TRUE(gz.open(in));
    uint8_t buffer[100];
    uint32_t got = 0;
    // The first read works, so the member itself is valid.
    ASSERT_TRUE(gz.read(100, buffer, &got));
    in.m_cancelled = true;
    // With check refusing, the next read fails with the inner stream's code instead of a gzip one.
    EXPECT_FALSE(gz.read(100, buffer, &got));
    EXPECT_EQ(gz.error(), StreamError::Cancelled);
}

TEST(GzipInputStream, CloseClearsAFailureAndTheStreamOpensAgain)
{
    Bytes const packed = gzip(sample_bytes(5000));
    Bytes const cut(packed.begin(), packed.end() - 2);
    MemoryInputStream bad(cut.data(), cut.data() + cut.size());
    MemoryInputStream good(packed.data(), packed.data() + packed.size());
    GzipInputStream gz; // closes its inner stream when it goes: made after both
    ASSERT_TRUE(gz.open(bad));
    Bytes buffer(10000);
    uint32_t got = 0;
    EXPECT_FALSE(gz.read(10000, buffer.data(), &got));
    // The failure repeats on a second read.
    EXPECT_FALSE(gz.read(10000, buffer.data(), &got));
    gz.close();
    // close clears the failure, leaving the reader simply not open.
    EXPECT_FALSE(gz.read(10000, buffer.data(), &got));
    EXPECT_EQ(gz.error(), StreamError::NotOpen);
    ASSERT_TRUE(gz.open(good));
    ASSERT_TRUE(gz.read(10000, buffer.data(), &got));
    // The good member yields all 5000 bytes in one read of 10000, then a clean end.
    EXPECT_EQ(got, 5000u);
    ASSERT_TRUE(gz.read(10000, buffer.data(), &got));
    EXPECT_EQ(got, 0u);
}

} // namespace
