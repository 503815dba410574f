#include "making.hpp"

#include "srgb.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

double to_linear(int v)
{
    return srgb_to_linear(v / 255.0);
}

int to_srgb(double linear)
{
    return static_cast<int>(std::lround(std::clamp(linear_to_srgb(linear), 0.0, 1.0) * 255));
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

// The logo as a viewer shows it over what lies beneath it: a partly
// see-through pixel is laid over that (in sRGB values, as viewers and libvips
// blend); what then comes out as the screen beneath becomes the key, the
// rest stays visible. Without transparency exact black is the key.
Frame make_logo(const Picture &picture, bool transparent, const Frame &sign, Dither dither, std::string &key_summary)
{
    Quantise how;
    how.dither = dither;
    how.keyed = true;
    Picture shown = picture;
    long see_through = 0, blended = 0, over_sign = 0;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            std::uint32_t &argb = shown.argb[static_cast<std::size_t>(y) * picture.width + x];
            const std::uint16_t under_it = beneath(sign, logo_place, x, y);
            const int a = static_cast<int>(argb >> 24);
            bool clear = false;
            if (!transparent) {
                clear = (argb & 0xFFFFFF) == 0;
            } else if (a == 0) {
                clear = true;
            } else if (a < 255) {
                const std::uint32_t under = expand565(under_it);
                std::uint32_t laid = 0xFF000000u;
                for (int shift : {16, 8, 0}) {
                    const int c = static_cast<int>(argb >> shift & 0xff), u = static_cast<int>(under >> shift & 0xff);
                    laid |= static_cast<std::uint32_t>((c * a + u * (255 - a) + 127) / 255) << shift;
                }
                argb = laid;
                clear = nearest565(laid) == under_it;
                blended += !clear;
                over_sign += under_it != 0;
            }
            how.see_through.push_back(clear);
            see_through += clear;
        }
    long moved = 0;
    Frame frame = quantise565(shown, how, &moved);
    key_summary = std::to_string(see_through) + " of " + std::to_string(frame.pixels.size()) + " pixels see-through (" +
           (transparent ? "transparent, or nearly so over what lies beneath" : "exact black") + "), ";
    const auto ones = [](long count, const std::string &what) {
        return std::to_string(count) + " " + what + (count == 1 ? " one" : " ones");
    };
    if (blended > 0)
        key_summary += ones(blended, "partly see-through") + " laid over " +
                (over_sign > 0 ? "the sign and the black screen beneath" : "the black screen beneath") + ", ";
    key_summary += ones(moved, "visible") + " moved off the colour key";
    return frame;
}

// Every pixel already a 5-6-5 value widened, opaque or wholly see-through
// (the centring's ground among them): quantising keeps it exactly, whatever
// the dithering. Our shipped pictures, the ones this tool made, pixel art.
bool already_565(const Picture &picture)
{
    for (std::uint32_t argb : picture.argb) {
        const unsigned a = argb >> 24;
        const int r = argb >> 16 & 0xff, g = argb >> 8 & 0xff, b = argb & 0xff;
        if (a != 0 && (a != 255 || expand565(rgb565(r, g, b)) != (argb & 0xFFFFFF)))
            return false;
    }
    return true;
}

// What quantising did, for the user's line.
std::string quantised(const Picture &picture, Dither dither)
{
    return already_565(picture) ? "its colours already the screen's 5-6-5: kept exactly" : dither_name(dither);
}

// Without --dither: none for a picture enlarged to sharp blocks, pixel art
// whose flat colours an error spread would speckle; Floyd-Steinberg for one
// scaled or kept at its size, whose shades (a photo's, a gradient's, those
// the Lanczos filter made) it keeps.
Dither dither_for(const Fitted &fitted, std::optional<Dither> asked)
{
    return asked ? *asked : fitted.enlarged ? Dither::None : Dither::FloydSteinberg;
}

} // namespace

const char *dither_name(Dither dither)
{
    return dither == Dither::FloydSteinberg ? "Floyd-Steinberg dithering"
           : dither == Dither::Ordered      ? "ordered dithering"
                                            : "no dithering";
}

Converted convert_pictures(const Fitted &sign_fitted, const std::string &sign_name, const Fitted &logo_fitted,
                           const std::string &logo_name, std::optional<Dither> asked)
{
    Converted converted;
    const Dither sign_dither = dither_for(sign_fitted, asked), logo_dither = dither_for(logo_fitted, asked);
    // Centring pads both with transparent black: see-through in the logo by
    // either rule, black in the sign.
    std::string logo_key;
    converted.sign = make_sign(sign_fitted.picture, sign_dither);
    converted.logo = make_logo(logo_fitted.picture, logo_fitted.transparent, converted.sign, logo_dither, logo_key);
    converted.sign_summary = sign_fitted.summary + ", " + quantised(sign_fitted.picture, sign_dither);
    converted.logo_summary = logo_fitted.summary + ", " + logo_key + "; " + quantised(logo_fitted.picture, logo_dither);

    // What the screen will hide: the sign's drawn pixels against black, the
    // logo's against what lies beneath them, counted as --check counts them.
    const std::string sign_dark = standing_out_of(converted.sign, sign_place, Frame{}, false).warning("sign");
    const std::string logo_dark = standing_out_of(converted.logo, logo_place, converted.sign, true).warning("logo");
    if (!sign_dark.empty())
        converted.warnings.push_back(sign_name + ": " + sign_dark);
    if (!logo_dark.empty())
        converted.warnings.push_back(logo_name + ": " + logo_dark);
    return converted;
}

Picture icon_of(const Fitted &sign_as_icon)
{
    return over_black(sign_as_icon.picture);
}
