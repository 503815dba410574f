#include "decoding.hpp"

#include "libvips.hpp"
#include "srgb.hpp"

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

} // namespace

namespace {

// The picture as stored, loaded again (or, the first time, the header's own
// image), with `options` for its loader.
VImage loaded(Opened &opened, vips::VOption *options)
{
    if (options == nullptr && opened.unread.get_image() != nullptr) {
        VImage image = opened.unread; // the header's own image, decoded once
        opened.unread = VImage();
        return image;
    }
    opened.unread = VImage(); // the header's own image is not needed: let it go first
    if (options == nullptr)
        options = VImage::option();
    options->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR);
    return loaded_by_its_loader(opened, options);
}

// A PNG's gAMA applies where no sRGB chunk or profile says otherwise, and
// where it is not sRGB's own.
bool png_gamma_applies(const Opened &opened)
{
    return opened.kind == Kind::Png && !opened.has_profile && !opened.png.srgb && opened.png.gamma > 0 &&
           std::abs(opened.png.gamma * 2.2 - 1) > 0.01;
}

// What the converter does to the colours before libvips' own handling: a PNG's
// gAMA, which libvips leaves alone, and CMYK without a profile, which libvips
// would take through a press's profile where viewers simply take each ink off
// white.
VImage with_own_colour_steps(const Opened &opened, VImage image)
{
    if (png_gamma_applies(opened))
        image = with_png_gamma(image, opened.png.gamma);
    // Without a profile, or without one that can be read.
    if (image.get_typeof(VIPS_META_ICC_NAME) == 0 && image.interpretation() == VIPS_INTERPRETATION_CMYK &&
        image.bands() >= 4)
        image = cmyk_as_viewers_show(image);
    return image;
}

// 8-bit sRGB to 16-bit linear light, each level once.
VImage linear16_table()
{
    static const std::vector<std::uint16_t> levels = [] {
        std::vector<std::uint16_t> table(256);
        for (int level = 0; level < 256; ++level)
            table[static_cast<std::size_t>(level)] = static_cast<std::uint16_t>(std::lround(srgb_to_linear(level / 255.0) * 65535));
        return table;
    }();
    return image_copied("sRGB's curve", levels.data(), levels.size() * 2, 256, 1, 1, VIPS_FORMAT_USHORT);
}

// libvips' thumbnail takes a picture decoded whole to floats whole before it
// shrinks it. In 8-bit sRGB without
// alpha or profile, it is shrunk here first by a whole number on 16-bit
// linear samples, as vips_resize shrinks before its kernel, with a factor of 2
// at least left to the kernel: the same detail at half the data.
VImage shrunk_in_linear_light(const VImage &image, double shrink)
{
    const int box = static_cast<int>(shrink / 2);
    if (box < 2 || image.format() != VIPS_FORMAT_UCHAR || image.bands() != 3 ||
        image.interpretation() != VIPS_INTERPRETATION_sRGB || image.get_typeof(VIPS_META_ICC_NAME) != 0)
        return image;
    return (image.maplut(linear16_table()).shrink(box, box).cast(VIPS_FORMAT_FLOAT) * (1.0 / 65535))
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_scRGB));
}

// Its colour bands and alpha: a fifth band and beyond (a TIFF's extra
// samples) left out, fewer than three refused.
VImage colours_and_alpha(const VImage &image, const std::string &name)
{
    if (image.bands() > 4)
        return image.extract_band(0, VImage::option()->set("n", 4));
    if (image.bands() != 3 && image.bands() != 4)
        throw Failure(name + ": " + std::to_string(image.bands()) + " bands, which are not colours");
    return image;
}

// The scale libvips' thumbnail draws an SVG at to make it `width` x
// `height` exactly: the smaller of its two shrinks, neither more than its
// pixels.
double svg_scale(const Opened &opened, int width, int height)
{
    const double across = std::min(static_cast<double>(opened.width) / width, static_cast<double>(opened.width));
    const double down = std::min(static_cast<double>(opened.height) / height, static_cast<double>(opened.height));
    return 1.0 / std::min(across, down);
}

} // namespace

// A BMP's pixels, which SDL_image or our own reader has read, in 8-bit sRGB.
VImage bmp_image(const Opened &opened)
{
    std::vector<std::uint8_t> rgba;
    rgba.reserve(opened.bmp.argb.size() * 4);
    for (std::uint32_t argb : opened.bmp.argb)
        rgba.insert(rgba.end(), {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb),
                                 std::uint8_t(argb >> 24)});
    return image_copied(opened.name, rgba.data(), rgba.size(), opened.width, opened.height, 4, VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

VImage decode_picture(Opened &opened, std::string &colour_note)
{
    if (opened.kind == Kind::Bmp)
        return bmp_image(opened).colourspace(VIPS_INTERPRETATION_scRGB);
    VImage image;
    try {
        image = loaded(opened, opened.is_svg() ? VImage::option()->set("scale", 1.0) : nullptr);
        if (opened.is_svg())
            refuse_size(opened.name, image.width(), image.height(), max_decoded_pixels);
        image = with_own_colour_steps(opened, image);
        if (image.get_typeof(VIPS_META_ICC_NAME) != 0) {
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
            image = cmyk_as_viewers_show(image); // its profile could not be used
        // A 16-bit alpha taken to 0-255 as libpng scales it (libvips shifts it).
        const bool deep_alpha = image.format() == VIPS_FORMAT_USHORT && (image.bands() == 2 || image.bands() == 4);
        const VImage alpha = deep_alpha ? image.extract_band(image.bands() - 1).cast(VIPS_FORMAT_FLOAT) * (255.0 / 65535)
                                        : VImage();
        image = image.colourspace(VIPS_INTERPRETATION_scRGB);
        if (deep_alpha && image.bands() == 4)
            image = image.extract_band(0, VImage::option()->set("n", 3)).bandjoin(alpha);
        return colours_and_alpha(image, opened.name);
    } catch (const vips::VError &error) {
        throw Failure(opened.name + ": not " + a_kind(opened.kind) + " libvips reads (" + vips_reason(error) + ")");
    }
}

VImage thumbnail_of(Opened &opened, int width, int height, std::string &colour_note)
{
    bool without_profile = false; // made again so when its profile can't be read
    const auto options = [&] {
        vips::VOption *options = VImage::option()
                                     ->set("height", height)
                                     ->set("size", VIPS_SIZE_FORCE) // the size worked out here, never a pixel off
                                     ->set("linear", TRUE)
                                     ->set("intent", VIPS_INTENT_RELATIVE)
                                     ->set("fail_on", VIPS_FAIL_ON_ERROR);
        // Into sRGB, not back into the picture's own profile. (Without a
        // profile libvips goes back to sRGB by itself; asked to, it would
        // take the linear values for sRGB's.)
        if (opened.has_profile && !without_profile)
            options->set("export_profile", "srgb");
        return options;
    };
    // Every picture decoded whole and averaged in linear light from its own
    // pixels: never libjpeg's shrink-on-load (nor libwebp's or a HEIF's
    // thumbnail, which libvips' own thumbnail would take), which average the
    // sRGB-encoded values and so darken fine bright-on-dark detail, by 8 to
    // 15 % on photos of foliage (bench/README.md). The loader is called
    // here, not through vips_thumbnail_source, which in libvips 8.14 does not
    // hand it fail_on: a cut file would be shown with grey for what is missing.
    const double shrink = std::max(static_cast<double>(opened.shown_width()) / width,
                                   static_cast<double>(opened.shown_height()) / height);
    const auto thumbnail = [&] {
        if (opened.kind == Kind::Bmp)
            return bmp_image(opened).thumbnail_image(width, options());
        if (opened.is_svg()) // drawn at the scale libvips' thumbnail would draw it at, by its own loader
            return loaded(opened, VImage::option()->set("scale", svg_scale(opened, width, height)))
                .thumbnail_image(width, options());
        // A WebP whose canvas libvips' reader, which composes it twice over,
        // could not hold within a reader's bound: shrunk by libwebp while it
        // loads, through libvips' thumbnail, the one picture not averaged in
        // linear light from its whole. Its loader is told fail_on in its
        // options, which vips_thumbnail_source does not hand it otherwise.
        if (opened.kind == Kind::WebP && !without_profile &&
            static_cast<double>(opened.width) * opened.height * 4 * 2 > max_whole_decoded_bytes) {
            opened.unread = VImage();
            return VImage::thumbnail_source(source_of(opened), width,
                                            options()->set("option_string", "fail_on=error"));
        }
        VImage image = loaded(opened, nullptr);
        if (without_profile) {
            image = image.copy();
            image.remove(VIPS_META_ICC_NAME);
        }
        image = with_own_colour_steps(opened, image);
        // libvips' thumbnail resizes a grey picture without a profile in its
        // encoded levels, linear or not: taken to sRGB's three bands, it is
        // averaged in linear light as the others are.
        if ((image.interpretation() == VIPS_INTERPRETATION_B_W || image.interpretation() == VIPS_INTERPRETATION_GREY16) &&
            image.get_typeof(VIPS_META_ICC_NAME) == 0)
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        return shrunk_in_linear_light(image, shrink).thumbnail_image(width, options());
    };
    VImage image;
    try {
        try {
            image = thumbnail();
            image.width(); // made, though not yet run
        } catch (const vips::VError &error) {
            if (!opened.has_profile)
                throw;
            colour_note = "its colour profile is unreadable (" + vips_reason(error) + "): taken as sRGB";
            without_profile = true;
            image = thumbnail();
        }
        // 8-bit sRGB with alpha where it has one, whatever the picture was.
        if (image.interpretation() != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR)
            image = image.colourspace(VIPS_INTERPRETATION_sRGB);
        return colours_and_alpha(image, opened.name);
    } catch (const vips::VError &error) {
        throw Failure(opened.name + ": not " + a_kind(opened.kind) + " libvips reads (" + vips_reason(error) + ")");
    }
}

VImage in_8_bit(const VImage &image)
{
    if (image.format() == VIPS_FORMAT_UCHAR)
        return image.bands() == 4 ? image : image.bandjoin_const({255});
    // Alpha rounded, not cut: a faint pixel laid over black shows it.
    const VImage alpha = image.bands() == 4 ? (image.extract_band(3) + 0.5).cast(VIPS_FORMAT_UCHAR)
                                            : VImage::black(image.width(), image.height()) + 255;
    // sRGB's curve itself: libvips' table for it can be a level off.
    const VImage linear = image.extract_band(0, VImage::option()->set("n", 3));
    const VImage encoded = (linear > srgb_linear_knee)
                               .ifthenelse(linear.pow(1 / srgb_gamma) * (1 + srgb_offset) - srgb_offset, linear * srgb_slope);
    return (encoded * 255 + 0.5)
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .bandjoin(alpha.cast(VIPS_FORMAT_UCHAR));
}

VImage computed(const VImage &image, const std::string &name)
{
    try {
        return in_8_bit(image).copy_memory();
    } catch (const vips::VError &error) {
        throw Failure(name + ": not a whole picture (" + vips_reason(error) + ")");
    }
}

Picture pixels_of(const VImage &image, const std::string &name)
{
    const VImage held = computed(image, name);
    Picture picture;
    picture.width = held.width();
    picture.height = held.height();
    const std::uint8_t *p = static_cast<const std::uint8_t *>(held.data()); // held in memory: no copy
    picture.argb.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t i = 0; i < picture.argb.size(); ++i, p += 4)
        picture.argb[i] = static_cast<std::uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    return picture;
}
