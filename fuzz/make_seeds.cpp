// Writes small pictures of kinds neither corpus holds: PNM, which libvips
// reads, and TGA, PCX, XPM, XV, LBM and XCF, which the converter refuses by
// name, plus BMP and PNG of our own, as seeds for the fuzzing harness:
// make_seeds FOLDER. fuzz/fuzz adds the kinds libvips writes.
#include "picture_files.hpp"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Every kind below is drawn at 16 by 8; both sides are multiples of 4, so each run of four pixels
// the TGA and PCX writers code as one packet stays inside a single colour square.
const int width = 16, height = 8;

// A small picture with a few colours: red, green and blue bands on grey.
std::uint32_t colour(int x, int y)
{
    const std::uint32_t bands[4] = {0xE02020, 0x20C040, 0x3050E0, 0x808080};
    // Colours come in 4-by-4 squares, stepping one band along each row or column of squares: x=5,
    // y=2 gives (1 + 0) % 4 = 1, the green 0x20C040. The palette writers rely on colour(i * 4, 0)
    // being band i.
    return bands[(x / 4 + y / 4) % 4];
}

void add(Bytes &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
}

void be16(Bytes &out, unsigned v)
{
    // Big-endian, as LBM and XCF want; only the low 16 bits of v are kept.
    out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
}

void be32(Bytes &out, std::uint32_t v)
{
    out.insert(out.end(), {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)});
}

void save(const std::string &folder, const std::string &name, const Bytes &bytes)
{
    // Opening for output truncates, so a second run replaces each seed rather than appending to
    // it.
    std::ofstream(folder + "/" + name, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes pnm(const char *magic)
{
    Bytes out;
    const std::string kind = magic;
    // PBM (P4) has no maximum value in its header, so "255" is written only for the other three
    // kinds.
    add(out, kind + "\n# ours\n" + std::to_string(width) + " " + std::to_string(height) + "\n");
    if (kind != "P4")
        add(out, "255\n");
    for (int y = 0; y < height; ++y) {
        if (kind == "P4") {
            // A P4 row of 16 pixels is two bytes of eight bits; y=1 gives 0x78 and 0x1E, a pattern
            // that shifts each row and repeats every four.
            out.insert(out.end(), {std::uint8_t(0xF0 >> (y % 4)), std::uint8_t(0x0F << (y % 4))});
            continue;
        }
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            if (kind == "P6")
                out.insert(out.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
            else if (kind == "P5")
                out.push_back(std::uint8_t(c >> 8));
            else // P3, in text
                add(out, std::to_string(c >> 16) + " " + std::to_string(c >> 8 & 0xff) + " " +
                             std::to_string(c & 0xff) + (x + 1 == width ? "\n" : " "));
        }
    }
    return out;
}

// Uncompressed (type 2) or run-length (type 10) true colour, top row first.
Bytes tga(bool rle)
{
    // The 18-byte header: no image ID and no colour map, the image type, then nine zero bytes of
    // colour map and origin before the little-endian size.
    Bytes out = {0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0, 0, 0, 0, 0};
    append_le16(out, width);
    append_le16(out, height);
    // 24 bits a pixel; descriptor bit 0x20 puts the origin at the top left, which is why rows go
    // top first.
    out.insert(out.end(), {24, 0x20});
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += rle ? 4 : 1) {
            const std::uint32_t c = colour(x, y);
            if (rle)
                out.push_back(0x80 | 3); // four pixels of one colour
            out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
        }
    return out;
}

// 8-bit, run-length coded, with its 256-colour palette at the end.
Bytes pcx()
{
    // Manufacturer 10, version 5, encoding 1 (run-length), 8 bits a pixel; then the window from
    // (0,0) to (15,7) and 72 dpi both ways.
    Bytes out = {10, 5, 1, 8};
    for (unsigned v : {0u, 0u, unsigned(width - 1), unsigned(height - 1), 72u, 72u})
        append_le16(out, v);
    out.resize(out.size() + 48 + 1, 0); // the 16-colour map, reserved
    out.push_back(1);                   // planes
    append_le16(out, width);            // bytes a line
    append_le16(out, 1);                // a colour palette
    // Bytes 70 to 127 of the 128-byte header are zero padding.
    out.resize(128, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; x += 4)
            out.insert(out.end(), {0xC0 | 4, std::uint8_t((x / 4 + y / 4) % 4)});
    // The 768 bytes after this marker are the palette; entries past the first four are black.
    out.push_back(12);
    for (int i = 0; i < 256; ++i) {
        const std::uint32_t c = i < 4 ? colour(i * 4, 0) : 0;
        out.insert(out.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
    }
    return out;
}

Bytes xpm()
{
    Bytes out;
    // "16 8 5 1" is width, height, five colours, one character a pixel; '.' is None, the
    // transparent colour.
    add(out, "/* XPM */\nstatic char *seed[] = {\n\"" + std::to_string(width) + " " + std::to_string(height) +
                 " 5 1\",\n\"a c #E02020\",\n\"b c #20C040\",\n\"c c #3050E0\",\n\"d c gray50\",\n\". c None\",\n");
    for (int y = 0; y < height; ++y) {
        std::string row;
        for (int x = 0; x < width; ++x)
            row += x == y ? '.' : "abcd"[(x / 4 + y / 4) % 4];
        add(out, "\"" + row + "\"" + (y + 1 == height ? "};\n" : ",\n"));
    }
    return out;
}

// xv's thumbnail: 3-3-2 bits a pixel.
Bytes xv()
{
    Bytes out;
    add(out, "P7 332\n#XVVERSION:Version 3.10a\n#END_OF_COMMENTS\n" + std::to_string(width) + " " +
                 std::to_string(height) + " 255\n");
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            // Red keeps its top three bits, green its top three shifted to bits 4..2, blue its top
            // two: 0xE02020 gives 0xE0 | 0x04 | 0x00 = 0xE4.
            out.push_back(std::uint8_t((c >> 16 & 0xE0) | (c >> 11 & 0x1C) | (c >> 6 & 0x03)));
        }
    return out;
}

// IFF ILBM: two bit planes, four palette colours, uncompressed.
Bytes lbm()
{
    Bytes body, bmhd, out;
    be16(bmhd, width);
    be16(bmhd, height);
    be32(bmhd, 0);                             // x, y
    // Two planes index four colours.
    bmhd.insert(bmhd.end(), {2, 0, 0, 0});     // planes, no mask, no compression, pad
    be16(bmhd, 0);                             // transparent colour
    bmhd.insert(bmhd.end(), {1, 1});           // aspect
    be16(bmhd, width);
    be16(bmhd, height);
    for (int y = 0; y < height; ++y)
        for (int plane = 0; plane < 2; ++plane) {
            unsigned bits = 0;
            for (int x = 0; x < width; ++x)
                bits = bits << 1 | (((x / 4 + y / 4) % 4) >> plane & 1);
            be16(body, bits);
        }
    Bytes form;
    add(form, "ILBM");
    add(form, "BMHD");
    // All three chunks have even lengths (20, 12, 32), so none needs a pad byte.
    be32(form, static_cast<std::uint32_t>(bmhd.size()));
    form.insert(form.end(), bmhd.begin(), bmhd.end());
    add(form, "CMAP");
    be32(form, 12);
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t c = colour(i * 4, 0);
        form.insert(form.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
    }
    add(form, "BODY");
    be32(form, static_cast<std::uint32_t>(body.size()));
    form.insert(form.end(), body.begin(), body.end());
    add(out, "FORM");
    // FORM's length counts "ILBM" and every chunk after it.
    be32(out, static_cast<std::uint32_t>(form.size()));
    out.insert(out.end(), form.begin(), form.end());
    return out;
}

// GIMP's XCF: one visible RGBA layer of one uncompressed tile.
Bytes xcf()
{
    Bytes out;
    add(out, "gimp xcf file");
    out.push_back(0);
    be32(out, width);
    be32(out, height);
    be32(out, 0); // RGB
    // A property of type 17 and length 1 whose byte is 0; property 0 of length 0 then ends the
    // list.
    be32(out, 17); // compression: none
    be32(out, 1);
    out.push_back(0);
    be32(out, 0); // end of properties
    // The layer's offset is not known until the layer is written, so a zero is reserved here and
    // patched; the next zero ends the layer list.
    const std::size_t layer_list = out.size();
    be32(out, 0); // the layer's offset, below
    be32(out, 0);
    be32(out, 0); // no channels
    // Overwrites a reserved 32-bit slot, big-endian, with the position the next structure begins
    // at.
    const auto patch = [&](std::size_t at, std::size_t value) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = std::uint8_t(value >> (24 - 8 * i));
    };
    patch(layer_list, out.size());
    be32(out, width);
    be32(out, height);
    be32(out, 1); // RGBA
    be32(out, 5);
    // The name's length, 5, counts the terminating zero byte.
    add(out, "seed");
    out.push_back(0);
    be32(out, 8); // visible
    be32(out, 4);
    be32(out, 1);
    be32(out, 0); // end of properties
    const std::size_t hierarchy_at = out.size();
    be32(out, 0);
    be32(out, 0); // no mask
    // The hierarchy, its level and its tile are chained the same way: each pointer is reserved,
    // then patched to the very next bytes.
    patch(hierarchy_at, out.size());
    be32(out, width);
    be32(out, height);
    be32(out, 4); // bytes a pixel
    const std::size_t level_at = out.size();
    be32(out, 0);
    be32(out, 0);
    patch(level_at, out.size());
    be32(out, width);
    be32(out, height);
    const std::size_t tile_at = out.size();
    be32(out, 0);
    be32(out, 0);
    patch(tile_at, out.size());
    // A 16-by-8 image fits in one tile, written raw as opaque RGBA.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = colour(x, y);
            out.insert(out.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 255});
        }
    return out;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.argb.push_back((x == y ? 0x40000000u : 0xFF000000u) | colour(x, y));
    save(folder, "seed.ppm", pnm("P6"));
    save(folder, "seed.pgm", pnm("P5"));
    save(folder, "seed-text.ppm", pnm("P3"));
    save(folder, "seed.pbm", pnm("P4"));
    save(folder, "seed.tga", tga(false));
    save(folder, "seed-rle.tga", tga(true));
    save(folder, "seed.pcx", pcx());
    save(folder, "seed.xpm", xpm());
    save(folder, "seed.xv", xv());
    save(folder, "seed.lbm", lbm());
    save(folder, "seed.xcf", xcf());
    save(folder, "seed-alpha.png", encode_png(picture, true));
    save(folder, "seed-24.bmp", encode_bmp(picture, BmpDepth::Rgb888));
    save(folder, "seed-8.bmp", encode_bmp(picture, BmpDepth::Palette8));
    // A default Quantise, converted to the 5-6-5 frame the converter writes.
    Quantise how;
    save(folder, "seed-565.bmp", encode_bmp565(quantise565(picture, how)));
    return 0;
}
