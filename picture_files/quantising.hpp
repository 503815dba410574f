// Quantising 8-bit pictures into the screen's 5-6-5: dithering, and the logo's colour key kept.
#pragma once

#include "screen.hpp"

#include <vector>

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

// The 5-6-5 value that --dither none gives a colour (0xRRGGBB): each channel
// rounded to its nearest level, the key not avoided.
std::uint16_t nearest565(std::uint32_t rgb);

