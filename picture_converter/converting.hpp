// The converter's reading and converting, from a file's bytes to the two
// pictures splash shows, and its check of a pair: used by splash-pictures and
// by the fuzzing harness.
#pragma once

#include "picture_files.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

struct Place {
    const char *name;
    int x, y, width, height;
};
extern const Place sign_place, logo_place, icon_place;

// One line for the user: what went wrong, naming the file.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

extern const int max_side;             // pixels a side
extern const double max_decoded_bytes; // 8-bit RGBA
extern const double max_file_bytes;

struct Loaded {
    Picture picture;
    std::string kind;
    bool transparent = false; // alpha below opaque somewhere, or a transparent colour
};

// Reads any picture SDL_image reads (PNG through libpng, with its gamma), as
// 8-bit sRGB ARGB. `name` names it in messages, and its extension tells
// SDL_image the kind of a picture that has no signature (TGA). Throws Failure.
Loaded load_picture(const std::string &name, const std::vector<std::uint8_t> &bytes);
Loaded load_picture_file(const std::string &file);

enum class Fitting { Scale, Keep };

struct Converted {
    Frame sign, logo;
    std::string sign_what, logo_what; // one line's worth each
};
Converted convert_pictures(const Loaded &sign, const Loaded &logo, Dither dither, Fitting fitting);

// The menu's 32x32 icon from a sign.
Picture icon_of(const Loaded &sign);

const char *dither_name(Dither dither);

// What splash will make of DIR's sign.bmp and logo.bmp, read by the linked
// SDL 1.2 as splash reads them, said on `out`. True when both will show.
bool check_pictures(const std::string &dir, std::FILE *out);
