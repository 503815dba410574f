/*
 * Draws the program's pictures in code onto opaque ARGB canvases. blank makes a black canvas, sky
 * paints a night-to-dusk gradient over it, and draw_frame and draw_text paint on top; all of them
 * go through put, which clips coordinates. Colours are doubles, blended by mix and rounded into
 * 0xRRGGBB by pack. The sign's stars come from a fixed-seed generator, so the same pixels are
 * produced on every run.
 */
#include "pictures.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

namespace {

// A 5x7 font, just the letters the pictures use.
const std::map<char, std::array<const char *, 7>> font = {
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {' ', {".....", ".....", ".....", ".....", ".....", ".....", "....."}},
};

struct Colour {
    double r, g, b;
};

Colour mix(Colour a, Colour b, double t)
{
    // t is not clamped here: 0 gives a and 1 gives b.
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

std::uint32_t pack(Colour c)
{
    auto channel = [](double v) {
        // Each channel is rounded and then clamped to 0..255. For example, mix(night, dusk, 0.5)
        // is {92, 40, 79}, which packs to 0x5C284F.
        return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

Picture blank(int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    // Every pixel starts as opaque black, 0xFF000000.
    p.argb.assign(static_cast<std::size_t>(width) * height, 0xFF000000);
    return p;
}

void put(Picture &p, int x, int y, std::uint32_t rgb)
{
    // Pixels outside the picture are dropped without error, and alpha is forced to opaque, so
    // callers pass only 24-bit colours.
    if (x >= 0 && y >= 0 && x < p.width && y < p.height)
        p.argb[static_cast<std::size_t>(y) * p.width + x] = 0xFF000000 | rgb;
}

int text_width(const std::string &text, int scale)
{
    // Each glyph takes 5 columns plus a 1-column gap, all scaled, and the last gap is not counted.
    // For example, "SPLASH" at scale 6 is 6*36-6 = 210 pixels wide.
    return static_cast<int>(text.size()) * 6 * scale - scale;
}

// Letters get a colour per row (a gradient from top to bottom of the glyph).
template <typename RowColour>
void draw_text(Picture &p, const std::string &text, int x, int y, int scale, RowColour row_colour)
{
    for (char ch : text) {
        // at() throws std::out_of_range for any character missing from the font, such as lowercase
        // letters.
        const auto &glyph = font.at(ch);
        for (int gy = 0; gy < 7; ++gy)
            for (int gx = 0; gx < 5; ++gx)
                if (glyph[gy][gx] == '#')
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx)
                            put(p, x + gx * scale + dx, y + gy * scale + dy,
                                row_colour(gy * scale + dy, 7 * scale));
        x += 6 * scale;
    }
}

void draw_frame(Picture &p, int inset, int thickness, std::uint32_t rgb)
{
    // Each pass draws a one-pixel rectangle t pixels in from the edge, so thickness passes give a
    // solid band.
    for (int t = inset; t < inset + thickness; ++t) {
        for (int x = t; x < p.width - t; ++x) {
            put(p, x, t, rgb);
            put(p, x, p.height - 1 - t, rgb);
        }
        for (int y = t; y < p.height - t; ++y) {
            put(p, t, y, rgb);
            put(p, p.width - 1 - t, y, rgb);
        }
    }
}

// Deterministic sparkle, so that the generated files never change.
std::uint32_t next_random(std::uint32_t &state)
{
    state = state * 1664525u + 1013904223u;
    // The low 8 bits are dropped because they are the LCG's least random bits.
    return state >> 8;
}

const Colour night{14, 18, 62};
const Colour dusk{170, 62, 96};
const Colour gold{244, 196, 74};

void sky(Picture &p)
{
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double t = static_cast<double>(y) / (p.height - 1);
            // This is a Gaussian glow centred horizontally. It peaks at 0.12 and falls to about
            // 0.044 one third of the width away. Multiplying it by t below keeps the top row pure
            // night.
            double glow = 0.12 * std::exp(-std::pow((x - p.width / 2.0) / (p.width / 3.0), 2));
            put(p, x, y, pack(mix(night, dusk, std::min(1.0, t * t + glow * t))));
        }
}

auto warm_letters = [](int row, int rows) {
    return pack(mix({255, 250, 220}, gold, static_cast<double>(row) / rows));
};

void shadowed_text(Picture &p, const std::string &text, int y, int scale)
{
    // The shadow is offset scale/2+1 pixels right and down (4 at scale 6) and drawn first, so the
    // letters cover it.
    int x = (p.width - text_width(text, scale)) / 2;
    draw_text(p, text, x + scale / 2 + 1, y + scale / 2 + 1, scale,
              [](int, int) { return pack({8, 6, 24}); });
    draw_text(p, text, x, y, scale, warm_letters);
}

} // namespace

Picture make_sign()
{
    Picture p = blank(sign_width, sign_height);
    sky(p);
    std::uint32_t seed = 2006;
    for (int i = 0; i < 90; ++i) {
        // Stars fall only in the top 3/5 of the sky.
        int x = next_random(seed) % p.width, y = next_random(seed) % (p.height * 3 / 5);
        // level is 150..255. Blue is level*0.9+25, so dim stars are bluish (150 gives blue 160)
        // and bright ones near white.
        int level = 150 + next_random(seed) % 106;
        put(p, x, y, pack({double(level), double(level), level * 0.9 + 25}));
    }
    draw_frame(p, 0, 3, pack(gold));
    // At inset 4 this leaves a one-pixel gap of sky at inset 3, between the outer band and this
    // line.
    draw_frame(p, 4, 1, pack(mix(gold, night, 0.5)));
    shadowed_text(p, "SPLASH", 46, 6);
    shadowed_text(p, "GP2X", 118, 4);
    for (int x = 40; x < p.width - 40; ++x)
        put(p, x, 104, pack(mix(gold, dusk, std::abs(x - p.width / 2.0) / (p.width / 2.0 - 40))));
    return p;
}

Picture make_logo()
{
    Picture p = blank(logo_width, logo_height); // black: the screen shows through it
    const std::string text = "PRESS START";
    int x = (p.width - text_width(text, 3)) / 2;
    draw_text(p, text, x, 5, 3, [](int row, int rows) {
        return pack(mix({120, 230, 255}, {40, 110, 240}, static_cast<double>(row) / rows));
    });
    for (int i = 0; i < 3; ++i) { // a d-pad's worth of dots either side
        put(p, 18 + i * 8, 15, pack(gold));
        put(p, 18 + i * 8, 16, pack(gold));
        // p.width-19 is 18 pixels in from the right edge, mirroring x=18 on the left.
        put(p, p.width - 19 - i * 8, 15, pack(gold));
        put(p, p.width - 19 - i * 8, 16, pack(gold));
    }
    return p;
}

Picture make_icon()
{
    Picture p = blank(32, 32);
    sky(p);
    draw_frame(p, 0, 2, pack(gold));
    // At scale 4 the S covers 20x28 pixels, from x 6..25 and y 2..29, inside the 2-pixel frame.
    draw_text(p, "S", 6, 2, 4, warm_letters);
    return p;
}
