// Decoding your pictures as a viewer shows them: the colours converted from
// a profile, a PNG's gamma or CMYK to sRGB's, at their own size or made as
// small as their place through libvips' thumbnail, and the pixels computed
// within a time limit.
#pragma once

#include "picture.hpp"

#include <string>

// The picture's pixels as stored (not yet turned), at its own size (an SVG
// drawn at its size), in linear-light scRGB (3 float bands, and a fourth of
// straight alpha, 0 to 255, where it has one), its colours converted from its
// profile, gamma or CMYK to sRGB's. `colour_note` gets a note for the user
// when the colours could not be taken as the file says. Nothing is decoded
// until the pixels are asked for.
vips::VImage decode_picture(Opened &opened, std::string &colour_note);

// The picture made `width` x `height` as a viewer shows it (turned upright),
// in 8-bit sRGB with alpha where it has one: libvips' own thumbnail, which
// shrinks while it loads where the kind allows, then resizes in linear light
// with the Lanczos 3 filter, alpha premultiplied. Colours as decode_picture
// takes them.
vips::VImage thumbnail_of(Opened &opened, int width, int height, std::string &colour_note);

// A BMP's pixels, which SDL_image or our own reader read, in 8-bit sRGB with alpha.
vips::VImage bmp_image(const Opened &opened);

// The image in 8-bit sRGB with alpha: scRGB through sRGB's own curve, alpha
// rounded; 8-bit as it is, made opaque where it has no alpha.
vips::VImage in_8_bit(const vips::VImage &image);

// The image computed into memory in 8-bit sRGB with alpha (the reader's wall
// limit bounds how long): where a damaged file is found out, so that what is
// done to the pixels after it (turning, centring) reads only good ones.
// Throws Failure naming `name` when decoding fails.
vips::VImage computed(const vips::VImage &image, const std::string &name);

// The pixels of a small image in 8-bit sRGB with alpha. Throws Failure naming `name` when decoding fails.
Picture pixels_of(const vips::VImage &image, const std::string &name);
