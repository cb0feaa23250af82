#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krbtest {

// One page of a PDF as pdftoppm (poppler-utils) renders it: RGB bytes, rows top-down.
struct RenderedPage {
    int width { 0 };
    int height { 0 };
    std::vector<std::uint8_t> rgb;

    // {r, g, b} of pixel (x, y); requires it to be inside.
    std::uint32_t pixel(int x, int y) const
    {
        auto const* p = &rgb[(std::size_t(y) * width + x) * 3];
        return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
    }
};

// Renders every page of `pdf` at `dpi` with pdftoppm (antialiasing off) into a folder next to
// it; nullopt when pdftoppm fails or its output cannot be read.
std::optional<std::vector<RenderedPage>> render_pdf_pages(std::string const& pdf, int dpi);

// The images embedded in `pdf`, in order, as pdfimages (poppler-utils) extracts them (RGB
// images only); nullopt on a failure.
std::optional<std::vector<RenderedPage>> pdf_images(std::string const& pdf);

} // namespace krbtest
