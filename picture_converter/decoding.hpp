// Decoding your pictures as a viewer shows them: the colours converted from
// a profile, a PNG's gamma or CMYK to sRGB's, in linear light, and the
// pixels computed within a time limit. Decoding waits until the fitting knows
// how small the picture will be, so that it can shrink on load.
#pragma once

#include "opening.hpp"

#include <string>

// The picture's pixels as stored (not yet turned), in linear-light scRGB (3
// float bands, and a fourth of straight alpha, 0 to 255, where it has one),
// its colours converted from its profile, gamma or CMYK to sRGB's. `shrink` is
// how many times smaller the fitting will make it (1: not at all): a loader
// that can shrink while it decodes (JPEG, WebP) shrinks to no less than the
// final size (a WebP to twice it); an SVG is drawn that much smaller (or
// larger, below 1). `colour_note` gets a note for the user when the colours
// could not be taken as the file says. Nothing is decoded until the pixels
// are asked for.
vips::VImage decode_picture(const Opened &opened, double shrink, std::string &colour_note);

// The pixels of a small image in 8-bit sRGB with alpha, computed within
// max_decoding_seconds. Throws Failure naming `name` when decoding fails.
Picture pixels_of(const vips::VImage &image, const std::string &name);
