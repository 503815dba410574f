// sRGB's transfer between its encoded values and linear light, 0 to 1: the one
// home of its curve for every tool of ours.
#pragma once

#include <cmath>

// The curve's linear part ends below these (encoded, and in linear light).
constexpr double srgb_encoded_knee = 0.04045, srgb_linear_knee = 0.0031308;
constexpr double srgb_slope = 12.92, srgb_offset = 0.055, srgb_gamma = 2.4;

inline double srgb_to_linear(double encoded)
{
    return encoded <= srgb_encoded_knee ? encoded / srgb_slope
                                        : std::pow((encoded + srgb_offset) / (1 + srgb_offset), srgb_gamma);
}

inline double linear_to_srgb(double linear)
{
    return linear <= srgb_linear_knee ? linear * srgb_slope
                                      : (1 + srgb_offset) * std::pow(linear, 1 / srgb_gamma) - srgb_offset;
}
