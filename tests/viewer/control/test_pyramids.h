#pragma once

#include "foundation/strings/cn_string.h"
#include "tests/support/pyramid_builder.h"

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

} // namespace viewertest
