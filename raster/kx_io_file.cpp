/*
 * Adapts a C-runtime FILE* to the KxFile interface by forwarding each call to stdio, and answers
 * -1, 0 or false when no file is held. A file passed to the constructor is used but never closed;
 * a file opened through Open is closed by Close or by the destructor.
 */
#include "raster/kx_io_file.h"

KxIOFile::KxIOFile(FILE* file)
    : m_file(file)
    , m_owns(file == nullptr)
{ }

KxIOFile::~KxIOFile()
{
    Close();
}

bool KxIOFile::Open(char const* name, char const* mode)
{
    // Refuses while any file is held, even one the caller owns.
    if (m_file || !name || !mode) return false;
    m_file = std::fopen(name, mode);
    if (!m_file) return false;
    m_owns = true;
    return true;
}

bool KxIOFile::Close()
{
    // An unowned file is neither closed nor forgotten.
    if (!m_file || !m_owns) return true;
    int const result = std::fclose(m_file);
    m_file = nullptr;
    return result == 0;
}

size_t KxIOFile::Read(void* buffer, size_t size, size_t count)
{
    if (!m_file || !buffer || size == 0) return 0;
    return std::fread(buffer, size, count, m_file);
}

size_t KxIOFile::Write(void const* buffer, size_t size, size_t count)
{
    if (!m_file || !buffer || size == 0) return 0;
    return std::fwrite(buffer, size, count, m_file);
}

bool KxIOFile::Seek(long offset, int origin)
{
    if (!m_file) return false;
    int whence = SEEK_SET;
    // Origins 0, 1 and 2 map to SEEK_SET, SEEK_CUR and SEEK_END; any other value fails without
    // moving.
    switch (origin) {
    case 0:
        whence = SEEK_SET;
        break;
    case 1:
        whence = SEEK_CUR;
        break;
    case 2:
        whence = SEEK_END;
        break;
    default:
        return false;
    }
    return std::fseek(m_file, offset, whence) == 0;
}

long KxIOFile::Tell()
{
    if (!m_file) return -1;
    return std::ftell(m_file);
}

long KxIOFile::Size()
{
    if (!m_file) return -1;
    // Saves the position, seeks to the end to read the size, then restores the position.
    long const position = std::ftell(m_file);
    if (position < 0 || std::fseek(m_file, 0, SEEK_END) != 0) return -1;
    long const size = std::ftell(m_file);
    std::fseek(m_file, position, SEEK_SET);
    return size;
}

bool KxIOFile::Flush()
{
    return m_file && std::fflush(m_file) == 0;
}

bool KxIOFile::Eof()
{
    return !m_file || std::feof(m_file) != 0;
}

long KxIOFile::Error()
{
    if (!m_file) return -1;
    return std::ferror(m_file);
}

bool KxIOFile::PutC(unsigned char byte)
{
    return m_file && std::fputc(byte, m_file) != EOF;
}

long KxIOFile::GetC()
{
    if (!m_file) return -1;
    int const c = std::fgetc(m_file);
    // The end of the file and read errors both come back as -1.
    return c == EOF ? -1 : c;
}
