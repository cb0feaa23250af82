#pragma once

#include "foundation/strings/cn_string.h"
#include "viewer/image/tile_slot_table.h"

#include <cstdint>

class CPyramidImage;

// What the header says about one level: its size in pixels and its tile grid.
struct PyramidLevelRecord {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::uint32_t columns { 0 };
    std::uint32_t rows { 0 };
};

// One level of an opened pyramid: its size, tile grid, path and slot table. Owned by its
// image; used under the image's tile lock.
class CImageLevel {
public:
    // `path`: the image's base address followed by the level number and "/".
    CImageLevel(CPyramidImage* image, std::uint32_t number, CnString path, PyramidLevelRecord const& record);
    CImageLevel(CImageLevel const&) = delete;
    CImageLevel& operator=(CImageLevel const&) = delete;

    // Sets the slot table up for tiles of that size; a closed level builds none.
    bool SetUpTable(CTileMemory* memory, std::uint32_t tile_width, std::uint32_t tile_height);
    // The same, copying the slots of `other` (CTileSlotTable::SetUpCopy).
    bool SetUpTableCopy(CTileMemory* memory, CImageLevel const& other);
    void Close();

    CPyramidImage* image() const { return m_image; }
    std::uint32_t number() const { return m_number; }
    CnString const& path() const { return m_path; }
    std::uint32_t width() const { return m_width; }
    std::uint32_t height() const { return m_height; }
    std::uint16_t columns() const { return m_columns; }
    std::uint16_t rows() const { return m_rows; }
    bool is_closed() const { return m_closed; }
    CTileSlotTable& table() { return m_table; }
    CTileSlotTable const& table() const { return m_table; }

private:
    CPyramidImage* m_image;
    std::uint32_t m_number;
    CnString m_path;
    std::uint32_t m_width;
    std::uint32_t m_height;
    std::uint16_t m_columns;
    std::uint16_t m_rows;
    bool m_closed { false };
    CTileSlotTable m_table;
};
