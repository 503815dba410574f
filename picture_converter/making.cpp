#include "making.hpp"

#include <algorithm>
#include <cmath>

namespace {

double to_linear(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

int to_srgb(double linear)
{
    const double c = linear <= 0.0031308 ? linear * 12.92 : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
    return static_cast<int>(std::lround(std::clamp(c, 0.0, 1.0) * 255));
}

// Transparency laid over black, in linear light.
Picture over_black(const Picture &picture)
{
    Picture over_black = picture;
    for (std::uint32_t &argb : over_black.argb) {
        const int a = static_cast<int>(argb >> 24);
        if (a == 255)
            continue;
        if (a == 0) { // the centring's ground, most of a small picture's place
            argb = 0xFF000000u;
            continue;
        }
        int c[3];
        for (int k = 0; k < 3; ++k)
            c[k] = to_srgb(to_linear(static_cast<int>(argb >> (16 - 8 * k) & 0xff)) * a / 255.0);
        argb = 0xFF000000u | c[0] << 16 | c[1] << 8 | c[2];
    }
    return over_black;
}

Frame make_sign(const Picture &picture, Dither dither)
{
    Quantise how;
    how.dither = dither;
    return quantise565(over_black(picture), how);
}

// The logo: what is meant as see-through becomes the key, all else stays visible.
Frame make_logo(const Picture &picture, bool transparent, Dither dither, std::string &what)
{
    Quantise how;
    how.dither = dither;
    how.keyed = true;
    long see_through = 0;
    for (std::uint32_t argb : picture.argb) {
        const bool clear = transparent ? (argb >> 24) < 128 : (argb & 0xFFFFFF) == 0;
        how.see_through.push_back(clear);
        see_through += clear;
    }
    long moved = 0;
    Frame frame = quantise565(picture, how, &moved);
    what = std::to_string(see_through) + " of " + std::to_string(frame.pixels.size()) + " pixels see-through (" +
           (transparent ? "less than half opaque" : "exact black") + "), " + std::to_string(moved) +
           " visible ones moved off the colour key";
    return frame;
}

} // namespace

const char *dither_name(Dither dither)
{
    return dither == Dither::FloydSteinberg ? "Floyd-Steinberg dithering"
           : dither == Dither::Ordered      ? "ordered dithering"
                                            : "no dithering";
}

Converted convert_pictures(const Opened &sign, const Opened &logo, Dither dither, Fitting fitting)
{
    Converted converted;
    const Fitted sign_fitted = fit_picture(sign, sign_place, fitting);
    const Fitted logo_fitted = fit_picture(logo, logo_place, fitting);
    // Centring pads both with transparent black: see-through in the logo by
    // either rule, black in the sign.
    std::string logo_key;
    converted.sign = make_sign(sign_fitted.picture, dither);
    converted.logo = make_logo(logo_fitted.picture, logo_fitted.transparent, dither, logo_key);
    converted.sign_what = sign_fitted.what + ", " + dither_name(dither);
    converted.logo_what = logo_fitted.what + ", " + logo_key + "; " + dither_name(dither);
    return converted;
}

Picture icon_of(const Opened &sign)
{
    return over_black(fit_picture(sign, icon_place, Fitting::Scale).picture);
}
