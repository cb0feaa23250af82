// krb_sample_pyramid PHOTO.jpg PARENT NAME: cuts a JPEG photograph into a tiled pyramid with
// JPEG tiles inside the container file PARENT/NAME/NAME.VRK, for the viewer's main job. Prints
// nothing on success; one line on standard error and status 1 on failure.
#include "tests/support/pyramid_builder.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: krb_sample_pyramid PHOTO.jpg PARENT NAME\n");
        return 2;
    }
    try {
        auto picture = krbtest::load_jpeg_picture(argv[1]);
        krbtest::PyramidOptions options;
        options.name = argv[3];
        options.store = krbtest::PyramidStore::Container;
        options.tile_size = 256;
        options.codec = kCodecRealJpeg;
        options.quality = 90;
        options.verify = false;
        krbtest::build_pyramid(picture, argv[2], options);
    } catch (std::exception const& e) {
        std::fprintf(stderr, "krb_sample_pyramid: %s\n", e.what());
        return 1;
    }
    return 0;
}
