// How close a fitted 5-6-5 picture is to a reference (vipsthumbnail
// --linear's, at the same size), as a person sees it: PSNR against it, beside
// the best any 5-6-5 picture can do (the reference rounded to 5-6-5), and mean
// luminance in linear light. The sharpness tests judge by it and the bench
// prints it.
#pragma once

#include "bmp_files.hpp"

#include <cstdint>

struct Quality {
    double psnr_db, ceiling_db; // against the reference; the reference's own, rounded to 5-6-5
    double luminance_ratio;     // mean luminance over the reference's
};

// `reference`: width x height 8-bit sRGB, 3 bytes a pixel; the fitted
// picture's corner at (left, top) of `fitted`.
Quality quality_against(const std::uint8_t *reference, int width, int height, const Frame &fitted, int left, int top);
