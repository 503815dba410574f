// Making the two BMPs splash shows from your pictures, fitted to their places:
// the sign with its transparency laid over black, the logo laid over what lies
// beneath it with what then shows the screen beneath made the colour key, both
// in the screen's 5-6-5.
#pragma once

#include "fitting.hpp"
#include "quantising.hpp"
#include "showing.hpp"

#include <optional>
#include <string>
#include <vector>

struct Converted {
    Frame sign, logo;
    std::string sign_summary, logo_summary; // one line's worth each
    std::vector<std::string> warnings; // a picture the screen will hide, or all but hide, a line each
};
// The pair from the two pictures fitted to their places (fit_picture), each
// named as messages name it, each dithered as `asked`, or where nothing was
// asked, as suits what was done to it (dither_for).
Converted convert_pictures(const Fitted &sign, const std::string &sign_name, const Fitted &logo,
                           const std::string &logo_name, std::optional<Dither> asked);

// The menu's 32x32 icon from the sign fitted to icon_place.
Picture icon_of(const Fitted &sign_as_icon);

const char *dither_name(Dither dither);
