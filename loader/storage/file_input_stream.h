#pragma once

#include "foundation/streams/input_stream.h"

#include <cstdint>
#include <memory>
#include <optional>

namespace platform::base {
class File;
}

// An input stream over a local file, opened for reading with read sharing. Closed until
// open() succeeds. One thread at a time.
class FileInputStream final : public InputStream {
public:
    FileInputStream();
    ~FileInputStream() override;
    FileInputStream(FileInputStream const&) = delete;
    FileInputStream& operator=(FileInputStream const&) = delete;

    // A null or empty path: InvalidArgument; already open: AlreadyOpen; otherwise the
    // platform's failure mapped (a missing file or folder: NotFound, access denied:
    // AccessDenied, ...).
    bool open(char const* path);
    bool read(uint32_t size, uint8_t* buffer, uint32_t* got) override;
    void close() override;
    bool is_open() const override;
    StreamError error() const override { return m_error; }
    bool check() override { return true; }
    // The file's size, or nullopt when closed.
    std::optional<std::uint64_t> size() const;

private:
    std::unique_ptr<platform::base::File> m_file;
    StreamError m_error { StreamError::None };
};
