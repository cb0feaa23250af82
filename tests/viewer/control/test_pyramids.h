#pragma once

#include "foundation/strings/cn_string.h"
#include "platform/gdi/records.h"
#include "platform/ui/paint.h"
#include "tests/support/pyramid_builder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

// Pyramids of the test builder as the viewer tests load them: a gradient in 64-pixel raw
// tiles, and the folder address a host gives for them.
namespace viewertest {

inline std::u16string wide(std::string const& text)
{
    return CnString(text.c_str()).to_wide();
}

inline krbtest::BuiltPyramid make_pyramid(std::filesystem::path const& parent,
    krbtest::PyramidStore store = krbtest::PyramidStore::Folder, std::uint32_t width = 300,
    std::uint32_t height = 200, std::string name = "pic")
{
    krbtest::PyramidOptions options;
    options.name = name;
    options.store = store;
    options.tile_size = 64;
    options.codec = kCodecRaw;
    return krbtest::build_pyramid(krbtest::gradient_picture(width, height), parent, options);
}

// The folder address the host gives for a built pyramid.
inline std::string folder_address(krbtest::BuiltPyramid const& p)
{
    if (p.options.store == krbtest::PyramidStore::Container) return p.folder.string() + "|";
    return p.folder.string();
}

// The largest channel difference between the window's client area and the finest level of `p`
// (256 when the window has no surface).
inline int max_window_difference(
    platform::ui::Hwnd window, krbtest::BuiltPyramid const& p, int width, int height)
{
    auto surface = platform::ui::get_window_surface(window);
    if (!surface || !surface->surface) return 256;
    auto const& picture = p.levels.back().picture;
    int worst = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto c = surface->surface->pixel(surface->origin.x + x, surface->origin.y + y);
            auto const* e = picture.at(std::uint32_t(x), std::uint32_t(y));
            worst = std::max({ worst, std::abs(int(platform::gdi::blue_of(c)) - e[0]),
                std::abs(int(platform::gdi::green_of(c)) - e[1]),
                std::abs(int(platform::gdi::red_of(c)) - e[2]) });
        }
    return worst;
}

} // namespace viewertest
