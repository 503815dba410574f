#include "opening.hpp"

#include "bmp_files.hpp"
#include "sdl_on_demand.hpp"
#include "surfaces.hpp"

#include <gmodule.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <tuple>
#include <utility>


void (*on_kind_found)(Kind kind) = nullptr;

using vips::VImage;
using vips::VSource;

namespace {

unsigned le16(const unsigned char *b) { return b[0] | b[1] << 8; }
long be32(const unsigned char *b) { return static_cast<long>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }
long le32(const unsigned char *b) { return static_cast<long>(static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24)); }

// The loaders allowed, by their type's name, and the kind each reads. libvips
// marks the SVG, JPEG 2000, JPEG XL and PNM loaders untrusted: they are let
// through by name, and fuzzed here.
const std::map<std::string, Kind> loaders = {
    {"VipsForeignLoadJpegSource", Kind::Jpeg},   {"VipsForeignLoadPngSource", Kind::Png},
    {"VipsForeignLoadNsgifSource", Kind::Gif},   {"VipsForeignLoadWebpSource", Kind::WebP},
    {"VipsForeignLoadTiffSource", Kind::Tiff},   {"VipsForeignLoadHeifSource", Kind::Heif},
    {"VipsForeignLoadJxlSource", Kind::JpegXl},  {"VipsForeignLoadJp2kSource", Kind::Jpeg2000},
    {"VipsForeignLoadSvgSource", Kind::Svg},     {"VipsForeignLoadPpmSource", Kind::Pnm},
};

// Refuses a picture that its reader decodes whole (or a whole part of it)
// into more than max_whole_decoded_bytes: `what` says what is held.
void refuse_whole(const std::string &name, long width, long height, const std::string &what, double bytes)
{
    if (bytes > max_whole_decoded_bytes)
        throw Failure(name + ": too large, " + std::to_string(width) + "x" + std::to_string(height) + ": " + what +
                      " take " + std::to_string(static_cast<long long>(bytes / (1024 * 1024))) +
                      " MiB decoded (at most " + std::to_string(static_cast<long>(max_whole_decoded_bytes / (1024 * 1024))) +
                      " MiB)");
}

// The bytes of an input, read where they are asked for: from its file, or
// from the memory it was given in. A read past the end gives what there is.
class Bytes {
public:
    // Holds the name and the memory's place, not `opened`, which may move on.
    explicit Bytes(const Opened &opened) : name_(opened.name), file_name_(opened.file)
    {
        if (file_name_.empty()) {
            memory_ = opened.bytes.data();
            size_ = opened.bytes.size();
            return;
        }
        file_.open(file_name_, std::ios::binary);
        if (!file_)
            throw Failure(name_ + ": " + std::strerror(errno));
        file_.seekg(0, std::ios::end);
        size_ = static_cast<std::uint64_t>(file_.tellg());
    }
    std::uint64_t size() const { return size_; }
    std::vector<std::uint8_t> read(std::uint64_t at, std::size_t count) const
    {
        if (at >= size_)
            return {};
        count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - at));
        if (file_name_.empty())
            return {memory_ + at, memory_ + at + count};
        std::vector<std::uint8_t> got(count);
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(at));
        file_.read(reinterpret_cast<char *>(got.data()), static_cast<std::streamsize>(count));
        if (file_.gcount() != static_cast<std::streamsize>(count))
            throw Failure(name_ + ": could not be read whole");
        return got;
    }

private:
    std::string name_, file_name_;
    const std::uint8_t *memory_ = nullptr;
    mutable std::ifstream file_;
    std::uint64_t size_ = 0;
};

bool ends_with(const std::string &text, const std::string &end)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

// Kinds that only SDL_image 1.2 read, and GIMP's own, and common kinds that
// libvips reads only through loaders not allowed here: said by name, with
// what to do, when the file's bytes say so.
void refuse_other_kinds(const std::string &name, const Bytes &input)
{
    const std::vector<std::uint8_t> head = input.read(0, 128);
    const unsigned char *b = head.data();
    const std::size_t n = head.size();
    const auto starts = [&](const char *text, std::size_t at = 0) {
        const std::size_t length = std::strlen(text);
        return n >= at + length && std::memcmp(b + at, text, length) == 0;
    };
    const auto one_of = [](unsigned char value, std::initializer_list<unsigned char> values) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    const std::vector<std::uint8_t> tail = input.read(input.size() >= 18 ? input.size() - 18 : 0, 18);
    std::string kind;
    if (starts("gimp xcf "))
        kind = "a GIMP XCF file";
    else if (starts("/* XPM */"))
        kind = "an XPM picture";
    else if (starts("P7 332"))
        kind = "an XV thumbnail";
    else if (n >= 12 && starts("FORM") && (starts("ILBM", 8) || starts("PBM ", 8)))
        kind = "an IFF ILBM picture";
    else if (n >= 128 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1)
        kind = "a PCX picture";
    else if ((tail.size() == 18 && std::memcmp(tail.data(), "TRUEVISION-XFILE.", 17) == 0) ||
             (ends_with(name, ".tga") && n >= 18 && b[1] <= 1 && one_of(b[2], {1, 2, 3, 9, 10, 11}) &&
              one_of(b[16], {8, 15, 16, 24, 32}) && (b[12] | b[13]) != 0 && (b[14] | b[15]) != 0))
        // The older TGA has no signature: its name, and a header that holds together.
        kind = "a TGA picture";
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: save it as PNG");
    if (starts("8BPS"))
        kind = "a Photoshop PSD file";
    else if (starts("%PDF-"))
        kind = "a PDF document";
    else if (n >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 && (b[4] | b[5]) != 0)
        kind = "a Windows icon";
    else if (starts("%!PS") || starts("\xc5\xd0\xd3\xc6"))
        kind = "a PostScript file";
    else if (starts("FUJIFILMCCD-RAW") || starts("IIRO") || starts("IIRS") || starts("IIU", 0) || starts("ftypcrx", 4))
        kind = "a camera's raw file";
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: export it as PNG or JPEG first");
}

// What a file's name says it is, of the kinds above, for a file whose bytes
// are not a picture read here: said as what the name says, not as what it is.
std::string as_its_name_says(const std::string &name)
{
    const std::vector<std::pair<std::vector<const char *>, const char *>> named = {
        {{".tga", ".pcx", ".xpm", ".xv", ".lbm", ".iff", ".xcf"}, "save it as PNG"},
        {{".psd", ".pdf", ".ico", ".cur", ".eps", ".ps", ".cr2", ".cr3", ".nef", ".arw", ".dng", ".orf", ".raf", ".rw2"},
         "export it as PNG or JPEG first"}};
    for (const auto &[endings, advice] : named)
        for (const char *ending : endings)
            if (ends_with(name, ending)) {
                std::string kind = ending + 1;
                std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::toupper(c); });
                return "; its name says " + kind + ": if it is one, " + advice;
            }
    return "";
}

// The chunks before a PNG's pixels, walked before libpng sees them: libpng
// allocates a chunk's whole claimed length before it finds the file shorter
// (fuzzing found a 1 KB file whose iTXt chunk claims 1.7 GB: 18 s and 1.7 GB
// in libvips). Notes what the file says of its colours on the way. Only the
// chunks' headers are read, and the gAMA's value.
PngColours walk_png(const std::string &name, const Bytes &input)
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
        const unsigned long length = static_cast<unsigned long>(be32(&chunk[0]));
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

// A progressive JPEG is decoded through a buffer of all its coefficients, at
// its full size whatever it is shrunk to: two bytes for each of the 64 of
// each 8x8 block of each component. Its frame header says how many.
void refuse_progressive_jpeg(const std::string &name, const Bytes &input)
{
    std::uint64_t at = 2;
    for (int markers = 0; markers < 1000; ++markers) {
        const std::vector<std::uint8_t> marker = input.read(at, 4);
        if (marker.size() < 4 || marker[0] != 0xff)
            return;
        const int type = marker[1];
        if (type == 0xff) { // a fill byte
            ++at;
            continue;
        }
        if (type == 0x01 || (type >= 0xd0 && type <= 0xd8)) {
            at += 2;
            continue;
        }
        if (type == 0xda || type == 0xd9)
            return;
        const bool frame = type >= 0xc0 && type <= 0xcf && type != 0xc4 && type != 0xc8 && type != 0xcc;
        if (frame) {
            if (type != 0xc2 && type != 0xc6 && type != 0xca && type != 0xce)
                return; // sequential: streamed
            const std::vector<std::uint8_t> f = input.read(at + 4, 6 + 3 * 255);
            if (f.size() < 6)
                return;
            const long height = f[1] << 8 | f[2], width = f[3] << 8 | f[4];
            const int components = f[5];
            if (f.size() < 6u + 3u * components)
                return;
            int most_h = 1, most_v = 1;
            for (int c = 0; c < components; ++c) {
                most_h = std::max(most_h, f[7 + 3 * c] >> 4);
                most_v = std::max(most_v, f[7 + 3 * c] & 15);
            }
            double blocks = 0; // in whole MCUs, as libjpeg keeps them
            for (int c = 0; c < components; ++c)
                blocks += std::ceil(width / (8.0 * most_h)) * (f[7 + 3 * c] >> 4) *
                          std::ceil(height / (8.0 * most_v)) * (f[7 + 3 * c] & 15);
            refuse_whole(name, width, height, "a progressive JPEG's coefficients", blocks * 64 * 2);
            return;
        }
        at += 2 + (marker[2] << 8 | marker[3]);
    }
}

// A TIFF's size as its first directory declares it, so that one too large
// is said to be, whatever libtiff makes of it.
void refuse_tiff_size(const std::string &name, const Bytes &input)
{
    const std::vector<std::uint8_t> head = input.read(0, 8);
    const bool little = head[0] == 'I';
    const auto u16 = [&](const unsigned char *b) { return little ? le16(b) : static_cast<unsigned>(b[0] << 8 | b[1]); };
    const auto u32 = [&](const unsigned char *b) {
        return little ? static_cast<std::uint32_t>(le32(b)) : static_cast<std::uint32_t>(be32(b));
    };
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
        refuse_size(name, static_cast<long>(width), static_cast<long>(height), max_decoded_pixels);
}

// JPEG 2000 is decoded a tile at a time, each whole, a 32-bit integer a
// sample: its codestream's SIZ segment gives the tiles' size.
void refuse_jpeg2000_tiles(const std::string &name, const Bytes &input)
{
    const std::vector<std::uint8_t> head = input.read(0, 64 * 1024);
    static const unsigned char start[] = {0xff, 0x4f, 0xff, 0x51};
    const auto found = std::search(head.begin(), head.end(), std::begin(start), std::end(start));
    if (head.end() - found < 4 + 2 + 2 + 32 + 2)
        return;
    const unsigned char *siz = &*found + 4 + 2 + 2; // past Lsiz and Rsiz
    const double width = static_cast<double>(be32(siz)) - be32(siz + 8), height = static_cast<double>(be32(siz + 4)) - be32(siz + 12);
    const double tile_width = std::min(width, static_cast<double>(be32(siz + 16)));
    const double tile_height = std::min(height, static_cast<double>(be32(siz + 20)));
    const int components = siz[32] << 8 | siz[33];
    refuse_whole(name, static_cast<long>(tile_width), static_cast<long>(tile_height), "a JPEG 2000 tile's samples",
                 tile_width * tile_height * components * 4);
}

// An RLE BMP whose runs end before their end-of-picture mark is cut short:
// SDL_image would show what is missing as black. Its runs, walked a block
// of the file at a time.
void refuse_unended_runs(const std::string &name, const Bytes &input, std::uint64_t at, bool four_bits)
{
    std::vector<std::uint8_t> block;
    std::uint64_t block_at = at;
    const auto byte = [&](std::uint64_t where, int &value) {
        if (where < block_at || where >= block_at + block.size()) {
            block_at = where;
            block = input.read(where, 1 << 20);
        }
        if (where >= block_at + block.size())
            return false;
        value = block[where - block_at];
        return true;
    };
    for (int count = 0, code = 0;;) {
        if (!byte(at, count) || !byte(at + 1, code))
            throw Failure(name + ": its runs end before the picture does (not a whole BMP)");
        at += 2;
        if (count != 0 || code == 0)
            continue; // a run, or a row's end
        if (code == 1)
            return; // the picture's end
        if (code == 2)
            at += 2; // a move
        else // `code` pixels as they are, to a whole 16-bit word
            at += ((four_bits ? (code + 1) / 2 : code) + 1) / 2 * 2;
    }
}

// A palette BMP whose pixel is a colour past its palette: splash's SDL 1.2
// (the classic library as Debian mends it, and sdl12-compat) refuses the
// whole file, so it is refused here too, not taken as black.
void refuse_outside_palette(const std::string &name, const Bytes &input, long width, long height, int bits)
{
    const std::vector<std::uint8_t> header = input.read(0, 50);
    if (header.size() < 50 || le32(&header[14]) < 40)
        return;
    const long colours = le32(&header[46]) != 0 ? le32(&header[46]) : 1L << bits;
    if (colours >= (1L << bits))
        return;
    const std::uint64_t row = (static_cast<std::uint64_t>(std::labs(width)) * bits + 31) / 32 * 4;
    const std::uint64_t from = static_cast<std::uint64_t>(le32(&header[10]));
    for (long y = 0; y < std::labs(height); ++y) {
        const std::vector<std::uint8_t> pixels = input.read(from + row * static_cast<std::uint64_t>(y), row);
        for (long x = 0; x < std::labs(width) && static_cast<std::uint64_t>(x * bits / 8) < pixels.size(); ++x) {
            const long index = pixels[static_cast<std::size_t>(x * bits / 8)] >> (8 - bits - x * bits % 8) & ((1 << bits) - 1);
            if (index >= colours)
                throw Failure(name + ": pixel (" + std::to_string(x) + "," +
                              std::to_string(height > 0 ? height - 1 - y : y) + ") is colour " + std::to_string(index) +
                              " of a palette of " + std::to_string(colours) +
                              ", and splash's SDL 1.2 refuses such a BMP whole");
        }
    }
}

// The size a JPEG's frame header gives, from its bytes: 0x0 when none is found.
std::pair<long, long> jpeg_size(const std::vector<std::uint8_t> &b)
{
    for (std::size_t at = 2; at + 9 < b.size();) {
        if (b[at] != 0xff)
            return {0, 0};
        const int type = b[at + 1];
        if (type >= 0xc0 && type <= 0xcf && type != 0xc4 && type != 0xc8 && type != 0xcc)
            return {b[at + 7] << 8 | b[at + 8], b[at + 5] << 8 | b[at + 6]};
        at += type == 0xff ? 1 : 2 + (b[at + 2] << 8 | b[at + 3]);
    }
    return {0, 0};
}

// The size an SVG's root element declares, which librsvg reports as 1 where
// it is past what it draws: refused as too large, in CSS pixels.
void refuse_svg_size(const std::string &name, const Bytes &input)
{
    const std::vector<std::uint8_t> head = input.read(0, 64 * 1024);
    const std::string text(head.begin(), head.end());
    std::size_t root = text.find("<svg");
    while (root != std::string::npos && root + 4 < text.size() && !std::isspace(static_cast<unsigned char>(text[root + 4])))
        root = text.find("<svg", root + 4);
    if (root == std::string::npos)
        return;
    const std::string element = text.substr(root, text.find('>', root) - root);
    const auto length = [&](const char *attribute) {
        for (std::size_t at = element.find(attribute); at != std::string::npos; at = element.find(attribute, at + 1)) {
            if (!std::isspace(static_cast<unsigned char>(element[at - 1])))
                continue;
            std::size_t value = at + std::strlen(attribute);
            while (value < element.size() && (std::isspace(static_cast<unsigned char>(element[value])) || element[value] == '='))
                ++value;
            if (value >= element.size() || (element[value] != '"' && element[value] != '\''))
                return 0.0;
            const char *start = element.c_str() + value + 1;
            char *end = nullptr;
            const double number = std::strtod(start, &end);
            const std::string unit(end, std::min<std::size_t>(2, std::strlen(end)));
            const double per_unit = unit == "in" ? 96 : unit == "cm" ? 96 / 2.54 : unit == "mm" ? 96 / 25.4
                                    : unit == "pt" ? 96 / 72.0 : unit == "pc" ? 16 : 1;
            return std::isfinite(number) ? std::fabs(number) * per_unit : 1e300;
        }
        return 0.0;
    };
    const double width = length("width"), height = length("height");
    if (width > max_side || height > max_side)
        refuse_size(name, static_cast<long>(std::min(width, 1e18)), static_cast<long>(std::min(height, 1e18)),
                    max_decoded_pixels);
}

// The pictures an SVG embeds as data: URLs, which gdk-pixbuf decodes whole
// and librsvg then draws from a surface of their size: refused from the size
// each one's first bytes declare (of PNG, JPEG and GIF, the kinds within
// reach; any other is never decoded).
void refuse_embedded_pictures(const std::string &name, const Bytes &input)
{
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::size_t block = 1 << 20;
    int found = 0;
    for (std::uint64_t at = 0; at < input.size() && found < 10000; at += block - 8) {
        const std::vector<std::uint8_t> got = input.read(at, block);
        const std::string text(got.begin(), got.end());
        for (std::size_t data = text.find("data:"); data != std::string::npos && found < 10000;
             data = text.find("data:", data + 5)) {
            ++found;
            // Its media type, to the comma, then up to 64 KiB of it decoded.
            const std::vector<std::uint8_t> url = input.read(at + data, 90 * 1024);
            const std::string head(url.begin(), url.begin() + static_cast<long>(std::min<std::size_t>(url.size(), 256)));
            const std::size_t comma = head.find(',');
            if (comma == std::string::npos || head.substr(0, comma).find(";base64") == std::string::npos)
                continue;
            std::vector<std::uint8_t> picture;
            std::uint32_t bits = 0;
            int count = 0;
            for (std::size_t k = comma + 1; k < url.size() && picture.size() < 64 * 1024; ++k) {
                const std::size_t digit = digits.find(static_cast<char>(url[k]));
                if (digit == std::string::npos) {
                    if (std::isspace(url[k]))
                        continue;
                    break;
                }
                bits = bits << 6 | static_cast<std::uint32_t>(digit);
                if (++count == 4) {
                    picture.insert(picture.end(), {std::uint8_t(bits >> 16), std::uint8_t(bits >> 8), std::uint8_t(bits)});
                    count = 0;
                    bits = 0;
                }
            }
            long width = 0, height = 0;
            const char *kind = "";
            if (picture.size() >= 24 && std::memcmp(picture.data(), "\x89PNG", 4) == 0)
                width = be32(&picture[16]), height = be32(&picture[20]), kind = "PNG";
            else if (picture.size() >= 10 && std::memcmp(picture.data(), "GIF8", 4) == 0)
                width = le16(&picture[6]), height = le16(&picture[8]), kind = "GIF";
            else if (picture.size() >= 4 && picture[0] == 0xff && picture[1] == 0xd8)
                std::tie(width, height) = jpeg_size(picture), kind = "JPEG";
            refuse_whole(name, std::labs(width), std::labs(height), std::string("an embedded ") + kind + "'s pixels (decoded, then drawn)",
                         static_cast<double>(std::labs(width)) * std::labs(height) * 8);
        }
    }
}

// A BMP in the screen's own layout, as this tool writes it (a 40-byte header,
// then the 5-6-5 masks, the pixels after them): our shipped pictures, or your
// last ones. Read here as the handheld's classic SDL 1.2 reads it, so that it
// comes back unchanged, and without loading SDL; only the bytes its header
// says it holds are read. Anything else, or anything amiss: an empty picture,
// for SDL_image to read or to refuse.
Picture screen_layout(const Opened &opened, const Bytes &input, const std::vector<std::uint8_t> &header)
{
    const unsigned char *b = header.data();
    if (header.size() < 26 || le32(b + 14) != 40 || le32(b + 10) < 66 || le32(b + 18) <= 0)
        return {};
    const std::uint64_t row = (static_cast<std::uint64_t>(le32(b + 18)) * 2 + 3) / 4 * 4;
    const std::uint64_t holds = static_cast<std::uint64_t>(le32(b + 10)) + row * static_cast<std::uint64_t>(std::labs(le32(b + 22)));
    try {
        return picture_of(decode_bmp565(input.read(0, static_cast<std::size_t>(std::min(holds, input.size()))), opened.name));
    } catch (const std::runtime_error &) {
        return {};
    }
}

// Any other BMP, as SDL_image reads it.
Picture read_by_sdl_image(const Opened &opened)
{
    const SdlCalls &calls = sdl(opened.name);
    SDL_RWops *source = opened.file.empty()
                            ? calls.RWFromConstMem(opened.bytes.data(), static_cast<int>(opened.bytes.size()))
                            : calls.RWFromFile(opened.file.c_str(), "rb");
    SDL_Surface *surface = source != nullptr ? calls.IMG_LoadTyped_RW(source, 1, const_cast<char *>("BMP")) : nullptr;
    if (surface == nullptr)
        throw Failure(opened.name + ": not a BMP SDL_image reads (" + calls.GetError() + ")");
    try {
        refuse_size(opened.name, surface->w, surface->h, max_decoded_pixels);
        Picture picture = read_surface(opened.name, surface);
        calls.FreeSurface(surface);
        return picture;
    } catch (const Failure &) {
        calls.FreeSurface(surface);
        throw;
    }
}

Opened open_bmp(Opened opened, const Bytes &input)
{
    const std::vector<std::uint8_t> header = input.read(0, 34);
    const unsigned char *b = header.data();
    if (header.size() >= 26) { // its size, before SDL_image allocates it
        const bool os2 = le32(b + 14) == 12;
        const long width = os2 ? le16(b + 18) : le32(b + 18), height = os2 ? le16(b + 20) : le32(b + 22);
        refuse_size(opened.name, width, height, max_decoded_pixels);
        // SDL_image's surface, then the picture read from it.
        const int bits = header.size() >= 30 ? static_cast<int>(le16(b + (os2 ? 24 : 28))) : 32;
        refuse_whole(opened.name, std::labs(width), std::labs(height), "a BMP's surface and picture",
                     static_cast<double>(std::labs(width)) * std::labs(height) * ((std::min(bits, 64) + 7) / 8 + 4));
        // An RLE BMP's runs take at most 2 bytes a pixel and 2 a row's end:
        // what is past that is no picture's, and costs SDL_image minutes.
        const long compression = !os2 && header.size() >= 34 ? le32(b + 30) : 0;
        const double most = le32(b + 10) + (static_cast<double>(std::labs(width)) * 2 + 4) * std::labs(height) + 65536;
        if ((compression == 1 || compression == 2) && static_cast<double>(input.size()) > most)
            throw Failure(opened.name + ": an RLE BMP of " + std::to_string(input.size()) + " bytes for " +
                          std::to_string(std::labs(width)) + "x" + std::to_string(std::labs(height)) +
                          " pixels, more than its runs can take (not a BMP a writer makes)");
        if (compression == 1 || compression == 2)
            refuse_unended_runs(opened.name, input, static_cast<std::uint64_t>(le32(b + 10)), compression == 2);
        if (compression == 0 && !os2 && bits >= 1 && bits <= 8)
            refuse_outside_palette(opened.name, input, width, height, bits);
    }
    if (input.size() > static_cast<std::uint64_t>(INT32_MAX))
        throw Failure(opened.name + ": too large a file");
    if (on_kind_found != nullptr)
        on_kind_found(Kind::Bmp);
    opened.bmp = screen_layout(opened, input, header);
    if (opened.bmp.argb.empty())
        opened.bmp = read_by_sdl_image(opened);
    opened.kind = Kind::Bmp;
    opened.width = opened.bmp.width;
    opened.height = opened.bmp.height;
    opened.bytes.clear();
    return opened;
}

void drop_log(const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
}

// Only the loaders named above; nothing reaches ImageMagick.
void allow_only_our_loaders()
{
    vips_block_untrusted_set(TRUE);
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const auto &loader : loaders)
        vips_operation_block_set(loader.first.c_str(), FALSE);
}

// libvips loads every module of its folder at start-up: HEIF and JPEG XL,
// which are read here, and ImageMagick, PDF and OpenSlide, whose loaders are
// blocked here anyway, at some 30 ms and 7 MB a run. It is started without
// them (start_reading), and the two read here are loaded once a picture that
// the loaders built into libvips do not take asks for them.
bool load_our_modules()
{
    static bool loaded = false;
    if (loaded || std::string(SPLASH_VIPS_MODULE_DIR).empty())
        return false;
    loaded = true;
    for (const char *module : {"vips-heif.so", "vips-jxl.so"}) {
        const std::string path = std::string(SPLASH_VIPS_MODULE_DIR) + "/" + module;
        if (GModule *opened = g_module_open(path.c_str(), G_MODULE_BIND_LAZY))
            g_module_make_resident(opened);
    }
    allow_only_our_loaders();
    return true;
}

// What both ways of opening share, once the input is named.
Opened open_input(Opened opened)
{
    const std::string &name = opened.name;
    const Bytes input(opened);
    const std::vector<std::uint8_t> head = input.read(0, 8);
    if (head.size() >= 2 && head[0] == 'B' && head[1] == 'M')
        return open_bmp(std::move(opened), input);
    if (head.empty()) // found by fuzzing: libvips makes no source of nothing
        throw Failure(name + ": an empty file, not a picture");
    if (head.size() == 8 && std::memcmp(head.data(), "\x89PNG\r\n\x1a\n", 8) == 0)
        opened.png = walk_png(name, input);
    if (head.size() == 8 && (std::memcmp(head.data(), "II*\0", 4) == 0 || std::memcmp(head.data(), "MM\0*", 4) == 0))
        refuse_tiff_size(name, input);
    if (head.size() >= 3 && head[0] == 0xff && head[1] == 0xd8 && head[2] == 0xff)
        refuse_progressive_jpeg(name, input);
    const std::vector<std::uint8_t> webp = input.read(0, 25);
    if (webp.size() == 25 && std::memcmp(webp.data(), "RIFF", 4) == 0 && std::memcmp(webp.data() + 8, "WEBPVP8L", 8) == 0) {
        // A lossless WebP is decoded whole into RGBA: its size is in its first bits.
        const long bits = le32(&webp[21]);
        const long width = 1 + (bits & 0x3fff), height = 1 + (bits >> 14 & 0x3fff);
        refuse_whole(name, width, height, "a lossless WebP's RGBA pixels", static_cast<double>(width) * height * 4);
    }
    if ((head.size() >= 4 && std::memcmp(head.data(), "\xff\x4f\xff\x51", 4) == 0) ||
        (head.size() == 8 && std::memcmp(head.data() + 4, "jP  ", 4) == 0))
        refuse_jpeg2000_tiles(name, input);
    const char *loader = nullptr;
    VSource source = [&] {
        try {
            return source_of(opened);
        } catch (const vips::VError &error) {
            throw Failure(name + ": " + vips_reason(error));
        }
    }();
    loader = vips_foreign_find_load_source(source.get_source());
    if ((loader == nullptr || loaders.count(loader) == 0) && load_our_modules())
        loader = vips_foreign_find_load_source(source.get_source());
    vips_error_clear();
    if (loader == nullptr || loaders.count(loader) == 0) {
        refuse_other_kinds(name, input);
        if (head.size() == 8 && (std::memcmp(head.data(), "II*\0", 4) == 0 || std::memcmp(head.data(), "MM\0*", 4) == 0))
            throw Failure(name + ": not a TIFF libvips reads (its first directory is damaged or cut short)");
        throw Failure(name + ": not a picture read here (JPEG, PNG, GIF, WebP, TIFF, HEIC, AVIF, JPEG XL, "
                             "JPEG 2000, SVG, PNM or BMP)" + as_its_name_says(name));
    }
    opened.loader = loader;
    opened.kind = loaders.at(loader);
    if (on_kind_found != nullptr)
        on_kind_found(opened.kind);
    if (opened.kind == Kind::Svg) {
        refuse_svg_size(name, input);
        refuse_embedded_pictures(name, input);
    }
    try {
        // Read once: its image is what decoding takes, where it needs no
        // shrinking on load.
        opened.unread = VImage::new_from_source(
            source, "", VImage::option()->set("access", VIPS_ACCESS_SEQUENTIAL)->set("fail_on", VIPS_FAIL_ON_ERROR));
    } catch (const vips::VError &error) {
        throw Failure(name + ": not a " + kind_name(opened.kind) + " libvips reads (" + vips_reason(error) + ")");
    }
    const VImage &header = opened.unread;
    opened.width = header.width();
    opened.height = header.height();
    opened.has_profile = header.get_typeof(VIPS_META_ICC_NAME) != 0;
    opened.cmyk_without_profile = !opened.has_profile && header.interpretation() == VIPS_INTERPRETATION_CMYK;
    if (header.get_typeof(VIPS_META_ORIENTATION) != 0)
        opened.orientation = std::clamp(header.get_int(VIPS_META_ORIENTATION), 1, 8);
    if (opened.kind == Kind::Heif && header.get_typeof("heif-compression") != 0) {
        const std::string compression = header.get_string("heif-compression");
        opened.kind = compression == "hevc" ? Kind::Heic : compression == "av1" ? Kind::Avif : Kind::Heif;
    }
    // A JPEG can be read up to 8 times smaller a side; an SVG at any size.
    if (!opened.is_svg())
        refuse_size(name, opened.width, opened.height, max_decoded_pixels * (opened.kind == Kind::Jpeg ? 64 : 1));
    // Kinds that are decoded whole, whatever they are shrunk to: a GIF's
    // frames onto an RGBA canvas, a lossless or extended WebP, HEIF and
    // JPEG XL into one buffer of their samples.
    const double pixels = static_cast<double>(opened.width) * opened.height;
    const double sample_bytes = header.format() == VIPS_FORMAT_UCHAR || header.format() == VIPS_FORMAT_CHAR ? 1
                                : header.format() == VIPS_FORMAT_USHORT || header.format() == VIPS_FORMAT_SHORT ? 2
                                                                                                              : 4;
    const std::vector<std::uint8_t> riff = input.read(12, 4);
    if (opened.kind == Kind::Gif)
        refuse_whole(name, opened.width, opened.height, "a GIF's RGBA frames", pixels * 4);
    else if (opened.kind == Kind::WebP && riff.size() == 4 && riff[3] == 'X')
        refuse_whole(name, opened.width, opened.height, "an extended WebP's RGBA pixels", pixels * 4);
    else if (opened.kind == Kind::Heif || opened.kind == Kind::Heic || opened.kind == Kind::Avif ||
             opened.kind == Kind::JpegXl)
        refuse_whole(name, opened.width, opened.height, std::string("a ") + kind_name(opened.kind) + "'s samples",
                     pixels * header.bands() * sample_bytes);
    return opened;
}

} // namespace

void start_reading(const char *program)
{
    // A prefix without modules, unless one is set: see load_our_modules.
    if (!std::string(SPLASH_VIPS_MODULE_DIR).empty())
        setenv("VIPSHOME", "/dev/null", 0);
    if (VIPS_INIT(program) != 0)
        throw Failure(std::string("Couldn't start libvips: ") + first_line(vips_error_buffer()));
    allow_only_our_loaders();
    vips_cache_set_max(0); // each operation runs once
    // libvips' and its loaders' warnings would be lines of their own; what
    // matters reaches the user as the failure's one line.
    g_log_set_default_handler(drop_log, nullptr);
    for (const char *domain : {"VIPS", "GLib", "GLib-GObject", "GdkPixbuf", "librsvg"})
        g_log_set_handler(domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE |
                                                              G_LOG_LEVEL_INFO | G_LOG_LEVEL_DEBUG),
                          drop_log, nullptr);
}

Opened open_picture(const std::string &name, std::vector<std::uint8_t> bytes)
{
    Opened opened;
    opened.name = name;
    opened.bytes = std::move(bytes);
    return open_input(std::move(opened));
}

Opened open_picture_file(const std::string &file)
{
    // Opened without blocking (a FIFO's open waits for a writer) and asked
    // what it is: only a regular file is read.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw Failure(file + ": " + std::strerror(errno));
    struct stat info{};
    const int asked = fstat(fd, &info);
    const int reason = errno;
    close(fd);
    if (asked != 0)
        throw Failure(file + ": " + std::strerror(reason));
    if (S_ISDIR(info.st_mode))
        throw Failure(file + ": is a folder, not a picture");
    if (S_ISFIFO(info.st_mode))
        throw Failure(file + ": is a FIFO (a named pipe), not a picture");
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
        throw Failure(file + ": is a device, not a picture");
    if (S_ISSOCK(info.st_mode))
        throw Failure(file + ": is a socket, not a picture");
    if (!S_ISREG(info.st_mode))
        throw Failure(file + ": is not a regular file, not a picture");
    if (static_cast<double>(info.st_size) > max_file_bytes)
        throw Failure(file + ": too large a file, " + std::to_string(info.st_size) + " bytes (at most 256 MiB)");
    Opened opened;
    opened.name = file;
    opened.file = file;
    return open_input(std::move(opened));
}

