#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace platform::gdi {

struct PALETTEENTRY {
    uint8_t peRed;
    uint8_t peGreen;
    uint8_t peBlue;
    uint8_t peFlags;
};
static_assert(sizeof(PALETTEENTRY) == 4);

// A logical palette. Every device here shows true colour, so selecting and realising one only
// records it; get_dib_bits() uses the selected palette for the colour table of indexed results.
class Palette {
public:
    static std::shared_ptr<Palette const> create(std::span<PALETTEENTRY const> entries)
    {
        return std::make_shared<Palette const>(std::vector<PALETTEENTRY>(entries.begin(), entries.end()));
    }
    explicit Palette(std::vector<PALETTEENTRY> entries)
        : m_entries(std::move(entries))
    { }
    std::span<PALETTEENTRY const> entries() const { return m_entries; }

private:
    std::vector<PALETTEENTRY> m_entries;
};

using PalettePtr = std::shared_ptr<Palette const>;

} // namespace platform::gdi
