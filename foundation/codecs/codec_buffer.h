#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A codec's scratch block. It grows to the largest size asked for and stays allocated between
// calls, so that decoding tile after tile does not allocate. Not copyable; one thread at a time.
class CodecBuffer {
public:
    CodecBuffer() = default;
    CodecBuffer(CodecBuffer const&) = delete;
    CodecBuffer& operator=(CodecBuffer const&) = delete;

    // Keeps the block when it holds at least `size` bytes, else replaces it with one of exactly
    // `size` bytes (contents not kept). False when that allocation fails; the block is then empty.
    bool reserve(std::size_t size);

    std::uint8_t* data() { return m_data.get(); }
    std::size_t size() const { return m_size; }

private:
    std::unique_ptr<std::uint8_t[]> m_data;
    std::size_t m_size { 0 };
};
