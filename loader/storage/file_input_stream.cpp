/*
 * Reads a local file through the platform's file type, opened for reading with read sharing and
 * only when it already exists; each failure of the platform is mapped to a stream error and kept
 * for error().
 */
#include "loader/storage/file_input_stream.h"

#include "foundation/streams/map_win32_stream_error.h"
#include "platform/base/file.h"

namespace pb = platform::base;

FileInputStream::FileInputStream() = default;
FileInputStream::~FileInputStream() = default;

bool FileInputStream::open(char const* path)
{
    if (!path || !*path) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    if (m_file) {
        m_error = StreamError::AlreadyOpen;
        return false;
    }
    if (!check()) return false;
    // OpenExisting makes a missing file fail rather than be created.
    auto file = pb::File::open(path, pb::Access::Read, pb::Share::Read, pb::Creation::OpenExisting);
    if (!file) {
        m_error = map_win32_stream_error();
        return false;
    }
    m_file = std::make_unique<pb::File>(std::move(*file));
    m_error = StreamError::None;
    return true;
}

bool FileInputStream::read(uint32_t size, uint8_t* buffer, uint32_t* got)
{
    // The count is zeroed first, so a failing call never leaves a count from an earlier read.
    if (got) *got = 0;
    if (!buffer || !got) {
        m_error = StreamError::InvalidArgument;
        return false;
    }
    if (!m_file) {
        m_error = StreamError::NotOpen;
        return false;
    }
    auto const count = m_file->read(buffer, size);
    if (!count) {
        m_error = map_win32_stream_error();
        return false;
    }
    *got = static_cast<uint32_t>(*count);
    return true;
}

void FileInputStream::close()
{
    // Closing a closed stream does nothing, and the last error stays as it was.
    m_file.reset();
}

bool FileInputStream::is_open() const
{
    return m_file != nullptr;
}

std::optional<std::uint64_t> FileInputStream::size() const
{
    if (!m_file) return std::nullopt;
    return m_file->size();
}
