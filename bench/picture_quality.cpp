// bench/converter's quality columns: picture_quality REFERENCE FITTED.bmp LEFT
// TOP prints "PSNR CEILING LUMINANCE_RATIO" of the fitted picture, its corner
// at (LEFT, TOP) of the 5-6-5 BMP, against the reference (vipsthumbnail
// --linear's, at the same size), as the sharpness tests judge it.
#include "picture_quality.hpp"

#include <vips/vips8>

#include <cstdio>
#include <cstdlib>
#include <exception>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: picture_quality REFERENCE FITTED.bmp LEFT TOP\n");
        return 2;
    }
    if (VIPS_INIT(argv[0]) != 0)
        return 1;
    try {
        vips::VImage reference = vips::VImage::new_from_file(argv[1]).colourspace(VIPS_INTERPRETATION_sRGB);
        reference = reference.extract_band(0, vips::VImage::option()->set("n", 3)).cast(VIPS_FORMAT_UCHAR).copy_memory();
        const Frame fitted = read_bmp565(argv[2]);
        const Quality quality = quality_against(static_cast<const std::uint8_t *>(reference.data()), reference.width(),
                                                reference.height(), fitted, std::atoi(argv[3]), std::atoi(argv[4]));
        std::printf("%.1f %.1f %.3f\n", quality.psnr_db, quality.ceiling_db, quality.luminance_ratio);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "picture_quality: %s\n", error.what());
        return 1;
    }
    return 0;
}
