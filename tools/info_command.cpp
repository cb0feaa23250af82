/*
 * Implements the "info" command, which loads one ADDRESS in a 64x64 viewer and prints the image's
 * width, height and level count as the control reports them. It then opens the same image again
 * with the loader library's reader and prints the tile size, the storage mode, whether tiles carry
 * a GUID, and each level's size and tile grid. A failure in the control's part ends with status 1.
 * A failure in the reader's part is quiet: the lines already printed stand and the exit status
 * stays OK.
 */
#include "tools/cli.h"
#include "tools/command.h"
#include "tools/viewer_session.h"
#include "viewer/site/ka_viewer_interfaces.h"

#include <cstdio>
#include <string>

namespace krb {

namespace {

constexpr char kName[] = "info";
constexpr OptionSpec kOptions[] = { { "--timeout", true } };

int run(std::span<char const* const> args)
{
    auto parsed = parse_arguments(kName, args, kOptions);
    if (!parsed) return kExitUsage;
    if (parsed->help) return print_usage(kName);
    if (parsed->positional.size() != 1) return usage_error(kName, "expected one ADDRESS");
    ViewerSession::Options options;
    // Only --timeout is accepted, so read_view_options cannot override this 64x64 size.
    options.width = 64;
    options.height = 64;
    if (auto problem = read_view_options(*parsed, options); !problem.empty())
        return usage_error(kName, problem);
    std::string const address(parsed->positional[0]);
    int status = kExitOk;
    auto session = load_in_viewer(kName, address, std::move(options), status);
    if (!session) return status;
    auto viewer = session->container().query<pexo::IKaViewerC>();
    KaImageInfo image {};
    // A missing interface and a non-S_OK answer are reported the same way.
    if (!viewer || viewer->GetImageInfo(&image) != platform::com::S_OK)
        return fail(kName, address + ": the control has no image", kExitFailure);
    std::printf("address:      %s\n", address.c_str());
    // Width and height are floating values, printed rounded with no decimals.
    std::printf("width:        %.0f\n", image.width);
    std::printf("height:       %.0f\n", image.height);
    std::printf("levels:       %u\n", image.nlevel);

    // The rest comes from the image's header, read by the loader library.
    std::string const location = absolute_location(address);
    krbkalod::ImageReader* made = nullptr;
    // When the reader cannot be created or the image cannot be opened, the header lines are left
    // out and the command still succeeds.
    if (krbkalod::ImageReader::create_instance(made) != krbkalod::kOk) return kExitOk;
    Ref<krbkalod::ImageReader> reader(made);
    if (reader->open(location.c_str()) != krbkalod::kOk) return kExitOk;
    krbkalod::MeshInfo mesh {};
    if (reader->get_mesh_info(&mesh) == krbkalod::kOk)
        std::printf("tile size:    %ux%u\n", mesh.mesh_width, mesh.mesh_height);
    krbkalod::ImageInfo header {};
    if (reader->get_image_info(&header) == krbkalod::kOk) {
        // Storage mode 4 is labelled as JPEG tiles; every other value is labelled as the "IM"
        // codec.
        std::printf("storage mode: %u (%s tiles)\n", header.storage_mode,
            header.storage_mode == 4 ? "JPEG \".jpg\"" : "\"IM\" codec");
        // A nonzero meshes_without_guid prints "none".
        std::printf("tile GUID:    %s\n", header.meshes_without_guid ? "none" : "carried");
    }
    std::uint32_t count = 0;
    if (reader->get_level_count(&count) == krbkalod::kOk) {
        for (std::uint32_t level = 0; level < count; ++level) {
            krbkalod::LevelInfo info {};
            // A level whose info cannot be read stops the listing, and the earlier levels stay
            // printed. For example, with count 5 and level 2 failing, only levels 0 and 1 appear.
            if (reader->get_level_info(level, &info) != krbkalod::kOk) break;
            // %-6u left-aligns the level number in six columns, so the size columns line up for
            // levels below one million.
            std::printf("level %-6u %u x %u pixels, %u x %u tiles\n", level, info.width, info.height,
                info.columns, info.rows);
        }
    }
    return kExitOk;
}

} // namespace

extern Command const kInfoCommand = {
    kName,
    "load a tiled image in the viewer control and print its size, levels and tiles",
    "usage: krb info ADDRESS [--timeout SECONDS]\n\n"
    "Loads ADDRESS in the viewer control and prints the image's width, height and level count\n"
    "as the control answers them (IKaViewerC::GetImageInfo), then from the image's header the\n"
    "tile size, the storage mode and each level's size and tile grid.\n"
    "\n--timeout SECONDS is how long krb waits for the image to load and its picture to be\n"
    "complete (120 unless given); a load that takes longer ends with a message and status 1.\n",
    run,
};

} // namespace krb
