// Bad input, in one table: pictures missing, empty, of kinds not read here
// or cut short; files that crash a reader, run it for minutes, ask it for
// gigabytes from a few bytes, block it, or lie about what they are; names a
// terminal would act on; an OUTDIR that is no folder. Each picture, as the
// sign and as the logo, costs one line naming it and status 1 (or converts,
// status 0, where the picture is fine), within 25 s and 1 GiB of the
// converter's whole process tree (not weighed in the sanitized build, which
// has no memory limit), with no control byte, and OUTDIR's old pair stays
// byte for byte with nothing beside it. Then a hostile folder, in one table
// of its own: what a folder someone else filled holds never steers what a
// conversion into it removes or renames.
#include "byte_order.hpp"
#include "converter_harness.hpp"
#include "whole_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

std::string repeated(const std::string &text, int times)
{
    std::string out;
    out.reserve(text.size() * static_cast<std::size_t>(times));
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

std::string svg(const std::string &inside, const std::string &size = "width=\"64\" height=\"32\"")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + size + ">" +
           inside + "</svg>\n";
}

// A PNG chunk with its CRC.
void put_chunk(std::vector<std::uint8_t> &png, const char *type, const std::vector<std::uint8_t> &data)
{
    append_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    append_be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace)
{
    std::vector<std::uint8_t> data;
    append_be32(data, width);
    append_be32(data, height);
    data.insert(data.end(), {static_cast<std::uint8_t>(depth), static_cast<std::uint8_t>(colour), 0, 0,
                             static_cast<std::uint8_t>(interlace)});
    return data;
}

const std::uint8_t png_signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A whole black 1-bit PNG, `width` x `height`, its rows deflated as they go:
// some 100 KB for 30000x30000.
std::vector<std::uint8_t> black_png(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> png(std::begin(png_signature), std::end(png_signature));
    put_chunk(png, "IHDR", ihdr(width, height, 1, 0, 0));
    std::vector<std::uint8_t> row(1 + (width + 7) / 8, 0), deflated;
    z_stream stream{};
    deflateInit(&stream, 9);
    std::vector<std::uint8_t> out(1 << 16);
    for (std::uint32_t y = 0; y <= height; ++y) {
        stream.next_in = row.data();
        stream.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
        const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            deflated.insert(deflated.end(), out.data(), out.data() + (out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    put_chunk(png, "IDAT", deflated);
    put_chunk(png, "IEND", {});
    return png;
}

std::string base64(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::uint32_t v = static_cast<std::uint32_t>(bytes[i]) << 16 |
                                (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) | (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        out += digits[v >> 18 & 63];
        out += digits[v >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[v >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[v & 63] : '=';
    }
    return out;
}

// Every byte as %XX, as a data: URL may carry it without base64.
std::string percent_encoded(const std::vector<std::uint8_t> &bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t byte : bytes)
        out += {'%', digits[byte >> 4], digits[byte & 15]};
    return out;
}

// A PNG's signature and header declaring 30000x30000, and its end: what an
// embedded picture declares is all that is read of it before it is refused.
std::vector<std::uint8_t> png_declaring_30000x30000()
{
    std::vector<std::uint8_t> png(std::begin(png_signature), std::end(png_signature));
    put_chunk(png, "IHDR", ihdr(30000, 30000, 1, 0, 0));
    put_chunk(png, "IEND", {});
    return png;
}

// An SVG whose <image> embeds that PNG through `url`, the picture's bytes
// after it.
std::string svg_embedding(const std::string &url, const std::string &bytes)
{
    return svg("<image width=\"64\" height=\"32\" xlink:href=\"" + url + bytes + "\"/>");
}

std::vector<std::uint8_t> gzipped(const std::string &text)
{
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(deflateBound(&stream, static_cast<uLong>(text.size())) + 64);
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    return out;
}

// A baseline (sequential) JPEG's header, 11400x11400 in three components,
// its first scan carrying one of them: libjpeg buffers every coefficient of
// such a file (744 MiB), as it does a progressive one's. Its scans' data is
// never reached.
std::vector<std::uint8_t> jpeg_of_a_scan_a_component()
{
    std::vector<std::uint8_t> jpeg = {0xff, 0xd8, 0xff, 0xdb, 0x00, 0x43, 0x00};
    jpeg.insert(jpeg.end(), 64, 1); // a quantisation table of ones
    jpeg.insert(jpeg.end(), {0xff, 0xc0, 0x00, 0x11, 8, 0x2c, 0x88, 0x2c, 0x88, 3, 1, 0x11, 0, 2, 0x11, 0, 3, 0x11, 0});
    jpeg.insert(jpeg.end(), {0xff, 0xda, 0x00, 0x08, 1, 1, 0x00, 0, 63, 0});
    jpeg.insert(jpeg.end(), 64, 0);
    jpeg.insert(jpeg.end(), {0xff, 0xd9});
    return jpeg;
}

// Where a file goes: as the sign and as the logo, each a case of its own,
// or as OUTDIR, the pictures good.
enum class Place { picture, outdir };

// One hostile file: made in `dir`, its path returned (OUTDIR's, for a row of
// OUTDIR).
struct Hostile {
    const char *name;
    std::function<fs::path(const fs::path &dir)> make;
    int status;                    // 1, or 0 where the picture is fine (-1: either)
    std::vector<std::string> says; // the facts its line holds beside its name ({} for any reason)
    const char *never;             // what its line must not say ("" for nothing)
    Place place = Place::picture;
};

// A PNG's signature and a header declaring `width` x `height`, its CRC left
// as nothing: what is refused from it is refused before the CRC is read.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height)
{
    std::vector<std::uint8_t> b(std::begin(png_signature), std::end(png_signature));
    b.insert(b.end(), {0, 0, 0, 13, 'I', 'H', 'D', 'R'});
    for (std::uint32_t v : {width, height})
        append_be32(b, v);
    b.insert(b.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return b;
}

// A picture of `width` x `height` that libvips' own writer saves as `name`
// (its options after it), cut to its first half: a phone's file that a copy
// or a download left unfinished. Rings from the middle out, which no writer
// packs into a few bytes; flat grey for a HEIC, whose writer takes 10 s over
// a phone's rings.
fs::path cut_in_half(const fs::path &dir, const std::string &name, int width, int height)
{
    const std::string base = (dir / "base.v").string(), made = (dir / name).string();
    const bool flat = name.find(".heic") != std::string::npos;
    const std::string size = std::to_string(width) + " " + std::to_string(height);
    const std::string command =
        (flat ? "vips black '" + base + "' " + size + " --bands 3"
              : "vips zone '" + (dir / "zone.v").string() + "' " + size + " && vips linear '" + (dir / "zone.v").string() +
                    "' '" + (dir / "grey.v").string() + "' 100 128 --uchar && vips colourspace '" +
                    (dir / "grey.v").string() + "' '" + base + "' srgb") +
        " && vips copy '" + base + "' '" + made + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("vips could not write " + name);
    const fs::path whole = made.substr(0, made.find('['));
    std::vector<std::uint8_t> bytes = read_file(whole.string());
    bytes.resize(bytes.size() / 2);
    for (const char *left : {"base.v", "zone.v", "grey.v"})
        fs::remove(dir / left);
    fs::remove(whole);
    return written(dir / ("cut" + whole.extension().string()), bytes);
}

// A fixture of ours copied into `dir`.
fs::path copied(const fs::path &fixture, const fs::path &dir)
{
    fs::copy_file(fixture, dir / fixture.filename());
    return dir / fixture.filename();
}

const Hostile hostile_files[] = {
    // Crashes: the reader's process dies, the converter says so.
    {"svg_chain_of_2000_uses",
     [](const fs::path &dir) {
         std::string uses = "<rect id=\"u0\" width=\"4\" height=\"4\" fill=\"red\"/>";
         for (int i = 1; i <= 2000; ++i)
             uses += "<use id=\"u" + std::to_string(i) + "\" xlink:href=\"#u" + std::to_string(i - 1) + "\"/>";
         return written(dir / "uses.svg", svg("<defs>" + uses + "</defs><use xlink:href=\"#u2000\"/>"));
     },
     1, {}, ""},
    {"svg_text_of_3000000_pixels",
     [](const fs::path &dir) {
         return written(dir / "font.svg", svg("<text x=\"0\" y=\"30\" font-size=\"3000000\">A</text>"));
     },
     -1, {}, ""},
    {"svg_convolution_of_order_1000",
     [](const fs::path &dir) {
         return written(dir / "convolve.svg",
                        svg("<filter id=\"f\"><feConvolveMatrix order=\"1000\" kernelMatrix=\"" +
                            repeated("1 ", 1000 * 1000) + "\"/></filter><rect width=\"64\" height=\"32\" filter=\"url(#f)\"/>"));
     },
     1, {}, ""},
    // Minutes of work: stopped at 20 s.
    {"svg_turbulence_of_a_billion_octaves",
     [](const fs::path &dir) {
         return written(dir / "turbulence.svg",
                        svg("<filter id=\"f\"><feTurbulence baseFrequency=\"0.05\" numOctaves=\"1000000000\"/></filter>"
                            "<rect width=\"64\" height=\"32\" filter=\"url(#f)\"/>"));
     },
     1, {"20 s"}, ""},
    {"svg_a_megabyte_of_text",
     [](const fs::path &dir) {
         return written(dir / "text.svg", svg("<text x=\"0\" y=\"20\">" + repeated("splash ", 150000) + "</text>"));
     },
     -1, {}, ""}, // drawn within the limits, or stopped by them
    {"fifo", [](const fs::path &dir) {
         const fs::path fifo = dir / "pipe.png";
         mkfifo(fifo.c_str(), 0644);
         return fifo;
     },
     1, {"FIFO"}, ""},
    {"png_of_200000_empty_text_chunks",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> png(std::begin(png_signature), std::end(png_signature));
         put_chunk(png, "IHDR", ihdr(1, 1, 8, 0, 0));
         std::vector<std::uint8_t> empty;
         put_chunk(empty, "tEXt", {});
         for (int i = 0; i < 200000; ++i)
             png.insert(png.end(), empty.begin(), empty.end());
         return written(dir / "chunks.png", png);
     },
     1, {"chunks before its pixels"}, ""},
    {"bmp_rle8_of_32_mib_of_runs",
     [](const fs::path &dir) {
         const std::uint32_t runs = 32u << 20;
         std::vector<std::uint8_t> bmp = {'B', 'M'};
         append_le32(bmp, 54 + 1024 + runs + 2);
         append_le32(bmp, 0);
         append_le32(bmp, 54 + 1024);
         append_le32(bmp, 40);
         append_le32(bmp, 16);
         append_le32(bmp, 16);
         append_le16(bmp, 1);
         append_le16(bmp, 8);
         append_le32(bmp, 1); // RLE8
         append_le32(bmp, runs + 2);
         for (int i = 0; i < 4; ++i)
             append_le32(bmp, 0);
         bmp.resize(54 + 1024, 0x80);
         for (std::uint32_t i = 0; i < runs / 4; ++i)
             bmp.insert(bmp.end(), {0, 2, 0, 0}); // a move by nothing, again and again
         bmp.insert(bmp.end(), {0, 1});
         return written(dir / "runs.bmp", bmp);
     },
     1, {"more than its runs can take"}, ""},
    // Gigabytes from a few bytes: refused from what the header declares.
    {"png_bomb", [](const fs::path &dir) { return written(dir / "bomb.png", png_header(100000, 100000)); }, 1,
     {"too large", "100000x100000"}, ""},
    {"png_over_256_mib", [](const fs::path &dir) { return written(dir / "big.png", png_header(16385, 16385)); }, 1,
     {"too large", "16385x16385"}, ""},
    {"bmp_bomb",
     [](const fs::path &dir) {
         auto bmp = bmp24(1, 1, [](int, int) { return 0u; });
         for (int i = 0; i < 4; ++i)
             bmp[18 + i] = bmp[22 + i] = i == 3 ? 0x10 : 0; // 268435456 a side
         return written(dir / "bomb.bmp", bmp);
     },
     1, {"too large", "268435456x268435456"}, ""},
    // A 40x20 screen whose first frame is 30000x30000, which SDL_image would make and fill.
    {"gif_frame_larger_than_its_screen",
     [](const fs::path &dir) {
         return written(dir / "bomb.gif", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 40, 0, 20, 0, 0, 0, 0, ',', 0, 0,
                                                                   0, 0, 0x30, 0x75, 0x30, 0x75, 0, 8, 2, 0x80, 0x01, 0, ';'});
     },
     1, {"too large", "30000x30000"}, ""},
    // Found by fuzzing: a 1 KB PNG whose text chunk claims 1.7 GB, which
    // libpng allocated before finding the file shorter.
    {"png_text_chunk_larger_than_the_file",
     [](const fs::path &dir) {
         fs::copy_file(fixtures / "png_huge_text_chunk.png", dir / "text.png");
         return dir / "text.png";
     },
     1, {"iTXt", "1701576910", "more than the file holds"}, ""},
    // A chunk whose type would clear the terminal (ESC [ 2 J), said escaped.
    {"png_chunk_type_of_control_bytes",
     [](const fs::path &dir) {
         auto png = png_header(1, 1);
         png.insert(png.end(), {0x7f, 0xff, 0xff, 0xff, 0x1b, '[', '2', 'J', 0, 0, 0, 0});
         return written(dir / "clear.png", png);
     },
     1, {"\\x1b[2J", "2147483647"}, ""},
    {"progressive_grey_jpeg_of_65500x65500",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> jpeg = written_by_vips(dir, "small.jpg[interlace]");
         for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
             if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc2) {
                 jpeg[at + 5] = jpeg[at + 7] = 0xff;
                 jpeg[at + 6] = jpeg[at + 8] = 0xdc; // 65500 each way
                 break;
             }
         return written(dir / "coefficients.jpg", jpeg);
     },
     1, {"a progressive JPEG's coefficients"}, ""},
    {"interlaced_16_bit_png_of_16384x16384",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> png(std::begin(png_signature), std::end(png_signature));
         put_chunk(png, "IHDR", ihdr(16384, 16384, 16, 6, 1));
         put_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
         put_chunk(png, "IEND", {});
         return written(dir / "interlaced.png", png);
     },
     1, {"an interlaced PNG's pixels"}, ""},
    {"gif_frame_of_16384x16384",
     [](const fs::path &dir) {
         return written(dir / "frame.gif", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0x40, 0, 0x40, 0, 0, 0,
                                                                    ',', 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0, 8, 2, 0x80,
                                                                    0x01, 0, ';'});
     },
     1, {}, ""},
    {"lossless_webp_of_16383x16383",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F'};
         append_le32(webp, 24);
         webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
         append_le32(webp, 12);
         webp.push_back(0x2f);
         append_le32(webp, 16382u | 16382u << 14 | 1u << 28);
         webp.insert(webp.end(), 7, 0);
         return written(dir / "lossless.webp", webp);
     },
     1, {}, ""},
    {"jpeg2000_of_one_16384x16384_tile",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> jp2 = written_by_vips(dir, "small.jp2");
         for (std::size_t at = 0; at + 30 < jp2.size(); ++at)
             if (jp2[at] == 0xff && jp2[at + 1] == 0x4f && jp2[at + 2] == 0xff && jp2[at + 3] == 0x51) {
                 for (std::size_t field : {8u, 12u, 24u, 28u}) { // its size and its tiles' size
                     jp2[at + field] = 0;
                     jp2[at + field + 1] = 0;
                     jp2[at + field + 2] = 0x40;
                     jp2[at + field + 3] = 0;
                 }
                 break;
             }
         return written(dir / "tile.jp2", jp2);
     },
     1, {"a JPEG 2000 tile's samples"}, ""},
    {"svg_embedding_a_30000x30000_png",
     [](const fs::path &dir) {
         return written(dir / "embedded.svg",
                        svg("<image width=\"64\" height=\"32\" xlink:href=\"data:image/png;base64," +
                            base64(black_png(30000, 30000)) + "\"/>"));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"tiff_of_4e9x4e9",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> tiff = {'I', 'I', 42, 0};
         append_le32(tiff, 8);
         append_le16(tiff, 2);
         for (unsigned tag : {256u, 257u}) {
             append_le16(tiff, tag);
             append_le16(tiff, 4);
             append_le32(tiff, 1);
             append_le32(tiff, 4000000000u);
         }
         append_le32(tiff, 0);
         return written(dir / "huge.tif", tiff);
     },
     1, {"too large", "4000000000x4000000000"}, ""},
    {"svg_of_1e8_pixels_wide",
     [](const fs::path &dir) {
         return written(dir / "wide.svg", svg("<rect width=\"8\" height=\"8\" fill=\"#2080ff\"/>",
                                              "width=\"100000000\" height=\"10\""));
     },
     1, {"too large", "100000000x10"}, ""},
    // The same sizes spelt otherwise, each refused before it is read: a
    // data: URL read as the URL standard reads it, wherever an SVG names a
    // picture, and a JPEG's scans counted as libjpeg counts them.
    {"svg_embedding_a_percent_encoded_png",
     [](const fs::path &dir) {
         return written(dir / "percent.svg", svg_embedding("data:image/png,", percent_encoded(png_declaring_30000x30000())));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_said_BASE64",
     [](const fs::path &dir) {
         return written(dir / "upper.svg", svg_embedding("data:image/png;BASE64,", base64(png_declaring_30000x30000())));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_said_space_base64",
     [](const fs::path &dir) {
         return written(dir / "space.svg", svg_embedding("data:image/png; base64,", base64(png_declaring_30000x30000())));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_after_parameters",
     [](const fs::path &dir) {
         return written(dir / "parameters.svg",
                        svg_embedding("data:image/png;name=" + repeated("black", 100) + ".png;charset=US-ASCII;base64,",
                                      base64(png_declaring_30000x30000())));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_after_decoys",
     [](const fs::path &dir) {
         return written(dir / "decoys.svg",
                        svg("<desc>" + repeated("data:, ", 20000) + "</desc><image width=\"64\" height=\"32\" href=\"data:image/png;base64," +
                            base64(png_declaring_30000x30000()) + "\"/>"));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_by_character_references",
     [](const fs::path &dir) {
         return written(dir / "references.svg",
                        svg_embedding("&#x64;&#97;ta&#58;image/png;base64,", base64(png_declaring_30000x30000())));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_through_feimage",
     [](const fs::path &dir) {
         return written(dir / "feimage.svg", svg("<filter id=\"f\"><feImage href=\"DATA:image/png;base64," +
                                                 base64(png_declaring_30000x30000()) +
                                                 "\"/></filter><rect width=\"64\" height=\"32\" filter=\"url(#f)\"/>"));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_in_a_pattern",
     [](const fs::path &dir) {
         return written(dir / "pattern.svg",
                        svg("<pattern id=\"p\" width=\"64\" height=\"32\" patternUnits=\"userSpaceOnUse\">"
                            "<image width=\"64\" height=\"32\" href=\" data:image/png;base64," +
                            base64(png_declaring_30000x30000()) + "\"/></pattern><rect width=\"64\" height=\"32\" fill=\"url(#p)\"/>"));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_a_png_in_a_css_url",
     [](const fs::path &dir) {
         return written(dir / "css.svg", svg("<style><![CDATA[rect { fill: url( 'data:image/png;base64," +
                                             base64(png_declaring_30000x30000()) +
                                             "' ) }]]></style><rect width=\"64\" height=\"32\"/>"));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"svg_embedding_an_svg_embedding_a_png",
     [](const fs::path &dir) {
         return written(dir / "nested.svg",
                        svg_embedding("data:image/svg+xml;base64,",
                                      base64(bytes_of(svg_embedding("data:image/png;base64,", base64(png_declaring_30000x30000()))))));
     },
     1, {"an embedded PNG's pixels"}, ""},
    // An SVG within a document of another root: libvips takes it for one by
    // its first bytes, librsvg draws nothing of it, and nothing it embeds is
    // decoded. Said as what it is, not as what it embeds.
    {"svg_within_a_document_of_another_root",
     [](const fs::path &dir) {
         return written(dir / "page.svg", "<html xmlns=\"http://www.w3.org/1999/xhtml\">" +
                                              svg_embedding("data:image/png;base64,", base64(png_declaring_30000x30000())) +
                                              "</html>\n");
     },
     1, {"not an SVG libvips reads", "<svg> root"}, "an embedded PNG"},
    {"svgz_embedding_a_png",
     [](const fs::path &dir) {
         return written(dir / "packed.svgz",
                        gzipped(svg_embedding("data:image/png;base64,", base64(png_declaring_30000x30000()))));
     },
     1, {"an embedded PNG's pixels"}, ""},
    {"baseline_jpeg_of_a_scan_a_component",
     [](const fs::path &dir) { return written(dir / "scans.jpg", jpeg_of_a_scan_a_component()); },
     1, {"the coefficients of a JPEG of several scans"}, ""},
    // Cut short: refused, not shown with black for what is missing.
    // Found by fuzzing SDL_image's GIF reader, which never returned from
    // them; libvips' reader finds them cut short.
    {"gif_ending_inside_an_extension", [](const fs::path &dir) { return copied(fixtures / "gif_unended_extension.gif", dir); },
     1, {"GIF", "gifload_source"}, ""},
    {"gif_ending_inside_a_graphic_control_block",
     [](const fs::path &dir) { return copied(fixtures / "gif_unended_control.gif", dir); }, 1, {"GIF", "gifload_source"}, ""},
    {"gif_ending_after_an_empty_graphic_control_block",
     [](const fs::path &dir) { return copied(fixtures / "gif_empty_control_block.gif", dir); }, 1, {"GIF", "gifload_source"},
     ""},
    {"gif_ending_inside_its_image", [](const fs::path &dir) { return copied(fixtures / "gif_unended_image.gif", dir); }, 1,
     {"GIF", "gifload_source"}, ""},
    {"gif_the_reader_never_finishes", [](const fs::path &dir) { return copied(fixtures / "gif_endless.gif", dir); }, 1,
     {"GIF", "gifload_source"}, ""},
    // Found by fuzzing: a BMP of 3 bits a pixel, whose pixels the palette
    // check took bit by bit across a byte's end (a negative shift).
    {"bmp_of_three_bits_a_pixel", [](const fs::path &dir) { return copied(fixtures / "bmp_three_bits.bmp", dir); }, 1,
     {"BMP", "3-bpp"}, ""},
    // Written out, its 16384x16384 pixels take 2 bytes a sample at the
    // least: cut short at 18 KB, libvips read on for 20 s.
    {"pnm_written_out_cut_short",
     [](const fs::path &dir) { return written(dir / "cut.ppm", "P3\n16384 16384\n255\n" + repeated("255 0 0 ", 2300)); }, 1,
     {"18419 bytes", "16384x16384"}, ""},
    // Found by fuzzing: a width of 31 digits, which the line above gave
    // through an integer it does not fit (undefined).
    {"pnm_declaring_a_width_no_integer_holds",
     [](const fs::path &dir) { return written(dir / "wide.pgm", "P2\n" + std::string(31, '1') + " 1\n255\n0 0\n"); }, 1,
     {"too large", "more than 10^15x1"}, ""},
    // Found by fuzzing: headers that libvips reads past where a reading of
    // their numbers had given up, on for 20 s.
    {"pnm_whose_header_libvips_reads_further",
     [](const fs::path &dir) { return copied(fixtures / "pnm_header_read_further.pgm", dir); },
     1, {"67 bytes", "11114x14444", "not a whole PNM"}, ""},
    {"svg_libvips_cannot_read",
     [](const fs::path &dir) {
         return written(dir / "cut.svg", std::string(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect)"));
     },
     1, {"SVG", "libvips"}, ""},
    {"rle_bmp_cut_short",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> rle = read_file((fixtures / "sign_rle.bmp").string());
         rle.resize(rle.size() - 120);
         return written(dir / "cut.bmp", rle);
     },
     1, {"its runs end before the picture does"}, ""},
    // Cut in half, at a small picture's size and a phone's: refused
    // whatever the shrink to the place, never shown with grey or black for
    // what is missing (an 800x600 JPEG had been, status 0).
    {"jpeg_of_800x600_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.jpg", 800, 600); },
     1, {"not a whole picture", "Premature end"}, ""},
    {"jpeg_of_4032x3024_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.jpg", 4032, 3024); },
     1, {"not a whole picture", "Premature end"}, ""},
    {"png_of_800x600_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.png", 800, 600); },
     1, {"not a whole picture"}, ""},
    {"png_of_4032x3024_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.png", 4032, 3024); },
     1, {"not a whole picture"}, ""},
    {"webp_of_800x600_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.webp", 800, 600); },
     1, {"not a WebP libvips reads"}, ""},
    {"webp_of_4032x3024_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.webp", 4032, 3024); },
     1, {"not a WebP libvips reads"}, ""},
    {"tiff_of_800x600_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.tif", 800, 600); },
     1, {"not a TIFF libvips reads"}, ""},
    {"tiff_of_4032x3024_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.tif", 4032, 3024); },
     1, {"not a TIFF libvips reads"}, ""},
    {"heic_of_800x600_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.heic[Q=90,compression=hevc,effort=0]", 800, 600); },
     1, {"not a HEIF libvips reads"}, ""},
    {"heic_of_4032x3024_cut_in_half", [](const fs::path &dir) { return cut_in_half(dir, "whole.heic[Q=90,compression=hevc,effort=0]", 4032, 3024); },
     1, {"not a HEIF libvips reads"}, ""},
    {"tiff_cut_short",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> tiff = written_by_vips(dir, "whole.tif");
         tiff.resize(tiff.size() / 2);
         return written(dir / "cut.tif", tiff);
     },
     1, {"not a TIFF libvips reads"}, "not a picture read here"},
    // A pixel past its palette: splash's SDL refuses the file, and so does
    // the converter (and --check: converter_check_bounds_test.cpp).
    {"bmp_index_past_its_palette",
     [](const fs::path &dir) {
         return written(dir / "palette.bmp",
                        bmp8(4, 2, {0xff0000, 0x00ff00}, [](int x, int) { return static_cast<std::uint8_t>(x == 2 ? 5 : 1); }));
     },
     1, {"colour 5", "palette of 2"}, ""},
    // What it is, said truly.
    {"missing_file", [](const fs::path &dir) { return dir / "missing.png"; }, 1, {"No such file or directory"}, ""},
    // Found by fuzzing: libvips makes no source of no bytes.
    {"empty_file", [](const fs::path &dir) { return written(dir / "empty.jpg", std::string()); }, 1, {"empty file"}, ""},
    {"text_not_a_picture", [](const fs::path &dir) { return written(dir / "notes.png", "hello\n"); }, 1,
     {"not a picture read here", "JPEG", "PNG"}, ""},
    {"gimp_xcf",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> xcf = bytes_of("gimp xcf file");
         xcf.resize(64, 0);
         return written(dir / "layers.xcf", xcf);
     },
     1, {"GIMP XCF", "PNG"}, ""},
    // Kinds that only SDL_image 1.2 read: said by name, with what to do.
    {"tga",
     [](const fs::path &dir) {
         return written(dir / "old.tga", std::vector<std::uint8_t>{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3});
     },
     1, {"TGA", "PNG"}, ""},
    {"pcx",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> pcx = {0x0A, 5, 1, 8};
         pcx.resize(130, 0);
         return written(dir / "paint", pcx);
     },
     1, {"PCX", "PNG"}, ""},
    {"xpm", [](const fs::path &dir) { return written(dir / "icon", "/* XPM */\n"); }, 1, {"XPM", "PNG"}, ""},
    // What only ImageMagick would read never reaches it.
    {"pdf", [](const fs::path &dir) { return written(dir / "page.pdf", "%PDF-1.4\n"); }, 1, {"PDF", "PNG", "JPEG"}, ""},
    {"device", [](const fs::path &) { return fs::path("/dev/urandom"); }, 1, {"device"}, "an empty file"},
    {"folder", [](const fs::path &dir) {
         fs::create_directory(dir / "photos.jpg");
         return dir / "photos.jpg";
     },
     1, {"folder"}, ""},
    {"random_bytes_named_tga",
     [](const fs::path &dir) {
         const std::vector<std::uint8_t> noise = scrambled(4096, 2654435761u, 13);
         return written(dir / "noise.tga", noise);
     },
     1, {"not a picture read here"}, "a TGA picture"},
    {"random_bytes_named_psd",
     [](const fs::path &dir) {
         const std::vector<std::uint8_t> noise = scrambled(4096, 2246822519u, 11);
         return written(dir / "noise.psd", noise);
     },
     1, {"not a picture read here"}, "a Photoshop PSD file"},
    {"right_to_left_override_in_the_name",
     [](const fs::path &dir) { return dir / "gnp.\u202Eexe"; }, 1, {"gnp.\\xe2\\x80\\xaeexe"}, ""},
    {"name_with_a_control_byte", [](const fs::path &dir) { return dir / "bell\a.png"; }, 1,
     {"bell\\x07.png", "No such file or directory"}, ""},
    // OUTDIR, and what is in it. The new pair goes in whole or not at all:
    // with a folder where logo.bmp goes, the old sign.bmp stays.
    {"logo_bmp_is_a_folder",
     [](const fs::path &dir) {
         fs::remove(dir / "pictures" / "logo.bmp");
         fs::create_directory(dir / "pictures" / "logo.bmp");
         return dir / "pictures";
     },
     1, {"logo.bmp", "folder"}, "", Place::outdir},
    {"outdir_under_a_file", [](const fs::path &dir) { return written(dir / "list.txt", "x") / "pictures"; }, 1,
     {"list.txt", "not a folder"}, "", Place::outdir},
    {"outdir_is_a_file", [](const fs::path &dir) { return written(dir / "list.txt", "x"); }, 1, {"list.txt", "not a folder"},
     "", Place::outdir},
    {"outdir_a_link_to_nothing",
     [](const fs::path &dir) {
         fs::create_symlink(dir / "nowhere" / "pictures", dir / "dangling");
         return dir / "dangling";
     },
     1, {"dangling", "symbolic link"}, "", Place::outdir},
    // 90 bytes of animated WebP on a 16383x16383 canvas, which libvips'
    // reader allocates as it reads the header, and holds twice as it is
    // shrunk: refused from the canvas's size in the file itself, before any
    // reader is asked. On 11000x11000 the two take 923 MiB (its reader 1012
    // MiB of its 1 GiB, read alone): refused too. On 8192x8192 they take
    // the 512 MiB a reader may hold: a picture.
    {"animated_webp_on_a_16383x16383_canvas",
     [](const fs::path &dir) { return written(dir / "canvas.webp", animated_webp_canvas(16383)); }, 1,
     {"too large", "16383x16383", "animated WebP's two RGBA canvases", "512 MiB"}, "GiB"},
    {"animated_webp_on_an_11000x11000_canvas",
     [](const fs::path &dir) { return written(dir / "canvas.webp", animated_webp_canvas(11000)); }, 1,
     {"too large", "11000x11000", "animated WebP's two RGBA canvases", "923 MiB"}, "GiB"},
    {"animated_webp_on_an_8192x8192_canvas",
     [](const fs::path &dir) { return written(dir / "canvas.webp", animated_webp_canvas(8192)); },
#ifdef SPLASH_SANITIZED
     -1, {}, ""},
#else
     0, {}, ""},
#endif
    // Fine pictures, whatever they hold: converted, status 0.
    {"svg_embedding_an_xpm",
     [](const fs::path &dir) {
         const std::string xpm = "/* XPM */\nstatic char *x[] = {\"2 2 1 1\", \"r c #ff0000\", \"rr\", \"rr\"};\n";
         return written(dir / "xpm.svg",
                        svg("<image width=\"64\" height=\"32\" xlink:href=\"data:image/x-xpixmap;base64," +
                            base64(bytes_of(xpm)) + "\"/><rect width=\"8\" height=\"8\" fill=\"#2080ff\"/>"));
     },
     0, {}, ""},
    {"svg_entity_bomb",
     [](const fs::path &dir) {
         std::string doctype = "<!DOCTYPE svg [<!ENTITY a0 \"splash splash splash splash\">";
         for (int i = 1; i <= 12; ++i)
             doctype += "<!ENTITY a" + std::to_string(i) + " \"" + repeated("&a" + std::to_string(i - 1) + ";", 10) + "\">";
         return written(dir / "laughs.svg", "<?xml version=\"1.0\"?>\n" + doctype + "]>\n" +
                                                svg("<text x=\"0\" y=\"20\">&a12;</text><rect width=\"8\" height=\"8\" fill=\"#2080ff\"/>"));
     },
     -1, {}, ""},
};

struct HostileAs {
    Hostile hostile;
    bool as_logo;
};

void PrintTo(const HostileAs &hostile, std::ostream *out)
{
    *out << hostile.hostile.name
         << (hostile.hostile.place == Place::outdir ? " as OUTDIR" : hostile.as_logo ? " as the logo" : " as the sign");
}

class HostileFiles : public ::testing::TestWithParam<HostileAs> {};

TEST_P(HostileFiles, CostOneLine)
{
    const Hostile &hostile = GetParam().hostile;
    const bool as_logo = GetParam().as_logo;
    Scratch scratch;
    const fs::path outdir = scratch.root / "pictures";
    fs::create_directory(outdir);
    write_bytes(outdir / "sign.bmp", bmp16(2, 2, [](int, int) { return 0x1234; }));
    write_bytes(outdir / "logo.bmp", bmp16(2, 2, [](int, int) { return 0x4321; }));
    fs::path file;
    try {
        file = hostile.make(scratch.root);
    } catch (const std::runtime_error &error) {
        GTEST_SKIP() << error.what() << " (libvips-tools, which ./test installs)";
    }
    const Tree before = tree_of(scratch);
    const std::string good = (fixtures / "sign_alpha.png").string();
    const ConverterRun ran =
        hostile.place == Place::outdir
            ? run_converter(scratch, {good, good, file.string()})
            : run_converter(scratch, {as_logo ? good : file.string(), as_logo ? file.string() : good, outdir.string()});
    const std::string said = ran.describe();

    std::cout << "in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024 << " MiB at most, status " << ran.status
              << ": " << (ran.errors.empty() ? ran.output : ran.errors);
    EXPECT_LE(ran.seconds, most_seconds) << said;
#ifdef SPLASH_SANITIZED
    std::cout << "memory not judged: a sanitized build has no memory limit (" << ran.tree_peak_kib / 1024
              << " MiB here)\n";
#else
    EXPECT_LE(ran.tree_peak_kib, most_kib) << said;
#endif
    // A picture that holds together after all (an entity bomb librsvg
    // refuses or cuts short) may be converted: then it is judged as one.
    const int wanted = hostile.status >= 0 ? hostile.status : ran.status == 0 ? 0 : 1;
    ASSERT_EQ(ran.status, wanted) << said;
    if (wanted == 0) {
        EXPECT_EQ(lines(ran.output), 2) << said;
        // At most a warning of what the screen hides (a glyph drawn far
        // outside the picture leaves it see-through everywhere).
        EXPECT_TRUE(ran.errors.empty() ||
                    (lines(ran.errors) == 1 && ran.errors.rfind("splash-pictures: warning: " + file.string() + ": the ", 0) == 0))
            << said;
        const Frame picture = read_bmp565((outdir / (as_logo ? "logo.bmp" : "sign.bmp")).string());
        // Nothing of what the SVG embeds through loaders not read here (the
        // XPM is all red): only what it draws itself.
        for (std::uint16_t pixel : picture.pixels)
            ASSERT_FALSE((pixel >> 11) > 24 && (pixel >> 5 & 63) < 16 && (pixel & 31) < 8)
                << "a red pixel: the embedded XPM was read";
        return;
    }
    EXPECT_EQ(lines(ran.errors), 1) << said;
    EXPECT_EQ(ran.output, "") << said;
    // The file by its name, escaped (OUTDIR's rows name what they name
    // among their facts), and the facts of what is wrong with it.
    std::vector<std::string> facts = hostile.says;
    if (hostile.place == Place::picture)
        facts.push_back(escaped(file.filename().string()));
    std::string wanted_facts;
    for (const std::string &fact : facts)
        wanted_facts += " \"" + fact + "\"";
    EXPECT_TRUE(a_line_holds(ran.errors, facts)) << "wanted" << wanted_facts << "; " << said;
    if (*hostile.never != '\0') {
        EXPECT_EQ(ran.errors.find(hostile.never), std::string::npos) << said;
    }
    // No byte that acts on a terminal: the line's end alone.
    EXPECT_EQ(std::count_if(ran.errors.begin(), ran.errors.end(),
                            [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f; }),
              0)
        << said;
    // OUTDIR's old pair byte for byte, nothing left beside it, no core file
    // or other leftover in the working folder, and every file read as it was.
    const std::string changed = changes(before, tree_of(scratch));
    EXPECT_EQ(changed, "") << said;
}

std::vector<HostileAs> each_as_sign_and_logo()
{
    std::vector<HostileAs> all;
    for (const Hostile &hostile : hostile_files)
        for (bool as_logo : {false, true})
            if (!as_logo || hostile.place == Place::picture)
                all.push_back({hostile, as_logo});
    return all;
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, HostileFiles, ::testing::ValuesIn(each_as_sign_and_logo()),
                         [](const ::testing::TestParamInfo<HostileAs> &info) {
                             const Hostile &hostile = info.param.hostile;
                             return std::string(hostile.name) + (hostile.place == Place::outdir ? ""
                                                                 : info.param.as_logo       ? "_as_logo"
                                                                                            : "_as_sign");
                         });

// A folder someone else filled (an unzipped pack, a shared folder, another
// user's under /tmp), as OUTDIR: what it holds names files outside it, or
// links to them, or would block or flood a reader. A conversion refused for
// its picture, then one into it, each within 25 s: the files outside OUTDIR
// (victim.txt beside it, c.txt in sub/ beside the working folder, an
// attacker's file named as a staged one would be beside victim.txt) stay
// byte for byte, and so does every other file in OUTDIR, but for the pair,
// which goes in, each a BMP of its own, and the names listed to go: what a
// killed run would have left there, a regular file or a link, taken away
// as it is. Nothing else is made or left, and a second run into it fares
// the same. Some rows run as another user.
struct Folder {
    fs::path root, outdir, victim, relative_victim;
};

struct HostileFolder {
    const char *name;
    std::function<void(const Folder &)> plant;
    int status;                    // of the conversion into it
    std::vector<std::string> says; // the facts of its line, when refused
    std::vector<std::string> goes; // names in OUTDIR taken away by it
    bool as_another_user = false;  // OUTDIR another user's, sticky and open to all, its files theirs
};

// A journal of the kind earlier versions wrote, in a state, naming paths.
void plant_journal(const Folder &folder, const std::string &state, const std::vector<std::string> &paths,
                   const std::string &name = ".splash-replacing.abcdef")
{
    std::string text = "replacing a set of files\nstate " + state + "\n";
    for (const std::string &path : paths)
        text += "file " + std::string(state == "restore" ? "0" : "1") + " " + std::to_string(path.size()) + " " + path + "\n";
    written(folder.outdir / name, text + "end\n");
}

// An attacker's file where a staged file of the journal's tag would be,
// beside victim.txt and beside sub/c.txt of the working folder (folders
// the attacker can write).
void plant_staged_beside(const Folder &folder)
{
    written(folder.victim.parent_path() / ".victim.txt.abcdef.x", "the attacker's\n");
    written(folder.root / "work" / "sub" / ".c.txt.abcdef.x", "the attacker's\n");
}

void plant_fifo(const fs::path &path)
{
    if (mkfifo(path.c_str(), 0644) != 0)
        throw std::runtime_error("mkfifo " + path.string() + ": " + std::strerror(errno));
}

const HostileFolder hostile_folders[] = {
    {"journal_restore_naming_an_absolute_path",
     [](const Folder &f) { plant_journal(f, "restore", {f.victim.string()}); }, 0, {}, {".splash-replacing.abcdef"}},
    {"journal_restore_naming_a_path_up_and_across",
     [](const Folder &f) { plant_journal(f, "restore", {"../sub/c.txt"}); }, 0, {}, {".splash-replacing.abcdef"}},
    {"journal_restore_naming_a_file_beside_the_pair",
     [](const Folder &f) {
         written(f.outdir / "notes.txt", "mine\n");
         plant_journal(f, "restore", {"notes.txt", "sign.bmp"});
     },
     0, {}, {".splash-replacing.abcdef"}},
    {"journal_replace_with_a_staged_file_beside_its_path",
     [](const Folder &f) {
         plant_staged_beside(f);
         plant_journal(f, "replace", {f.victim.string(), "sub/c.txt"});
     },
     0, {}, {".splash-replacing.abcdef"}},
    {"journal_staging_with_a_staged_file_beside_its_path",
     [](const Folder &f) {
         plant_staged_beside(f);
         plant_journal(f, "staging", {f.victim.string()});
     },
     0, {}, {".splash-replacing.abcdef"}},
    {"journal_whose_length_wraps_around",
     [](const Folder &f) {
         const std::string wrapping = std::to_string(~0UL - (7 + 20 + 1));
         written(f.outdir / ".splash-replacing.abcdef",
                 "replacing a set of files\nstate restore\nfile 0 " + wrapping + " " + f.victim.string() + "\nend\n");
     },
     0, {}, {".splash-replacing.abcdef"}},
    {"journal_of_another_form_of_name",
     [](const Folder &f) { plant_journal(f, "restore", {f.victim.string()}, ".splash-replacing.abcdef.x"); }, 0, {}, {}},
    {"journal_a_fifo", [](const Folder &f) { plant_fifo(f.outdir / ".splash-replacing.abcdef"); }, 0, {}, {}},
    {"journal_a_link_to_a_journal_outside",
     [](const Folder &f) {
         written(f.root / "journal", "replacing a set of files\nstate restore\nfile 0 " +
                                         std::to_string(f.victim.string().size()) + " " + f.victim.string() + "\nend\n");
         fs::create_symlink(f.root / "journal", f.outdir / ".splash-replacing.abcdef");
     },
     0, {}, {".splash-replacing.abcdef"}},
    {"staged_name_a_link_to_a_file_outside",
     [](const Folder &f) { fs::create_symlink(f.victim, f.outdir / ".sign.bmp.abcdef"); }, 0, {}, {".sign.bmp.abcdef"}},
    {"kept_name_of_an_earlier_version_a_link_to_a_file_outside",
     [](const Folder &f) {
         fs::create_symlink(f.victim, f.outdir / ".logo.bmp.abcdef.ghijkl.old");
         fs::create_symlink(f.victim, f.outdir / ".logo.bmp.abcdef.old");
         fs::create_symlink(f.victim, f.outdir / ".logo.bmp.abcdef.ghijkl");
     },
     0, {}, {".logo.bmp.abcdef.ghijkl.old", ".logo.bmp.abcdef.old", ".logo.bmp.abcdef.ghijkl"}},
    {"names_near_a_staged_one_kept",
     [](const Folder &f) {
         for (const char *name : {".sign.bmp.abcde", ".sign.bmp.abcdefg", ".sign.bmp.abc-ef", ".sign.bmp.abcdef.old.x",
                                  ".sign.bmp.abcdef.ghi", "sign.bmp.abcdef", ".sign.bmpXabcdef", ".notes.txt.abcdef"})
             written(f.outdir / name, "mine\n");
     },
     0, {}, {}},
    {"staged_name_a_fifo", [](const Folder &f) { plant_fifo(f.outdir / ".sign.bmp.abcdef"); }, 0, {}, {}},
    {"staged_name_a_folder",
     [](const Folder &f) {
         fs::create_directory(f.outdir / ".sign.bmp.abcdef");
         written(f.outdir / ".sign.bmp.abcdef" / "inside.txt", "mine\n");
     },
     0, {}, {}},
    {"staged_name_a_sparse_file_of_1_gb",
     [](const Folder &f) {
         written(f.outdir / ".logo.bmp.abcdef", "");
         fs::resize_file(f.outdir / ".logo.bmp.abcdef", std::uintmax_t{1} << 30);
     },
     0, {}, {".logo.bmp.abcdef"}},
    {"sign_bmp_a_link_to_a_file_outside",
     [](const Folder &f) {
         fs::remove(f.outdir / "sign.bmp");
         fs::create_symlink(f.victim, f.outdir / "sign.bmp");
     },
     0, {}, {}},
    {"outdir_a_link_to_a_folder",
     [](const Folder &f) {
         fs::rename(f.outdir, f.root / "real");
         fs::create_symlink(f.root / "real", f.outdir);
         fs::create_symlink(f.victim, f.root / "real" / ".sign.bmp.abcdef");
     },
     0, {}, {".sign.bmp.abcdef"}},
    // Another user's sticky folder, open to all, its pair theirs: neither
    // file may be replaced by this one, who is refused in one line.
    {"another_users_sticky_folder_their_pair",
     [](const Folder &f) { plant_journal(f, "restore", {f.victim.string()}); }, 1, {"sign.bmp", "Operation not permitted"},
     {}, true},
    // The pair this user's, and another user's files planted beside it:
    // this user can't take them away, and they stand in no one's way.
    {"another_users_files_planted_in_a_sticky_folder",
     [](const Folder &f) {
         plant_journal(f, "restore", {f.victim.string()});
         fs::create_symlink(f.victim, f.outdir / ".sign.bmp.abcdef");
         written(f.outdir / ".logo.bmp.abcdef", "theirs\n");
     },
     0, {}, {}, true},
};

void PrintTo(const HostileFolder &folder, std::ostream *out)
{
    *out << folder.name;
}

// Everything under the scratch folder but the pair, which a conversion into
// `outdir` replaces, and the names listed to go.
Tree but_the_pair(Tree tree, const fs::path &outdir, const std::vector<std::string> &goes)
{
    for (const char *name : {"sign.bmp", "logo.bmp"})
        tree.erase((outdir / name).string());
    for (const std::string &name : goes)
        tree.erase((outdir / name).string());
    return tree;
}

class HostileFolders : public ::testing::TestWithParam<HostileFolder> {};

TEST_P(HostileFolders, SteerNothing)
{
    const HostileFolder &hostile = GetParam();
    Scratch scratch;
    // Another user, whose files only the folder's own owner (root) could take away.
    const uid_t uid = 3100000 + static_cast<uid_t>(getpid() % 100000);
    if (hostile.as_another_user && geteuid() != 0)
        GTEST_SKIP() << "another user's folder needs root to make";
    Folder folder{scratch.root, scratch.root / "pictures", scratch.root / "outside" / "victim.txt",
                  scratch.root / "sub" / "c.txt"};
    fs::create_directories(folder.outdir);
    fs::create_directories(folder.victim.parent_path());
    fs::create_directories(folder.relative_victim.parent_path());
    fs::create_directories(scratch.work / "sub");
    written(folder.victim, "precious\n");
    written(folder.relative_victim, "precious too\n");
    written(scratch.work / "sub" / "c.txt", "precious three\n");
    write_bytes(folder.outdir / "sign.bmp", bmp16(2, 2, [](int, int) { return 0x1234; }));
    write_bytes(folder.outdir / "logo.bmp", bmp16(2, 2, [](int, int) { return 0x4321; }));
    RunApart apart;
    if (hostile.as_another_user) {
        // This user's: the scratch folders and the files outside; root's:
        // OUTDIR (sticky, open to all) and, in the first such row, its pair.
        apart.uid = uid;
        for (const auto &entry : fs::recursive_directory_iterator(scratch.root))
            ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path() << ": " << std::strerror(errno);
        ASSERT_EQ(lchown(scratch.root.c_str(), uid, uid), 0) << std::strerror(errno);
        ASSERT_EQ(chown(folder.outdir.c_str(), 0, 0), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(folder.outdir.c_str(), 01777), 0) << std::strerror(errno);
        if (hostile.status != 0) {
            for (const char *name : {"sign.bmp", "logo.bmp"})
                ASSERT_EQ(chown((folder.outdir / name).c_str(), 0, 0), 0) << std::strerror(errno);
        }
    }
    try {
        hostile.plant(folder);
    } catch (const std::runtime_error &error) {
        GTEST_SKIP() << error.what();
    }
    const std::string good = (fixtures / "sign_alpha.png").string();
    const Tree before = tree_of(scratch);

    // Refused for its picture: nothing touched.
    const ConverterRun refused =
        run_converter(scratch, {(scratch.root / "missing.png").string(), good, folder.outdir.string()}, {}, apart);
    ASSERT_NE(refused.status, 125) << "could not become user " << uid;
    EXPECT_LE(refused.seconds, most_seconds) << refused.describe();
    EXPECT_EQ(refused.status, 1) << refused.describe();
    EXPECT_EQ(lines(refused.errors), 1) << refused.describe();
    EXPECT_EQ(changes(before, tree_of(scratch)), "") << refused.describe();

    // Into it.
    const ConverterRun ran = run_converter(scratch, {good, good, folder.outdir.string()}, {}, apart);
    std::cout << "in " << ran.seconds << " s, status " << ran.status << ": " << (ran.errors.empty() ? ran.output : ran.errors);
    EXPECT_LE(ran.seconds, most_seconds) << ran.describe();
    const Tree after = tree_of(scratch);
    const fs::path real_outdir = fs::canonical(folder.outdir);
    if (hostile.status != 0) {
        EXPECT_EQ(ran.status, hostile.status) << ran.describe();
        EXPECT_EQ(lines(ran.errors), 1) << ran.describe();
        EXPECT_TRUE(a_line_holds(ran.errors, hostile.says)) << ran.describe();
        EXPECT_EQ(changes(before, after), "") << ran.describe();
        return;
    }
    ASSERT_EQ(ran.status, 0) << ran.describe();
    EXPECT_EQ(changes(but_the_pair(before, real_outdir, hostile.goes), but_the_pair(after, real_outdir, {})), "")
        << ran.describe();
    for (const std::string &name : hostile.goes)
        EXPECT_FALSE(fs::exists(fs::symlink_status(real_outdir / name))) << name << " is still there";
    for (const char *name : {"sign.bmp", "logo.bmp"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(real_outdir / name))) << name << " is not a file of its own";
        EXPECT_GT(read_bmp565((real_outdir / name).string()).width, 2) << name << " is not the new one";
    }
    EXPECT_EQ(text_of(folder.victim), "precious\n");
    // Nor is a later run blocked by what it could not take away.
    const Tree once = tree_of(scratch);
    const ConverterRun again = run_converter(scratch, {good, good, folder.outdir.string()}, {}, apart);
    EXPECT_EQ(again.status, 0) << again.describe();
    EXPECT_EQ(changes(but_the_pair(once, real_outdir, {}), but_the_pair(tree_of(scratch), real_outdir, {})), "")
        << again.describe();
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, HostileFolders, ::testing::ValuesIn(hostile_folders),
                         [](const ::testing::TestParamInfo<HostileFolder> &info) { return std::string(info.param.name); });

} // namespace
