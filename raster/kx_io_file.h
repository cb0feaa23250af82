#pragma once

#include "raster/kx_file.h"

#include <cstdio>

// A KxFile over a C-runtime FILE*. One thread at a time.
class KxIOFile : public KxFile {
public:
    // Wraps `file` without owning it; with null, the object owns whatever Open() opens.
    explicit KxIOFile(FILE* file = nullptr);
    ~KxIOFile() override;
    KxIOFile(KxIOFile const&) = delete;
    KxIOFile& operator=(KxIOFile const&) = delete;

    // Opens `name` with the C-runtime `mode` and owns it; false when a file is already held
    // or the open fails.
    bool Open(char const* name, char const* mode);

    // Closes an owned file; true when nothing needed closing or the close succeeded.
    bool Close() override;
    size_t Read(void* buffer, size_t size, size_t count) override;
    size_t Write(void const* buffer, size_t size, size_t count) override;
    bool Seek(long offset, int origin) override;
    long Tell() override;
    long Size() override;
    bool Flush() override;
    bool Eof() override;
    long Error() override;
    bool PutC(unsigned char byte) override;
    long GetC() override;

private:
    FILE* m_file { nullptr };
    bool m_owns { false };
};
