// Quantising 8-bit pictures into the screen's 5-6-5.
#include "quantising.hpp"

#include <algorithm>
#include <cmath>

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

// A channel's level for `scaled` (its value times its levels / 255, a
// dither's offset added), cut to whole; 0.5 added first, it is rounded.
int level_of(double scaled, int levels)
{
    // floor() of what is well within an int's range, without a call
    int whole = static_cast<int>(scaled);
    whole -= whole > scaled;
    return std::clamp(whole, 0, levels);
}

int levels_of(int c)
{
    return (1 << bits_of[c]) - 1;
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
                const int levels = levels_of(c);
                const double value =
                    channel(row[x], c) + (spreading ? this_row[(static_cast<std::size_t>(x) + 1) * 3 + c] : 0.0);
                wanted[c] = value;
                const double scaled = value * levels / 255.0;
                level[c] = level_of(how.dither == Dither::Ordered ? scaled + (bayer4[y & 3][x & 3] + 0.5) / 16.0 : scaled + 0.5,
                                    levels);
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

std::uint16_t nearest565(std::uint32_t rgb)
{
    int level[3];
    for (int c = 0; c < 3; ++c)
        level[c] = level_of(channel(rgb, c) * levels_of(c) / 255.0 + 0.5, levels_of(c));
    return pack(level);
}
