// The "TJS0" decoder's output pinned byte for byte: every change to its speed must leave each
// decoded byte, the result, and what a failed decode leaves behind exactly as they are. Each case
// hashes the decodes of many payloads (qualities, damaged and random streams) into one value.
#include "foundation/codecs/jcomp_jpeg_compressor.h"
#include "tests/foundation/codecs/codec_test_support.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {

using codectest::Bytes;
using codectest::Image;

enum class Picture { Gradient, GrayGradient, Noise, HardEdges, Flat };

struct Case {
    std::uint32_t width;
    std::uint32_t height;
    Picture picture;
    int quality_step; // qualities 1, 1 + step, ... up to 100, then 0 and 150 as stored bytes
    std::uint64_t expected;
};

// 64-bit FNV-1a: each byte is XORed in and the state is then multiplied by the FNV prime, starting
// from the offset basis.
class Fnv {
public:
    void add(std::uint8_t const* data, std::size_t size)
    {
        for (std::size_t i = 0; i < size; ++i) {
            m_hash ^= data[i];
            m_hash *= 1099511628211ull;
        }
    }
    std::uint64_t value() const { return m_hash; }

private:
    std::uint64_t m_hash { 1469598103934665603ull };
};

// Raw 32-bit outputs of mt19937 are the same everywhere (distributions are not).
class Random {
public:
    explicit Random(std::uint32_t seed)
        : m_engine(seed)
    { }
    std::uint32_t next() { return static_cast<std::uint32_t>(m_engine()); }
    // Takes the raw value modulo n, so the sequence does not depend on the standard library; n
    // must not be 0.
    std::uint32_t below(std::uint32_t n) { return next() % n; }
    std::uint8_t byte() { return static_cast<std::uint8_t>(next()); }

private:
    std::mt19937 m_engine;
};

// Gradient kinds draw one value as their seed; the others draw bytes here. The number of draws
// therefore depends on kind and size, and every later payload in the case shifts with it.
Image picture(Picture kind, std::uint32_t w, std::uint32_t h, std::uint32_t extra, Random& random)
{
    switch (kind) {
    case Picture::Gradient:
        return codectest::gradient_noise(w, h, extra, random.next());
    case Picture::GrayGradient:
        return codectest::gray_gradient_noise(w, h, extra, random.next());
    case Picture::Noise:
    case Picture::HardEdges:
    case Picture::Flat:
        break;
    }
    // Padding bytes keep 0x5A, which the encoder sees along with the pixels.
    Image image(w, h, extra, 0x5A);
    // These three draws happen for Noise and HardEdges too, before the loop.
    std::uint8_t const flat[3] = { random.byte(), random.byte(), random.byte() };
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* px = image.at(x, y);
            if (kind == Picture::Noise) {
                for (int c = 0; c < 3; ++c)
                    px[c] = random.byte();
            } else if (kind == Picture::HardEdges) {
                // Blocks 3 wide and 5 high alternate between two colours. The third byte follows
                // the parity of x × 37 + y × 11, which is the parity of x + y.
                bool const on = (((x / 3) ^ (y / 5)) & 1) != 0;
                px[0] = on ? 255 : 0;
                px[1] = on ? 0 : 255;
                px[2] = ((x * 37 + y * 11) & 1) ? 255 : 0;
            } else {
                std::memcpy(px, flat, 3);
            }
        }
    return image;
}

void decode_into(Fnv& hash, Bytes const& payload, std::uint32_t w, std::uint32_t h, std::uint32_t extra)
{
    CJCompJpegCompressor codec;
    // A fresh codec and a buffer pre-filled with 0xA5 for every decode. Whatever a failed or
    // partial decode leaves, padding included, is hashed the same way each run.
    Image out(w, h, extra, 0xA5);
    std::uint8_t const ok = codectest::decode_with(codec, payload, out) ? 1 : 0;
    // The success flag is hashed ahead of the pixels.
    hash.add(&ok, 1);
    hash.add(out.pixels.data(), out.pixels.size());
}

// Writes the count of bytes after the first four as a little-endian length; the payload needs at
// least four bytes.
void set_length(Bytes& payload)
{
    auto const n = static_cast<std::uint32_t>(payload.size() - 4);
    for (int i = 0; i < 4; ++i)
        payload[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
}

// Damage that reaches every failure of the decoder: changed and flipped bytes, cut data, a
// garbage tail, and bad header bytes.
Bytes damaged(Bytes payload, Random& random)
{
    // Bytes 4 and 5 are the quality and component bytes after the length. Cases 0, 1 and 3 change
    // only bytes after them. hash_of passes only payloads longer than six bytes, so body is at
    // least 1.
    std::size_t const body = payload.size() - 6;
    switch (random.below(5)) {
    case 0:
        for (std::uint32_t n = 1 + random.below(4); n > 0; --n)
            payload[6 + random.below(static_cast<std::uint32_t>(body))] = random.byte();
        break;
    case 1:
        for (std::uint32_t n = 1 + random.below(4); n > 0; --n)
            payload[6 + random.below(static_cast<std::uint32_t>(body))]
                ^= static_cast<std::uint8_t>(1u << random.below(8));
        break;
    case 2:
        // Cuts the payload to between 4 and size - 1 bytes and rewrites the length to match, so
        // only the data is short; the header itself may be lost.
        payload.resize(4 + random.below(static_cast<std::uint32_t>(payload.size() - 4)));
        set_length(payload);
        break;
    case 3:
        // From a random point after the header to the end.
        for (std::size_t i = 6 + random.below(static_cast<std::uint32_t>(body)); i < payload.size(); ++i)
            payload[i] = random.byte();
        break;
    default:
        // Any quality byte, and one time in four a component byte from 0 to 3.
        payload[4] = random.byte();
        if (random.below(4) == 0) payload[5] = static_cast<std::uint8_t>(random.below(4));
        break;
    }
    return payload;
}

std::uint64_t hash_of(Case const& c)
{
    // Each case draws its own sequence; 17 × 17 Gradient seeds 17 × 7919 + 17 × 31 + 0 = 135150.
    Random random(c.width * 7919u + c.height * 31u + static_cast<std::uint32_t>(c.picture));
    Fnv hash;
    std::vector<int> qualities;
    // Step 33 gives qualities 1, 34, 67 and 100, then 0 and 150.
    for (int q = 1; q <= 100; q += c.quality_step)
        qualities.push_back(q);
    qualities.push_back(0);
    qualities.push_back(150);
    CJCompJpegCompressor codec;
    for (int quality : qualities) {
        // One picture in three gets 0 to 6 padding bytes per row, and its decodes use the same
        // padding.
        std::uint32_t const extra = random.below(3) == 0 ? random.below(7) : 0;
        Image const image = picture(c.picture, c.width, c.height, extra, random);
        CJCompJpegCompressor::Params const params { static_cast<std::uint32_t>(quality), 0 };
        Bytes const payload = codectest::encode_payload(codec, image, &params);
        EXPECT_GT(payload.size(), 6u);
        // A payload of six bytes or fewer is skipped, because damaged needs data after the header.
        if (payload.size() <= 6) continue;
        decode_into(hash, payload, c.width, c.height, extra);
        // Each payload is decoded intact, then as six independently damaged copies, all into one
        // hash.
        for (int i = 0; i < 6; ++i)
            decode_into(hash, damaged(payload, random), c.width, c.height, extra);
    }
    return hash.value();
}

TEST(JCompDecodeIdentity, DecodedBytesStayAsTheyAre)
{
    // Sizes include single pixels, partial 16 × 16 MCUs such as 17 × 17 and 31 × 33, a single row,
    // a single column and 256 × 256 tiles.
    Case const cases[] = {
        { 1, 1, Picture::Gradient, 1, 0xebfc9555e999464dull },
        { 1, 1, Picture::GrayGradient, 3, 0x4be6df8c89597332ull },
        { 2, 2, Picture::Noise, 3, 0x8dc42c199d120413ull },
        { 7, 3, Picture::HardEdges, 3, 0x474ffcc632a874abull },
        { 16, 16, Picture::Gradient, 1, 0xce0f85f83f58ab70ull },
        { 16, 16, Picture::Flat, 5, 0x8a1489463eedd85full },
        { 17, 17, Picture::Gradient, 1, 0xc5b5112ae7d0cceaull },
        { 17, 17, Picture::GrayGradient, 1, 0x53cd77ec865f5926ull },
        { 17, 17, Picture::Noise, 2, 0x91165b27547784fbull },
        { 17, 17, Picture::HardEdges, 2, 0x658257c89996180eull },
        { 31, 33, Picture::Noise, 3, 0xc23d1ed616596895ull },
        { 40, 1, Picture::Gradient, 3, 0x26fb0afe74dd4acfull },
        { 1, 40, Picture::GrayGradient, 3, 0xa1d13cb295e70e7dull },
        { 64, 48, Picture::Gradient, 3, 0x54d3b3c3eae57027ull },
        { 64, 48, Picture::HardEdges, 4, 0xfe21d15277bcca0eull },
        { 100, 37, Picture::GrayGradient, 4, 0x4af70a2c412a9a03ull },
        { 256, 256, Picture::Gradient, 11, 0x31387577e76a1acaull },
        { 256, 256, Picture::Noise, 33, 0x99a5c13954a2fbaull },
    };
    for (Case const& c : cases) {
        std::uint64_t const got = hash_of(c);
        // A mismatch prints the new hash in hex beside the size and picture.
        EXPECT_EQ(got, c.expected) << c.width << "x" << c.height << " picture " << static_cast<int>(c.picture)
                                   << std::hex << " got 0x" << got;
    }
}

// Streams of random bits after a valid header: coefficients far outside anything an encoder
// makes, every Huffman code, and every way of running out of data.
TEST(JCompDecodeIdentity, RandomStreamsDecodeAsTheyDid)
{
    Random random(2024);
    Fnv hash;
    for (int i = 0; i < 3000; ++i) {
        std::uint32_t const w = 1 + random.below(40);
        std::uint32_t const h = 1 + random.below(40);
        // Payloads run from 6 to 605 bytes.
        Bytes payload(6 + random.below(600));
        for (std::size_t k = 4; k < payload.size(); ++k)
            payload[k] = random.below(3) ? random.byte() : (random.below(2) ? 0xFF : 0x00);
        payload[4] = random.byte();
        // The component byte stays 1 or 3, the counts the decoder accepts, so decoding gets past
        // the header into the random data.
        payload[5] = random.below(2) ? 1 : 3;
        // Set last, so the length always matches the bytes that follow it.
        set_length(payload);
        decode_into(hash, payload, w, h, 0);
    }
    EXPECT_EQ(hash.value(), 0x81eee7a9ccc80c21ull) << std::hex << "got 0x" << hash.value();
}

} // namespace
