// The image reader over arbitrary header bytes (and one tile file), through the library's
// exported interface. Input: a 2-byte little-endian header length H, H bytes of header data
// stored as the image's ".IMH", the rest stored as the tile file of level 0, column 0, row 0
// (both the "IM" and the "jpg" name). An opened image is then asked for everything the
// interface answers, and that tile is read decoded and raw.
#include "loader/krbkalod.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Decoded meshes larger than this are not read (the header chooses the size).
constexpr std::uint32_t kMaxMeshBytes = 1u << 24;

fs::path const& work_folder()
{
    static fs::path const folder = [] {
        fs::path path = fs::temp_directory_path() / ("krb-fuzz-loader-" + std::to_string(::getpid()));
        fs::create_directories(path / "pic" / "0" / "00" / "00" / "00");
        static std::string const* s_remove = new std::string(path.string());
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(*s_remove, ignored);
        });
        return path;
    }();
    return folder;
}

void write(fs::path const& path, std::uint8_t const* data, std::size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 2) return 0;
    std::size_t const header_size = std::min<std::size_t>(data[0] | (data[1] << 8), size - 2);
    fs::path const& folder = work_folder();
    write(folder / "pic" / "pic.IMH", data + 2, header_size);
    std::uint8_t const* tile = data + 2 + header_size;
    std::size_t const tile_size = size - 2 - header_size;
    write(folder / "pic" / "0" / "00" / "00" / "00" / "00.IM", tile, tile_size);
    write(folder / "pic" / "0" / "00" / "00" / "00" / "00.jpg", tile, tile_size);

    krbkalod::ImageReader* reader = nullptr;
    if (krbkalod::ImageReader::create_instance(reader) != krbkalod::kOk) std::abort();
    std::string const location = (folder / "pic").string();
    if (reader->open(location.c_str()) == krbkalod::kOk) {
        std::uint32_t count = 0;
        reader->get_level_count(&count);
        krbkalod::LevelInfo level {};
        for (std::uint32_t i = 0; i < count && i < 64; ++i)
            reader->get_level_info(i, &level);
        krbkalod::MeshInfo mesh {};
        krbkalod::ImageInfo image {};
        reader->get_mesh_info(&mesh);
        reader->get_image_info(&image);
        krbkalod::MeshReader* meshes = nullptr;
        if (reader->create_mesh_reader(&meshes) == krbkalod::kOk) {
            if (mesh.mesh_bytes <= kMaxMeshBytes) {
                std::vector<std::uint8_t> bits(mesh.mesh_bytes);
                meshes->read_mesh(0, 0, 0, bits.data());
            }
            std::vector<std::uint8_t> raw(tile_size > 1 ? tile_size - 1 : 1);
            std::uint32_t raw_size = static_cast<std::uint32_t>(raw.size());
            meshes->read_mesh_data(0, 0, 0, raw.data(), &raw_size);
            meshes->release();
        }
        reader->close();
    }
    reader->release();
    return 0;
}
