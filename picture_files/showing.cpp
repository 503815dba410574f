// How much of a picture shows against what lies beneath it on splash's screen.
#include "showing.hpp"

#include "srgb.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

// Both luminances come from the per-level tables, and the brighter one goes over the darker. White
// 0xFFFF over 0 gives 1.05 / 0.05 = 21, and equal pixels give 1.
double contrast565(std::uint16_t pixel, std::uint16_t beneath)
{
    // Each channel's levels in linear light, computed once: a picture's every
    // pixel is measured.
    static const auto linear_levels = [](int levels) {
        std::vector<double> linear(static_cast<std::size_t>(levels));
        for (int level = 0; level < levels; ++level) {
            // 32 levels means a 5-bit channel. Each level is widened as expand565 does before it
            // is decoded from sRGB, so level 31 becomes 255, which is 1.0.
            const int bits = levels == 32 ? 5 : 6;
            const int v8 = bits == 5 ? (level << 3 | level >> 2) : (level << 2 | level >> 4);
            const double v = v8 / 255.0;
            linear[static_cast<std::size_t>(level)] = srgb_to_linear(v);
        }
        return linear;
    };
    // Built on the first call only. Red and blue share one 32-entry table.
    static const std::vector<double> red_blue = linear_levels(32), green = linear_levels(64);
    const auto luminance = [](std::uint16_t value) {
        // The fields are split as expand565 splits them, weighted by the Rec. 709 coefficients of
        // relative luminance.
        return 0.2126 * red_blue[value >> 11] + 0.7152 * green[value >> 5 & 63] + 0.0722 * red_blue[value & 31];
    };
    const double a = luminance(pixel), b = luminance(beneath);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::uint16_t beneath(const Frame &sign, const Place &place, int x, int y)
{
    // Screen position minus the sign's corner gives the position in the sign. One that falls
    // outside it, or any position with an empty sign (width 0), yields 0, the black screen.
    const int sx = place.x + x - sign_place.x, sy = place.y + y - sign_place.y;
    return sx >= 0 && sy >= 0 && sx < sign.width && sy < sign.height ? sign.at(sx, sy) : 0;
}

std::string StandingOut::warning(const char *which) const
{
    const std::string the = std::string("the ") + which;
    // Nothing-shows is tested first, so such a picture is never also called nearly black. Its
    // reason is then chosen: drawn pixels that all match what lies beneath, a logo that is
    // entirely key, or no pixels at all.
    if (shows_nothing())
        return the + " will show nothing: " +
               (drawn > 0 ? "all " + std::to_string(drawn) +
                                  " of its drawn pixels come out as what lies beneath them on splash's screen, black"
                : std::string(which) == "logo" ? std::string("every pixel of it is the colour key, see-through")
                                               : std::string("it has no pixels"));
    if (!nearly_black())
        return "";
    // %g prints 1.5 as "1.5"; 16 bytes leave ample room.
    char contrast[16];
    std::snprintf(contrast, sizeof contrast, "%g", standing_out_contrast);
    return the + " is nearly black: on splash's black screen little of it will show (" + std::to_string(standing_out) +
           " of its " + std::to_string(drawn) + " drawn pixels stand out from what lies beneath by " + contrast + ":1)";
}

StandingOut standing_out_of(const Frame &picture, const Place &place, const Frame &sign, bool keyed)
{
    StandingOut counted;
    // Green level 1 over black, computed once. A pixel shows only if its contrast is strictly
    // greater, so neither black nor that least step itself counts.
    static const double least_step = contrast565(0x0020, 0);
    // Over the black screen, where most pixels lie (all of the sign's), each
    // value's verdicts are worked out once (1 stands out, 2 shows): -1 until they are.
    std::vector<signed char> over_black(65536, -1);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
            const std::uint16_t pixel = picture.pixels[i];
            if (keyed && pixel == 0)
                continue;
            ++counted.drawn;
            const std::uint16_t under = beneath(sign, place, x, y);
            // Over a sign pixel the pair varies from place to place, so its contrast is worked out
            // each time and not cached.
            if (under != 0) {
                const double contrast = contrast565(pixel, under);
                counted.standing_out += contrast >= standing_out_contrast;
                counted.showing += contrast > least_step;
                continue;
            }
            // A reference, so that a verdict worked out here is stored for the next pixel of the
            // same value.
            signed char &verdict = over_black[pixel];
            if (verdict < 0) {
                const double contrast = contrast565(pixel, 0);
                verdict = static_cast<signed char>((contrast >= standing_out_contrast ? 1 : 0) | (contrast > least_step ? 2 : 0));
            }
            counted.standing_out += verdict & 1;
            counted.showing += verdict >> 1 & 1;
        }
    return counted;
}

