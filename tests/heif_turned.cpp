// The tests' HEIC as a phone saves one: the pixels as the camera stored them,
// and the HEIF transform (irot, imir) that turns them upright, written by
// libheif's own encoder, as libvips' writer does not.
//   heif_turned STORED.rgb WIDTH HEIGHT ORIENTATION OUT.heic
// STORED.rgb: the stored pixels, 8-bit RGB, row after row; ORIENTATION: 1 to
// 8, as EXIF numbers them, which libheif makes into the transform.
#include <libheif/heif.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

namespace {

bool ok(const heif_error &error, const char *what)
{
    if (error.code == heif_error_Ok)
        return true;
    std::cerr << "heif_turned: " << what << ": " << error.message << "\n";
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::cerr << "usage: heif_turned STORED.rgb WIDTH HEIGHT ORIENTATION OUT.heic\n";
        return 2;
    }
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]), orientation = std::atoi(argv[4]);
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || orientation < 1 || orientation > 8) {
        std::cerr << "heif_turned: a size of 1 to 4096 a side and an orientation of 1 to 8, please\n";
        return 2;
    }
    std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
    std::ifstream in(argv[1], std::ios::binary);
    if (!in.read(reinterpret_cast<char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()))) {
        std::cerr << "heif_turned: " << argv[1] << " holds fewer than " << rgb.size() << " bytes\n";
        return 2;
    }

    heif_context *context = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *image = nullptr;
    heif_encoding_options *options = heif_encoding_options_alloc();
    bool written = ok(heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder), "no HEVC encoder") &&
                   ok(heif_encoder_set_lossy_quality(encoder, 95), "quality") &&
                   // x265's quickest: a 12-megapixel fixture in a fraction of the time.
                   ok(heif_encoder_set_parameter(encoder, "preset", "ultrafast"), "preset") &&
                   ok(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image),
                      "image") &&
                   ok(heif_image_add_plane(image, heif_channel_interleaved, width, height, 8), "plane");
    if (written) {
        int stride = 0;
        std::uint8_t *plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < height; ++y)
            std::memcpy(plane + static_cast<std::ptrdiff_t>(y) * stride, rgb.data() + static_cast<std::size_t>(y) * width * 3,
                        static_cast<std::size_t>(width) * 3);
        options->image_orientation = static_cast<heif_orientation>(orientation);
        written = ok(heif_context_encode_image(context, image, encoder, options, nullptr), "encoding") &&
                  ok(heif_context_write_to_file(context, argv[5]), "writing");
    }
    heif_encoding_options_free(options);
    if (image != nullptr)
        heif_image_release(image);
    if (encoder != nullptr)
        heif_encoder_release(encoder);
    heif_context_free(context);
    return written ? 0 : 1;
}
