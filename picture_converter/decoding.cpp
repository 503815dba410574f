#include "decoding.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

using vips::VImage;

namespace {

// A CMYK picture without a profile, as viewers show one: each ink taken off
// white, the black from all three.
VImage cmyk_as_viewers_show(const VImage &image)
{
    const double most = image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
    const VImage inks = image.extract_band(0, VImage::option()->set("n", 4)).cast(VIPS_FORMAT_FLOAT) / most;
    const VImage white = (1 - inks.extract_band(3)) * 255;
    // Rounded, not cut: the last level of black ink (254 of 255) is grey 1, not the key.
    VImage rgb = ((1 - inks.extract_band(0, VImage::option()->set("n", 3))) * white + 0.5)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    if (image.bands() > 4)
        rgb = rgb.bandjoin((image.extract_band(4) * (255 / most)).cast(VIPS_FORMAT_UCHAR));
    return rgb;
}

// A PNG's gAMA applied to its colour samples (not its alpha), as libpng
// applies it for a viewer on an sRGB screen: each sample to the power of
// 1 / (gamma x 2.2).
VImage with_png_gamma(const VImage &image, double gamma)
{
    const bool alpha = image.bands() == 2 || image.bands() == 4;
    const int colours = image.bands() - (alpha ? 1 : 0);
    const double most = image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
    VImage colour = image.extract_band(0, VImage::option()->set("n", colours)).cast(VIPS_FORMAT_FLOAT) / most;
    colour = (colour.pow(1 / (gamma * 2.2)) * most + 0.5).cast(image.format());
    if (alpha)
        colour = colour.bandjoin(image.extract_band(colours));
    return colour.copy(VImage::option()->set("interpretation", image.interpretation()));
}

void on_eval(VipsImage *image, VipsProgress *progress, void *)
{
    if (progress->run >= max_decoding_seconds)
        vips_image_set_kill(image, TRUE);
}

// 8-bit sRGB to 16-bit linear light, each level once.
VImage linear16_table()
{
    static const std::vector<std::uint16_t> levels = [] {
        std::vector<std::uint16_t> table(256);
        for (int level = 0; level < 256; ++level) {
            const double v = level / 255.0;
            const double linear = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
            table[static_cast<std::size_t>(level)] = static_cast<std::uint16_t>(std::lround(linear * 65535));
        }
        return table;
    }();
    return VImage::new_from_memory(const_cast<std::uint16_t *>(levels.data()), levels.size() * 2, 256, 1, 1,
                                   VIPS_FORMAT_USHORT);
}

} // namespace

VImage decode_picture(const Opened &opened, double shrink, std::string &colour_note)
{
    if (opened.kind == Kind::Bmp) {
        std::vector<std::uint8_t> rgba;
        rgba.reserve(opened.bmp.argb.size() * 4);
        for (std::uint32_t argb : opened.bmp.argb)
            rgba.insert(rgba.end(), {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb),
                                     std::uint8_t(argb >> 24)});
        VipsImage *copied = vips_image_new_from_memory_copy(rgba.data(), rgba.size(), opened.width,
                                                            opened.height, 4, VIPS_FORMAT_UCHAR);
        if (copied == nullptr)
            throw Failure(opened.name + ": " + vips_reason(vips::VError(vips_error_buffer())));
        return VImage(copied)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .colourspace(VIPS_INTERPRETATION_scRGB);
    }
    // Shrinking on load, where the kind allows it: a JPEG by libjpeg's 1/2, 1/4
    // or 1/8 to no smaller than the final size, a WebP to twice it, an SVG
    // drawn at its size.
    int jpeg_shrink = 1;
    while (opened.kind == Kind::Jpeg && jpeg_shrink < 8 && jpeg_shrink * 2 <= shrink)
        jpeg_shrink *= 2;
    const bool webp_smaller = opened.kind == Kind::WebP && shrink > 2;
    const bool svg_scaled = opened.is_svg() && shrink != 1;
    VImage image;
    try {
        if (jpeg_shrink == 1 && !webp_smaller && !svg_scaled && opened.unread.get_image() != nullptr) {
            image = opened.unread; // the header's own image, decoded once
            opened.unread = VImage();
        } else {
            opened.unread = VImage(); // the header's own image is not needed: let it go first
            vips::VOption *options =
                VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
            if (jpeg_shrink > 1)
                options->set("shrink", jpeg_shrink);
            if (webp_smaller)
                options->set("scale", 2 / shrink);
            if (opened.is_svg())
                options->set("scale", 1 / shrink);
            image = VImage::new_from_source(source_of(opened), "", options);
        }
        if (opened.is_svg())
            refuse_size(opened.name, image.width(), image.height(), max_decoded_pixels);
        const bool profile = image.get_typeof(VIPS_META_ICC_NAME) != 0;
        if (opened.kind == Kind::Png && !profile && !opened.png.srgb && opened.png.gamma > 0 &&
            std::abs(opened.png.gamma * 2.2 - 1) > 0.01)
            image = with_png_gamma(image, opened.png.gamma);
        if (profile) {
            try {
                VImage converted = image.icc_transform(
                    "srgb", VImage::option()->set("embedded", TRUE)->set("depth", 16)->set(
                                "intent", VIPS_INTENT_RELATIVE));
                converted.width(); // made, though not yet run
                image = converted;
            } catch (const vips::VError &error) {
                colour_note = "its colour profile is unreadable (" + vips_reason(error) + "): taken as sRGB";
                image.remove(VIPS_META_ICC_NAME);
            }
        }
        if (image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() >= 4)
            image = cmyk_as_viewers_show(image);
        // A 16-bit alpha taken to 0-255 as libpng scales it (libvips shifts it).
        const bool deep_alpha = image.format() == VIPS_FORMAT_USHORT && (image.bands() == 2 || image.bands() == 4);
        const VImage alpha = deep_alpha ? image.extract_band(image.bands() - 1).cast(VIPS_FORMAT_FLOAT) * (255.0 / 65535)
                                        : VImage();
        // A picture many times larger than its place, in 8-bit sRGB (a PNG,
        // a TIFF...): first shrunk by a whole number in linear light on 16-bit
        // samples, half as much data as floats, as vips_resize would shrink it
        // before its kernel; the resize then works on what is left.
        const int box = static_cast<int>(shrink / 2);
        if (box >= 2 && image.format() == VIPS_FORMAT_UCHAR && image.bands() == 3 &&
            image.interpretation() == VIPS_INTERPRETATION_sRGB)
            return (image.maplut(linear16_table()).shrink(box, box).cast(VIPS_FORMAT_FLOAT) * (1.0 / 65535))
                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_scRGB));
        image = image.colourspace(VIPS_INTERPRETATION_scRGB);
        if (deep_alpha && image.bands() == 4)
            image = image.extract_band(0, VImage::option()->set("n", 3)).bandjoin(alpha);
        if (image.bands() > 4)
            image = image.extract_band(0, VImage::option()->set("n", 4));
        else if (image.bands() != 3 && image.bands() != 4)
            throw Failure(opened.name + ": " + std::to_string(image.bands()) + " bands, which are not colours");
    } catch (const vips::VError &error) {
        throw Failure(opened.name + ": not a " + kind_name(opened.kind) + " libvips reads (" + vips_reason(error) + ")");
    }
    return image;
}

Picture pixels_of(const VImage &image, const std::string &name)
{
    VImage out;
    std::size_t size = 0;
    void *memory = nullptr;
    try {
        // Alpha rounded, not cut: a faint pixel laid over black shows it.
        const VImage alpha = image.bands() == 4 ? (image.extract_band(3) + 0.5).cast(VIPS_FORMAT_UCHAR)
                                                : VImage::black(image.width(), image.height()) + 255;
        // sRGB's curve itself: libvips' table for it can be a level off.
        const VImage linear = image.extract_band(0, VImage::option()->set("n", 3));
        const VImage encoded =
            (linear > 0.0031308).ifthenelse(linear.pow(1 / 2.4) * 1.055 - 0.055, linear * 12.92);
        out = (encoded * 255 + 0.5)
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                  .bandjoin(alpha.cast(VIPS_FORMAT_UCHAR));
        vips_image_set_progress(out.get_image(), TRUE);
        g_signal_connect(out.get_image(), "eval", G_CALLBACK(on_eval), nullptr);
        memory = out.write_to_memory(&size);
    } catch (const vips::VError &error) {
        if (out.get_image() != nullptr && vips_image_iskilled(out.get_image()))
            throw Failure(name + ": decoding took more than " + std::to_string(static_cast<int>(max_decoding_seconds)) +
                          " s, and is stopped");
        throw Failure(name + ": not a whole picture (" + vips_reason(error) + ")");
    }
    Picture picture;
    picture.width = out.width();
    picture.height = out.height();
    const std::uint8_t *p = static_cast<const std::uint8_t *>(memory);
    picture.argb.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t i = 0; i < picture.argb.size(); ++i, p += 4)
        picture.argb[i] = static_cast<std::uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    g_free(memory);
    return picture;
}
