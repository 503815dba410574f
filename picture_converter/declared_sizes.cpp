#include "declared_sizes.hpp"

#include "byte_order.hpp"
#include "jpeg_header.hpp"
#include "svg_reading.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

// The chunks before a PNG's pixels, walked before libpng sees them: libpng
// allocates a chunk's whole claimed length before it finds the file shorter
// (fuzzing found a 1 KB file whose iTXt chunk claims 1.7 GB: 18 s and 1.7 GB
// in libvips). Notes what the file says of its colours on the way. Only the
// chunks' headers are read, and the gAMA's value.
PngColours walk_png(const std::string &name, const Input &input)
{
    PngColours colours;
    const std::vector<std::uint8_t> header = input.read(0, 29);
    if (header.size() >= 24)
        refuse_size(name, be32(&header[16]), be32(&header[20]), max_decoded_pixels);
    if (header.size() == 29 && header[28] == 1) { // interlaced: decoded whole, each sample 8 or 16 bits
        const int samples = header[25] == 0 ? 1 : header[25] == 4 ? 2 : header[25] == 2 ? 3 : 4;
        refuse_whole(name, be32(&header[16]), be32(&header[20]), "an interlaced PNG's pixels",
                     static_cast<double>(be32(&header[16])) * be32(&header[20]) * samples * (header[24] == 16 ? 2 : 1));
    }
    const std::uint64_t size = input.size();
    long chunks = 0;
    for (std::uint64_t at = 8; at + 8 <= size;) {
        // Thousands of empty chunks cost libpng (and this walk) minutes: no
        // writer makes them.
        if (++chunks > max_chunks_before_pixels)
            throw Failure(name + ": more than " + std::to_string(max_chunks_before_pixels) +
                          " chunks before its pixels, which no PNG writer makes");
        const std::vector<std::uint8_t> chunk = input.read(at, 12);
        const unsigned long length = be32(&chunk[0]);
        const std::string type(reinterpret_cast<const char *>(&chunk[4]), 4);
        if (length > size - at - 8)
            throw Failure(name + ": its " + type + " chunk claims " + std::to_string(length) +
                          " bytes, more than the file holds (not a whole PNG)");
        if (type == "gAMA" && length == 4)
            colours.gamma = static_cast<double>(be32(&chunk[8])) / 100000;
        else if (type == "sRGB")
            colours.srgb = true;
        else if (type == "iCCP")
            colours.profile = true;
        else if (type == "IDAT" || type == "IEND")
            break;
        at += 12 + length;
    }
    return colours;
}

} // namespace

// libjpeg decodes a JPEG of more than one scan (progressive, or one whose
// scans each carry some of its components) through a buffer of all its
// coefficients, at its full size whatever it is shrunk to.
void refuse_buffered_jpeg(Opened &opened, const Input &input)
{
    const std::string &name = opened.name;
    const JpegHeader header = jpeg_header(input);
    if (header.read && header.multiple_scans)
        refuse_whole(name, header.width, header.height,
                     header.progressive ? "a progressive JPEG's coefficients"
                                        : "the coefficients of a JPEG of several scans",
                     header.coefficient_bytes);
}

// A TIFF's size as its first directory declares it, so that one too large
// is said to be, whatever libtiff makes of it.
void refuse_tiff_size(Opened &opened, const Input &input)
{
    const std::string &name = opened.name;
    const std::vector<std::uint8_t> head = input.read(0, 8);
    if (head.size() < 8)
        return;
    const bool little = head[0] == 'I';
    const auto u16 = [&](const unsigned char *b) { return little ? le16(b) : be16(b); };
    const auto u32 = [&](const unsigned char *b) { return little ? le32(b) : be32(b); };
    const std::uint64_t directory = u32(&head[4]);
    const std::vector<std::uint8_t> count = input.read(directory, 2);
    if (count.size() < 2)
        return;
    const std::vector<std::uint8_t> entries = input.read(directory + 2, 12u * std::min(u16(count.data()), 1000u));
    double width = 0, height = 0;
    for (std::size_t at = 0; at + 12 <= entries.size(); at += 12) {
        const unsigned tag = u16(&entries[at]), type = u16(&entries[at + 2]);
        const double value = type == 3 ? u16(&entries[at + 8]) : type == 4 ? u32(&entries[at + 8]) : 0;
        if (tag == 256)
            width = value;
        else if (tag == 257)
            height = value;
    }
    if (width > max_side || height > max_side)
        refuse_size(name, width, height, max_decoded_pixels);
}

// A lossless WebP is decoded whole into RGBA: its size is in its first
// bits. An extended one (VP8X: with alpha or a profile, or animated) is
// decoded whole into RGBA too, onto its canvas, whose size is in the VP8X
// chunk, read here first: libvips' reader of an animation allocates the
// canvas as it reads the header, and holds two at once as it is shrunk (an
// 11000x11000 canvas's reader takes 1012 MiB, a 8000x8000 one's 564 MiB).
void refuse_webp_declared(Opened &opened, const Input &input)
{
    const std::string &name = opened.name;
    const std::vector<std::uint8_t> webp = input.read(0, 30);
    if (webp.size() < 25 || std::memcmp(webp.data(), "RIFF", 4) != 0 || std::memcmp(webp.data() + 8, "WEBPVP8", 7) != 0)
        return;
    if (webp[15] == 'L') {
        const std::uint32_t bits = le32(&webp[21]);
        const long width = 1 + (bits & 0x3fff), height = 1 + (bits >> 14 & 0x3fff);
        refuse_whole(name, width, height, "a lossless WebP's RGBA pixels", static_cast<double>(width) * height * 4);
    } else if (webp[15] == 'X' && webp.size() == 30) {
        const long width = 1 + static_cast<long>(webp[24] | webp[25] << 8 | webp[26] << 16);
        const long height = 1 + static_cast<long>(webp[27] | webp[28] << 8 | webp[29] << 16);
        const bool animated = (webp[20] & 0x02) != 0;
        refuse_whole(name, width, height, animated ? "an animated WebP's two RGBA canvases" : "an extended WebP's RGBA pixels",
                     static_cast<double>(width) * height * 4 * (animated ? 2 : 1));
    }
}

// JPEG 2000 is decoded a tile at a time, each whole, a 32-bit integer a
// sample: its codestream's SIZ segment gives the tiles' size.
void refuse_jpeg2000_tiles(Opened &opened, const Input &input)
{
    const std::string &name = opened.name;
    const std::vector<std::uint8_t> head = input.read(0, 64 * 1024);
    static const unsigned char start[] = {0xff, 0x4f, 0xff, 0x51};
    const auto found = std::search(head.begin(), head.end(), std::begin(start), std::end(start));
    if (head.end() - found < 4 + 2 + 2 + 32 + 2)
        return;
    const unsigned char *siz = &*found + 4 + 2 + 2; // past Lsiz and Rsiz
    const double width = static_cast<double>(be32(siz)) - be32(siz + 8), height = static_cast<double>(be32(siz + 4)) - be32(siz + 12);
    const double tile_width = std::min(width, static_cast<double>(be32(siz + 16)));
    const double tile_height = std::min(height, static_cast<double>(be32(siz + 20)));
    const auto components = be16(siz + 32);
    refuse_whole(name, static_cast<long>(tile_width), static_cast<long>(tile_height), "a JPEG 2000 tile's samples",
                 tile_width * tile_height * components * 4);
}

// A PNM's sides as its header writes them, the magic then numbers between
// blanks and "#" comments: libvips takes one past an int's range as -1, and
// then reads a picture of 1x1.
void refuse_pnm_sides(Opened &opened, const Input &input)
{
    const std::vector<std::uint8_t> head = input.read(0, 1024);
    std::size_t at = 2;
    const auto number = [&] {
        for (;;) {
            while (at < head.size() && std::isspace(head[at]))
                ++at;
            if (at >= head.size() || head[at] != '#')
                break;
            while (at < head.size() && head[at] != '\n' && head[at] != '\r')
                ++at;
        }
        const std::size_t from = at;
        while (at < head.size() && std::isdigit(head[at]))
            ++at;
        return std::atof(std::string(reinterpret_cast<const char *>(head.data()) + from, at - from).c_str());
    };
    const double width = number(), height = number();
    if (width > max_side || height > max_side)
        refuse_size(opened.name, width, height, max_decoded_pixels);
}

// A PNM shorter than its pixels can be written in: libvips reads a
// written-out one number by number to the end of the file, and on for what
// is missing, until the time limit. Judged by libvips' own reading of its
// header, which a reading of ours could take otherwise (fuzzing found
// headers that libvips reads past where a reading of ours gave up).
void refuse_cut_short_pnm(const Opened &opened, const Input &input, const vips::VImage &header)
{
    const std::vector<std::uint8_t> magic = input.read(0, 2);
    if (magic.size() < 2)
        return;
    const char type = static_cast<char>(magic[1]);
    const bool ascii = type == '1' || type == '2' || type == '3';
    const double width = header.width(), height = header.height();
    const double samples = width * height * header.bands();
    // What its pixels take at the least: a digit each, and a blank between
    // two of them, written out; a bit, or a sample's bytes, in binary.
    const double least = type == '1'   ? samples
                         : ascii       ? 2 * samples - 1
                         : type == '4' ? std::ceil(width / 8) * height
                                       : samples * static_cast<double>(vips_format_sizeof(header.format()));
    if (static_cast<double>(input.size()) < least)
        throw Failure(opened.name + ": its pixels end before the picture does: " + std::to_string(input.size()) +
                      " bytes for " + std::to_string(header.width()) + "x" + std::to_string(header.height()) +
                      " pixels (not a whole PNM)");
}

void refuse_png_chunks(Opened &opened, const Input &input)
{
    opened.png = walk_png(opened.name, input);
}

void refuse_svg_declared(Opened &opened, const Input &input)
{
    refuse_svg_sizes(opened, input);
}

void refuse_bmp_declared(Opened &opened, const Input &input)
{
    refuse_bmp_sizes(opened.name, input, bmp_declared(input));
}

void refuse_declared_sizes(Opened &opened, const Input &input)
{
    if (const auto refuse = kind_of(opened.kind).refuse_declared)
        refuse(opened, input);
}

void refuse_header_sizes(const Opened &opened, const Input &input, const vips::VImage &header)
{
    const std::string &name = opened.name;
    // Every picture is decoded whole; an SVG is drawn at the size its place
    // needs, so only its sides are bounded.
    refuse_size(name, opened.width, opened.height, opened.is_svg() ? HUGE_VAL : max_decoded_pixels);
    // Kinds that are decoded whole, whatever they are shrunk to.
    if (const auto refuse = kind_of(opened.kind).refuse_held)
        refuse(opened, input, header);
}

void refuse_gif_frames(const Opened &opened, const Input &, const vips::VImage &)
{
    refuse_whole(opened.name, opened.width, opened.height, "a GIF's RGBA frames",
                 static_cast<double>(opened.width) * opened.height * 4);
}

void refuse_samples_held(const Opened &opened, const Input &, const vips::VImage &header)
{
    const double sample_bytes = header.format() == VIPS_FORMAT_UCHAR || header.format() == VIPS_FORMAT_CHAR ? 1
                                : header.format() == VIPS_FORMAT_USHORT || header.format() == VIPS_FORMAT_SHORT ? 2
                                                                                                              : 4;
    refuse_whole(opened.name, opened.width, opened.height, std::string(a_kind(opened.kind)) + "'s samples",
                 static_cast<double>(opened.width) * opened.height * header.bands() * sample_bytes);
}

BmpDeclared bmp_declared(const Input &input)
{
    BmpDeclared bmp;
    const std::vector<std::uint8_t> header = input.read(0, 34);
    const unsigned char *b = header.data();
    if (header.size() < 26)
        return bmp;
    bmp.whole = true;
    bmp.os2 = le32(b + 14) == 12;
    bmp.width = bmp.os2 ? static_cast<long>(le16(b + 18)) : le32_signed(b + 18);
    bmp.height = bmp.os2 ? static_cast<long>(le16(b + 20)) : le32_signed(b + 22);
    if (header.size() >= 30)
        bmp.bits = static_cast<int>(le16(b + (bmp.os2 ? 24 : 28)));
    bmp.compression = !bmp.os2 && header.size() >= 34 ? le32_signed(b + 30) : 0;
    bmp.pixels_at = le32(b + 10);
    return bmp;
}

void refuse_bmp_sizes(const std::string &name, const Input &input, const BmpDeclared &bmp)
{
    if (!bmp.whole)
        return;
    const long width = std::labs(bmp.width), height = std::labs(bmp.height);
    refuse_size(name, width, height, max_decoded_pixels);
    // SDL_image's surface, then the picture read from it.
    refuse_whole(name, width, height, "a BMP's surface and picture",
                 static_cast<double>(width) * height * ((std::min(bmp.bits, 64) + 7) / 8 + 4));
    // An RLE BMP's runs take at most 2 bytes a pixel and 2 a row's end:
    // what is past that is no picture's, and costs SDL_image minutes.
    const double most = static_cast<double>(bmp.pixels_at) + (static_cast<double>(width) * 2 + 4) * height + 65536;
    if ((bmp.compression == 1 || bmp.compression == 2) && static_cast<double>(input.size()) > most)
        throw Failure(name + ": an RLE BMP of " + std::to_string(input.size()) + " bytes for " + std::to_string(width) +
                      "x" + std::to_string(height) + " pixels, more than its runs can take (not a BMP a writer makes)");
}
