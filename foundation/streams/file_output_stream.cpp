/*
 * Writes through a platform file handle held in m_file, which open() creates and close() destroys.
 * The stream counts as open only while that handle exists and reports itself open. Every entry
 * point runs the virtual check() after its argument and state checks and before touching the file.
 */
#include "foundation/streams/file_output_stream.h"

#include "foundation/streams/map_win32_stream_error.h"
#include "platform/base/file.h"

FileOutputStream::FileOutputStream(char const* path)
{
    if (path) open(path);
}

FileOutputStream::~FileOutputStream()
{
    close();
}

bool FileOutputStream::open(char const* path)
{
    namespace base = platform::base;
    if (!path || !*path) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    if (is_open()) {
        m_error = StreamError::AlreadyOpen;
        return false;
    }
    if (!check()) return false;
    // The platform records share modes and the sequential-scan hint without enforcing them.
    std::optional<base::File> file
        = base::File::open(path, base::Access::Write, base::Share::None, base::Creation::CreateAlways);
    if (!file) {
        m_error = map_win32_stream_error();
        return false;
    }
    // Only now does the stream become open. On failure m_file stays empty, so open() may be called
    // again.
    m_file = std::make_unique<base::File>(std::move(*file));
    return true;
}

bool FileOutputStream::write(uint32_t size, uint8_t const* data, uint32_t* written)
{
    if (!data || !written) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    *written = 0;
    if (!is_open()) {
        m_error = StreamError::NotOpen;
        return false;
    }
    if (!check()) return false;
    std::optional<size_t> const count = m_file->write(data, size);
    if (!count) {
        m_error = map_win32_stream_error();
        return false;
    }
    *written = static_cast<uint32_t>(*count);
    return true;
}

void FileOutputStream::close()
{
    m_file.reset();
}

bool FileOutputStream::is_open() const
{
    return m_file && m_file->is_open();
}
