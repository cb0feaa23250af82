#pragma once

#include <cstddef>

// The byte file every decoder and encoder of the raster library reads and writes through,
// so that one codec works on a C-runtime file (KxIOFile) or on a memory block (KxMemFile).
// An object is used by one thread at a time. No operation throws.
class KxFile {
public:
    KxFile() = default;
    // Copying a file object copies nothing: the copy is a fresh, closed object.
    KxFile(KxFile const&) { }
    KxFile& operator=(KxFile const&) { return *this; }
    virtual ~KxFile() = default;

    virtual bool Close() = 0;
    // The number of whole items of `size` bytes read (0 when `size` is 0).
    virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
    // The number of items written; 0 when nothing could be written.
    virtual size_t Write(void const* buffer, size_t size, size_t count) = 0;
    // origin: 0 start, 1 current position, 2 end. False when the position is refused.
    virtual bool Seek(long offset, int origin) = 0;
    // The position, -1 when nothing is open.
    virtual long Tell() = 0;
    // The length in bytes, -1 when nothing is open.
    virtual long Size() = 0;
    virtual bool Flush() = 0;
    virtual bool Eof() = 0;
    // Non-zero when the file is in error; -1 when nothing is open.
    virtual long Error() = 0;
    virtual bool PutC(unsigned char byte) { return Write(&byte, 1, 1) == 1; }
    // The next byte, or -1 at the end.
    virtual long GetC() = 0;
};
