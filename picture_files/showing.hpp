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
// its visible pixels stand out from what lies beneath them by 1.5:1 or more
// (over black, about sRGB grey 45 and brighter).
constexpr double standing_out_contrast = 1.5;
constexpr double standing_out_share = 0.1;
// It shows nothing when not one of them (or none at all) differs from what
// lies beneath by more than 5-6-5's least step above black does (0x0020, one
// of green's 64 levels: the black a visible logo pixel is given, off the key).
struct StandingOut {
    long visible = 0, standing_out = 0, showing = 0;
    bool nearly_black() const { return visible > 0 && standing_out < standing_out_share * visible; }
    bool shows_nothing() const { return showing == 0; }
    // What the warning of a nearly black picture says of it, its visible
    // pixels named as `pixels` calls them ("visible", "drawn").
    std::string little_shows(const char *pixels) const;
};
// Of `picture`'s visible pixels (those `visible` marks; when it is empty, all
// but the key, 0, with `keyed`, or else all), how many stand out from what
// lies beneath them at `place`, over `sign`.
StandingOut standing_out_of(const Frame &picture, const Place &place, const Frame &sign, bool keyed,
                            const std::vector<bool> &visible = {});

