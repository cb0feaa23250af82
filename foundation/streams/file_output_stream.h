#pragma once

#include "foundation/streams/output_stream.h"

#include <memory>

namespace platform::base {
class File;
}

// An output stream into a file that it creates anew (an existing file is truncated). Closed
// until open() succeeds; close() returns it to closed and it may be opened again. Platform
// failures are mapped with map_win32_stream_error(). Successful open() and write() leave the
// stored error as it was.
class FileOutputStream : public OutputStream {
public:
    // Opens `path` when one is given.
    explicit FileOutputStream(char const* path = nullptr);
    // Closes the file.
    ~FileOutputStream() override;
    FileOutputStream(FileOutputStream const&) = delete;
    FileOutputStream& operator=(FileOutputStream const&) = delete;

    // Null pointers: InvalidArgument. Closed: NotOpen. One platform write of all `size` bytes.
    bool write(uint32_t size, uint8_t const* data, uint32_t* written) override;
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }

    // A null or empty path: InvalidArgument; already open: AlreadyOpen; otherwise the mapped
    // platform error when the file cannot be created.
    virtual bool open(char const* path);
    virtual bool check() { return true; }

protected:
    StreamError m_error { StreamError::None };

private:
    std::unique_ptr<platform::base::File> m_file;
};

// The variant the viewer constructs: made closed and opened later with open().
class UncheckedFileOutputStream : public FileOutputStream {
public:
    UncheckedFileOutputStream() = default;
    bool check() override { return true; }
};
