// Hostile pictures, made here: files that crash a reader, run it for minutes,
// ask it for gigabytes from a few bytes, block it, or lie about what they are.
// Each, as the sign and as the logo, costs one line naming it and status 1
// (or converts, status 0, where the picture is fine), within 25 s and 1 GiB
// of the converter's whole process tree, and OUTDIR's old pair stays byte for
// byte.
#include "converter_harness.hpp"
#include "whole_files.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zlib.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

extern char **environ;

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

void put_be32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_le32(std::vector<std::uint8_t> &out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_le16(std::vector<std::uint8_t> &out, unsigned value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// A PNG chunk with its CRC.
void put_chunk(std::vector<std::uint8_t> &png, const char *type, const std::vector<std::uint8_t> &data)
{
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t from = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + from, static_cast<uInt>(png.size() - from))));
}

std::vector<std::uint8_t> ihdr(std::uint32_t width, std::uint32_t height, int depth, int colour, int interlace)
{
    std::vector<std::uint8_t> data;
    put_be32(data, width);
    put_be32(data, height);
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
    put_le32(body, static_cast<std::uint32_t>(16 + one_pixel.size()));
    for (std::uint32_t field : {0u, 0u, 0u, 0u, 100u}) // at (0,0), 1x1, for 100 ms
        put_le24(body, field);
    body.push_back(0);
    body.insert(body.end(), one_pixel.begin(), one_pixel.end());
    std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F'};
    put_le32(webp, static_cast<std::uint32_t>(body.size()));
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
         put_le32(bmp, 54 + 1024 + runs + 2);
         put_le32(bmp, 0);
         put_le32(bmp, 54 + 1024);
         put_le32(bmp, 40);
         put_le32(bmp, 16);
         put_le32(bmp, 16);
         put_le16(bmp, 1);
         put_le16(bmp, 8);
         put_le32(bmp, 1); // RLE8
         put_le32(bmp, runs + 2);
         for (int i = 0; i < 4; ++i)
             put_le32(bmp, 0);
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
         put_le32(webp, 24);
         webp.insert(webp.end(), {'W', 'E', 'B', 'P', 'V', 'P', '8', 'L'});
         put_le32(webp, 12);
         webp.push_back(0x2f);
         put_le32(webp, 16382u | 16382u << 14 | 1u << 28);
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
         put_le32(tiff, 8);
         put_le16(tiff, 2);
         for (unsigned tag : {256u, 257u}) {
             put_le16(tiff, tag);
             put_le16(tiff, 4);
             put_le32(tiff, 1);
             put_le32(tiff, 4000000000u);
         }
         put_le32(tiff, 0);
         return written(dir / "huge.tif", tiff);
     },
     1, "too large, 4000000000x4000000000", ""},
    {"svg_of_1e8_pixels_wide",
     [](const fs::path &dir) {
         return written(dir / "wide.svg", svg("<rect width=\"8\" height=\"8\" fill=\"#2080ff\"/>",
                                              "width=\"100000000\" height=\"10\""));
     },
     1, "too large, 100000000x10", ""},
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
    // 90 bytes of animated WebP on an 11000x11000 canvas ask for more than a
    // reader may have, and what fails first is a thread's stack, which glib
    // then reports as its own error.
    {"animated_webp_on_an_11000x11000_canvas",
     [](const fs::path &dir) { return written(dir / "canvas.webp", animated_webp_canvas(11000)); },
#ifdef SPLASH_SANITIZED
     -1, "", ""}, // no memory limit there: read, or refused as it may be
#else
     1, "reading it needs more than 1 GiB", "crashed"},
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

// A run of the converter, its whole process tree's memory followed: each
// process's peak (from wait4) and, sampled, the sum of the tree's.
struct ConverterRun {
    int status = -1, signal = 0;
    double seconds = 0;
    long tree_peak_kib = 0;
    long readers_data_peak_kib = 0; // the converter's children's writable memory (VmData), summed
    std::string errors, output;
};

long status_kib(pid_t pid, const char *field = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

long tree_kib(pid_t pid, const char *field = "VmRSS:")
{
    long sum = status_kib(pid, field);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; children >> child;)
        sum += tree_kib(child, field);
    return sum;
}

std::string text_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ConverterRun run_converter(const Scratch &scratch, const std::vector<std::string> &args,
                           const std::vector<std::string> &more_env = {})
{
    std::vector<std::string> env_text;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("LD_PRELOAD=", 0) != 0)
            env_text.emplace_back(*entry);
    env_text.insert(env_text.end(), more_env.begin(), more_env.end());
#ifdef SPLASH_SANITIZED
    env_text.push_back("ASAN_OPTIONS=allocator_may_return_null=1:exitcode=86:log_path=" + (scratch.out / "sanitizer").string());
    env_text.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=" +
                       (scratch.out / "sanitizer").string());
#endif
    std::vector<std::string> argv_text = {SPLASH_PICTURES};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> envp = exec_list(env_text), argv = exec_list(argv_text);
    const std::string errors = (scratch.root / "stderr").string(), output = (scratch.root / "stdout").string();
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDONLY);
        if (err < 0 || out < 0 || nothing < 0 || chdir(scratch.work.c_str()) != 0)
            _exit(126);
        dup2(nothing, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ConverterRun run;
    int status = 0;
    rusage usage{};
    for (;;) {
        if (wait4(child, &status, WNOHANG, &usage) == child)
            break;
        run.tree_peak_kib = std::max(run.tree_peak_kib, tree_kib(child));
        run.readers_data_peak_kib =
            std::max(run.readers_data_peak_kib, tree_kib(child, "VmData:") - status_kib(child, "VmData:"));
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
            kill(child, SIGKILL); // far past what is judged: not left running
            wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    run.tree_peak_kib = std::max(run.tree_peak_kib, usage.ru_maxrss);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.errors = text_of(errors);
    run.output = text_of(output);
    for (const auto &entry : fs::directory_iterator(scratch.out))
        if (entry.path().filename().string().rfind("sanitizer", 0) == 0)
            ADD_FAILURE() << "a sanitizer report:\n" << text_of(entry.path());
    return run;
}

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
        EXPECT_EQ(ran.errors, "") << said;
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

// --preview and --icon never name a file of the pair, nor each other.
TEST(ConverterHostile, OutputsNeverCollide)
{
    Scratch scratch;
    const fs::path outdir = scratch.root / "pictures";
    fs::create_directory(outdir);
    const std::vector<std::uint8_t> old_sign = bmp16(2, 2, [](int, int) { return 0x1234; });
    write_bytes(outdir / "sign.bmp", old_sign);
    const std::string good = (fixtures / "sign_alpha.png").string();
    const std::string out = outdir.string();
    const std::vector<std::vector<std::string>> colliding = {
        {"--preview", out + "/sign.bmp"},
        {"--icon", out + "/logo.bmp"},
        {"--preview", out + "/./sign.bmp"},
        {"--icon", out + "//sign.bmp"},
        {"--preview", (scratch.root / "both.png").string(), "--icon", (scratch.root / "both.png").string()},
    };
    for (const auto &options : colliding) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {good, good, out});
        const Outcome ran = convert(scratch, args);
        std::string typed;
        for (const std::string &arg : options)
            typed += arg + " ";
        EXPECT_TRUE(ran.exited && ran.status == 2) << typed << ran.describe();
        EXPECT_EQ(lines(ran.errors), 1) << typed << ran.errors;
        EXPECT_NE(ran.errors.find("a name of its own"), std::string::npos) << typed << ran.errors;
        EXPECT_EQ(read_file((outdir / "sign.bmp").string()), old_sign) << typed;
        EXPECT_FALSE(fs::exists(scratch.root / "both.png"));
    }
    // Files of their own: all four written.
    const Outcome ran = convert(scratch, {"--preview", out + "/screen.png", "--icon", out + "/icon.png", good, good, out});
    EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_TRUE(fs::exists(outdir / "screen.png") && fs::exists(outdir / "icon.png"));
}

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
    put_le32(bmp, 14 + 40 + 1024 + 4096);
    put_le32(bmp, 0);
    put_le32(bmp, 14 + 40 + 1024);
    put_le32(bmp, 40);
    put_le32(bmp, static_cast<std::uint32_t>(width));
    put_le32(bmp, static_cast<std::uint32_t>(height));
    put_le16(bmp, 1);
    put_le16(bmp, 8);
    for (std::uint32_t field : {0u, 0u, 2835u, 2835u, 256u, 0u})
        put_le32(bmp, field);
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
// of what the pair may have), are read one after the other, the second
// waiting for memory until the first has ended: not 1.1 GiB at once. Both
// still convert.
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
