// Fitting a picture to its place on splash's screen: turned upright, shrunk
// while it is decoded where its kind allows, then resized in linear light with
// the Lanczos 3 filter (libvips' thumbnail, decoding.hpp), its aspect kept,
// and centred in the place.
#pragma once

#include "decoding.hpp"

#include <string>

// The menu's 32x32 icon, made as a place of its own.
extern const Place icon_place;

// Scale: larger pictures scaled down to fit. Enlarge: that, and a smaller one
// enlarged by the largest whole number that fits, with sharp pixels. Keep:
// each as it is, cut to what the screen shows of it.
enum class Fitting { Scale, Enlarge, Keep };

struct Fitted {
    Picture picture;          // the place's size (as the picture is, with Keep), transparent around it
    bool transparent = false; // alpha below opaque somewhere in the picture itself
    bool enlarged = false;    // made a whole number of times larger, each pixel a sharp block
    std::string summary;      // what was done, for the user's line
};

// Scale: a picture larger than its place is made as large as fits, a smaller
// one is kept at its size (Enlarge: made a whole number of times larger), and
// an SVG is drawn as large as fits; either is centred. Keep: the picture as it
// is, turned upright, at the place's corner, cut to what the screen shows.
// It may take the header's own image from `opened` (decoded once); fitting
// the same picture again loads it again.
Fitted fit_picture(Opened &opened, const Place &place, Fitting fitting);
