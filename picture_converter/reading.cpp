/*
 * Reads a picture's bytes into an Opened and decodes it. open_picture tells a BMP by its first two
 * bytes and reads it whole through SDL_image; for other kinds it walks a PNG's chunks, asks
 * libvips which loader takes the bytes, refuses any loader not in `loaders`, then reads the header
 * and refuses its size. decode_picture loads it again, shrinking on load where the kind allows,
 * and brings its colours (gAMA, ICC profile, CMYK) to scRGB; pixels_of encodes that as 8-bit ARGB
 * under a time limit. start_reading must run first.
 */
#include "reading.hpp"

#include <SDL_image.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>

const long max_side = 100000;
const double max_decoded_pixels = 16384.0 * 16384;
const long max_kept_side = 16384;
// 256 MiB of 8-bit RGBA is 67108864 pixels, 8192x8192.
const double max_kept_decoded_bytes = 256.0 * 1024 * 1024;
const double max_file_bytes = 256.0 * 1024 * 1024;
const double max_decoding_seconds = 20;

using vips::VImage;
using vips::VSource;

namespace {

unsigned le16(const unsigned char *b) { return b[0] | b[1] << 8; }
// be32 is unsigned within a 64-bit long: bytes FF FF FF FF read as 4294967295.
long be32(const unsigned char *b) { return static_cast<long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }
// le32 is sign-extended through int32_t, so a BMP's negative height (rows stored top-down) reaches
// refuse_size negative and is taken absolute there.
long le32(const unsigned char *b) { return static_cast<long>(static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24)); }

// The loaders allowed, by their type's name, and the kind
// each reads. libvips marks the SVG, JPEG 2000, JPEG XL and PNM loaders
// untrusted: they are let through by name, and fuzzed here.
const std::map<std::string, std::string> loaders = {
    {"VipsForeignLoadJpegSource", "JPEG"},     {"VipsForeignLoadPngSource", "PNG"},
    {"VipsForeignLoadNsgifSource", "GIF"},     {"VipsForeignLoadWebpSource", "WebP"},
    {"VipsForeignLoadTiffSource", "TIFF"},     {"VipsForeignLoadHeifSource", "HEIF"},
    {"VipsForeignLoadJxlSource", "JPEG XL"},   {"VipsForeignLoadJp2kSource", "JPEG 2000"},
    {"VipsForeignLoadSvgSource", "SVG"},       {"VipsForeignLoadPpmSource", "PNM"},
};

std::string first_line(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    // An empty first line is said as "it is damaged".
    return line.empty() ? "it is damaged" : line;
}

// What libvips said of the last failure, in one line; its error buffer is
// emptied for the next.
std::string vips_reason(const vips::VError &error)
{
    vips_error_clear();
    return first_line(error.what());
}

void refuse_size(const std::string &name, long width, long height, double pixels_allowed)
{
    // labs turns a negative side, as a top-down BMP declares its height, into its size.
    width = std::labs(width);
    height = std::labs(height);
    // The product is taken in double, so two sides near max_side can't overflow a long.
    if (width > max_side || height > max_side || static_cast<double>(width) * height > pixels_allowed)
        throw Failure(name + ": too large, " + std::to_string(width) + "x" + std::to_string(height) + " (at most " +
                      std::to_string(max_side) + " pixels a side and 268 million pixels decoded)");
    // Tested after the size: 0x200000 is refused as too large, 0x5 as none.
    if (width == 0 || height == 0)
        throw Failure(name + ": a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                      " pixels, which is none");
}

bool ends_with(const std::string &text, const std::string &end)
{
    // Lowered first, so "LOGO.XPM" ends with ".xpm".
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

// Kinds that only SDL_image 1.2 read, and GIMP's own: said by name, with what to do.
void refuse_other_kinds(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    const unsigned char *b = bytes.data();
    const std::size_t n = bytes.size();
    const auto starts = [&](const char *text) {
        const std::size_t length = std::strlen(text);
        return n >= length && std::memcmp(b, text, length) == 0;
    };
    std::string kind;
    // Each kind is told by its first bytes or by the file's name; the first that matches wins.
    if (starts("gimp xcf "))
        kind = "a GIMP XCF file";
    else if (starts("/* XPM */") || ends_with(name, ".xpm"))
        kind = "an XPM picture";
    else if (starts("P7 332") || ends_with(name, ".xv"))
        kind = "an XV thumbnail";
    else if ((n >= 12 && starts("FORM") && (std::memcmp(b + 8, "ILBM", 4) == 0 || std::memcmp(b + 8, "PBM ", 4) == 0)) ||
             ends_with(name, ".lbm") || ends_with(name, ".iff"))
        kind = "an IFF ILBM picture";
    else if ((n >= 128 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1) || ends_with(name, ".pcx"))
        kind = "a PCX picture";
    else if ((n >= 18 && std::memcmp(b + n - 18, "TRUEVISION-XFILE.", 17) == 0) || ends_with(name, ".tga"))
        kind = "a TGA picture";
    // Kinds in this first group are told to save as PNG; the second group, reached only when none
    // of these matched, to export.
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: save it as PNG");
    // Common kinds that libvips reads only through loaders not allowed here.
    if (starts("8BPS") || ends_with(name, ".psd"))
        kind = "a Photoshop PSD file";
    else if (starts("%PDF-") || ends_with(name, ".pdf"))
        kind = "a PDF document";
    else if (ends_with(name, ".ico") || ends_with(name, ".cur"))
        kind = "a Windows icon";
    else if (starts("%!PS") || ends_with(name, ".eps"))
        kind = "a PostScript file";
    else if (ends_with(name, ".cr2") || ends_with(name, ".cr3") || ends_with(name, ".nef") || ends_with(name, ".arw") ||
             ends_with(name, ".dng") || ends_with(name, ".orf") || ends_with(name, ".raf") || ends_with(name, ".rw2"))
        kind = "a camera's raw file";
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: export it as PNG or JPEG first");
}

// The chunks before a PNG's pixels, walked before libpng sees them: libpng
// allocates a chunk's whole claimed length before it finds the file shorter
// (fuzzing found a 1 KB file whose iTXt chunk claims 1.7 GB: 18 s and 1.7 GB
// in libvips). Notes what the file says of its colours on the way.
PngColours walk_png(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    PngColours colours;
    // Width and height at bytes 16 and 20 (the first chunk's data, after the 8-byte signature and
    // that chunk's length and type) are refused before any chunk is walked.
    if (bytes.size() >= 24)
        refuse_size(name, be32(&bytes[16]), be32(&bytes[20]), max_decoded_pixels);
    // A chunk is 4 bytes of length, 4 of type, its data and a 4-byte CRC, hence 12 + length; the
    // condition keeps a cut-short chunk header from being read.
    for (std::size_t at = 8; at + 8 <= bytes.size();) {
        const unsigned long length = static_cast<unsigned long>(be32(&bytes[at]));
        const std::string type(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
        // Written as bytes.size() - at - 8, which the loop condition keeps from going below zero,
        // so a length near 4294967295 can't wrap around an addition.
        if (length > bytes.size() - at - 8)
            throw Failure(name + ": its " + type + " chunk claims " + std::to_string(length) +
                          " bytes, more than the file holds (not a whole PNG)");
        // gAMA holds gamma times 100000: 45455 gives 0.45455, sRGB's.
        if (type == "gAMA" && length == 4)
            colours.gamma = static_cast<double>(be32(&bytes[at + 8])) / 100000;
        else if (type == "sRGB")
            colours.srgb = true;
        else if (type == "iCCP")
            colours.profile = true;
        else if (type == "IDAT" || type == "IEND")
            break;
        // A file cut inside its last CRC ends the loop at its condition, not with a Failure.
        at += 12 + length;
    }
    return colours;
}

// A surface SDL_image made, as 8-bit ARGB. A transparent colour (a colour key)
// is alpha 0.
Picture read_surface(const std::string &name, SDL_Surface *surface)
{
    // Refused before stored_values allocates w x h values.
    refuse_size(name, surface->w, surface->h, max_decoded_pixels);
    const std::vector<Uint32> values = stored_values(name, surface, true);
    // With a colour key, only pixels whose stored value equals it get alpha 0; SDL_GetRGBA still
    // gives their colour.
    const bool keyed = (surface->flags & SDL_SRCCOLORKEY) != 0;
    Picture picture;
    picture.width = surface->w;
    picture.height = surface->h;
    picture.argb.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Uint8 r = 0, g = 0, b = 0, a = 255;
        SDL_GetRGBA(values[i], surface->format, &r, &g, &b, &a);
        if (keyed && values[i] == surface->format->colorkey)
            a = 0;
        // Packed as 0xAARRGGBB, the layout Picture's argb holds here.
        picture.argb[i] = static_cast<std::uint32_t>(a) << 24 | r << 16 | g << 8 | b;
    }
    return picture;
}

Opened open_bmp(Opened opened)
{
    const unsigned char *b = opened.bytes.data();
    // The size is read from the header: at 14, the info header's size; 12 means an OS/2 header
    // with 16-bit width and height at 18 and 20, else 32-bit ones at 18 and 22.
    if (opened.bytes.size() >= 26) { // its size, before SDL_image allocates it
        const bool os2 = le32(b + 14) == 12;
        refuse_size(opened.name, os2 ? le16(b + 18) : le32(b + 18), os2 ? le16(b + 20) : le32(b + 22),
                    max_decoded_pixels);
    }
    // SDL_RWFromConstMem takes an int size, so bytes past INT32_MAX are refused before the cast.
    if (opened.bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw Failure(opened.name + ": too large a file");
    SDL_RWops *source = SDL_RWFromConstMem(opened.bytes.data(), static_cast<int>(opened.bytes.size()));
    // A freesrc of 1 hands the RWops to SDL_image to close.
    SDL_Surface *surface = source != nullptr ? IMG_LoadTyped_RW(source, 1, const_cast<char *>("BMP")) : nullptr;
    if (surface == nullptr)
        throw Failure(opened.name + ": not a BMP SDL_image reads (" + IMG_GetError() + ")");
    // A Failure from read_surface still frees the surface before it is thrown on.
    try {
        opened.bmp = read_surface(opened.name, surface);
    } catch (const Failure &) {
        SDL_FreeSurface(surface);
        throw;
    }
    SDL_FreeSurface(surface);
    opened.kind = "BMP";
    // Width and height are taken from the decoded pixels, not from the header.
    opened.width = opened.bmp.width;
    opened.height = opened.bmp.height;
    return opened;
}

VImage load(const Opened &opened, vips::VOption *options)
{
    // A new source over the bytes on each call: a sequential read can't be repeated, so the header
    // and the decoding each load anew. `options` must not be null.
    VSource source = VSource::new_from_memory(opened.bytes.data(), opened.bytes.size());
    return VImage::new_from_source(source, "",
                                   options->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
}

// A CMYK picture without a profile, as viewers show one: each ink taken off
// white, the black from all three.
VImage cmyk_as_viewers_show(const VImage &image)
{
    // Samples are scaled to 0..1 by the format's top value: 65535 for 16-bit, else 255.
    const double most = image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
    const VImage inks = image.extract_band(0, VImage::option()->set("n", 4)).cast(VIPS_FORMAT_FLOAT) / most;
    // The complement of K scaled to 0..255: a K of 0 gives 255.
    const VImage white = (1 - inks.extract_band(3)) * 255;
    // Rounded, not cut: the last level of black ink (254 of 255) is grey 1, not the key.
    VImage rgb = ((1 - inks.extract_band(0, VImage::option()->set("n", 3))) * white + 0.5)
                     .cast(VIPS_FORMAT_UCHAR)
                     .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // A fifth band is kept as alpha, scaled to 0..255; any bands past it are dropped.
    if (image.bands() > 4)
        rgb = rgb.bandjoin((image.extract_band(4) * (255 / most)).cast(VIPS_FORMAT_UCHAR));
    return rgb;
}

// A PNG's gAMA applied to its colour samples (not its alpha), as libpng
// applies it for a viewer on an sRGB screen: each sample to the power of
// 1 / (gamma x 2.2).
VImage with_png_gamma(const VImage &image, double gamma)
{
    // Two or four bands count the last as alpha; one or three have none.
    const bool alpha = image.bands() == 2 || image.bands() == 4;
    const int colours = image.bands() - (alpha ? 1 : 0);
    const double most = image.format() == VIPS_FORMAT_USHORT ? 65535 : 255;
    VImage colour = image.extract_band(0, VImage::option()->set("n", colours)).cast(VIPS_FORMAT_FLOAT) / most;
    // Example: a gAMA of 1.0 gives an exponent of 1/2.2, lifting a mid sample of 0.5 to about
    // 0.73; the result is cast back to the source's format.
    colour = (colour.pow(1 / (gamma * 2.2)) * most + 0.5).cast(image.format());
    if (alpha)
        colour = colour.bandjoin(image.extract_band(colours));
    return colour.copy(VImage::option()->set("interpretation", image.interpretation()));
}

void on_eval(VipsImage *image, VipsProgress *progress, void *)
{
    // Called on each eval signal; once the run reaches max_decoding_seconds (20), the image is
    // killed, which makes write_to_memory fail and pixels_of report the time limit.
    if (progress->run >= max_decoding_seconds)
        vips_image_set_kill(image, TRUE);
}

// A log handler that discards every message it is given.
void drop_log(const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

} // namespace

void start_reading(const char *program)
{
    if (VIPS_INIT(program) != 0)
        throw Failure(std::string("Couldn't start libvips: ") + first_line(vips_error_buffer()));
    // Only the loaders named above; nothing reaches ImageMagick.
    vips_block_untrusted_set(TRUE);
    // Blocking the base type blocks every loader; the listed ones are then unblocked by name,
    // after the untrusted block, so those marked untrusted are let through as well.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const auto &loader : loaders)
        vips_operation_block_set(loader.first.c_str(), FALSE);
    vips_cache_set_max(0); // each operation runs once
    // libvips' and its loaders' warnings would be lines of their own; what
    // matters reaches the user as the failure's one line.
    g_log_set_default_handler(drop_log, nullptr);
    // Handlers of these domains' warning, message, info and debug levels, each discarding them.
    for (const char *domain : {"VIPS", "GLib", "GLib-GObject", "GdkPixbuf", "librsvg"})
        g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                              G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          drop_log, nullptr);
}

Opened open_picture(const std::string &name, std::vector<std::uint8_t> bytes)
{
    Opened opened;
    opened.name = name;
    opened.bytes = std::move(bytes);
    const std::vector<std::uint8_t> &b = opened.bytes;
    // A BMP is told by its first two bytes alone, before the empty check; it needs no libvips
    // loader.
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M')
        return open_bmp(std::move(opened));
    if (b.empty()) // found by fuzzing: libvips makes no source of nothing
        throw Failure(name + ": an empty file, not a picture");
    // Only bytes opening with PNG's 8-byte signature are walked, before libvips is asked anything.
    if (b.size() >= 8 && std::memcmp(b.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        opened.png = walk_png(name, b);
    const char *loader = nullptr;
    try {
        // Asking for the loader can itself throw; that becomes a Failure naming the file.
        loader = vips_foreign_find_load_source(VSource::new_from_memory(b.data(), b.size()).get_source());
    } catch (const vips::VError &error) {
        throw Failure(name + ": " + vips_reason(error));
    }
    // Cleared so that a failed search leaves nothing in the buffer for a later message.
    vips_error_clear();
    // A loader found but not in `loaders` is refused like none: by the name of a known other kind
    // where one matches, else with the general list.
    if (loader == nullptr || loaders.count(loader) == 0) {
        refuse_other_kinds(name, b);
        throw Failure(name + ": not a picture read here (JPEG, PNG, GIF, WebP, TIFF, HEIC, AVIF, JPEG XL, "
                             "JPEG 2000, SVG, PNM or BMP)");
    }
    opened.loader = loader;
    opened.kind = loaders.at(loader);
    opened.drawn = opened.kind == "SVG";
    VImage header;
    try {
        // Sequential, failing on errors: the header is read here and the pixels are left for
        // decode_picture, which loads again.
        header = load(opened, VImage::option());
    } catch (const vips::VError &error) {
        throw Failure(name + ": not a " + opened.kind + " libvips reads (" + vips_reason(error) + ")");
    }
    opened.width = header.width();
    opened.height = header.height();
    if (header.get_typeof(VIPS_META_ORIENTATION) != 0)
        opened.orientation = std::clamp(header.get_int(VIPS_META_ORIENTATION), 1, 8);
    // A HEIF's compression field tells a HEIC (hevc) from an AVIF (av1); any other value stays
    // HEIF.
    if (opened.kind == "HEIF" && header.get_typeof("heif-compression") != 0) {
        const std::string compression = header.get_string("heif-compression");
        opened.kind = compression == "hevc" ? "HEIC" : compression == "av1" ? "AVIF" : "HEIF";
    }
    // A JPEG can be read up to 8 times smaller a side; an SVG at any size.
    if (!opened.drawn)
        refuse_size(name, opened.width, opened.height, max_decoded_pixels * (opened.kind == "JPEG" ? 64 : 1));
    return opened;
}

Opened open_picture_file(const std::string &file)
{
    struct stat info{};
    // stat, not open: a folder is refused by its mode, and every other file goes on to read_file.
    if (stat(file.c_str(), &info) != 0)
        throw Failure(file + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw Failure(file + ": is a folder, not a picture");
    if (static_cast<double>(info.st_size) > max_file_bytes)
        throw Failure(file + ": too large a file, " + std::to_string(info.st_size) + " bytes (at most 256 MiB)");
    std::vector<std::uint8_t> bytes;
    try {
        // read_file's runtime_error becomes a Failure with its own text.
        bytes = read_file(file);
    } catch (const std::runtime_error &error) {
        throw Failure(error.what());
    }
    return open_picture(file, std::move(bytes));
}

VImage decode_picture(const Opened &opened, double shrink, std::string &said)
{
    // A BMP's pixels, already decoded, are unpacked from 0xAARRGGBB into RGBA bytes, copied into
    // libvips, and taken to scRGB like any other kind.
    if (opened.kind == "BMP") {
        std::vector<std::uint8_t> rgba;
        rgba.reserve(opened.bmp.argb.size() * 4);
        for (std::uint32_t argb : opened.bmp.argb)
            rgba.insert(rgba.end(), {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb),
                                     std::uint8_t(argb >> 24)});
        VipsImage *copied = vips_image_new_from_memory_copy(rgba.data(), rgba.size(), opened.width,
                                                            opened.height, 4, VIPS_FORMAT_UCHAR);
        if (copied == nullptr)
            throw Failure(opened.name + ": " + first_line(vips_error_buffer()));
        return VImage(copied)
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
            .colourspace(VIPS_INTERPRETATION_scRGB);
    }
    vips::VOption *options = VImage::option();
    if (opened.kind == "JPEG") {
        int factor = 1;
        // The largest power of two, at most 8, that is not past `shrink`: 5.3 gives 4, 1.5 gives
        // 1, 20 gives 8.
        while (factor < 8 && factor * 2 <= shrink) // no smaller than the final size
            factor *= 2;
        options->set("shrink", factor);
    } else if (opened.kind == "WebP" && shrink > 2) {
        // A WebP is only scaled past a shrink of 2, and to 2/shrink: a shrink of 6 loads it at a
        // third, twice the final size, for the resize to finish.
        options->set("scale", 2 / shrink);
    } else if (opened.drawn) {
        // An SVG is drawn at 1/shrink, its final size.
        options->set("scale", 1 / shrink);
    }
    VImage image;
    try {
        image = load(opened, options);
        // An SVG's drawn size is known only once it is loaded, so it is refused here.
        if (opened.drawn)
            refuse_size(opened.name, image.width(), image.height(), max_decoded_pixels);
        const bool profile = image.get_typeof(VIPS_META_ICC_NAME) != 0;
        // gAMA is applied only with no ICC profile, no sRGB chunk, and gamma x 2.2 more than 1%
        // from 1: 0.45455 gives 1.00001 and is skipped.
        if (opened.kind == "PNG" && !profile && !opened.png.srgb && opened.png.gamma > 0 &&
            std::abs(opened.png.gamma * 2.2 - 1) > 0.01)
            image = with_png_gamma(image, opened.png.gamma);
        if (profile) {
            try {
                VImage converted = image.icc_transform(
                    "srgb", VImage::option()->set("embedded", TRUE)->set("depth", 16)->set(
                                "intent", VIPS_INTENT_RELATIVE));
                // Asking for its width makes a profile that can't be used fail inside this try,
                // where the picture falls back to sRGB.
                converted.width(); // made, though not yet run
                image = converted;
            } catch (const vips::VError &error) {
                said = "its colour profile is unreadable (" + vips_reason(error) + "): taken as sRGB";
                // The unreadable profile is removed, so later steps don't meet it again.
                image.remove(VIPS_META_ICC_NAME);
            }
        }
        if (image.interpretation() == VIPS_INTERPRETATION_CMYK && image.bands() >= 4)
            image = cmyk_as_viewers_show(image);
        // A 16-bit alpha taken to 0-255 as libpng scales it (libvips shifts it).
        const bool deep_alpha = image.format() == VIPS_FORMAT_USHORT && (image.bands() == 2 || image.bands() == 4);
        const VImage alpha = deep_alpha ? image.extract_band(image.bands() - 1).cast(VIPS_FORMAT_FLOAT) * (255.0 / 65535)
                                        : VImage();
        image = image.colourspace(VIPS_INTERPRETATION_scRGB);
        if (deep_alpha && image.bands() == 4)
            image = image.extract_band(0, VImage::option()->set("n", 3)).bandjoin(alpha);
        // Past four bands, the first four are kept; anything but three or four bands is refused.
        if (image.bands() > 4)
            image = image.extract_band(0, VImage::option()->set("n", 4));
        else if (image.bands() != 3 && image.bands() != 4)
            throw Failure(opened.name + ": " + std::to_string(image.bands()) + " bands, which are not colours");
    } catch (const vips::VError &error) {
        throw Failure(opened.name + ": not a " + opened.kind + " libvips reads (" + vips_reason(error) + ")");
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
        // sRGB's piecewise encoding: below 0.0031308 it is linear light times 12.92, above it a
        // power of 1/2.4.
        const VImage encoded =
            (linear > 0.0031308).ifthenelse(linear.pow(1 / 2.4) * 1.055 - 0.055, linear * 12.92);
        out = (encoded * 255 + 0.5)
                  .cast(VIPS_FORMAT_UCHAR)
                  .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                  .bandjoin(alpha.cast(VIPS_FORMAT_UCHAR));
        // Progress is switched on and the eval handler connected before write_to_memory runs the
        // whole pipeline.
        vips_image_set_progress(out.get_image(), TRUE);
        g_signal_connect(out.get_image(), "eval", G_CALLBACK(on_eval), nullptr);
        memory = out.write_to_memory(&size);
    } catch (const vips::VError &error) {
        // A killed image tells a timeout apart from any other failure.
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
    // The memory holds RGBA bytes; each pixel is repacked as 0xAARRGGBB.
    for (std::size_t i = 0; i < picture.argb.size(); ++i, p += 4)
        picture.argb[i] = static_cast<std::uint32_t>(p[3]) << 24 | p[0] << 16 | p[1] << 8 | p[2];
    // write_to_memory's buffer belongs to the caller and is freed once copied.
    g_free(memory);
    return picture;
}

namespace {

std::vector<Uint32> read_stored_values(const std::string &name, const SDL_Surface *surface, bool within_palette)
{
    const SDL_PixelFormat *format = surface->format;
    const int bits = format->BitsPerPixel, bytes = format->BytesPerPixel;
    if (surface->w <= 0 || surface->h <= 0 || surface->pixels == nullptr)
        throw Failure(name + ": a picture without pixels");
    // 1, 2 or 4 bits a pixel pack several pixels into each byte.
    const bool packed = bytes == 1 && (bits == 1 || bits == 2 || bits == 4);
    // Every other layout needs 1 to 4 bytes a pixel and between 8 and 8 x bytes bits.
    if (!packed && (bytes < 1 || bytes > 4 || bits < 8 || bits > 8 * bytes))
        throw Failure(name + ": " + std::to_string(bits) + " bits a pixel, a layout SDL 1.2 can't convert (at most 32)");
    // A palette is required exactly when a pixel takes one byte.
    if ((format->palette != nullptr) != (bytes == 1))
        throw Failure(name + ": " + std::to_string(bits) + " bits a pixel " +
                      (bytes == 1 ? "without a palette" : "with a palette") + ", a layout SDL 1.2 can't convert");
    // Packed rows round up to whole bytes: 3 pixels of 4 bits take (12 + 7) / 8 = 2 bytes.
    const long row_bytes = packed ? (static_cast<long>(surface->w) * bits + 7) / 8 : static_cast<long>(surface->w) * bytes;
    if (surface->pitch < row_bytes)
        throw Failure(name + ": rows of " + std::to_string(surface->pitch) + " bytes for " + std::to_string(row_bytes) +
                      " bytes of pixels");
    const long colours = format->palette != nullptr ? format->palette->ncolors : 0;
    std::vector<Uint32> values(static_cast<std::size_t>(surface->w) * surface->h);
    for (int y = 0; y < surface->h; ++y) {
        const Uint8 *row = static_cast<const Uint8 *>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            Uint32 value = 0;
            if (packed) { // the leftmost pixel in the high bits, as SDL packs them
                const long bit = static_cast<long>(x) * bits;
                // Example: 4 bits and x of 1 give bit 4, a shift of 8 - 4 - 4 = 0 and a mask of
                // 15: the byte's low nibble.
                value = row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
            } else {
                std::memcpy(&value, row + static_cast<std::size_t>(x) * bytes, bytes); // little-endian: the low bytes
            }
            // Checked only when asked, and the first index past the palette throws.
            if (within_palette && format->palette != nullptr && value >= static_cast<Uint32>(colours))
                throw Failure(name + ": pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is colour " +
                              std::to_string(value) + " of a palette of " + std::to_string(colours));
            values[static_cast<std::size_t>(y) * surface->w + x] = value;
        }
    }
    return values;
}

} // namespace

std::vector<Uint32> stored_values(const std::string &name, SDL_Surface *surface, bool within_palette)
{
    // Locked around the reading and unlocked on either way out, because read_stored_values can
    // throw.
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    try {
        std::vector<Uint32> values = read_stored_values(name, surface, within_palette);
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        return values;
    } catch (const Failure &) {
        if (SDL_MUSTLOCK(surface))
            SDL_UnlockSurface(surface);
        throw;
    }
}
