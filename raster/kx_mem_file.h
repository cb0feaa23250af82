#pragma once

#include "raster/kx_file.h"

#include <cstdint>

// A KxFile over a heap block. Writes grow the block in 4096-byte steps. A caller's block
// given to the constructor is read and written in place until it must grow; it is then
// copied into a block of this object's own and never reallocated or freed here.
// Blocks are allocated with std::malloc; a block handed out with GetBuffer(Detach::Yes)
// is the caller's to std::free. One thread at a time.
class KxMemFile : public KxFile {
public:
    enum class Detach { No, Yes };

    // Wraps `buffer` of `size` bytes without owning it; with null the object starts empty.
    explicit KxMemFile(uint8_t* buffer = nullptr, size_t size = 0);
    ~KxMemFile() override;
    KxMemFile(KxMemFile const&) = delete;
    KxMemFile& operator=(KxMemFile const&) = delete;

    // Starts an empty owned block; false when a block is already held or memory is short.
    bool Open();
    // The block (null when none). With Detach::Yes the caller owns it from now on.
    uint8_t* GetBuffer(Detach detach = Detach::Yes);

    // Frees an owned block; always true.
    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    // Answers `count`, or 0 (nothing written) when the block cannot grow.
    size_t Write(void const* buffer, size_t size, size_t count) override;
    // Positions past the data are allowed; a later write zero-fills the gap.
    bool Seek(long offset, int origin) override;
    long Tell() override;
    long Size() override;
    bool Flush() override;
    bool Eof() override;
    // 1 when the position is past the data, 0 otherwise, -1 without a block.
    long Error() override;
    bool PutC(unsigned char byte) override;
    long GetC() override;

    size_t Capacity() const { return m_edge; }

private:
    // Makes room for `needed` bytes; false when that is impossible.
    bool Grow(size_t needed);

    uint8_t* m_buffer { nullptr };
    size_t m_size { 0 };
    bool m_owns { false };
    size_t m_position { 0 };
    size_t m_edge { 0 };
};
