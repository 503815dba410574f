// The screen's 16-bit 5-6-5: its geometry, the picture types our tools share,
// quantising into 5-6-5, and the screen as splash shows a pair.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// splash's screen and the places of its two pictures: the one home of that
// geometry for the converter, --check, the preview, the tests and the benchmarks.
constexpr int screen_width = 320, screen_height = 240;
struct Place {
    const char *name;
    int x, y, width, height; // on the screen
};
// The sign's corner is at (60,0), and its place ends where the logo's begins;
// the logo's covers the last 32 rows.
inline constexpr Place sign_place = {"sign", 60, 0, 260, 208};
inline constexpr Place logo_place = {"logo", 0, 208, 320, 32};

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

// How far a 5-6-5 pixel stands out from the one beneath it: WCAG's contrast
// ratio of their relative luminances, 1 (none) to 21 (white on black).
double contrast565(std::uint16_t pixel, std::uint16_t beneath);
// What lies on splash's screen under pixel (x, y) of a picture drawn at
// `place`: the sign where it reaches there, else the black screen. An empty
// `sign` is none.
std::uint16_t beneath(const Frame &sign, const Place &place, int x, int y);

// A picture is nearly black on splash's screen when fewer than one in ten of
// its visible pixels stand out from what lies beneath them by 1.5:1 or more
// (over black, about sRGB grey 45 and brighter).
constexpr double standing_out_contrast = 1.5;
constexpr double standing_out_share = 0.1;
struct StandingOut {
    long visible = 0, standing_out = 0;
    bool nearly_black() const { return visible > 0 && standing_out < standing_out_share * visible; }
    // What the warning of a nearly black picture says of it, its visible
    // pixels named as `pixels` calls them ("visible", "drawn").
    std::string little_shows(const char *pixels) const;
};
// Of `picture`'s visible pixels (those `visible` marks; when it is empty, all
// but the key, 0, with `keyed`, or else all), how many stand out from what
// lies beneath them at `place`, over `sign`.
StandingOut standing_out_of(const Frame &picture, const Place &place, const Frame &sign, bool keyed,
                            const std::vector<bool> &visible = {});

// Quantisation into 5-6-5. With `keyed`, 0 is the colour key: the pixels that
// `see_through` marks become exactly 0 and no error is spread from or into
// them; every other pixel is kept off 0, moved to the nearest value that is not
// the key. Without `keyed`, any pixel may be 0.
enum class Dither { FloydSteinberg, Ordered, None };
struct Quantise {
    Dither dither = Dither::FloydSteinberg;
    bool keyed = false;
    std::vector<bool> see_through; // per pixel, when keyed; empty: none
};
// `moved_off_key`, if given, counts the visible pixels that were moved off 0.
Frame quantise565(const Picture &picture, const Quantise &how, long *moved_off_key = nullptr);

// The screen as splash shows a pair: black, the sign at its place's corner,
// then the logo at its own with its 0 (the colour key) see-through; both
// clipped by the screen. An empty Frame stands for a picture splash could not load.
Frame screen_of(const Frame &sign, const Frame &logo);
