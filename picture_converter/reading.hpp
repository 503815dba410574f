// Reading your pictures as a viewer shows them: every kind libvips reads
// (JPEG, PNG, GIF, WebP, TIFF, HEIF/HEIC/AVIF, JPEG XL, JPEG 2000, SVG, PNM)
// through libvips, BMP through SDL_image's reader. Decoding waits until the
// fitting knows how small the picture will be, so that it can shrink on load.
#pragma once

#include "picture_files.hpp"

#include <SDL.h>
#include <vips/vips8>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

// One line for the user: what went wrong, naming the file.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Limits, checked against the size a file's header gives before its pixels
// are decoded. A picture that is scaled is read a band of rows at a time, so
// only its size after shrinking on load is held; one kept as it is (--no-scale)
// is held whole.
extern const long max_side;                // pixels a side
extern const double max_decoded_pixels;    // after shrinking on load
extern const long max_kept_side;           // --no-scale
extern const double max_kept_decoded_bytes; // --no-scale, 8-bit RGBA
extern const double max_file_bytes;
extern const double max_decoding_seconds;

// What a PNG says of its colours, which libvips leaves to us: its gAMA is
// applied as a viewer applies it, unless an sRGB or iCCP chunk overrides it.
struct PngColours {
    double gamma = 0; // the gAMA value (0.45455 is sRGB's); 0 when there is none
    bool srgb = false, profile = false;
};

// A picture whose header has been read: its kind and size, nothing decoded
// yet (but a BMP, which SDL_image reads whole).
struct Opened {
    std::string name;   // the file, as messages name it
    std::string kind;   // "JPEG", "PNG", "HEIC", "SVG", ...
    std::string loader; // libvips' loader; empty for a BMP
    std::vector<std::uint8_t> bytes;
    int width = 0, height = 0; // as it is stored
    int orientation = 1;       // EXIF's 1 to 8
    bool drawn = false;        // an SVG: drawn at whatever size its place needs
    PngColours png;
    Picture bmp; // a BMP's pixels

    // The size a viewer shows it at, turned as its orientation says.
    int shown_width() const { return orientation >= 5 ? height : width; }
    int shown_height() const { return orientation >= 5 ? width : height; }
};

// Starts libvips, with only the loaders of the kinds above allowed. Once.
void start_reading(const char *program);

// Reads the header of a picture of `name`, whose bytes are `bytes`. Throws
// Failure with one line when it is not a picture read here or is too large.
Opened open_picture(const std::string &name, std::vector<std::uint8_t> bytes);
Opened open_picture_file(const std::string &file);

// The picture's pixels as stored (not yet turned), in linear-light scRGB (3
// float bands, and a fourth of straight alpha, 0 to 255, where it has one), its colours converted from
// its profile, gamma or CMYK to sRGB's. `shrink` is how many times smaller
// the fitting will make it (1: not at all): a loader that can shrink while it
// decodes (JPEG, WebP) shrinks to no less than twice the final size; an SVG
// is drawn that much smaller (or larger, below 1). `said` gets a note for the
// user when the colours could not be taken as the file says. Nothing is
// decoded until the pixels are asked for.
vips::VImage decode_picture(const Opened &opened, double shrink, std::string &said);

// The pixels of a small image in 8-bit sRGB with alpha, computed within
// max_decoding_seconds. Throws Failure naming `name` when decoding fails.
Picture pixels_of(const vips::VImage &image, const std::string &name);

// The stored values of a surface's pixels, top row first (a palette's index,
// whatever the bits a pixel), with the surface locked while they are read. A
// layout that can't be read whole is refused, and so is a palette index
// beyond the palette when `within_palette`.
std::vector<Uint32> stored_values(const std::string &name, SDL_Surface *surface, bool within_palette);
