// splash-pictures: turns your own pictures into the sign.bmp and logo.bmp that
// splash shows, and checks what splash will make of a pair of them.
#include "picture_files.hpp"

#include <SDL.h>
#include <SDL_image.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const char usage[] =
    "usage: splash-pictures [--dither floyd-steinberg|ordered|none] [--no-scale] [--preview FILE.png]\n"
    "                       [--icon FILE.png] SIGN_PICTURE LOGO_PICTURE OUTDIR\n"
    "       splash-pictures --check [DIR]\n"
    "\n"
    "Converts two pictures of any kind SDL_image reads (PNG, JPEG, GIF, TGA, BMP...)\n"
    "into OUTDIR/sign.bmp and OUTDIR/logo.bmp, stored as the screen's own 16-bit\n"
    "5-6-5 (uncompressed BI_BITFIELDS), which every SDL 1.2 reads and a frame copies.\n"
    "\n"
    "  Sizes      the sign's place is 260x208 (right of column 60, above the logo),\n"
    "             the logo's 320x32 (the last 32 rows). A picture larger than its\n"
    "             place is scaled down to fit, keeping its aspect (Mitchell filter,\n"
    "             in linear light); each is centred in its place.\n"
    "  --no-scale keeps each picture as it is, at its place's top-left corner,\n"
    "             clipped by the screen as splash clips it.\n"
    "  The logo   splash shows the logo's 5-6-5 black as see-through. With\n"
    "             transparency (alpha, or a transparent colour), pixels less than\n"
    "             half opaque become see-through and every other one stays visible;\n"
    "             without it, exact black (0,0,0) is see-through. A visible colour\n"
    "             that would turn into 5-6-5 black is moved to the nearest other value.\n"
    "  The sign   transparency is laid over black.\n"
    "  --dither   floyd-steinberg (the default: photos, gradients), ordered, or none\n"
    "             (pixel art). See-through pixels are never dithered.\n"
    "  --preview  also writes FILE.png: the 320x240 screen as splash will show it.\n"
    "  --icon     also writes FILE.png: the handheld menu's 32x32 icon, from the sign.\n"
    "\n"
    "  --check    says what splash will make of DIR's sign.bmp and logo.bmp (default:\n"
    "             the working folder), read by the SDL 1.2 library this runs on: taken\n"
    "             or refused, size against place, pixel format and its cost, and the\n"
    "             logo's see-through part. Run it on the classic 1.2.15 library: the\n"
    "             handheld's is of that kind. Exit status 0 when both will show.\n"
    "\n"
    "A file that is missing, unreadable, not a picture, or larger than 16384 pixels\n"
    "a side or 256 MiB decoded gets one line and exit status 1; so does an OUTDIR\n"
    "that can't be written. sign.bmp and logo.bmp are written whole or not at all.\n";

const int max_side = 16384;
const double max_decoded_bytes = 256.0 * 1024 * 1024;

struct Place {
    const char *name;
    int x, y, width, height;
};
const Place sign_place = {"sign", 60, 0, 260, 208};
const Place logo_place = {"logo", 0, 208, 320, 32};
const Place icon_place = {"icon", 0, 0, 32, 32};

struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

unsigned be16(const unsigned char *b) { return b[0] << 8 | b[1]; }
unsigned le16(const unsigned char *b) { return b[0] | b[1] << 8; }
long be32(const unsigned char *b) { return static_cast<long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }
long le32(const unsigned char *b) { return static_cast<long>(static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24)); }

void refuse_size(const std::string &file, long width, long height)
{
    width = std::labs(width);
    height = std::labs(height);
    if (width > max_side || height > max_side || static_cast<double>(width) * height * 4 > max_decoded_bytes)
        throw Failure(file + ": too large, " + std::to_string(width) + "x" + std::to_string(height) +
                      " (at most " + std::to_string(max_side) + " pixels a side and 256 MiB decoded)");
}

// The kind of picture, and its size from the header where the format puts it
// there: a picture too large to decode is refused before it is decoded.
std::string sniff(const std::string &file)
{
    struct stat info{};
    if (stat(file.c_str(), &info) != 0)
        throw Failure(file + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw Failure(file + ": is a folder, not a picture");
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw Failure(file + ": " + std::strerror(errno));
    std::vector<unsigned char> head(1 << 16);
    in.read(reinterpret_cast<char *>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    const unsigned char *b = head.data();
    const std::size_t n = head.size();
    if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
        refuse_size(file, be32(b + 16), be32(b + 20));
        return "PNG";
    }
    if (n >= 10 && std::memcmp(b, "GIF8", 4) == 0) {
        refuse_size(file, le16(b + 6), le16(b + 8));
        return "GIF";
    }
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        if (le32(b + 14) == 12)
            refuse_size(file, le16(b + 18), le16(b + 20));
        else
            refuse_size(file, le32(b + 18), le32(b + 22));
        return "BMP";
    }
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        for (std::size_t at = 2; at + 9 < n;) { // the frame header (SOFn) holds the size
            if (b[at] != 0xFF) {
                ++at;
                continue;
            }
            const unsigned marker = b[at + 1];
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                refuse_size(file, be16(b + at + 7), be16(b + at + 5));
                break;
            }
            if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF) {
                at += marker == 0xFF ? 1 : 2;
                continue;
            }
            at += 2 + be16(b + at + 2);
        }
        return "JPEG";
    }
    return "picture";
}

// The stored value of one pixel of a surface, whatever its bytes per pixel.
Uint32 raw_pixel(const SDL_Surface *surface, int x, int y)
{
    const Uint8 *p = static_cast<const Uint8 *>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch +
                     static_cast<std::size_t>(x) * surface->format->BytesPerPixel;
    Uint32 raw = 0;
    std::memcpy(&raw, p, surface->format->BytesPerPixel); // little-endian: the value's low bytes
    return raw;
}

struct Loaded {
    Picture picture;
    std::string kind;
    bool transparent = false; // alpha below opaque somewhere, or a transparent colour
};

// Reads any picture SDL_image reads, as 8-bit ARGB. A transparent colour
// (a colour key, as SDL_image gives GIF and palette PNG transparency) is alpha 0.
Loaded load(const std::string &file)
{
    Loaded loaded;
    loaded.kind = sniff(file);
    if (loaded.kind == "PNG") {
        // libpng itself: SDL_image 1.2 describes a grey PNG with a transparent
        // grey as 16-bit RGB, and its pixels come out wrong.
        try {
            loaded.picture = read_png(file);
        } catch (const std::runtime_error &error) {
            throw Failure(std::string(error.what()) + " (not a PNG libpng reads)");
        }
        for (std::uint32_t argb : loaded.picture.argb)
            loaded.transparent |= (argb >> 24) < 255;
        return loaded;
    }
    // The decoders inside SDL_image may print to standard error; the reason
    // comes back through IMG_GetError, in our one line.
    std::fflush(stderr);
    const int saved_stderr = dup(2), nowhere = open("/dev/null", O_WRONLY);
    if (nowhere >= 0) {
        dup2(nowhere, 2);
        close(nowhere);
    }
    SDL_Surface *surface = IMG_Load(file.c_str());
    if (saved_stderr >= 0) {
        dup2(saved_stderr, 2);
        close(saved_stderr);
    }
    if (surface == nullptr)
        throw Failure(file + ": not a picture SDL_image reads (" + IMG_GetError() + ")");
    refuse_size(file, surface->w, surface->h);
    const SDL_PixelFormat *format = surface->format;
    const bool keyed = (surface->flags & SDL_SRCCOLORKEY) != 0;
    loaded.picture.width = surface->w;
    loaded.picture.height = surface->h;
    loaded.picture.argb.resize(static_cast<std::size_t>(surface->w) * surface->h);
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y) {
        for (int x = 0; x < surface->w; ++x) {
            const Uint32 raw = raw_pixel(surface, x, y);
            Uint8 r = 0, g = 0, b = 0, a = 255;
            SDL_GetRGBA(raw, surface->format, &r, &g, &b, &a);
            if (keyed && raw == format->colorkey)
                a = 0;
            if (a < 255)
                loaded.transparent = true;
            loaded.picture.argb[static_cast<std::size_t>(y) * surface->w + x] =
                static_cast<std::uint32_t>(a) << 24 | r << 16 | g << 8 | b;
        }
    }
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
    SDL_FreeSurface(surface);
    return loaded;
}

double to_linear(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int to_srgb(double linear)
{
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

// Scaled down to fit its place if larger (keeping its aspect), then centred
// in the place; `what` says what was done.
Picture fit(const Picture &picture, const Place &place, bool scale, std::string &what)
{
    const std::string size = std::to_string(picture.width) + "x" + std::to_string(picture.height);
    const std::string place_size = std::to_string(place.width) + "x" + std::to_string(place.height);
    if (!scale) {
        what = size + ", kept as it is at (" + std::to_string(place.x) + "," + std::to_string(place.y) + ")";
        if (place.x + picture.width > 320 || place.y + picture.height > 240)
            what += ", clipped by the screen";
        return picture;
    }
    Picture sized = picture;
    if (picture.width > place.width || picture.height > place.height) {
        const double factor = std::min(static_cast<double>(place.width) / picture.width,
                                       static_cast<double>(place.height) / picture.height);
        sized.width = std::clamp(static_cast<int>(std::lround(picture.width * factor)), 1, place.width);
        sized.height = std::clamp(static_cast<int>(std::lround(picture.height * factor)), 1, place.height);
        std::vector<unsigned char> in, out(static_cast<std::size_t>(sized.width) * sized.height * 4);
        for (std::uint32_t argb : picture.argb)
            in.insert(in.end(), {std::uint8_t(argb >> 16), std::uint8_t(argb >> 8), std::uint8_t(argb), std::uint8_t(argb >> 24)});
        if (!stbir_resize_uint8_srgb(in.data(), picture.width, picture.height, 0, out.data(), sized.width, sized.height,
                                     0, 4, 3, 0))
            throw Failure("Couldn't scale a picture");
        sized.argb.resize(static_cast<std::size_t>(sized.width) * sized.height);
        for (std::size_t i = 0; i < sized.argb.size(); ++i)
            sized.argb[i] = static_cast<std::uint32_t>(out[i * 4 + 3]) << 24 | out[i * 4] << 16 | out[i * 4 + 1] << 8 |
                            out[i * 4 + 2];
        what = size + " scaled to " + std::to_string(sized.width) + "x" + std::to_string(sized.height) +
               " (Mitchell filter, linear light)";
    } else {
        what = size;
    }
    Picture placed;
    placed.width = place.width;
    placed.height = place.height;
    placed.argb.assign(static_cast<std::size_t>(place.width) * place.height, 0); // transparent
    const int left = (place.width - sized.width) / 2, top = (place.height - sized.height) / 2;
    for (int y = 0; y < sized.height; ++y)
        for (int x = 0; x < sized.width; ++x)
            placed.argb[static_cast<std::size_t>(y + top) * place.width + x + left] = sized.at(x, y);
    what += ", centred in the " + std::string(place.name) + "'s " + place_size + " place";
    if (left > 0 || top > 0)
        what += " at (" + std::to_string(left) + "," + std::to_string(top) + ")";
    return placed;
}

const char *dither_name(Dither dither)
{
    return dither == Dither::FloydSteinberg ? "Floyd-Steinberg dithering"
           : dither == Dither::Ordered      ? "ordered dithering"
                                            : "no dithering";
}

// Transparency laid over black, in linear light.
Picture over_black(const Picture &picture)
{
    Picture over_black = picture;
    for (std::uint32_t &argb : over_black.argb) {
        const int a = static_cast<int>(argb >> 24);
        if (a == 255)
            continue;
        int c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = to_srgb(to_linear(static_cast<int>(argb >> (16 - 8 * k) & 0xff)) * a / 255.0);
        argb = 0xFF000000u | c[0] << 16 | c[1] << 8 | c[2];
    }
    return over_black;
}

Frame make_sign(const Picture &picture, Dither dither)
{
    Quantise how;
    how.dither = dither;
    return quantise565(over_black(picture), how);
}

// The logo: what is meant as see-through becomes the key, all else stays visible.
Frame make_logo(const Picture &picture, bool transparent, Dither dither, std::string &what)
{
    Quantise how;
    how.dither = dither;
    how.keyed = true;
    long see_through = 0;
    for (std::uint32_t argb : picture.argb) {
        const bool clear = transparent ? (argb >> 24) < 128 : (argb & 0xFFFFFF) == 0;
        how.see_through.push_back(clear);
        see_through += clear;
    }
    long moved = 0;
    Frame frame = quantise565(picture, how, &moved);
    what = std::to_string(see_through) + " of " + std::to_string(frame.pixels.size()) + " pixels see-through (" +
           (transparent ? "less than half opaque" : "exact black") + "), " + std::to_string(moved) +
           " visible ones moved off the colour key";
    return frame;
}

Frame screen_of(const Frame &sign, const Frame &logo)
{
    Frame screen;
    screen.width = 320;
    screen.height = 240;
    screen.pixels.assign(320 * 240, 0);
    auto draw = [&](const Frame &picture, int x0, int y0, bool keyed) {
        for (int y = 0; y < picture.height && y0 + y < 240; ++y)
            for (int x = 0; x < picture.width && x0 + x < 320; ++x)
                if (!keyed || picture.at(x, y) != 0)
                    screen.pixels[static_cast<std::size_t>(y0 + y) * 320 + x0 + x] = picture.at(x, y);
    };
    draw(sign, sign_place.x, sign_place.y, false);
    draw(logo, logo_place.x, logo_place.y, true);
    return screen;
}

int convert(const std::string &sign_file, const std::string &logo_file, const std::string &outdir, Dither dither,
            bool scale, const std::string &preview, const std::string &icon)
{
    struct stat info{};
    if (stat(outdir.c_str(), &info) != 0)
        throw Failure(outdir + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        throw Failure(outdir + ": not a folder");
    // Both are read and converted before anything is written.
    const Loaded sign_in = load(sign_file), logo_in = load(logo_file);
    std::string sign_what, logo_what, logo_key;
    const Picture sign_fitted = fit(sign_in.picture, sign_place, scale, sign_what);
    const Picture logo_fitted = fit(logo_in.picture, logo_place, scale, logo_what);
    // Centring pads both with transparent black: see-through in the logo by
    // either rule, black in the sign.
    const Frame sign = make_sign(sign_fitted, dither);
    const Frame logo = make_logo(logo_fitted, logo_in.transparent, dither, logo_key);
    try {
        write_file_whole(outdir + "/sign.bmp", encode_bmp565(sign));
        write_file_whole(outdir + "/logo.bmp", encode_bmp565(logo));
        if (!preview.empty())
            write_file_whole(preview, encode_png(screen_of(sign, logo)));
        if (!icon.empty()) {
            std::string ignored;
            write_file_whole(icon, encode_png(over_black(fit(sign_in.picture, icon_place, true, ignored))));
        }
    } catch (const std::runtime_error &error) {
        throw Failure(error.what());
    }
    std::printf("%s: %s %s, %s -> %s/sign.bmp\n", sign_file.c_str(), sign_in.kind.c_str(), sign_what.c_str(),
                dither_name(dither), outdir.c_str());
    std::printf("%s: %s %s, %s; %s -> %s/logo.bmp\n", logo_file.c_str(), logo_in.kind.c_str(), logo_what.c_str(),
                logo_key.c_str(), dither_name(dither), outdir.c_str());
    if (!preview.empty())
        std::printf("preview: %s\n", preview.c_str());
    if (!icon.empty())
        std::printf("icon: %s\n", icon.c_str());
    return 0;
}

// What splash will make of one of its pictures, read the way splash reads it.
bool check_one(const std::string &dir, const Place &place, bool is_logo)
{
    const std::string name = std::string(place.name) + ".bmp";
    SDL_RWops *file = SDL_RWFromFile((dir + "/" + name).c_str(), "rb");
    SDL_Surface *picture = file != nullptr ? SDL_LoadBMP_RW(file, 1) : nullptr;
    if (picture == nullptr) {
        std::printf("%s: refused: %s%s\n", name.c_str(), SDL_GetError(),
                    is_logo ? " (splash shows the sign alone and says so)" : " (splash shows no sign, silently)");
        return false;
    }
    const SDL_PixelFormat *format = picture->format;
    std::string kind = std::to_string(format->BitsPerPixel) + "-bit";
    if (format->palette != nullptr)
        kind += " palette";
    const bool as_screen = format->BitsPerPixel == 16 && format->Rmask == 0xF800 && format->Gmask == 0x07E0 &&
                           format->Bmask == 0x001F;
    std::printf("%s: taken: %dx%d, %s%s\n", name.c_str(), picture->w, picture->h, kind.c_str(),
                as_screen ? " 5-6-5, the screen's own layout: copied each frame"
                          : ", not the screen's 5-6-5: converted pixel by pixel each frame (a 24-bit "
                            "picture costs some 18 times the instructions of a 5-6-5 one)");
    const int cut_columns = std::max(0, place.x + picture->w - 320);
    const int cut_rows = std::max(0, place.y + picture->h - 240);
    const long covered = static_cast<long>(std::min(picture->w, place.width)) * std::min(picture->h, place.height);
    const long uncovered = static_cast<long>(place.width) * place.height - covered;
    std::printf("%s: against its %dx%d place at (%d,%d): ", name.c_str(), place.width, place.height, place.x, place.y);
    if (cut_columns == 0 && cut_rows == 0 && uncovered == 0)
        std::printf("fits exactly");
    else
        std::printf("%d columns cut off at the screen's right edge, %d rows at its bottom; %ld of the place's %d "
                    "pixels uncovered",
                    cut_columns, cut_rows, uncovered, place.width * place.height);
    if (!is_logo && picture->h > 208)
        std::printf("; its last %d rows reach under the logo, which covers them where it is not see-through",
                    std::min(picture->h, 240) - 208);
    std::printf("\n");
    if (is_logo) {
        const Uint32 key = SDL_MapRGB(picture->format, 0, 0, 0);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(key, picture->format, &r, &g, &b);
        long keyed = 0;
        if (SDL_MUSTLOCK(picture))
            SDL_LockSurface(picture);
        for (int y = 0; y < picture->h; ++y)
            for (int x = 0; x < picture->w; ++x)
                keyed += raw_pixel(picture, x, y) == key;
        if (SDL_MUSTLOCK(picture))
            SDL_UnlockSurface(picture);
        const long all = static_cast<long>(picture->w) * picture->h;
        if (keyed == 0)
            std::printf("%s: no pixel is the colour key (%s): nothing of it is see-through\n", name.c_str(),
                        r + g + b == 0 ? "exact black" : "its colour nearest black");
        else
            std::printf("%s: %ld of %ld pixels (%.0f%%) are see-through: those of the colour key, %s (%d,%d,%d)\n",
                        name.c_str(), keyed, all, 100.0 * keyed / all,
                        r + g + b == 0 ? "exact black" : "not black but the palette's colour nearest it,", r, g, b);
    }
    SDL_FreeSurface(picture);
    return true;
}

int check(const std::string &dir)
{
    const SDL_version *linked = SDL_Linked_Version();
    std::printf("read by SDL %d.%d.%d%s\n", linked->major, linked->minor, linked->patch,
                linked->patch == 15 && linked->minor == 2 ? ", the classic library, as on the handheld"
                                                          : "; the handheld's library is the classic 1.2.15 kind: "
                                                            "run this on it to be sure");
    const bool sign_ok = check_one(dir, sign_place, false);
    const bool logo_ok = check_one(dir, logo_place, true);
    std::printf("%s\n", sign_ok && logo_ok ? "both will show" : "not both will show");
    return sign_ok && logo_ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (!args.empty() && args[0] == "--check") {
            if (args.size() > 2)
                throw std::invalid_argument("--check takes one folder at most");
            return check(args.size() == 2 ? args[1] : ".");
        }
        Dither dither = Dither::FloydSteinberg;
        bool scale = true;
        std::string preview, icon;
        std::vector<std::string> files;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--dither" || args[i] == "--preview" || args[i] == "--icon") {
                if (i + 1 == args.size())
                    throw std::invalid_argument(args[i] + " needs a value");
                const std::string value = args[++i];
                if (args[i - 1] == "--preview")
                    preview = value;
                else if (args[i - 1] == "--icon")
                    icon = value;
                else if (value == "floyd-steinberg")
                    dither = Dither::FloydSteinberg;
                else if (value == "ordered")
                    dither = Dither::Ordered;
                else if (value == "none")
                    dither = Dither::None;
                else
                    throw std::invalid_argument("--dither is floyd-steinberg, ordered or none, not '" + value + "'");
            } else if (args[i] == "--no-scale") {
                scale = false;
            } else if (args[i].rfind("--", 0) == 0) {
                throw std::invalid_argument("unknown option '" + args[i] + "'");
            } else {
                files.push_back(args[i]);
            }
        }
        if (files.size() != 3)
            throw std::invalid_argument("it takes a sign picture, a logo picture and an output folder");
        return convert(files[0], files[1], files[2], dither, scale, preview, icon);
    } catch (const std::invalid_argument &error) {
        std::fprintf(stderr, "splash-pictures: %s (see splash-pictures --help)\n", error.what());
        return 2;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "splash-pictures: %s\n", error.what());
        return 1;
    }
}
