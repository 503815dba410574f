#include "converting.hpp"

#include <SDL.h>
#include <SDL_image.h>

#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image_resize.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

const Place sign_place = {"sign", 60, 0, 260, 208};
const Place logo_place = {"logo", 0, 208, 320, 32};
const Place icon_place = {"icon", 0, 0, 32, 32};

const int max_side = 16384;
const double max_decoded_bytes = 256.0 * 1024 * 1024;
const double max_file_bytes = 256.0 * 1024 * 1024;

namespace {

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

// A picture of no pixels, which SDL_image's readers write into all the same.
void refuse_empty(const std::string &file, long width, long height)
{
    if (width == 0 || height == 0)
        throw Failure(file + ": a picture of " + std::to_string(std::labs(width)) + "x" +
                      std::to_string(std::labs(height)) + " pixels, which is none");
}

// The kind of picture, and its size from the header where the format puts it
// there: a picture too large to decode is refused before it is decoded.
std::string sniff(const std::string &file, const std::vector<std::uint8_t> &bytes)
{
    const unsigned char *b = bytes.data();
    const std::size_t n = std::min<std::size_t>(bytes.size(), 1 << 16);
    if (n >= 24 && std::memcmp(b, "\x89PNG\r\n\x1a\n", 8) == 0) {
        refuse_size(file, be32(b + 16), be32(b + 20));
        // libpng allocates a text chunk's whole length before it reads it:
        // fuzzing found a 1 KB file whose iTXt chunk claims 1.7 GB.
        for (std::size_t at = 8; at + 8 <= bytes.size();) {
            const unsigned long length = static_cast<unsigned long>(be32(&bytes[at]));
            const std::string type(reinterpret_cast<const char *>(&bytes[at + 4]), 4);
            if (length > bytes.size() - at - 8)
                throw Failure(file + ": its " + type + " chunk claims " + std::to_string(length) +
                              " bytes, more than the file holds (not a PNG libpng reads)");
            if (type == "IEND")
                break;
            at += 12 + length;
        }
        return "PNG";
    }
    if (n >= 13 && std::memcmp(b, "GIF8", 4) == 0) {
        refuse_size(file, le16(b + 6), le16(b + 8));
        // Walked the way SDL_image walks it, through the first image: its
        // reader loops for ever on blocks (an extension's, or the image's
        // data) that the file ends inside, and it makes and fills a first
        // frame of any size, however small the screen the header gives.
        const std::size_t size = bytes.size();
        const auto skip_block = [&](std::size_t &at) { // past one block; its count
            if (at >= size || at + 1u + bytes[at] > size)
                throw Failure(file + ": a GIF that ends inside a block, on which SDL_image 1.2's reader "
                                     "loops for ever");
            const unsigned count = bytes[at];
            at += 1u + count;
            return count;
        };
        const auto skip_blocks = [&](std::size_t at) { // past the blocks up to an empty one
            while (skip_block(at) != 0) {
            }
            return at;
        };
        std::size_t at = 13;
        if (b[10] & 0x80)
            at += std::size_t{3} << ((b[10] & 7) + 1); // the global colour table
        while (at < size) {
            const unsigned char c = bytes[at++];
            if (c == ';' || (c == '!' && at == size))
                break;
            if (c == '!') {
                const unsigned char label = bytes[at++];
                if (label == 0xF9) // graphic control: SDL_image reads one block, even an empty one, first
                    skip_block(at);
                at = skip_blocks(at);
                continue;
            }
            if (c != ',') // not a block: SDL_image skips it too
                continue;
            if (at + 10 > size)
                break; // SDL_image finds the file too short
            const unsigned width = le16(&bytes[at + 4]), height = le16(&bytes[at + 6]), flags = bytes[at + 8];
            refuse_size(file, width, height);
            refuse_empty(file, width, height);
            at += 9;
            if (flags & 0x80)
                at += std::size_t{3} << ((flags & 7) + 1); // the local colour table
            skip_blocks(at + 1);                            // past the code size, the image's data
            break;
        }
        return "GIF";
    }
    if (n >= 26 && b[0] == 'B' && b[1] == 'M') {
        const bool os2 = le32(b + 14) == 12;
        const long width = os2 ? le16(b + 18) : le32(b + 18), height = os2 ? le16(b + 20) : le32(b + 22);
        refuse_size(file, width, height);
        refuse_empty(file, width, height);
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
    // SDL_image 1.2's XCF reader reads past the file's end without noticing
    // and then loops for ever, even on a short file of GIMP's own layout.
    if (n >= 9 && std::memcmp(b, "gimp xcf ", 9) == 0)
        throw Failure(file + ": a GIMP XCF file, which is refused: its reader in SDL_image 1.2 can hang "
                             "(export it as PNG)");
    return "picture";
}

// The stored values of a surface's pixels, top row first: for a palette the
// colour's index, whatever the bits a pixel. A layout that can't be read
// whole (more than 32 bits a pixel, a pitch shorter than a row) is refused,
// and so is a palette index beyond the palette when `within_palette`.
std::vector<Uint32> read_stored_values(const std::string &name, const SDL_Surface *surface, bool within_palette)
{
    const SDL_PixelFormat *format = surface->format;
    const int bits = format->BitsPerPixel, bytes = format->BytesPerPixel;
    if (surface->w <= 0 || surface->h <= 0 || surface->pixels == nullptr)
        throw Failure(name + ": a picture without pixels");
    const bool packed = bytes == 1 && (bits == 1 || bits == 2 || bits == 4);
    if (!packed && (bytes < 1 || bytes > 4 || bits < 8 || bits > 8 * bytes))
        throw Failure(name + ": " + std::to_string(bits) + " bits a pixel, a layout SDL 1.2 can't convert (at most 32)");
    if ((format->palette != nullptr) != (bytes == 1))
        throw Failure(name + ": " + std::to_string(bits) + " bits a pixel " +
                      (bytes == 1 ? "without a palette" : "with a palette") + ", a layout SDL 1.2 can't convert");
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
                value = row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
            } else {
                std::memcpy(&value, row + static_cast<std::size_t>(x) * bytes, bytes); // little-endian: the low bytes
            }
            if (within_palette && format->palette != nullptr && value >= static_cast<Uint32>(colours))
                throw Failure(name + ": pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is colour " +
                              std::to_string(value) + " of a palette of " + std::to_string(colours));
            values[static_cast<std::size_t>(y) * surface->w + x] = value;
        }
    }
    return values;
}

// The same, with the surface locked while it is read.
std::vector<Uint32> stored_values(const std::string &name, SDL_Surface *surface, bool within_palette)
{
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

// A surface SDL_image made, as 8-bit ARGB. A transparent colour (a colour key,
// as SDL_image gives GIF transparency) is alpha 0.
Loaded read_surface(const std::string &name, SDL_Surface *surface)
{
    Loaded loaded;
    refuse_size(name, surface->w, surface->h);
    const std::vector<Uint32> values = stored_values(name, surface, true);
    const SDL_PixelFormat *format = surface->format;
    const bool keyed = (surface->flags & SDL_SRCCOLORKEY) != 0;
    loaded.picture.width = surface->w;
    loaded.picture.height = surface->h;
    loaded.picture.argb.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Uint8 r = 0, g = 0, b = 0, a = 255;
        SDL_GetRGBA(values[i], surface->format, &r, &g, &b, &a);
        if (keyed && values[i] == format->colorkey)
            a = 0;
        if (a < 255)
            loaded.transparent = true;
        loaded.picture.argb[i] = static_cast<std::uint32_t>(a) << 24 | r << 16 | g << 8 | b;
    }
    return loaded;
}

bool write_all(int fd, const void *data, std::size_t size)
{
    const char *at = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = write(fd, at, size);
        if (n <= 0)
            return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// What crosses from the reading process: a surface's description, its
// palette's colours, then its rows as stored.
struct SurfaceHead {
    SDL_PixelFormat format; // its palette pointer not used
    std::int32_t colours;
    std::uint32_t flags;
    std::int32_t width, height, pitch;
};

// In the reading process: SDL_image's reading, and the surface it made, as it is.
void read_and_send(const std::string &name, const std::vector<std::uint8_t> &bytes, int out)
{
    // The extension names a kind without a signature (TGA), as IMG_Load takes it.
    const auto slash = name.rfind('/'), dot = name.rfind('.');
    std::string extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) ? name.substr(dot + 1) : "";
    SDL_RWops *source = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    SDL_Surface *surface =
        source != nullptr ? IMG_LoadTyped_RW(source, 1, extension.empty() ? nullptr : extension.data()) : nullptr;
    if (surface == nullptr) {
        const std::string failure = name + ": not a picture SDL_image reads (" + IMG_GetError() + ")";
        write_all(out, "F", 1);
        write_all(out, failure.data(), failure.size());
        return;
    }
    SurfaceHead head{};
    head.format = *surface->format;
    head.format.palette = nullptr;
    head.colours = surface->format->palette != nullptr ? surface->format->palette->ncolors : -1;
    head.flags = surface->flags;
    head.width = surface->w;
    head.height = surface->h;
    head.pitch = surface->pitch;
    const std::size_t stored = surface->pixels != nullptr && surface->w > 0 && surface->h > 0 && surface->pitch > 0
                                   ? static_cast<std::size_t>(surface->pitch) * static_cast<std::size_t>(surface->h)
                                   : 0;
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    write_all(out, "S", 1) && write_all(out, &head, sizeof head) &&
        (head.colours <= 0 || write_all(out, surface->format->palette->colors, sizeof(SDL_Color) * head.colours)) &&
        write_all(out, surface->pixels, stored);
}

const int read_seconds = 10; // of processor time: some 100 times what the largest picture taken needs

// SDL_image's readers run in a process of their own: fuzzing found them
// looping for ever and writing through null pointers on some files, more than
// can be told from outside. One that takes more than read_seconds of
// processor time, or that dies, is refused in one line, and the converter
// goes on. The surface it made is read here, by read_surface.
Loaded decode_apart(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        throw Failure(std::string("Couldn't make a pipe: ") + std::strerror(errno));
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        close(channel[0]);
        close(channel[1]);
        throw Failure(std::string("Couldn't start a process: ") + std::strerror(errno));
    }
    if (child == 0) {
        close(channel[0]);
        // The readers may print; the reason comes back in our one line.
        const int nowhere = open("/dev/null", O_WRONLY);
        if (nowhere >= 0)
            dup2(nowhere, 2);
        const rlimit processor = {static_cast<rlim_t>(read_seconds), static_cast<rlim_t>(read_seconds + 1)};
        setrlimit(RLIMIT_CPU, &processor);
        read_and_send(name, bytes, channel[1]);
        _exit(0);
    }
    close(channel[1]);
    std::vector<char> answer;
    char chunk[1 << 16];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        answer.insert(answer.end(), chunk, chunk + n);
    }
    close(channel[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGXCPU || WTERMSIG(status) == SIGKILL))
        throw Failure(name + ": SDL_image's reader did not finish it in " + std::to_string(read_seconds) +
                      " s, and is stopped");
    if (WIFSIGNALED(status))
        throw Failure(name + ": SDL_image's reader crashed on it (" + strsignal(WTERMSIG(status)) + ")");
    if (!answer.empty() && answer[0] == 'F')
        throw Failure(std::string(answer.begin() + 1, answer.end()));
    SurfaceHead head{};
    if (answer.size() < 1 + sizeof head || answer[0] != 'S')
        throw Failure(name + ": SDL_image's reader gave no picture");
    std::memcpy(&head, answer.data() + 1, sizeof head);
    const std::size_t palette_bytes = head.colours > 0 ? sizeof(SDL_Color) * static_cast<std::size_t>(head.colours) : 0;
    const std::size_t stored = head.width > 0 && head.height > 0 && head.pitch > 0
                                   ? static_cast<std::size_t>(head.pitch) * static_cast<std::size_t>(head.height)
                                   : 0;
    if (answer.size() != 1 + sizeof head + palette_bytes + stored)
        throw Failure(name + ": SDL_image's reader gave no whole picture");
    std::vector<SDL_Color> colours(palette_bytes / sizeof(SDL_Color));
    if (palette_bytes > 0)
        std::memcpy(colours.data(), answer.data() + 1 + sizeof head, palette_bytes);
    SDL_Palette palette{static_cast<int>(colours.size()), colours.data()};
    SDL_PixelFormat format = head.format;
    format.palette = head.colours >= 0 ? &palette : nullptr;
    SDL_Surface surface{};
    surface.flags = head.flags & (SDL_SRCCOLORKEY | SDL_SRCALPHA);
    surface.format = &format;
    surface.w = head.width;
    surface.h = head.height;
    surface.pitch = static_cast<Uint16>(head.pitch);
    surface.pixels = stored > 0 ? answer.data() + 1 + sizeof head + palette_bytes : nullptr;
    return read_surface(name, &surface);
}

} // namespace

Loaded load_picture(const std::string &name, const std::vector<std::uint8_t> &bytes)
{
    const std::string kind = sniff(name, bytes);
    if (kind == "PNG") {
        // libpng itself: SDL_image 1.2 describes a grey PNG with a transparent
        // grey as 16-bit RGB, and its pixels come out wrong; nor does it apply gamma.
        Loaded loaded;
        loaded.kind = kind;
        try {
            loaded.picture = read_png(name, bytes);
        } catch (const std::runtime_error &error) {
            throw Failure(std::string(error.what()) + " (not a PNG libpng reads)");
        }
        for (std::uint32_t argb : loaded.picture.argb)
            loaded.transparent |= (argb >> 24) < 255;
        return loaded;
    }
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        throw Failure(name + ": too large a file");
    Loaded loaded = decode_apart(name, bytes);
    loaded.kind = kind;
    return loaded;
}

Loaded load_picture_file(const std::string &file)
{
    struct stat info{};
    if (stat(file.c_str(), &info) != 0)
        throw Failure(file + ": " + std::strerror(errno));
    if (S_ISDIR(info.st_mode))
        throw Failure(file + ": is a folder, not a picture");
    if (static_cast<double>(info.st_size) > max_file_bytes)
        throw Failure(file + ": too large a file, " + std::to_string(info.st_size) + " bytes (at most 256 MiB)");
    std::vector<std::uint8_t> bytes;
    try {
        bytes = read_file(file);
    } catch (const std::runtime_error &error) {
        throw Failure(error.what());
    }
    return load_picture(file, bytes);
}

namespace {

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

} // namespace

const char *dither_name(Dither dither)
{
    return dither == Dither::FloydSteinberg ? "Floyd-Steinberg dithering"
           : dither == Dither::Ordered      ? "ordered dithering"
                                            : "no dithering";
}

namespace {

// Transparency laid over black, in linear light.
Picture over_black(const Picture &picture)
{
    Picture over_black = picture;
    for (std::uint32_t &argb : over_black.argb) {
        const int a = static_cast<int>(argb >> 24);
        if (a == 255)
            continue;
        if (a == 0) { // the centring's ground, most of a small picture's place
            argb = 0xFF000000u;
            continue;
        }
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

} // namespace

Converted convert_pictures(const Loaded &sign, const Loaded &logo, Dither dither, Fitting fitting)
{
    Converted converted;
    const bool scale = fitting == Fitting::Scale;
    std::string sign_size, logo_size, logo_key;
    const Picture sign_fitted = fit(sign.picture, sign_place, scale, sign_size);
    const Picture logo_fitted = fit(logo.picture, logo_place, scale, logo_size);
    // Centring pads both with transparent black: see-through in the logo by
    // either rule, black in the sign.
    converted.sign = make_sign(sign_fitted, dither);
    converted.logo = make_logo(logo_fitted, logo.transparent, dither, logo_key);
    converted.sign_what = sign.kind + " " + sign_size + ", " + dither_name(dither);
    converted.logo_what = logo.kind + " " + logo_size + ", " + logo_key + "; " + dither_name(dither);
    return converted;
}

Picture icon_of(const Loaded &sign)
{
    std::string ignored;
    return over_black(fit(sign.picture, icon_place, true, ignored));
}

namespace {

// What splash will make of one of its pictures, read the way splash reads it.
bool check_one(const std::string &dir, const Place &place, bool is_logo, std::FILE *out)
{
    const std::string name = std::string(place.name) + ".bmp";
    SDL_RWops *file = SDL_RWFromFile((dir + "/" + name).c_str(), "rb");
    SDL_Surface *picture = file != nullptr ? SDL_LoadBMP_RW(file, 1) : nullptr;
    if (picture == nullptr) {
        std::fprintf(out, "%s: refused: %s%s\n", name.c_str(), SDL_GetError(),
                     is_logo ? " (splash shows the sign alone and says so)" : " (splash shows no sign, silently)");
        return false;
    }
    const SDL_PixelFormat *format = picture->format;
    // The stored values, read before anything is said: a layout that can't be
    // read whole is one that no blit draws either.
    std::vector<Uint32> values;
    try {
        values = stored_values(name, picture, false);
    } catch (const Failure &failure) {
        SDL_FreeSurface(picture);
        std::fprintf(out, "%s: read but never drawn: %s\n", name.c_str(), failure.what() + name.size() + 2);
        return false;
    }
    std::string kind = std::to_string(format->BitsPerPixel) + "-bit";
    if (format->palette != nullptr)
        kind += " palette";
    const bool as_screen = format->BitsPerPixel == 16 && format->Rmask == 0xF800 && format->Gmask == 0x07E0 &&
                           format->Bmask == 0x001F;
    std::fprintf(out, "%s: taken: %dx%d, %s%s\n", name.c_str(), picture->w, picture->h, kind.c_str(),
                 as_screen ? " 5-6-5, the screen's own layout: copied each frame"
                           : ", not the screen's 5-6-5: converted pixel by pixel each frame (a 24-bit "
                             "picture costs some 18 times the instructions of a 5-6-5 one)");
    const int cut_columns = std::max(0, place.x + picture->w - 320);
    const int cut_rows = std::max(0, place.y + picture->h - 240);
    const long covered = static_cast<long>(std::min(picture->w, place.width)) * std::min(picture->h, place.height);
    const long uncovered = static_cast<long>(place.width) * place.height - covered;
    std::fprintf(out, "%s: against its %dx%d place at (%d,%d): ", name.c_str(), place.width, place.height, place.x,
                 place.y);
    if (cut_columns == 0 && cut_rows == 0 && uncovered == 0)
        std::fprintf(out, "fits exactly");
    else
        std::fprintf(out,
                     "%d columns cut off at the screen's right edge, %d rows at its bottom; %ld of the place's %d "
                     "pixels uncovered",
                     cut_columns, cut_rows, uncovered, place.width * place.height);
    if (!is_logo && picture->h > 208)
        std::fprintf(out, "; its last %d rows reach under the logo, which covers them where it is not see-through",
                     std::min(picture->h, 240) - 208);
    std::fprintf(out, "\n");
    if (is_logo) {
        const Uint32 key = SDL_MapRGB(picture->format, 0, 0, 0);
        Uint8 r = 0, g = 0, b = 0;
        SDL_GetRGB(key, picture->format, &r, &g, &b);
        const long keyed = std::count(values.begin(), values.end(), key);
        const long all = static_cast<long>(values.size());
        if (keyed == 0)
            std::fprintf(out, "%s: no pixel is the colour key (%s): nothing of it is see-through\n", name.c_str(),
                         r + g + b == 0 ? "exact black" : "its colour nearest black");
        else
            std::fprintf(out, "%s: %ld of %ld pixels (%.0f%%) are see-through: those of the colour key, %s (%d,%d,%d)\n",
                         name.c_str(), keyed, all, 100.0 * keyed / all,
                         r + g + b == 0 ? "exact black" : "not black but the palette's colour nearest it,", r, g, b);
    }
    SDL_FreeSurface(picture);
    return true;
}

} // namespace

bool check_pictures(const std::string &dir, std::FILE *out)
{
    const SDL_version *linked = SDL_Linked_Version();
    std::fprintf(out, "read by SDL %d.%d.%d%s\n", linked->major, linked->minor, linked->patch,
                 linked->patch == 15 && linked->minor == 2 ? ", the classic library, as on the handheld"
                                                           : "; the handheld's library is the classic 1.2.15 kind: "
                                                             "run this on it to be sure");
    const bool sign_ok = check_one(dir, sign_place, false, out);
    const bool logo_ok = check_one(dir, logo_place, true, out);
    std::fprintf(out, "%s\n", sign_ok && logo_ok ? "both will show" : "not both will show");
    return sign_ok && logo_ok;
}
