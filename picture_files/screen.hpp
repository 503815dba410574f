// The screen's 16-bit 5-6-5: its places named, the picture types our tools share,
// the 5-6-5 values, and the screen as splash shows a pair. Quantising into it
// is quantising.hpp's; how much of a picture shows on it, showing.hpp's.
#pragma once

#include "splash.h" // the screen's size and the pictures' places, as splash has them

#include <cstdint>
#include <string>
#include <vector>

// The places of splash's two pictures, named, for the converter, --check, the
// preview, the tests and the benchmarks.
struct Place {
    const char *name;
    int x, y, width, height; // on the screen
};
inline constexpr Place sign_place = {"sign", sign_x, sign_y, sign_width, sign_height};
inline constexpr Place logo_place = {"logo", logo_x, logo_y, logo_width, logo_height};

// A picture in 8-bit sRGB, top row first: 0xAARRGGBB (alpha 255 is opaque).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

// A picture in the screen's 16-bit 5-6-5 layout, top row first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;
    std::uint16_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// 8-bit channels to 5-6-5 by truncation, and 5-6-5 back to 8-bit channels
// (0xRRGGBB), each value widened by repeating its high bits, as the classic
// SDL 1.2 widens them.
std::uint16_t rgb565(int r, int g, int b);
std::uint32_t expand565(std::uint16_t pixel);
// A 5-6-5 frame as an opaque 8-bit picture, each pixel widened so.
Picture picture_of(const Frame &frame);

// The screen as splash shows a pair: black, the sign at its place's corner,
// then the logo at its own with its 0 (the colour key) see-through; both
// clipped by the screen. An empty Frame stands for a picture splash could not load.
Frame screen_of(const Frame &sign, const Frame &logo);
