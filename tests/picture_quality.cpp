/*
 * Scores a fitted 5-6-5 picture against an 8-bit RGB reference pixel by pixel: each fitted value
 * is expanded to 8 bits, its squared channel errors are summed, the error the reference alone
 * would get from rounding to 5-6-5 is summed beside them, and the linear-light luminance of both
 * is totalled; the sums become two PSNR figures and a ratio.
 */
#include "picture_quality.hpp"

#include "screen.hpp"

#include <cmath>
#include <cstdlib>

namespace {

double linear_of(double level)
{
    const double v = level / 255;
    // The sRGB decoding curve, applied to a level scaled to 0..1.
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double luminance_of(const int rgb[3])
{
    return 0.2126 * linear_of(rgb[0]) + 0.7152 * linear_of(rgb[1]) + 0.0722 * linear_of(rgb[2]);
}

// The 5-6-5 level of `bits` bits nearest to `level`, expanded as the screen
// expands it.
int nearest_565(int level, int bits)
{
    int best = 0, best_off = 1 << 20;
    for (int q = 0; q < (1 << bits); ++q) {
        // High bits are repeated into the low ones: 5-bit 31 gives 248|7 = 255, and 1 gives 8.
        const int expanded = bits == 5 ? (q << 3 | q >> 2) : (q << 2 | q >> 4);
        if (std::abs(expanded - level) < best_off)
            best = expanded, best_off = std::abs(expanded - level);
    }
    return best;
}

double psnr(double squares, long samples)
{
    // A picture with no error at all reports 99 dB rather than dividing by zero.
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) / squares);
}

} // namespace

Quality quality_against(const std::uint8_t *reference, int width, int height, const Frame &fitted, int left, int top)
{
    double squares = 0, ceiling_squares = 0, luminance = 0, wanted_luminance = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t rgb = expand565(fitted.at(left + x, top + y));
            const int got[3] = {static_cast<int>(rgb >> 16), static_cast<int>(rgb >> 8 & 0xff), static_cast<int>(rgb & 0xff)};
            const std::uint8_t *pixel = reference + (static_cast<std::size_t>(y) * width + x) * 3;
            const int want[3] = {pixel[0], pixel[1], pixel[2]};
            for (int band = 0; band < 3; ++band) {
                squares += std::pow(got[band] - want[band], 2);
                // Green has 6 bits, red and blue 5.
                ceiling_squares += std::pow(nearest_565(want[band], band == 1 ? 6 : 5) - want[band], 2);
            }
            luminance += luminance_of(got);
            wanted_luminance += luminance_of(want);
        }
    const long samples = 3L * width * height;
    return {psnr(squares, samples), psnr(ceiling_squares, samples), luminance / wanted_luminance};
}
