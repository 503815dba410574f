// How much of a picture shows on splash's screen: its contrast against what
// lies beneath it, and when it is nearly black there.
#pragma once

#include "screen.hpp"

#include <string>
#include <vector>

// How far a 5-6-5 pixel stands out from the one beneath it: WCAG's contrast
// ratio of their relative luminances, 1 (none) to 21 (white on black).
double contrast565(std::uint16_t pixel, std::uint16_t beneath);
// What lies on splash's screen under pixel (x, y) of a picture drawn at
// `place`: the sign where it reaches there, else the black screen. An empty
// `sign` is none.
std::uint16_t beneath(const Frame &sign, const Place &place, int x, int y);

// A picture is nearly black on splash's screen when fewer than one in ten of
// its drawn pixels stand out from what lies beneath them by 1.5:1 or more
// (over black, about sRGB grey 45 and brighter).
constexpr double standing_out_contrast = 1.5;
constexpr double standing_out_share = 0.1;
// It shows nothing when not one of them (or none at all) differs from what
// lies beneath by more than 5-6-5's least step above black does (0x0020, one
// of green's 64 levels: the black a visible logo pixel is given, off the key).
struct StandingOut {
    long drawn = 0, standing_out = 0, showing = 0;
    bool nearly_black() const { return drawn > 0 && standing_out < standing_out_share * drawn; }
    bool shows_nothing() const { return showing == 0; }
    // The one warning of it, when nothing or little of it will show ("the
    // sign will show nothing: ...", "the logo is nearly black: ..."), its
    // drawn pixels counted; "" when enough shows. `which` is "sign" or "logo".
    std::string warning(const char *which) const;
};
// Of `picture`'s drawn pixels (all but the key, 0, with `keyed`), how many
// stand out from what lies beneath them at `place`, over `sign`.
StandingOut standing_out_of(const Frame &picture, const Place &place, const Frame &sign, bool keyed);
