/*
 * Tests StreamReader, StreamWriter and stream_copy over in-memory streams. The checks cover the
 * little-endian layout of typed values and the ss_exception code thrown on each failure. The
 * wrappers throw instead of returning false. code_of catches that throw, so a test can compare the
 * result with codes such as 6 (NotOpen), 17 (FixedBufferFull) and 25 (ShortTransfer).
 */
#include "foundation/streams/fixed_memory_output_stream.h"
#include "foundation/streams/memory_input_stream.h"
#include "foundation/streams/memory_output_stream.h"
#include "foundation/streams/stream_copy.h"
#include "foundation/streams/stream_reader.h"
#include "foundation/streams/stream_writer.h"

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

namespace {

// An input stream whose reads fail while reporting no error: a peer that misbehaves.
class SilentFailureStream : public InputStream {
public:
    // Always reports zero bytes and failure, yet error() says None and check() passes, so the
    // reader must supply a failure code of its own.
    bool read(uint32_t, uint8_t*, uint32_t* got) override
    {
        *got = 0;
        return false;
    }
    void close() override { }
    bool is_open() const override { return true; }
    StreamError error() const override { return StreamError::None; }
    bool check() override { return true; }
};

uint32_t code_of(auto&& call)
{
    try {
        call();
    } catch (ss_exception const& e) {
        return e.code();
    }
    // When nothing throws, code_of returns 0xFFFFFFFF, which matches no code in the error table,
    // so a call that should have thrown fails its comparison.
    return 0xFFFFFFFF;
}

TEST(StreamReader, TypedReadsAreLittleEndian)
{
    std::vector<uint8_t> bytes = { 0xAB, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0,
        0, 0, 0x20, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F };
    for (int i = 0; i < 16; ++i)
        bytes.push_back(static_cast<uint8_t>(i));
    MemoryInputStream stream(bytes.data(), bytes.data() + bytes.size());
    StreamReader reader(stream);
    EXPECT_EQ(reader.read_uint8(), 0xAB);
    // The bytes 0x01, 0x02 read as 0x0201: the first byte is the low one.
    EXPECT_EQ(reader.read_uint16(), 0x0201);
    EXPECT_EQ(reader.read_uint32(), 0x04030201u);
    EXPECT_EQ(reader.read_uint64(), 0x0807060504030201ull);
    // read_pair consumes eight bytes as two little-endian 32-bit values, 0x10 and then 0x20.
    StreamPair const pair = reader.read_pair();
    EXPECT_EQ(pair.first, 0x10u);
    EXPECT_EQ(pair.second, 0x20u);
    EXPECT_EQ(reader.read_float(), 1.0f);
    EXPECT_EQ(reader.read_double(), 1.0);
    auto const sixteen = reader.read_16_bytes();
    EXPECT_EQ(sixteen[0], 0);
    EXPECT_EQ(sixteen[15], 15);
    uint8_t buffer[4];
    // Unlike read_exact, read_some returns 0 at the end instead of throwing.
    EXPECT_EQ(reader.read_some(4, buffer), 0u); // the end
}

TEST(StreamReader, FailureCodes)
{
    uint8_t buffer[8];
    uint8_t const two[2] = { 1, 2 };

    MemoryInputStream short_stream(two, two + 2);
    StreamReader short_reader(short_stream);
    // Two bytes cannot fill a uint32, so the reader throws ShortTransfer instead of returning a
    // partial value.
    EXPECT_EQ(code_of([&] { short_reader.read_uint32(); }), 25u);

    MemoryInputStream closed;
    StreamReader closed_reader(closed);
    EXPECT_EQ(code_of([&] { closed_reader.read_exact(1, buffer); }), 6u);
    EXPECT_EQ(code_of([&] { closed_reader.read_some(1, buffer); }), 6u);

    // A failed read that reports no error still carries a failure code, not "no error".
    SilentFailureStream silent;
    StreamReader silent_reader(silent);
    EXPECT_EQ(code_of([&] { silent_reader.read_exact(1, buffer); }), 25u);
    EXPECT_EQ(code_of([&] { silent_reader.read_some(1, buffer); }), 25u);
}

TEST(StreamWriter, WritesLittleEndianAndThrowsOnShortWrite)
{
    MemoryOutputStream out;
    StreamWriter writer(out);
    writer.write_uint8(0xAB);
    writer.write_uint16(0x0201);
    writer.write_uint32(0x04030201u);
    writer.write_uint64(0x0807060504030201ull);
    writer.write_float(1.0f);
    writer.write_double(1.0);
    uint8_t const expected[]
        = { 0xAB, 1, 2, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F };
    ASSERT_EQ(out.size(), sizeof expected);
    EXPECT_EQ(std::memcmp(out.data(), expected, sizeof expected), 0);

    FixedMemoryOutputStream fixed(3);
    StreamWriter fixed_writer(fixed);
    // Three bytes of room cannot hold a four-byte value, and the short count becomes
    // ShortTransfer.
    EXPECT_EQ(code_of([&] { fixed_writer.write_uint32(1); }), 25u); // short count, no error
    // With no room left, the next write fails with FixedBufferFull instead.
    EXPECT_EQ(code_of([&] { fixed_writer.write_uint8(1); }), 17u); // then full
}

TEST(StreamCopy, CopiesMoreThanOnePieceExactly)
{
    std::vector<uint8_t> bytes(4096 * 3 + 17);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 31 + 5);
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    MemoryOutputStream out;
    stream_copy(in, out);
    ASSERT_EQ(out.size(), bytes.size());
    EXPECT_EQ(std::memcmp(out.data(), bytes.data(), bytes.size()), 0);
}

TEST(StreamCopy, FailuresPropagate)
{
    std::vector<uint8_t> bytes(100, 1);
    MemoryInputStream in(bytes.data(), bytes.data() + bytes.size());
    FixedMemoryOutputStream out(10);
    // A hundred bytes into a ten-byte fixed sink ends short, so stream_copy throws ShortTransfer.
    EXPECT_EQ(code_of([&] { stream_copy(in, out); }), 25u);
    MemoryInputStream closed;
    MemoryOutputStream sink;
    EXPECT_EQ(code_of([&] { stream_copy(closed, sink); }), 6u);
}

} // namespace
