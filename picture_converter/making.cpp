#include "making.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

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

// The 5-6-5 value that --dither none gives a colour: each channel rounded.
std::uint16_t nearest565(std::uint32_t rgb)
{
    const int r = static_cast<int>(std::lround((rgb >> 16 & 0xff) * 31 / 255.0));
    const int g = static_cast<int>(std::lround((rgb >> 8 & 0xff) * 63 / 255.0));
    const int b = static_cast<int>(std::lround((rgb & 0xff) * 31 / 255.0));
    return static_cast<std::uint16_t>(r << 11 | g << 5 | b);
}

// What lies on splash's screen under the logo's pixel (x, y): the sign where it
// reaches down to the logo's rows, else the black screen.
std::uint16_t beneath_logo(const Frame &sign, int x, int y)
{
    const int sx = logo_place.x + x - sign_place.x, sy = logo_place.y + y - sign_place.y;
    return sx >= 0 && sy >= 0 && sx < sign.width && sy < sign.height ? sign.at(sx, sy) : 0;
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
            const std::uint16_t beneath = beneath_logo(sign, x, y);
            const int a = static_cast<int>(argb >> 24);
            bool clear = false;
            if (!transparent) {
                clear = (argb & 0xFFFFFF) == 0;
            } else if (a == 0) {
                clear = true;
            } else if (a < 255) {
                const std::uint32_t under = expand565(beneath);
                std::uint32_t laid = 0xFF000000u;
                for (int shift : {16, 8, 0}) {
                    const int c = static_cast<int>(argb >> shift & 0xff), u = static_cast<int>(under >> shift & 0xff);
                    laid |= static_cast<std::uint32_t>((c * a + u * (255 - a) + 127) / 255) << shift;
                }
                argb = laid;
                clear = nearest565(laid) == beneath;
                blended += !clear;
                over_sign += beneath != 0;
            }
            how.see_through.push_back(clear);
            see_through += clear;
        }
    long moved = 0;
    Frame frame = quantise565(shown, how, &moved);
    key_summary = std::to_string(see_through) + " of " + std::to_string(frame.pixels.size()) + " pixels see-through (" +
           (transparent ? "transparent, or nearly so over what lies beneath" : "exact black") + "), ";
    if (blended > 0)
        key_summary += std::to_string(blended) + " partly see-through ones laid over " +
                (over_sign > 0 ? "the sign and the black screen beneath" : "the black screen beneath") + ", ";
    key_summary += std::to_string(moved) + " visible ones moved off the colour key";
    return frame;
}

// A warning when little of a picture will show against what lies beneath it.
std::string nearly_black(const Frame &frame, const std::vector<bool> &visible,
                         const std::function<std::uint16_t(int, int)> &beneath, const std::string &file,
                         const char *which)
{
    long shown = 0, standing_out = 0;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x) {
            if (!visible[static_cast<std::size_t>(y) * frame.width + x])
                continue;
            ++shown;
            standing_out += contrast565(frame.at(x, y), beneath(x, y)) >= standing_out_contrast;
        }
    if (shown == 0 || standing_out >= standing_out_share * shown)
        return "";
    return file + ": the " + which + " is nearly black: on splash's black screen little of it will show (" +
           std::to_string(standing_out) + " of its " + std::to_string(shown) +
           " visible pixels stand out from what lies beneath by 1.5:1)";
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
    converted.logo = make_logo(logo_fitted.picture, logo_fitted.transparent, converted.sign, dither, logo_key);
    converted.sign_summary = sign_fitted.summary + ", " + dither_name(dither);
    converted.logo_summary = logo_fitted.summary + ", " + logo_key + "; " + dither_name(dither);

    // What the screen will hide: the sign's own pixels against black, the
    // logo's visible ones against what lies beneath them.
    std::vector<bool> visible;
    for (std::uint32_t argb : sign_fitted.picture.argb)
        visible.push_back((argb >> 24) > 0);
    const std::string sign_dark =
        nearly_black(converted.sign, visible, [](int, int) { return std::uint16_t{0}; }, sign.name, "sign");
    visible.clear();
    for (std::uint16_t pixel : converted.logo.pixels)
        visible.push_back(pixel != 0);
    const Frame &sign_frame = converted.sign;
    const std::string logo_dark = nearly_black(
        converted.logo, visible, [&](int x, int y) { return beneath_logo(sign_frame, x, y); }, logo.name, "logo");
    for (const std::string &warning : {sign_dark, logo_dark})
        if (!warning.empty())
            converted.warnings.push_back(warning);
    return converted;
}

Picture icon_of(const Opened &sign)
{
    return over_black(fit_picture(sign, icon_place, Fitting::Scale).picture);
}
