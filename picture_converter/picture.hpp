// What a picture read here is, for every step that reads one: its kind
// (kinds.hpp), the limits, the opened header (Opened), and a library's
// message in one line. Opening makes an Opened; decoding and fitting take it.
#pragma once

#include "failure.hpp"
#include "kinds.hpp"
#include "screen.hpp"

#include <vips/vips8>

#include <cstdint>
#include <string>
#include <vector>

// Limits, checked against the size a file's header gives before its pixels
// are decoded. A picture that is scaled is read a band of rows at a time, so
// only its size after shrinking on load is held; one kept as it is (--no-scale)
// is decoded whole before it is cut to what the screen shows.
extern const long max_side;                 // pixels a side
extern const double max_decoded_pixels;     // after shrinking on load
extern const long max_kept_side;            // --no-scale
extern const double max_kept_decoded_bytes; // --no-scale, 8-bit RGBA
extern const double max_file_bytes;
extern const double max_decoding_seconds;
// What a reader that decodes a picture whole (an interlaced PNG, a GIF, a
// JPEG's coefficients where it has more than one scan, a JPEG 2000 tile...)
// may hold of it.
extern const double max_whole_decoded_bytes;
extern const long max_chunks_before_pixels; // of a PNG

// What a PNG says of its colours, which libvips leaves to us: its gAMA is
// applied as a viewer applies it, unless an sRGB or iCCP chunk overrides it.
struct PngColours {
    double gamma = 0; // the gAMA value (0.45455 is sRGB's); 0 when there is none
    bool srgb = false, profile = false;
};

// A picture whose header has been read: its kind and size, nothing decoded
// yet (but a BMP, which SDL_image reads whole).
struct Opened {
    std::string name;                // the file, as messages name it
    std::string file;                // where it is read from; empty: from `bytes`
    std::vector<std::uint8_t> bytes; // the picture itself, when it was given in memory
    Kind kind = Kind::Png;
    std::string loader;        // libvips' loader; empty for a BMP
    int width = 0, height = 0; // as it is stored
    int orientation = 1;       // EXIF's 1 to 8
    bool heif_transformed = false; // turned or mirrored by its HEIF transform, which libheif applied
    PngColours png;
    bool has_profile = false;          // an ICC profile of its own
    bool cmyk_without_profile = false; // taken as viewers show it, not through a press's profile
    Picture bmp; // a BMP's pixels
    // The image its header was read from, decoded at most once as it is (a
    // sequential read can't be repeated): what decodes it takes it, and a
    // later decoding, or one that shrinks on load, loads the file again.
    vips::VImage unread;

    bool is_svg() const { return kind == Kind::Svg; } // drawn at whatever size its place needs
    // The size a viewer shows it at, turned as its orientation says.
    int shown_width() const { return orientation >= 5 ? height : width; }
    int shown_height() const { return orientation >= 5 ? width : height; }
};

// A library's message in one line: its first, without trailing blanks.
std::string first_line(const std::string &text);

// A number a file declares, as a message gives it: whole, and said to be
// huge where it would not fit a whole number's type (an integer conversion of
// it would be undefined).
std::string declared_number(double value);

// Refuses a size past the limits (or of no pixels) in one line naming `name`.
void refuse_size(const std::string &name, double width, double height, double pixels_allowed);

// Refuses a picture that its reader decodes whole (or a whole part of it)
// into more than max_whole_decoded_bytes, in one line naming `name`: `what`
// says what is held.
void refuse_whole(const std::string &name, long width, long height, const std::string &what, double bytes);
