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
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

std::uint32_t pack(Colour c)
{
    auto channel = [](double v) {
        return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 255L));
    };
    return channel(c.r) << 16 | channel(c.g) << 8 | channel(c.b);
}

Picture blank(int width, int height)
{
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.assign(static_cast<std::size_t>(width) * height, 0);
    return p;
}

void put(Picture &p, int x, int y, std::uint32_t rgb)
{
    if (x >= 0 && y >= 0 && x < p.width && y < p.height)
        p.rgb[static_cast<std::size_t>(y) * p.width + x] = rgb;
}

int text_width(const std::string &text, int scale)
{
    return static_cast<int>(text.size()) * 6 * scale - scale;
}

// Letters get a colour per row (a gradient from top to bottom of the glyph).
template <typename RowColour>
void draw_text(Picture &p, const std::string &text, int x, int y, int scale, RowColour row_colour)
{
    for (char ch : text) {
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
            double glow = 0.12 * std::exp(-std::pow((x - p.width / 2.0) / (p.width / 3.0), 2));
            put(p, x, y, pack(mix(night, dusk, std::min(1.0, t * t + glow * t))));
        }
}

auto warm_letters = [](int row, int rows) {
    return pack(mix({255, 250, 220}, gold, static_cast<double>(row) / rows));
};

void shadowed_text(Picture &p, const std::string &text, int y, int scale)
{
    int x = (p.width - text_width(text, scale)) / 2;
    draw_text(p, text, x + scale / 2 + 1, y + scale / 2 + 1, scale,
              [](int, int) { return pack({8, 6, 24}); });
    draw_text(p, text, x, y, scale, warm_letters);
}

// Ordered dithering keeps the sky's gradient smooth in the screen's 5-6-5 bits.
const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

std::uint16_t to_rgb565(std::uint32_t rgb, int x, int y)
{
    int r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
    if (rgb == 0)
        return 0; // black must stay exact: it is the logo's colour key
    double d = (bayer4[y & 3][x & 3] + 0.5) / 16.0;
    auto q = [d](int v, int bits) {
        int levels = (1 << bits) - 1;
        return std::min(levels, static_cast<int>(v * levels / 255.0 + d));
    };
    return static_cast<std::uint16_t>(q(r, 5) << 11 | q(g, 6) << 5 | q(b, 5));
}

void put32be(std::vector<std::uint8_t> &out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(v >> shift & 0xff);
}

// Colours for an 8-bit picture: its own colours when they fit, 3-3-2 levels otherwise.
// Black comes first either way, so that it is the entry a colour key finds.
std::vector<std::uint32_t> palette_for(const Picture &p)
{
    std::vector<std::uint32_t> colours(p.rgb);
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    if (colours.size() <= 256 && !colours.empty() && colours.front() == 0)
        return colours;
    colours.clear();
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = (i >> 5) * 255 / 7, g = (i >> 2 & 7) * 255 / 7, b = (i & 3) * 255 / 3;
        colours.push_back(r << 16 | g << 8 | b);
    }
    return colours;
}

std::uint8_t palette_index(const std::vector<std::uint32_t> &palette, std::uint32_t rgb)
{
    int best = 0;
    long best_distance = -1;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        long d = 0;
        for (int shift : {16, 8, 0}) {
            long c = static_cast<long>(palette[i] >> shift & 0xff) - static_cast<long>(rgb >> shift & 0xff);
            d += c * c;
        }
        if (best_distance < 0 || d < best_distance) {
            best_distance = d;
            best = static_cast<int>(i);
        }
    }
    return static_cast<std::uint8_t>(best);
}

std::uint32_t crc32(const std::uint8_t *data, std::size_t size, std::uint32_t crc = 0)
{
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void png_chunk(std::vector<std::uint8_t> &out, const char *type, const std::vector<std::uint8_t> &data)
{
    put32be(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put32be(out, crc32(typed.data(), typed.size()));
}

} // namespace

Picture make_sign()
{
    Picture p = blank(260, 208);
    sky(p);
    std::uint32_t seed = 2006;
    for (int i = 0; i < 90; ++i) {
        int x = next_random(seed) % p.width, y = next_random(seed) % (p.height * 3 / 5);
        int level = 150 + next_random(seed) % 106;
        put(p, x, y, pack({double(level), double(level), level * 0.9 + 25}));
    }
    draw_frame(p, 0, 3, pack(gold));
    draw_frame(p, 4, 1, pack(mix(gold, night, 0.5)));
    shadowed_text(p, "SPLASH", 46, 6);
    shadowed_text(p, "GP2X", 118, 4);
    for (int x = 40; x < p.width - 40; ++x)
        put(p, x, 104, pack(mix(gold, dusk, std::abs(x - p.width / 2.0) / (p.width / 2.0 - 40))));
    return p;
}

Picture make_logo()
{
    Picture p = blank(320, 32); // black: the screen shows through it
    const std::string text = "PRESS START";
    int x = (p.width - text_width(text, 3)) / 2;
    draw_text(p, text, x, 5, 3, [](int row, int rows) {
        return pack(mix({120, 230, 255}, {40, 110, 240}, static_cast<double>(row) / rows));
    });
    for (int i = 0; i < 3; ++i) { // a d-pad's worth of dots either side
        put(p, 18 + i * 8, 15, pack(gold));
        put(p, 18 + i * 8, 16, pack(gold));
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
    draw_text(p, "S", 6, 2, 4, warm_letters);
    return p;
}

void append_le16(std::vector<std::uint8_t> &out, unsigned value)
{
    out.push_back(value & 0xff);
    out.push_back(value >> 8 & 0xff);
}

void append_le32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    append_le16(out, value & 0xffff);
    append_le16(out, value >> 16);
}

std::vector<std::uint8_t> bmp_file(int width, int height, int bits, std::uint32_t compression,
                                   const std::vector<std::uint8_t> &between, std::uint32_t colours,
                                   const std::function<void(std::vector<std::uint8_t> &, int, int)> &pixel)
{
    const std::uint32_t row_bytes = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
    const std::uint32_t image_bytes = row_bytes * static_cast<std::uint32_t>(height);
    const std::uint32_t offset = 14 + 40 + static_cast<std::uint32_t>(between.size());
    std::vector<std::uint8_t> out{'B', 'M'};
    append_le32(out, offset + image_bytes);
    append_le32(out, 0);
    append_le32(out, offset);
    append_le32(out, 40);
    append_le32(out, static_cast<std::uint32_t>(width));
    append_le32(out, static_cast<std::uint32_t>(height)); // positive: bottom row first
    append_le16(out, 1);
    append_le16(out, static_cast<unsigned>(bits));
    append_le32(out, compression);
    append_le32(out, image_bytes);
    append_le32(out, 2835); // 72 dpi
    append_le32(out, 2835);
    append_le32(out, colours);
    append_le32(out, 0);
    out.insert(out.end(), between.begin(), between.end());
    for (int y = height - 1; y >= 0; --y) {
        const std::size_t row_start = out.size();
        for (int x = 0; x < width; ++x)
            pixel(out, x, y);
        out.resize(row_start + row_bytes, 0);
    }
    return out;
}

std::vector<std::uint8_t> encode_bmp(const Picture &p, BmpDepth depth)
{
    const std::vector<std::uint32_t> palette =
        depth == BmpDepth::Palette8 ? palette_for(p) : std::vector<std::uint32_t>();
    std::vector<std::uint8_t> between;
    if (depth == BmpDepth::Rgb565)
        for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
            append_le32(between, mask);
    for (std::uint32_t rgb : palette)
        append_le32(between, rgb); // B, G, R, 0 in the file
    return bmp_file(p.width, p.height, static_cast<int>(depth), depth == BmpDepth::Rgb565 ? 3 : 0, // BI_BITFIELDS or BI_RGB
                    between, static_cast<std::uint32_t>(palette.size()),
                    [&](std::vector<std::uint8_t> &out, int x, int y) {
                        const std::uint32_t rgb = p.rgb[static_cast<std::size_t>(y) * p.width + x];
                        switch (depth) {
                        case BmpDepth::Rgb565: append_le16(out, to_rgb565(rgb, x, y)); break;
                        case BmpDepth::Rgb888:
                            out.insert(out.end(), {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16)});
                            break;
                        case BmpDepth::Palette8: out.push_back(palette_index(palette, rgb)); break;
                        }
                    });
}

std::vector<std::uint8_t> encode_png(const Picture &p)
{
    std::vector<std::uint8_t> out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> header;
    put32be(header, static_cast<std::uint32_t>(p.width));
    put32be(header, static_cast<std::uint32_t>(p.height));
    header.insert(header.end(), {8, 2, 0, 0, 0}); // 8-bit RGB, no interlace
    png_chunk(out, "IHDR", header);

    std::vector<std::uint8_t> raw;
    for (int y = 0; y < p.height; ++y) {
        raw.push_back(0); // no filter
        for (int x = 0; x < p.width; ++x) {
            std::uint32_t rgb = p.rgb[static_cast<std::size_t>(y) * p.width + x];
            raw.insert(raw.end(), {std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb)});
        }
    }
    // zlib stream of stored blocks: tiny pictures need no compressor
    std::vector<std::uint8_t> zlib{0x78, 0x01};
    for (std::size_t at = 0; at < raw.size() || at == 0; at += 65535) {
        std::size_t len = std::min<std::size_t>(65535, raw.size() - at);
        zlib.push_back(at + len >= raw.size() ? 1 : 0);
        append_le16(zlib, static_cast<unsigned>(len));
        append_le16(zlib, static_cast<unsigned>(~len & 0xffff));
        zlib.insert(zlib.end(), raw.begin() + static_cast<long>(at), raw.begin() + static_cast<long>(at + len));
        if (raw.empty())
            break;
    }
    std::uint32_t a = 1, b = 0;
    for (std::uint8_t byte : raw) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    put32be(zlib, b << 16 | a);
    png_chunk(out, "IDAT", zlib);
    png_chunk(out, "IEND", {});
    return out;
}
