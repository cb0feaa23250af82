#include "viewer/elements/element_resources.h"

#include "platform/gdi/packed_dib.h"

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace {

using platform::base::Language;
using platform::base::StringResource;

constexpr StringResource kNeutralStrings[] = {
    { element_res::IDS_FONT_FACE, "Arial" },
    { element_res::IDS_CONNECTING, "CONNECTING" },
    { element_res::IDS_TIP_INFO, "Show Voka info" },
    { element_res::IDS_TIP_PRINT, "Print..." },
};
constexpr StringResource kJapaneseStrings[] = {
    { element_res::IDS_FONT_FACE, "Arial" },
    { element_res::IDS_CONNECTING, "CONNECTING" },
    { element_res::IDS_TIP_INFO, "KELVO情報の表示" },
    { element_res::IDS_TIP_PRINT, "用紙指定印刷" },
};

constexpr int kSide = 32;

// A 32 x 32 8-bit picture with a gray ramp colour table, as a bottom-up packed DIB. `ink`
// answers 0 for ink and 255 for paper at pixel (x, y), top row 0; the picture stores the
// inverse, white ink on black, as the bar tints white with the button's fore colour and black
// with its back colour.
template<typename Ink>
std::vector<std::byte> make_gray_button(Ink ink)
{
    std::vector<std::uint8_t> gray(std::size_t(kSide * kSide));
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            gray[std::size_t(y * kSide + x)] = std::uint8_t(255 - ink(x, y));
    return platform::gdi::pack_gray_dib(kSide, kSide, gray);
}

// Ink where a point lies within `r` of the disc edge, soft over one pixel.
int ring(double d, double inner, double outer)
{
    if (d < inner - 0.5 || d > outer + 0.5) return 255;
    double const cover = std::min({ 1.0, d - (inner - 0.5), (outer + 0.5) - d });
    return 255 - int(std::lround(std::clamp(cover, 0.0, 1.0) * 255));
}

// "mb": a lower-case "i" inside a circle.
std::vector<std::byte> make_info_button()
{
    return make_gray_button([](int x, int y) {
        double const cx = 15.5, cy = 15.5;
        double const d = std::hypot(x - cx, y - cy);
        int g = ring(d, 11.0, 13.5);
        bool const dot = std::hypot(x - cx, y - 9.5) <= 2.0;
        bool const stem = x >= 14 && x <= 17 && y >= 13 && y <= 23;
        bool const foot = x >= 12 && x <= 19 && y >= 22 && y <= 23;
        if (dot || stem || foot) g = 0;
        return g;
    });
}

// "pb": a printer: paper sticking out of the top, the body, the tray slot.
std::vector<std::byte> make_print_button()
{
    return make_gray_button([](int x, int y) {
        bool const paper_edge = (y >= 4 && y <= 13) && (x == 9 || x == 22 || (y == 4 && x >= 9 && x <= 22));
        bool const body = y >= 12 && y <= 23 && x >= 4 && x <= 27
            && (y == 12 || y == 23 || x == 4 || x == 27 || (y >= 12 && y <= 14));
        bool const slot = y >= 20 && y <= 28 && x >= 9 && x <= 22
            && (y == 28 || x == 9 || x == 22 || ((y == 24 || y == 26) && x >= 12 && x <= 19));
        bool const lamp = y >= 16 && y <= 17 && x >= 22 && x <= 24;
        return paper_edge || body || slot || lamp ? 0 : 255;
    });
}

struct Artwork {
    std::vector<std::byte> info = make_info_button();
    std::vector<std::byte> print = make_print_button();
};

platform::base::ModuleHandle register_element_resources()
{
    using namespace platform::base;
    auto module = register_module("pexoViewer");
    register_strings(module, Language::Neutral, kNeutralStrings);
    register_strings(module, Language::Japanese, kJapaneseStrings);
    // Compiled-in data of the module: kept for the life of the process.
    static Artwork const* art = new Artwork;
    platform::gdi::register_bitmap(module, element_res::IDB_BUTTON_INFO, art->info);
    platform::gdi::register_bitmap(module, element_res::IDB_BUTTON_PRINT, art->print);
    return module;
}

} // namespace

platform::base::ModuleHandle element_module()
{
    static platform::base::ModuleHandle const module = register_element_resources();
    return module;
}
