// Hostile pictures, made here: files that crash a reader, run it for minutes,
// ask it for gigabytes from a few bytes, block it, or lie about what they are.
// Each, as the sign and as the logo, costs one line naming it and status 1
// (or converts, status 0, where the picture is fine), within 25 s and 1 GiB
// of the converter's whole process tree, and OUTDIR's old pair stays byte for
// byte.
#include "byte_order.hpp"
#include "converter_harness.hpp"
#include "whole_files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";
const double most_seconds = 25;
const long most_kib = 1024 * 1024;

std::vector<std::uint8_t> bytes_of(const std::string &text)
{
    return {text.begin(), text.end()};
}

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

// A picture written by libvips' own writer (vips copy), for a header to change.
std::vector<std::uint8_t> written_by_vips(const fs::path &dir, const std::string &name)
{
    const fs::path made = dir / name;
    const std::string command = "vips black '" + (dir / "base.v").string() + "' 16 16 --bands 1 && vips copy '" +
                                (dir / "base.v").string() + "' '" + made.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("vips could not write " + name);
    std::ifstream in(made.string().substr(0, made.string().find('[')), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One hostile file: made in `dir`, its path returned.
struct Hostile {
    const char *name;
    std::function<fs::path(const fs::path &dir)> make;
    int status;        // 1, or 0 where the picture is fine
    const char *says;  // what its line must say, beside its name ("" for any reason)
    const char *never; // what its line must not say ("" for nothing)
};


// `count` bytes that look random and are the same every run: each index
// times an odd multiplier, its bits from `shift` up.
std::vector<std::uint8_t> scrambled(int count, std::uint32_t multiplier, int shift)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * multiplier) >> shift));
    return bytes;
}

fs::path written(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    write_bytes(path, bytes);
    return path;
}

fs::path written(const fs::path &path, const std::string &text)
{
    return written(path, bytes_of(text));
}

// An animated WebP of one 1x1 lossless frame on a `side` x `side` canvas:
// 90 bytes, whose reader makes the whole canvas.
std::vector<std::uint8_t> animated_webp_canvas(std::uint32_t side)
{
    const auto put_le24 = [](std::vector<std::uint8_t> &out, std::uint32_t value) {
        for (int shift = 0; shift < 24; shift += 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    const std::vector<std::uint8_t> one_pixel = {'V', 'P', '8', 'L', 14, 0, 0, 0, 0x2f, 0, 0, 0, 0,
                                                 0x07, 0x10, 0x11, 0xfd, 0x0f, 0x44, 0x44, 0xff, 0x03};
    std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0};
    put_le24(body, side - 1);
    put_le24(body, side - 1);
    body.insert(body.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'N', 'M', 'F'});
    append_le32(body, static_cast<std::uint32_t>(16 + one_pixel.size()));
    for (std::uint32_t field : {0u, 0u, 0u, 0u, 100u}) // at (0,0), 1x1, for 100 ms
        put_le24(body, field);
    body.push_back(0);
    body.insert(body.end(), one_pixel.begin(), one_pixel.end());
    std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F'};
    append_le32(webp, static_cast<std::uint32_t>(body.size()));
    webp.insert(webp.end(), body.begin(), body.end());
    return webp;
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
     1, "", ""},
    {"svg_text_of_3000000_pixels",
     [](const fs::path &dir) {
         return written(dir / "font.svg", svg("<text x=\"0\" y=\"30\" font-size=\"3000000\">A</text>"));
     },
     -1, "", ""},
    {"svg_convolution_of_order_1000",
     [](const fs::path &dir) {
         return written(dir / "convolve.svg",
                        svg("<filter id=\"f\"><feConvolveMatrix order=\"1000\" kernelMatrix=\"" +
                            repeated("1 ", 1000 * 1000) + "\"/></filter><rect width=\"64\" height=\"32\" filter=\"url(#f)\"/>"));
     },
     1, "", ""},
    // Minutes of work: stopped at 20 s.
    {"svg_turbulence_of_a_billion_octaves",
     [](const fs::path &dir) {
         return written(dir / "turbulence.svg",
                        svg("<filter id=\"f\"><feTurbulence baseFrequency=\"0.05\" numOctaves=\"1000000000\"/></filter>"
                            "<rect width=\"64\" height=\"32\" filter=\"url(#f)\"/>"));
     },
     1, "took more than 20 s", ""},
    {"svg_a_megabyte_of_text",
     [](const fs::path &dir) {
         return written(dir / "text.svg", svg("<text x=\"0\" y=\"20\">" + repeated("splash ", 150000) + "</text>"));
     },
     -1, "", ""}, // drawn within the limits, or stopped by them
    {"fifo", [](const fs::path &dir) {
         const fs::path fifo = dir / "pipe.png";
         mkfifo(fifo.c_str(), 0644);
         return fifo;
     },
     1, "is a FIFO", ""},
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
     1, "chunks before its pixels", ""},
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
     1, "more than its runs can take", ""},
    // Gigabytes from a few bytes: refused from what the header declares.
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
     1, "a progressive JPEG's coefficients", ""},
    {"interlaced_16_bit_png_of_16384x16384",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> png(std::begin(png_signature), std::end(png_signature));
         put_chunk(png, "IHDR", ihdr(16384, 16384, 16, 6, 1));
         put_chunk(png, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
         put_chunk(png, "IEND", {});
         return written(dir / "interlaced.png", png);
     },
     1, "an interlaced PNG's pixels", ""},
    {"gif_frame_of_16384x16384",
     [](const fs::path &dir) {
         return written(dir / "frame.gif", std::vector<std::uint8_t>{'G', 'I', 'F', '8', '9', 'a', 0, 0x40, 0, 0x40, 0, 0, 0,
                                                                    ',', 0, 0, 0, 0, 0, 0x40, 0, 0x40, 0, 8, 2, 0x80,
                                                                    0x01, 0, ';'});
     },
     1, "", ""},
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
     1, "", ""},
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
     1, "a JPEG 2000 tile's samples", ""},
    {"svg_embedding_a_30000x30000_png",
     [](const fs::path &dir) {
         return written(dir / "embedded.svg",
                        svg("<image width=\"64\" height=\"32\" xlink:href=\"data:image/png;base64," +
                            base64(black_png(30000, 30000)) + "\"/>"));
     },
     1, "an embedded PNG's pixels", ""},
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
     1, "too large, 4000000000x4000000000", ""},
    {"svg_of_1e8_pixels_wide",
     [](const fs::path &dir) {
         return written(dir / "wide.svg", svg("<rect width=\"8\" height=\"8\" fill=\"#2080ff\"/>",
                                              "width=\"100000000\" height=\"10\""));
     },
     1, "too large, 100000000x10", ""},
    // The same sizes spelt otherwise, each refused before it is read: a
    // data: URL read as the URL standard reads it, wherever an SVG names a
    // picture, and a JPEG's scans counted as libjpeg counts them.
    {"svg_embedding_a_percent_encoded_png",
     [](const fs::path &dir) {
         return written(dir / "percent.svg", svg_embedding("data:image/png,", percent_encoded(png_declaring_30000x30000())));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_said_BASE64",
     [](const fs::path &dir) {
         return written(dir / "upper.svg", svg_embedding("data:image/png;BASE64,", base64(png_declaring_30000x30000())));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_said_space_base64",
     [](const fs::path &dir) {
         return written(dir / "space.svg", svg_embedding("data:image/png; base64,", base64(png_declaring_30000x30000())));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_after_parameters",
     [](const fs::path &dir) {
         return written(dir / "parameters.svg",
                        svg_embedding("data:image/png;name=" + repeated("black", 100) + ".png;charset=US-ASCII;base64,",
                                      base64(png_declaring_30000x30000())));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_after_decoys",
     [](const fs::path &dir) {
         return written(dir / "decoys.svg",
                        svg("<desc>" + repeated("data:, ", 20000) + "</desc><image width=\"64\" height=\"32\" href=\"data:image/png;base64," +
                            base64(png_declaring_30000x30000()) + "\"/>"));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_by_character_references",
     [](const fs::path &dir) {
         return written(dir / "references.svg",
                        svg_embedding("&#x64;&#97;ta&#58;image/png;base64,", base64(png_declaring_30000x30000())));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_through_feimage",
     [](const fs::path &dir) {
         return written(dir / "feimage.svg", svg("<filter id=\"f\"><feImage href=\"DATA:image/png;base64," +
                                                 base64(png_declaring_30000x30000()) +
                                                 "\"/></filter><rect width=\"64\" height=\"32\" filter=\"url(#f)\"/>"));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_in_a_pattern",
     [](const fs::path &dir) {
         return written(dir / "pattern.svg",
                        svg("<pattern id=\"p\" width=\"64\" height=\"32\" patternUnits=\"userSpaceOnUse\">"
                            "<image width=\"64\" height=\"32\" href=\" data:image/png;base64," +
                            base64(png_declaring_30000x30000()) + "\"/></pattern><rect width=\"64\" height=\"32\" fill=\"url(#p)\"/>"));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_a_png_in_a_css_url",
     [](const fs::path &dir) {
         return written(dir / "css.svg", svg("<style><![CDATA[rect { fill: url( 'data:image/png;base64," +
                                             base64(png_declaring_30000x30000()) +
                                             "' ) }]]></style><rect width=\"64\" height=\"32\"/>"));
     },
     1, "an embedded PNG's pixels", ""},
    {"svg_embedding_an_svg_embedding_a_png",
     [](const fs::path &dir) {
         return written(dir / "nested.svg",
                        svg_embedding("data:image/svg+xml;base64,",
                                      base64(bytes_of(svg_embedding("data:image/png;base64,", base64(png_declaring_30000x30000()))))));
     },
     1, "an embedded PNG's pixels", ""},
    {"svgz_embedding_a_png",
     [](const fs::path &dir) {
         return written(dir / "packed.svgz",
                        gzipped(svg_embedding("data:image/png;base64,", base64(png_declaring_30000x30000()))));
     },
     1, "an embedded PNG's pixels", ""},
    {"baseline_jpeg_of_a_scan_a_component",
     [](const fs::path &dir) { return written(dir / "scans.jpg", jpeg_of_a_scan_a_component()); },
     1, "the coefficients of a JPEG of several scans", ""},
    // Cut short: refused, not shown with black for what is missing.
    {"rle_bmp_cut_short",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> rle = read_file((fixtures / "sign_rle.bmp").string());
         rle.resize(rle.size() - 120);
         return written(dir / "cut.bmp", rle);
     },
     1, "its runs end before the picture does", ""},
    {"tiff_cut_short",
     [](const fs::path &dir) {
         std::vector<std::uint8_t> tiff = written_by_vips(dir, "whole.tif");
         tiff.resize(tiff.size() / 2);
         return written(dir / "cut.tif", tiff);
     },
     1, "not a TIFF libvips reads", "not a picture read here"},
    // A pixel past its palette: splash's SDL refuses the file, and so does
    // the converter (--check agrees: BmpPalette below).
    {"bmp_index_past_its_palette",
     [](const fs::path &dir) {
         return written(dir / "palette.bmp",
                        bmp8(4, 2, {0xff0000, 0x00ff00}, [](int x, int) { return static_cast<std::uint8_t>(x == 2 ? 5 : 1); }));
     },
     1, "is colour 5 of a palette of 2", ""},
    // What it is, said truly.
    {"device", [](const fs::path &) { return fs::path("/dev/urandom"); }, 1, "is a device", "an empty file"},
    {"folder", [](const fs::path &dir) {
         fs::create_directory(dir / "photos.jpg");
         return dir / "photos.jpg";
     },
     1, "is a folder", ""},
    {"random_bytes_named_tga",
     [](const fs::path &dir) {
         const std::vector<std::uint8_t> noise = scrambled(4096, 2654435761u, 13);
         return written(dir / "noise.tga", noise);
     },
     1, "not a picture read here", "a TGA picture"},
    {"random_bytes_named_psd",
     [](const fs::path &dir) {
         const std::vector<std::uint8_t> noise = scrambled(4096, 2246822519u, 11);
         return written(dir / "noise.psd", noise);
     },
     1, "not a picture read here", "a Photoshop PSD file"},
    {"right_to_left_override_in_the_name",
     [](const fs::path &dir) { return dir / "gnp.\u202Eexe"; }, 1, "\\xe2\\x80\\xae", ""},
    // A death by the memory limit said as one, whatever then ends the reader:
    // 90 bytes of animated WebP on a 16383x16383 canvas, which libvips'
    // reader asks 1 GiB for as it opens it. On an 11000x11000 canvas (461 MiB)
    // it is a picture: read with one thread, its reader holds one canvas.
    {"animated_webp_on_a_16383x16383_canvas",
     [](const fs::path &dir) { return written(dir / "canvas.webp", animated_webp_canvas(16383)); },
#ifdef SPLASH_SANITIZED
     -1, "", ""}, // no memory limit there: read, or refused as it may be
#else
     1, "reading it needs more than 1 GiB", "crashed"},
#endif
    {"animated_webp_on_an_11000x11000_canvas",
     [](const fs::path &dir) { return written(dir / "canvas.webp", animated_webp_canvas(11000)); },
#ifdef SPLASH_SANITIZED
     -1, "", ""},
#else
     0, "", ""},
#endif
    // Fine pictures, whatever they hold: converted, status 0.
    {"svg_embedding_an_xpm",
     [](const fs::path &dir) {
         const std::string xpm = "/* XPM */\nstatic char *x[] = {\"2 2 1 1\", \"r c #ff0000\", \"rr\", \"rr\"};\n";
         return written(dir / "xpm.svg",
                        svg("<image width=\"64\" height=\"32\" xlink:href=\"data:image/x-xpixmap;base64," +
                            base64(bytes_of(xpm)) + "\"/><rect width=\"8\" height=\"8\" fill=\"#2080ff\"/>"));
     },
     0, "", ""},
    {"svg_entity_bomb",
     [](const fs::path &dir) {
         std::string doctype = "<!DOCTYPE svg [<!ENTITY a0 \"splash splash splash splash\">";
         for (int i = 1; i <= 12; ++i)
             doctype += "<!ENTITY a" + std::to_string(i) + " \"" + repeated("&a" + std::to_string(i - 1) + ";", 10) + "\">";
         return written(dir / "laughs.svg", "<?xml version=\"1.0\"?>\n" + doctype + "]>\n" +
                                                svg("<text x=\"0\" y=\"20\">&a12;</text><rect width=\"8\" height=\"8\" fill=\"#2080ff\"/>"));
     },
     -1, "", ""},
};

struct HostileAs {
    Hostile hostile;
    bool as_logo;
};

void PrintTo(const HostileAs &hostile, std::ostream *out)
{
    *out << hostile.hostile.name << (hostile.as_logo ? " as the logo" : " as the sign");
}

class HostileFiles : public ::testing::TestWithParam<HostileAs> {};

TEST_P(HostileFiles, CostOneLine)
{
    const Hostile &hostile = GetParam().hostile;
    const bool as_logo = GetParam().as_logo;
    Scratch scratch;
    fs::path file;
    try {
        file = hostile.make(scratch.root);
    } catch (const std::runtime_error &error) {
        GTEST_SKIP() << error.what() << " (libvips-tools, which ./test installs)";
    }
    const fs::path outdir = scratch.root / "pictures";
    fs::create_directory(outdir);
    const std::vector<std::uint8_t> old_sign = bmp16(2, 2, [](int, int) { return 0x1234; }),
                                    old_logo = bmp16(2, 2, [](int, int) { return 0x4321; });
    write_bytes(outdir / "sign.bmp", old_sign);
    write_bytes(outdir / "logo.bmp", old_logo);
    const std::string good = (fixtures / "sign_alpha.png").string();
    const ConverterRun ran = run_converter(scratch, {as_logo ? good : file.string(), as_logo ? file.string() : good,
                                            outdir.string()});
    const std::string said = "status " + std::to_string(ran.status) + ", signal " + std::to_string(ran.signal) +
                             ", " + std::to_string(ran.seconds) + " s, stderr:\n" + ran.errors + "stdout:\n" + ran.output;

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
    EXPECT_NE(ran.errors.find(escaped(file.filename().string())), std::string::npos) << said;
    EXPECT_NE(ran.errors.find(hostile.says), std::string::npos) << "wanted \"" << hostile.says << "\"; " << said;
    if (*hostile.never != '\0') {
        EXPECT_EQ(ran.errors.find(hostile.never), std::string::npos) << said;
    }
    // No byte that acts on a terminal: the line's end alone.
    EXPECT_EQ(std::count_if(ran.errors.begin(), ran.errors.end(),
                            [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f; }),
              0)
        << said;
    EXPECT_EQ(read_file((outdir / "sign.bmp").string()), old_sign);
    EXPECT_EQ(read_file((outdir / "logo.bmp").string()), old_logo);
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(outdir))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left.size(), 2u) << "nothing left beside the pair";
    EXPECT_EQ(std::count_if(fs::directory_iterator(scratch.work), fs::directory_iterator(), [](const auto &) { return true; }),
              0)
        << "no core file or other leftover in the working folder";
}

std::vector<HostileAs> each_as_sign_and_logo()
{
    std::vector<HostileAs> all;
    for (const Hostile &hostile : hostile_files)
        for (bool as_logo : {false, true})
            all.push_back({hostile, as_logo});
    return all;
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, HostileFiles, ::testing::ValuesIn(each_as_sign_and_logo()),
                         [](const ::testing::TestParamInfo<HostileAs> &info) {
                             return std::string(info.param.hostile.name) + (info.param.as_logo ? "_as_logo" : "_as_sign");
                         });

// ---- What the converter writes never lands on what it reads, nor on what
// else it writes; what it says never moves or hides text ----

// unshare (util-linux), where a run may bind-mount a folder in a mount
// namespace of its own (as root, or through a user namespace); "" where not.
const std::string &unshare_command()
{
    static const std::string found = [] {
        const char *path = std::getenv("PATH");
        std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            const fs::path unshare = fs::path(dir) / "unshare";
            if (access(unshare.c_str(), X_OK) == 0 &&
                std::system((unshare.string() + " --user --map-root-user --mount true >/dev/null 2>&1").c_str()) == 0)
                return unshare.string();
        }
        return std::string();
    }();
    return found;
}

// A folder of pictures to read and an OUTDIR with an old sign, and second
// paths to both: symlinked, hard-linked, and bind-mounted where the run's
// own mount namespace allows (`bound`, a mount of `from` on `on`).
struct Layout {
    fs::path photos, outdir, photos_link, outdir_link, bound_outdir, bound_photos;
    std::string sign, logo; // the pictures read
};

struct Collision {
    const char *name;
    std::function<std::vector<std::string>(const Layout &)> options; // --preview, --icon...
    const char *says;
    bool bound = false;           // through a bind mount
    std::string sign_read = "";   // the sign read, when not the usual photo
    std::string outdir_below = ""; // OUTDIR, when a folder still to be made in the usual one
};

void PrintTo(const Collision &collision, std::ostream *out)
{
    *out << collision.name;
}

const std::vector<Collision> collisions = {
    // OUTDIR's pair, however spelt.
    {"preview_is_the_sign_written", [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir / "sign.bmp").string()}; },
     "is OUTDIR's sign.bmp"},
    {"icon_is_the_logo_written", [](const Layout &l) { return std::vector<std::string>{"--icon", (l.outdir / "logo.bmp").string()}; },
     "is OUTDIR's logo.bmp"},
    {"preview_through_a_dot", [](const Layout &l) { return std::vector<std::string>{"--preview", l.outdir.string() + "/./sign.bmp"}; },
     "is OUTDIR's sign.bmp"},
    {"icon_through_a_double_slash", [](const Layout &l) { return std::vector<std::string>{"--icon", l.outdir.string() + "//sign.bmp"}; },
     "is OUTDIR's sign.bmp"},
    {"preview_through_a_symlinked_folder",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir_link / "sign.bmp").string()}; }, "is OUTDIR's sign.bmp"},
    {"preview_through_a_bind_mount",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.bound_outdir / "sign.bmp").string()}; }, "is OUTDIR's sign.bmp",
     true},
    {"icon_through_a_bind_mount_a_logo_still_to_be_made",
     [](const Layout &l) { return std::vector<std::string>{"--icon", (l.bound_outdir / "logo.bmp").string()}; }, "is OUTDIR's logo.bmp",
     true},
    {"preview_through_a_symlinked_folder_a_logo_still_to_be_made",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir_link / "logo.bmp").string()}; }, "is OUTDIR's logo.bmp"},
    {"preview_in_an_outdir_still_to_be_made",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir / "new" / "." / "logo.bmp").string()}; },
     "is OUTDIR's logo.bmp", false, "", "new"},
    // Each other, a file still to be made.
    {"preview_and_icon_one_new_file",
     [](const Layout &l) {
         return std::vector<std::string>{"--preview", (l.photos / "both.png").string(), "--icon", (l.photos / "both.png").string()};
     },
     "are one file"},
    {"preview_and_icon_one_file_through_a_symlinked_folder",
     [](const Layout &l) {
         return std::vector<std::string>{"--preview", (l.photos_link / "both.png").string(), "--icon", (l.photos / "both.png").string()};
     },
     "are one file"},
    {"preview_and_icon_one_file_through_a_bind_mount",
     [](const Layout &l) {
         return std::vector<std::string>{"--preview", (l.bound_photos / "both.png").string(), "--icon", (l.photos / "both.png").string()};
     },
     "are one file", true},
    // A picture read: the person's photo would be lost.
    {"icon_is_the_sign_read", [](const Layout &l) { return std::vector<std::string>{"--icon", l.sign}; }, "is the sign's picture"},
    {"preview_is_the_logo_read", [](const Layout &l) { return std::vector<std::string>{"--preview", l.logo}; }, "is the logo's picture"},
    {"icon_is_the_sign_read_through_a_symlinked_folder",
     [](const Layout &l) { return std::vector<std::string>{"--icon", (l.photos_link / "photo.png").string()}; }, "is the sign's picture"},
    {"preview_is_the_sign_read_through_a_bind_mount",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.bound_photos / "photo.png").string()}; },
     "is the sign's picture", true},
    {"preview_is_a_hard_link_to_the_sign_read",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.photos / "hard.png").string()}; }, "is the sign's picture"},
    {"icon_is_what_the_sign_read_links_to",
     [](const Layout &l) { return std::vector<std::string>{"--icon", (l.photos / "photo.png").string()}; }, "is the sign's picture",
     false, "sym.png"},
};

class Collisions : public ::testing::TestWithParam<Collision> {};

// Refused before anything is read: one line, status 1, every file as it was
// and nothing new.
TEST_P(Collisions, AreRefusedWithNothingWritten)
{
    const Collision &collision = GetParam();
    if (collision.bound && unshare_command().empty())
        GTEST_SKIP() << "no mount namespace of our own here (unshare --user --map-root-user --mount)";
    Scratch scratch;
    Layout l;
    l.photos = scratch.root / "photos";
    l.outdir = scratch.root / "pictures";
    l.photos_link = scratch.root / "photos-link";
    l.outdir_link = scratch.root / "pictures-link";
    l.bound_photos = scratch.root / "photos-bound";
    l.bound_outdir = scratch.root / "pictures-bound";
    for (const fs::path &dir : {l.photos, l.outdir, l.bound_photos, l.bound_outdir})
        fs::create_directory(dir);
    fs::create_directory_symlink(l.photos, l.photos_link);
    fs::create_directory_symlink(l.outdir, l.outdir_link);
    fs::copy_file(fixtures / "sign_alpha.png", l.photos / "photo.png");
    fs::copy_file(fixtures / "dark_logo_alpha.png", l.photos / "logo.png");
    fs::create_hard_link(l.photos / "photo.png", l.photos / "hard.png");
    fs::create_symlink("photo.png", l.photos / "sym.png");
    l.sign = (l.photos / (collision.sign_read.empty() ? "photo.png" : collision.sign_read)).string();
    l.logo = (l.photos / "logo.png").string();
    // An old sign, and no logo yet: one file of the pair there, one still to be made.
    write_bytes(l.outdir / "sign.bmp", bmp16(2, 2, [](int, int) { return 0x1234; }));
    const auto everything = [&] {
        std::map<std::string, std::vector<std::uint8_t>> files;
        for (const auto &entry : fs::recursive_directory_iterator(scratch.root))
            if (entry.is_symlink() || entry.is_directory())
                files[entry.path().string()] = {};
            else if (entry.is_regular_file() && entry.path().parent_path() != scratch.root)
                files[entry.path().string()] = read_file(entry.path().string());
        return files;
    };
    const auto before = everything();

    const std::string outdir = (l.outdir / collision.outdir_below).string();
    std::vector<std::string> args = collision.options(l);
    args.insert(args.end(), {l.sign, l.logo, outdir});
    Launch launch;
    launch.tool = true;
    if (collision.bound)
        launch.command = {unshare_command(), "--user", "--map-root-user", "--mount", "sh", "-c",
                          "mount --bind \"$1\" \"$2\" && mount --bind \"$3\" \"$4\" && shift 4 && exec \"$@\"", "sh",
                          l.outdir.string(), l.bound_outdir.string(), l.photos.string(), l.bound_photos.string(),
                          SPLASH_PICTURES};
    else
        launch.command = {SPLASH_PICTURES};
    launch.command.insert(launch.command.end(), args.begin(), args.end());
    const Outcome ran = scratch.run(launch);
    std::string typed;
    for (const std::string &arg : args)
        typed += arg + " ";
    EXPECT_TRUE(ran.exited && ran.status == 1) << typed << ran.describe();
    EXPECT_EQ(lines(ran.errors), 1) << typed << ran.errors;
    EXPECT_NE(ran.errors.find(collision.says), std::string::npos) << typed << ran.errors;
    EXPECT_NE(ran.errors.find("a name of its own"), std::string::npos) << typed << ran.errors;
    EXPECT_EQ(ran.output, "") << typed;
    EXPECT_TRUE(everything() == before) << typed << ": a file written, changed or made";
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, Collisions, ::testing::ValuesIn(collisions),
                         [](const auto &info) { return std::string(info.param.name); });

// Beside them, files of their own: all four written, the pictures read as they were.
TEST(ConverterHostile, OutputsOfTheirOwnAreWritten)
{
    Scratch scratch;
    const fs::path outdir = scratch.root / "pictures";
    fs::create_directory(outdir);
    const fs::path photo = scratch.root / "photo.png";
    fs::copy_file(fixtures / "sign_alpha.png", photo);
    const std::vector<std::uint8_t> photo_bytes = read_file(photo.string());
    const std::string out = outdir.string();
    const Outcome ran = convert(scratch, {"--preview", out + "/screen.png", "--icon", (scratch.root / "photo-icon.png").string(),
                                          photo.string(), photo.string(), out});
    EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    for (const char *name : {"sign.bmp", "logo.bmp", "screen.png"})
        EXPECT_TRUE(fs::exists(outdir / name)) << name;
    EXPECT_TRUE(fs::exists(scratch.root / "photo-icon.png"));
    EXPECT_EQ(read_file(photo.string()), photo_bytes);
}

// libvips' modules, as strace sees the reading processes open them: a BMP
// enlarged or kept at its size, a 5-6-5 BMP enlarged, and a PNG load none
// (HEIF's and JPEG XL's are for those kinds alone), and nothing ever loads
// ImageMagick's, PDF's or OpenSlide's. Bytes that no built-in loader takes
// load the two that may take them: that strace sees the children at all.
TEST(ConverterHostile, LoadsOnlyTheLibvipsModulesAPictureNeeds)
{
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace))
        GTEST_SKIP() << "strace is not installed (./test installs it)";
    Scratch scratch;
    Picture small;
    small.width = 40;
    small.height = 20;
    for (int i = 0; i < 800; ++i)
        small.argb.push_back(0xff000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8));
    const fs::path bmp = written(scratch.root / "small.bmp", encode_bmp(small, BmpDepth::Rgb888));
    const fs::path screen_bmp = written(scratch.root / "small565.bmp", encode_bmp(small, BmpDepth::Rgb565));
    const fs::path noise = written(scratch.root / "noise.bin", scrambled(4096, 2654435761u, 13));
    const std::string png = (fixtures / "sign_alpha.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> loaded; // the modules it must load
    };
    const std::vector<Case> cases = {
        {{"--enlarge", bmp.string(), bmp.string()}, 0, {}},
        {{"--no-scale", bmp.string(), bmp.string()}, 0, {}},
        {{"--enlarge", screen_bmp.string(), screen_bmp.string()}, 0, {}},
        {{png, png}, 0, {}},
        {{"--enlarge", bmp.string(), png}, 0, {}},
        {{noise.string(), png}, 1, {"vips-heif.so", "vips-jxl.so"}},
    };
    for (const Case &one : cases) {
        const fs::path trace = scratch.root / "trace";
        Launch launch;
        launch.tool = true;
        launch.check_leaks = false; // LeakSanitizer can't work under strace's ptrace
        // -z: only the opens that succeed, each said whole once it has returned.
        launch.command = {strace.string(), "-f", "-qq", "-z", "-e", "trace=open,openat", "-o", trace.string(), SPLASH_PICTURES};
        launch.command.insert(launch.command.end(), one.args.begin(), one.args.end());
        launch.command.push_back((scratch.root / "pictures").string());
        const Outcome ran = scratch.run(launch);
        std::string typed;
        for (const std::string &arg : one.args)
            typed += fs::path(arg).filename().string() + " ";
        EXPECT_TRUE(ran.exited && ran.status == one.status) << typed << ran.describe();
        // The modules opened.
        std::vector<std::string> opened;
        std::istringstream lines_of_trace(text_of(trace));
        for (std::string line; std::getline(lines_of_trace, line);) {
            const std::size_t module = line.find("vips-modules-");
            const std::size_t magick = line.find("libMagick");
            if ((module == std::string::npos && magick == std::string::npos) || line.find("= -1 ") != std::string::npos)
                continue;
            const std::size_t from = line.find_last_of('/', line.find('"', std::min(module, magick))) + 1;
            opened.push_back(line.substr(from, line.find('"', from) - from));
        }
        std::string said;
        for (const std::string &name : opened)
            said += name + " ";
        for (const std::string &name : opened) {
            EXPECT_EQ(name.find("magick"), std::string::npos) << typed << "opened " << said;
            EXPECT_EQ(name.find("Magick"), std::string::npos) << typed << "opened " << said;
            EXPECT_EQ(name.find("poppler"), std::string::npos) << typed << "opened " << said;
            EXPECT_EQ(name.find("openslide"), std::string::npos) << typed << "opened " << said;
            EXPECT_NE(std::find(one.loaded.begin(), one.loaded.end(), name), one.loaded.end())
                << typed << "needs no libvips module, yet opened " << said;
        }
        for (const std::string &name : one.loaded)
            EXPECT_NE(std::find(opened.begin(), opened.end(), name), opened.end()) << typed << "opened only " << said;
    }
}

// A character in a name that a terminal would act on, moving or hiding text,
// said as its bytes escaped; one beside it that only shows, kept.
struct Character {
    const char *name, *utf8;
    bool escaped; // written \xNN, byte for byte
};

void PrintTo(const Character &character, std::ostream *out)
{
    *out << character.name;
}

class Characters : public ::testing::TestWithParam<Character> {};

TEST_P(Characters, InANameAreSaidSafely)
{
    const Character &character = GetParam();
    Scratch scratch;
    const std::string name = std::string("before") + character.utf8 + "after.png";
    const Outcome ran = convert(scratch, {(scratch.root / name).string(), (fixtures / "logo.gif").string(),
                                          (scratch.root / "pictures").string()});
    EXPECT_TRUE(ran.exited && ran.status == 1) << ran.describe();
    ASSERT_EQ(lines(ran.errors), 1) << ran.errors;
    std::string hex;
    for (const char *byte = character.utf8; *byte != '\0'; ++byte) {
        char text[5];
        std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned char>(*byte));
        hex += text;
    }
    const std::string said = std::string("before") + (character.escaped ? hex : character.utf8) + "after.png";
    EXPECT_NE(ran.errors.find(said), std::string::npos) << "wanted " << said << " in: " << ran.errors;
    if (character.escaped) {
        EXPECT_EQ(ran.errors.find(character.utf8), std::string::npos) << "the character itself: " << ran.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConverterHostile, Characters,
    ::testing::Values(
        // Unicode's line and paragraph separators: a new line to some terminals.
        Character{"line_separator", "\u2028", true}, Character{"paragraph_separator", "\u2029", true},
        // Format characters (Cf): the byte-order mark, zero-width ones, a
        // direction override, the soft hyphen, an invisible tag, one of
        // Unicode 15's, and Arabic's number sign that spans what follows.
        Character{"byte_order_mark", "\ufeff", true}, Character{"zero_width_space", "\u200b", true},
        Character{"zero_width_joiner", "\u200d", true}, Character{"word_joiner", "\u2060", true},
        Character{"right_to_left_override", "\u202e", true}, Character{"right_to_left_isolate", "\u2067", true},
        Character{"inhibit_symmetric_swapping", "\u206a", true}, Character{"soft_hyphen", "\u00ad", true},
        Character{"tag_latin_a", "\U000e0041", true}, Character{"egyptian_hieroglyph_format", "\U00013439", true},
        Character{"arabic_number_sign", "\u0600", true}, Character{"interlinear_annotation", "\ufff9", true},
        // Near misses, which only show: kept as they are.
        Character{"e_acute", "\u00e9", false}, Character{"hyphenation_point", "\u2027", false},
        Character{"per_mille", "\u2030", false}, Character{"horizontal_ellipsis", "\u2026", false},
        Character{"face", "\U0001f600", false}, Character{"cjk", "\u6f22", false}),
    [](const auto &info) { return std::string(info.param.name); });

// A BMP with a pixel past its palette: --check and the conversion agree
// with splash's SDL 1.2, which refuses it whole.
TEST(ConverterHostile, CheckAndConversionAgreeOnAPixelPastThePalette)
{
    Scratch scratch;
    const std::vector<std::uint8_t> past =
        bmp8(4, 2, {0xff0000, 0x00ff00}, [](int x, int) { return static_cast<std::uint8_t>(x == 2 ? 5 : 1); });
    write_bytes(scratch.work / "sign.bmp", past);
    fs::copy_file(shipped_picture("logo.bmp"), scratch.work / "logo.bmp");
    Launch check;
    check.tool = true;
    check.command = {SPLASH_PICTURES, "--check", scratch.work.string()};
    const Outcome checked = scratch.run(check);
    EXPECT_TRUE(checked.exited && checked.status == 1) << checked.describe();
    EXPECT_NE(checked.output.find("sign.bmp: refused: "), std::string::npos) << checked.output;
    const Outcome converted = convert(scratch, {(scratch.work / "sign.bmp").string(), (scratch.work / "logo.bmp").string(),
                                                (scratch.root / "pictures").string()});
    EXPECT_TRUE(converted.exited && converted.status == 1) << converted.describe();
    EXPECT_NE(converted.errors.find("sign.bmp: pixel (2,1) is colour 5 of a palette of 2"), std::string::npos)
        << converted.errors;
}

// --check bounded as a conversion is: only a regular file read, each in a
// process under the readers' limits, on both libraries. A FIFO as sign.bmp
// blocked it with no output; a 5 KB 8-bit BMP declaring 65532x32767 cost
// sdl12-compat 2 GB. Each costs one refusal line, the logo still checked.
struct HostileCheck {
    const char *name;
    std::function<void(const fs::path &dir)> make_sign;
    bool compat; // under sdl12-compat, or the classic library
    const char *says; // after "sign.bmp: refused: " ("" for any reason)
    bool bounded_by_memory = false; // which the sanitized build has no limit on
};

std::vector<std::uint8_t> bmp8_declaring(std::int32_t width, std::int32_t height)
{
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    append_le32(bmp, 14 + 40 + 1024 + 4096);
    append_le32(bmp, 0);
    append_le32(bmp, 14 + 40 + 1024);
    append_le32(bmp, 40);
    append_le32(bmp, static_cast<std::uint32_t>(width));
    append_le32(bmp, static_cast<std::uint32_t>(height));
    append_le16(bmp, 1);
    append_le16(bmp, 8);
    for (std::uint32_t field : {0u, 0u, 2835u, 2835u, 256u, 0u})
        append_le32(bmp, field);
    bmp.resize(bmp.size() + 1024 + 4096, 0);
    return bmp;
}

const HostileCheck hostile_checks[] = {
    {"fifo", [](const fs::path &dir) { mkfifo((dir / "sign.bmp").c_str(), 0644); }, false, "it is a FIFO"},
    {"folder", [](const fs::path &dir) { fs::create_directory(dir / "sign.bmp"); }, false, "it is a folder"},
    {"bmp_of_5_kb_declaring_65532x32767_on_compat",
     [](const fs::path &dir) { write_bytes(dir / "sign.bmp", bmp8_declaring(65532, 32767)); }, true,
     "reading it needs more than 1 GiB", true},
    {"bmp_of_5_kb_declaring_65532x32767_on_classic",
     [](const fs::path &dir) { write_bytes(dir / "sign.bmp", bmp8_declaring(65532, 32767)); }, false, "", true},
};

void PrintTo(const HostileCheck &hostile, std::ostream *out)
{
    *out << hostile.name;
}

class HostileChecks : public ::testing::TestWithParam<HostileCheck> {};

TEST_P(HostileChecks, CostOneRefusal)
{
    const HostileCheck &hostile = GetParam();
    if (hostile.compat && std::string(SPLASH_SDL12_COMPAT_DIR).empty())
        GTEST_SKIP() << "sdl12-compat not found (Debian's libsdl1.2-compat)";
#ifdef SPLASH_SANITIZED
    if (hostile.bounded_by_memory)
        GTEST_SKIP() << "a sanitized build has no memory limit, which this case is about";
#endif
    Scratch scratch;
    const fs::path dir = scratch.root / "pictures";
    fs::create_directory(dir);
    hostile.make_sign(dir);
    fs::copy_file(shipped_picture("logo.bmp"), dir / "logo.bmp");
    const ConverterRun ran =
        run_converter(scratch, {"--check", dir.string()},
                      hostile.compat ? std::vector<std::string>{std::string("LD_LIBRARY_PATH=") + SPLASH_SDL12_COMPAT_DIR}
                                     : std::vector<std::string>{});
    const std::string said = "status " + std::to_string(ran.status) + ", signal " + std::to_string(ran.signal) +
                             ", " + std::to_string(ran.seconds) + " s, stderr:\n" + ran.errors + "stdout:\n" + ran.output;
    std::cout << "in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024 << " MiB at most, status " << ran.status
              << ":\n" << ran.output;
    EXPECT_LE(ran.seconds, most_seconds) << said;
#ifndef SPLASH_SANITIZED
    // The converter with SDL loaded is some 30 MiB; SDL's surface is never made.
    EXPECT_LE(ran.tree_peak_kib, 128 * 1024) << said;
#endif
    EXPECT_EQ(ran.status, 1) << said;
    EXPECT_EQ(ran.errors, "") << said;
    EXPECT_NE(ran.output.find(std::string("sign.bmp: refused: ") + hostile.says), std::string::npos) << said;
    EXPECT_NE(ran.output.find("logo.bmp: taken: 320x32"), std::string::npos) << said;
    EXPECT_NE(ran.output.find("not both will show"), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, HostileChecks, ::testing::ValuesIn(hostile_checks),
                         [](const ::testing::TestParamInfo<HostileCheck> &info) { return std::string(info.param.name); });

// The pair's readers within one bound together: two progressive JPEGs of
// 454 bytes declaring 16384x16384, whose coefficients libjpeg holds whole
// (512 MiB, just within what a reader may decode whole, and more than half
// of what the pair may have), each run out of its half and are read again
// alone, one after the other: not 1.1 GiB at once. Both still convert.
TEST(ConverterHostile, PairWithinOneMemoryBound)
{
#ifdef SPLASH_SANITIZED
    GTEST_SKIP() << "a sanitized build has no memory limit, which this case is about";
#endif
    Scratch scratch;
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = written_by_vips(scratch.root, "small.jpg[interlace]");
    } catch (const std::runtime_error &error) {
        GTEST_SKIP() << error.what() << " (libvips-tools, which ./test installs)";
    }
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc2) {
            jpeg[at + 5] = jpeg[at + 7] = 0x40;
            jpeg[at + 6] = jpeg[at + 8] = 0; // 16384 each way
            break;
        }
    const fs::path big = written(scratch.root / "coefficients.jpg", jpeg);
    const fs::path outdir = scratch.root / "pictures";
    const ConverterRun ran = run_converter(scratch, {big.string(), big.string(), outdir.string()});
    const std::string said = "status " + std::to_string(ran.status) + ", " + std::to_string(ran.seconds) +
                             " s, stderr:\n" + ran.errors + "stdout:\n" + ran.output;
    std::cout << "in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024 << " MiB at most, the readers "
              << ran.readers_data_peak_kib / 1024 << " MiB writable together at most, status " << ran.status << "\n";
    EXPECT_EQ(ran.status, 0) << said;
    EXPECT_EQ(lines(ran.output), 2) << said;
#ifndef SPLASH_SANITIZED
    EXPECT_LE(ran.tree_peak_kib, most_kib) << said;
    // What the limits bound, the readers' writable memory, summed: sampled,
    // as resident memory is, but held from the start of each decoding to its
    // end, so that two readers at once are seen together.
    EXPECT_LE(ran.readers_data_peak_kib, most_kib) << said;
#endif
}

} // namespace
