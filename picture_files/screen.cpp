// The screen's 5-6-5: quantising into it, and the screen as splash shows a pair.
#include "screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::uint16_t rgb565(int r, int g, int b)
{
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

std::uint32_t expand565(std::uint16_t pixel)
{
    const std::uint32_t r = pixel >> 11, g = pixel >> 5 & 63, b = pixel & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

Picture picture_of(const Frame &frame)
{
    Picture picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.argb.reserve(frame.pixels.size());
    for (std::uint16_t pixel : frame.pixels)
        picture.argb.push_back(0xFF000000u | expand565(pixel));
    return picture;
}

double contrast565(std::uint16_t pixel, std::uint16_t beneath)
{
    // Each channel's levels in linear light, computed once: a picture's every
    // pixel is measured.
    static const auto linear_levels = [](int levels) {
        std::vector<double> linear(static_cast<std::size_t>(levels));
        for (int level = 0; level < levels; ++level) {
            const int bits = levels == 32 ? 5 : 6;
            const int v8 = bits == 5 ? (level << 3 | level >> 2) : (level << 2 | level >> 4);
            const double v = v8 / 255.0;
            linear[static_cast<std::size_t>(level)] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return linear;
    };
    static const std::vector<double> red_blue = linear_levels(32), green = linear_levels(64);
    const auto luminance = [](std::uint16_t value) {
        return 0.2126 * red_blue[value >> 11] + 0.7152 * green[value >> 5 & 63] + 0.0722 * red_blue[value & 31];
    };
    const double a = luminance(pixel), b = luminance(beneath);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::uint16_t beneath(const Frame &sign, const Place &place, int x, int y)
{
    const int sx = place.x + x - sign_place.x, sy = place.y + y - sign_place.y;
    return sx >= 0 && sy >= 0 && sx < sign.width && sy < sign.height ? sign.at(sx, sy) : 0;
}

std::string StandingOut::little_shows(const char *pixels) const
{
    char contrast[16];
    std::snprintf(contrast, sizeof contrast, "%g", standing_out_contrast);
    return "on splash's black screen little of it will show (" + std::to_string(standing_out) + " of its " +
           std::to_string(visible) + " " + pixels + " pixels stand out from what lies beneath by " + contrast + ":1)";
}

StandingOut standing_out_of(const Frame &picture, const Place &place, const Frame &sign, bool keyed,
                            const std::vector<bool> &visible)
{
    StandingOut counted;
    // Over the black screen, where most pixels lie (all of the sign's), each
    // value's verdict is worked out once: -1 until it is.
    std::vector<signed char> over_black(65536, -1);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
            const std::uint16_t pixel = picture.pixels[i];
            if (!visible.empty() ? !visible[i] : keyed && pixel == 0)
                continue;
            ++counted.visible;
            const std::uint16_t under = beneath(sign, place, x, y);
            if (under != 0) {
                counted.standing_out += contrast565(pixel, under) >= standing_out_contrast;
                continue;
            }
            signed char &verdict = over_black[pixel];
            if (verdict < 0)
                verdict = contrast565(pixel, 0) >= standing_out_contrast;
            counted.standing_out += verdict;
        }
    return counted;
}

namespace {

const int bits_of[3] = {5, 6, 5};

// Ordered dithering keeps a gradient smooth in 5-6-5 without noise.
const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

int channel(std::uint32_t argb, int c)
{
    return static_cast<int>(argb >> (16 - 8 * c) & 0xff);
}

std::uint16_t pack(const int level[3])
{
    return static_cast<std::uint16_t>(level[0] << 11 | level[1] << 5 | level[2]);
}

// 5-6-5 values next to the key: the nearest one to a colour that would land on it.
std::uint16_t off_key(const double colour[3])
{
    const std::uint16_t candidates[3] = {0x0020, 0x0001, 0x0800};
    std::uint16_t best = candidates[0];
    double best_distance = 1e18;
    for (std::uint16_t candidate : candidates) {
        const std::uint32_t rgb = expand565(candidate);
        double distance = 0;
        for (int c = 0; c < 3; ++c) {
            const double d = colour[c] - channel(rgb, c);
            distance += d * d;
        }
        if (distance < best_distance) {
            best_distance = distance;
            best = candidate;
        }
    }
    return best;
}

} // namespace

Frame quantise565(const Picture &picture, const Quantise &how, long *moved_off_key)
{
    if (moved_off_key != nullptr)
        *moved_off_key = 0;
    Frame frame;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.pixels.assign(picture.argb.size(), 0);
    const bool spreading = how.dither == Dither::FloydSteinberg;
    const std::size_t width = static_cast<std::size_t>(picture.width);
    // Floyd-Steinberg: the error spread into this row and the next, three
    // channels a pixel, with a pixel more at each end so that what falls off
    // the sides needs no test. A see-through pixel takes its share but never
    // reads it, as it stays the key and spreads nothing.
    std::vector<double> this_row(spreading ? (width + 2) * 3 : 0, 0.0), next_row(this_row.size(), 0.0);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t *row = picture.argb.data() + static_cast<std::size_t>(y) * width;
        std::uint16_t *out = frame.pixels.data() + static_cast<std::size_t>(y) * width;
        if (spreading) {
            this_row.swap(next_row);
            std::fill(next_row.begin(), next_row.end(), 0.0);
        }
        for (int x = 0; x < picture.width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
            if (how.keyed && i < how.see_through.size() && how.see_through[i])
                continue; // stays 0, the key
            double wanted[3];
            int level[3];
            for (int c = 0; c < 3; ++c) {
                const int levels = (1 << bits_of[c]) - 1;
                const double value =
                    channel(row[x], c) + (spreading ? this_row[(static_cast<std::size_t>(x) + 1) * 3 + c] : 0.0);
                wanted[c] = value;
                double scaled = value * levels / 255.0;
                scaled = how.dither == Dither::Ordered ? scaled + (bayer4[y & 3][x & 3] + 0.5) / 16.0 : scaled + 0.5;
                // floor() of what is well within an int's range, without a call
                int whole = static_cast<int>(scaled);
                whole -= whole > scaled;
                level[c] = std::clamp(whole, 0, levels);
            }
            std::uint16_t value = pack(level);
            // Black that is meant to be seen stays visible.
            if (how.keyed && value == 0) {
                value = off_key(wanted);
                if (moved_off_key != nullptr)
                    ++*moved_off_key;
            }
            out[x] = value;
            if (!spreading)
                continue;
            const std::uint32_t shown = expand565(value);
            double *here = &this_row[(static_cast<std::size_t>(x) + 1) * 3];
            double *below = &next_row[(static_cast<std::size_t>(x) + 1) * 3];
            for (int c = 0; c < 3; ++c) {
                const double e = wanted[c] - channel(shown, c);
                here[3 + c] += e * (7.0 / 16);
                below[c - 3] += e * (3.0 / 16);
                below[c] += e * (5.0 / 16);
                below[3 + c] += e * (1.0 / 16);
            }
        }
    }
    return frame;
}

Frame screen_of(const Frame &sign, const Frame &logo)
{
    Frame screen;
    screen.width = screen_width;
    screen.height = screen_height;
    screen.pixels.assign(static_cast<std::size_t>(screen_width) * screen_height, 0);
    auto draw = [&](const Frame &picture, int x0, int y0, bool keyed) {
        for (int y = 0; y < picture.height && y0 + y < screen_height; ++y)
            for (int x = 0; x < picture.width && x0 + x < screen_width; ++x)
                if (!keyed || picture.at(x, y) != 0)
                    screen.pixels[static_cast<std::size_t>(y0 + y) * screen_width + x0 + x] = picture.at(x, y);
    };
    draw(sign, sign_place.x, sign_place.y, false);
    draw(logo, logo_place.x, logo_place.y, true);
    return screen;
}
