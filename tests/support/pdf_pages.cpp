/*
 * Runs a poppler tool through the shell into a scratch folder named after the PDF with ".pages"
 * appended. Every file the tool wrote is then read, in name order, as a binary PPM. A non-zero
 * exit status, or any file that is not a readable P6 image, makes the whole result nullopt.
 */
#include "tests/support/pdf_pages.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace krbtest {

namespace {

// A binary PPM (P6, maxval 255) as the poppler tools write it.
std::optional<RenderedPage> read_ppm(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maxval = 0;
    // The 20000 bound keeps width * height * 3 within size_t and limits the buffer a broken header
    // can ask for.
    if (!(in >> magic >> width >> height >> maxval) || magic != "P6" || maxval != 255 || width <= 0
        || height <= 0 || width > 20000 || height > 20000)
        return std::nullopt;
    // Skips the single whitespace byte that separates maxval from the pixel data.
    in.get();
    RenderedPage page { width, height, std::vector<std::uint8_t>(std::size_t(width) * height * 3) };
    if (!in.read(reinterpret_cast<char*>(page.rgb.data()), std::streamsize(page.rgb.size())))
        return std::nullopt;
    return page;
}

// Runs `command_head PDF PREFIX` into a folder next to the PDF and reads the PPM files made.
std::optional<std::vector<RenderedPage>> run_poppler(std::string const& pdf, std::string const& command_head)
{
    namespace fs = std::filesystem;
    fs::path const folder = fs::path(pdf).string() + ".pages";
    std::error_code ec;
    // Clears the folder first so that files from an earlier run are not read as pages.
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    std::ostringstream cmd;
    // Paths are wrapped in single quotes for the shell; the tool numbers its outputs after the
    // prefix "p".
    cmd << command_head << " '" << pdf << "' '" << (folder / "p").string() << "'";
    if (std::system(cmd.str().c_str()) != 0) return std::nullopt;
    std::vector<fs::path> files;
    for (auto const& entry : fs::directory_iterator(folder))
        files.push_back(entry.path());
    // Directory iteration has no fixed order; sorting by name puts the tool's numbered files in
    // sequence.
    std::sort(files.begin(), files.end());
    std::vector<RenderedPage> pages;
    for (auto const& f : files) {
        auto page = read_ppm(f);
        // On this return the scratch folder is left in place.
        if (!page) return std::nullopt;
        pages.push_back(std::move(*page));
    }
    fs::remove_all(folder, ec);
    return pages;
}

} // namespace

std::optional<std::vector<RenderedPage>> render_pdf_pages(std::string const& pdf, int dpi)
{
    return run_poppler(pdf, "pdftoppm -r " + std::to_string(dpi) + " -aa no -aaVector no");
}

std::optional<std::vector<RenderedPage>> pdf_images(std::string const& pdf)
{
    return run_poppler(pdf, "pdfimages");
}

} // namespace krbtest
