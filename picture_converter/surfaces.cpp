/*
 * Reads an SDL surface's pixels by its own format. read_stored_values checks the layout and
 * unpacks each pixel's stored value, whether several palette indices packed into a byte or 1 to 4
 * bytes a pixel, into a top-row-first vector. stored_values wraps that read in the surface's lock,
 * and read_surface turns the values into 8-bit ARGB through SDL's GetRGBA. sdl() must already have
 * loaded SDL, since the surface came from it.
 */
#include "surfaces.hpp"

#include "sdl_on_demand.hpp"

#include <cstring>

namespace {

std::vector<Uint32> read_stored_values(const std::string &name, const SDL_Surface *surface, bool within_palette)
{
    const SDL_PixelFormat *format = surface->format;
    const int bits = format->BitsPerPixel, bytes = format->BytesPerPixel;
    if (surface->w <= 0 || surface->h <= 0 || surface->pixels == nullptr)
        throw Failure(name + ": a picture without pixels");
    // Packed layouts hold several pixels in a byte (4 bits: two, 1 bit: eight). Every other layout
    // takes whole bytes and at least 8 bits a pixel.
    const bool packed = bytes == 1 && (bits == 1 || bits == 2 || bits == 4);
    if (!packed && (bytes < 1 || bytes > 4 || bits < 8 || bits > 8 * bytes))
        throw Failure(name + ": " + std::to_string(bits) + " bits a pixel, a layout SDL 1.2 can't convert (at most 32)");
    if ((format->palette != nullptr) != (bytes == 1))
        throw Failure(name + ": " + std::to_string(bits) + " bits a pixel " +
                      (bytes == 1 ? "without a palette" : "with a palette") + ", a layout SDL 1.2 can't convert");
    // Packed rows round up to whole bytes: 5 pixels of 4 bits are (20 + 7) / 8 = 3 bytes. The
    // pitch may exceed this (padding) but never fall short.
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
                // Shift and mask pick the pixel's bits: at 4 bits, x = 0 shifts by 4 (the high
                // nibble), and x = 1 has bit 4, shift 8 - 4 - 4 = 0 (the low nibble).
                value = row[bit / 8] >> (8 - bits - bit % 8) & ((1u << bits) - 1);
            } else {
                std::memcpy(&value, row + static_cast<std::size_t>(x) * bytes, bytes); // little-endian: the low bytes
            }
            // An index at or past ncolors would name no palette entry, so GetRGBA would have no
            // colour to give for it.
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
    const SdlCalls &calls = sdl(name); // loaded already: the surface is SDL's
    // Locked only when SDL requires it, and unlocked on both the return path and the Failure path,
    // once the values are copied out.
    if (SDL_MUSTLOCK(surface))
        calls.LockSurface(surface);
    try {
        std::vector<Uint32> values = read_stored_values(name, surface, within_palette);
        if (SDL_MUSTLOCK(surface))
            calls.UnlockSurface(surface);
        return values;
    } catch (const Failure &) {
        if (SDL_MUSTLOCK(surface))
            calls.UnlockSurface(surface);
        throw;
    }
}

Picture read_surface(const std::string &name, SDL_Surface *surface)
{
    const std::vector<Uint32> values = stored_values(name, surface, true);
    const bool keyed = (surface->flags & SDL_SRCCOLORKEY) != 0;
    const SdlCalls &calls = sdl(name);
    Picture picture;
    picture.width = surface->w;
    picture.height = surface->h;
    picture.argb.resize(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        Uint8 r = 0, g = 0, b = 0, a = 255;
        calls.GetRGBA(values[i], surface->format, &r, &g, &b, &a);
        // A palette's colours are opaque, as SDL 1.2.15 gives them and blits
        // them: a BMP's palette has no alpha, yet sdl12-compat hands on its
        // fourth byte, 0 in nearly every file, as one.
        if (surface->format->palette != nullptr)
            a = 255;
        // Matched on the stored value, after the palette's forced opacity, so a keyed pixel always
        // ends transparent.
        if (keyed && values[i] == surface->format->colorkey)
            a = 0;
        picture.argb[i] = static_cast<std::uint32_t>(a) << 24 | r << 16 | g << 8 | b;
    }
    return picture;
}
