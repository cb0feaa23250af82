/*
 * Holds one level's geometry and slot table; once closed, a level refuses to set its table up
 * again, and Close marks it closed before closing the table.
 */
#include "viewer/image/image_level.h"

// Columns and rows keep only their low 16 bits, e.g. 65536 becomes 0.
CImageLevel::CImageLevel(
    CPyramidImage* image, std::uint32_t number, CnString path, PyramidLevelRecord const& record)
    : m_image(image)
    , m_number(number)
    , m_path(path.view()) // a private copy of the text
    , m_width(record.width)
    , m_height(record.height)
    , m_columns(static_cast<std::uint16_t>(record.columns))
    , m_rows(static_cast<std::uint16_t>(record.rows))
{ }

bool CImageLevel::SetUpTable(CTileMemory* memory, std::uint32_t tile_width, std::uint32_t tile_height)
{
    if (m_closed) return false;
    return m_table.SetUp(m_image, memory, m_number, tile_width, tile_height, m_columns, m_rows);
}

bool CImageLevel::SetUpTableCopy(CTileMemory* memory, CImageLevel const& other)
{
    if (m_closed) return false;
    return m_table.SetUpCopy(m_image, memory, other.m_table);
}

void CImageLevel::Close()
{
    m_closed = true;
    m_table.Close();
}
