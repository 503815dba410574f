/*
 * Turns 8-bit colour into the screen's 5-6-5 pixels and back, and writes and reads the BMPs that
 * carry them. quantise565 takes a Picture to a Frame by ordered or Floyd-Steinberg dithering,
 * keeping 0 as a colour key for see-through pixels. encode_bmp uses it for 16-bit files and
 * otherwise writes 24-bit or palette files through bmp_file. screen_of lays a sign and a keyed
 * logo on a 320 × 240 screen. Files are staged beside their target and renamed into place, and
 * commit_files puts back what was there if any one of several fails.
 */
#include "picture_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/stat.h>
#include <unistd.h>

// Keeps each channel's top bits: (255, 128, 0) gives levels 31, 32 and 0, that is 0xF800 | 0x0400
// = 0xFC00.
std::uint16_t rgb565(int r, int g, int b)
{
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Fills the low bits by repeating the high ones, so that full levels come back as 255: red 31 is
// 248 | 7, green 63 is 252 | 3. Level 0 stays 0.
std::uint32_t expand565(std::uint16_t pixel)
{
    const std::uint32_t r = pixel >> 11, g = pixel >> 5 & 63, b = pixel & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

// The contrast ratio of two 5-6-5 colours, from their relative luminance: sRGB is decoded to
// linear light and weighted 0.2126, 0.7152, 0.0722. The result runs from 1 for equal luminance to
// 21 for white on black, (1 + 0.05) / (0 + 0.05).
double contrast565(std::uint16_t pixel, std::uint16_t beneath)
{
    const auto luminance = [](std::uint16_t value) {
        const std::uint32_t rgb = expand565(value);
        double linear[3];
        for (int c = 0; c < 3; ++c) {
            const double v = (rgb >> (16 - 8 * c) & 0xff) / 255.0;
            // The sRGB curve: linear below 0.04045, a power of 2.4 above it.
            linear[c] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        }
        return 0.2126 * linear[0] + 0.7152 * linear[1] + 0.0722 * linear[2];
    };
    const double a = luminance(pixel), b = luminance(beneath);
    // The order of the two arguments does not matter: the lighter one always goes on top.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

namespace {

// Bits of red, green and blue, in channel order.
const int bits_of[3] = {5, 6, 5};

// Ordered dithering keeps a gradient smooth in 5-6-5 without noise.
const int bayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// Channel 0 is red (bits 16 to 23), 1 is green, 2 is blue.
int channel(std::uint32_t argb, int c)
{
    return static_cast<int>(argb >> (16 - 8 * c) & 0xff);
}

// The levels must already lie within 31, 63 and 31.
std::uint16_t pack(const int level[3])
{
    return static_cast<std::uint16_t>(level[0] << 11 | level[1] << 5 | level[2]);
}

// 5-6-5 values next to the key: the nearest one to a colour that would land on it.
std::uint16_t off_key(const double colour[3])
{
    // The lowest green, blue and red levels, which expand to 4, 8 and 8. A wanted black (0, 0, 0)
    // is 16 from the green one and 64 from the others, so it becomes 0x0020. On a tie the earlier
    // candidate is kept.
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
    // The count starts from zero on every call.
    if (moved_off_key != nullptr)
        *moved_off_key = 0;
    Frame frame;
    frame.width = picture.width;
    frame.height = picture.height;
    frame.pixels.assign(picture.argb.size(), 0);
    // A pixel is see-through only when keyed and its flag exists and is set. Pixels past the end
    // of a short see_through list stay opaque.
    const auto see_through = [&](std::size_t i) { return how.keyed && i < how.see_through.size() && how.see_through[i]; };
    // Floyd-Steinberg: the error of each pixel, spread over its neighbours to come.
    std::vector<double> error(how.dither == Dither::FloydSteinberg ? picture.argb.size() * 3 : 0, 0.0);
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x) {
            // Row-major index, as in the picture's argb.
            const std::size_t i = static_cast<std::size_t>(y) * picture.width + x;
            if (see_through(i))
                continue; // stays 0, the key, and spreads nothing
            double wanted[3];
            int level[3];
            for (int c = 0; c < 3; ++c) {
                const int levels = (1 << bits_of[c]) - 1;
                // Under Floyd-Steinberg the error gathered from earlier pixels is added. The sum
                // can leave 0 to 255; the clamp below bounds the level.
                const double value = channel(picture.argb[i], c) + (error.empty() ? 0.0 : error[i * 3 + c]);
                wanted[c] = value;
                // Onto the channel's levels: red 200 is 200 × 31 / 255 ≈ 24.3.
                double scaled = value * levels / 255.0;
                // Ordered dithering adds a threshold from the 4 × 4 matrix, from 0.5/16 to
                // 15.5/16. So 24.3 becomes 25 where the matrix holds 11 to 15, five of the sixteen
                // positions, and 24 elsewhere. Otherwise the value is rounded to the nearest
                // level.
                if (how.dither == Dither::Ordered)
                    scaled = std::floor(scaled + (bayer4[y & 3][x & 3] + 0.5) / 16.0);
                else
                    scaled = std::floor(scaled + 0.5);
                level[c] = static_cast<int>(std::clamp(scaled, 0.0, static_cast<double>(levels)));
            }
            std::uint16_t value = pack(level);
            // Black that is meant to be seen stays visible.
            if (how.keyed && value == 0) {
                value = off_key(wanted);
                if (moved_off_key != nullptr)
                    ++*moved_off_key;
            }
            frame.pixels[i] = value;
            if (error.empty())
                continue;
            // The error is measured against what the chosen value shows, the off-key move
            // included, so that move is passed on too.
            const std::uint32_t shown = expand565(value);
            for (int c = 0; c < 3; ++c) {
                const double e = wanted[c] - channel(shown, c);
                auto spread = [&](int dx, int dy, double share) {
                    const int nx = x + dx, ny = y + dy;
                    // dy is never negative, so only the left, right and bottom edges need
                    // checking.
                    if (nx < 0 || nx >= picture.width || ny >= picture.height)
                        return;
                    const std::size_t j = static_cast<std::size_t>(ny) * picture.width + nx;
                    // See-through pixels receive no error; their shares are dropped.
                    if (!see_through(j))
                        error[j * 3 + c] += e * share;
                };
                // Floyd-Steinberg's shares sum to 1: right 7/16, below-left 3/16, below 5/16,
                // below-right 1/16.
                spread(1, 0, 7.0 / 16);
                spread(-1, 1, 3.0 / 16);
                spread(0, 1, 5.0 / 16);
                spread(1, 1, 1.0 / 16);
            }
        }
    return frame;
}

// Little-endian, low byte first.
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
    // Rows are padded to a multiple of 4 bytes, in 32-bit arithmetic: width 321 at 16 bits is 642
    // bytes, padded to 644.
    const std::uint32_t row_bytes = (static_cast<std::uint32_t>(width) * bits + 31) / 32 * 4;
    const std::uint32_t image_bytes = row_bytes * static_cast<std::uint32_t>(height);
    // The pixels start after the 14- and 40-byte headers and `between`.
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
    // Rows go bottom first, each padded with zeros to row_bytes. pixel is called for every pixel
    // here, so it must be given.
    for (int y = height - 1; y >= 0; --y) {
        const std::size_t row_start = out.size();
        for (int x = 0; x < width; ++x)
            pixel(out, x, y);
        out.resize(row_start + row_bytes, 0);
    }
    return out;
}

std::vector<std::uint8_t> encode_bmp565(const Frame &frame)
{
    std::vector<std::uint8_t> masks;
    for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
        append_le32(masks, mask);
    // Compression 3 with the three masks; each pixel is written as two little-endian bytes.
    return bmp_file(frame.width, frame.height, 16, 3, masks, 0, // BI_BITFIELDS
                    [&](std::vector<std::uint8_t> &out, int x, int y) { append_le16(out, frame.at(x, y)); });
}

namespace {

// Colours for an 8-bit picture: its own colours when they fit, 3-3-2 levels otherwise.
// Black comes first either way, so that it is the entry a colour key finds.
std::vector<std::uint32_t> palette_for(const Picture &p)
{
    std::vector<std::uint32_t> colours;
    for (std::uint32_t argb : p.argb)
        colours.push_back(argb & 0xFFFFFF);
    std::sort(colours.begin(), colours.end());
    colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    // Once sorted, black sorts first. The picture's own colours are used only when there are no
    // more than 256 and black is among them.
    if (colours.size() <= 256 && !colours.empty() && colours.front() == 0)
        return colours;
    colours.clear();
    // The 3-3-2 levels: i = 0 is black and i = 255 is white.
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t r = (i >> 5) * 255 / 7, g = (i >> 2 & 7) * 255 / 7, b = (i & 3) * 255 / 3;
        colours.push_back(r << 16 | g << 8 | b);
    }
    return colours;
}

std::uint8_t palette_index(const std::vector<std::uint32_t> &palette, std::uint32_t rgb)
{
    // The nearest entry by squared RGB distance; the first of equal entries wins.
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

} // namespace

std::vector<std::uint8_t> encode_bmp(const Picture &p, BmpDepth depth)
{
    // Pixels whose RGB is black become the key 0; other colours that land on 0 are moved off it.
    if (depth == BmpDepth::Rgb565) {
        Quantise how;
        how.dither = Dither::Ordered;
        how.keyed = true;
        for (std::uint32_t argb : p.argb)
            how.see_through.push_back((argb & 0xFFFFFF) == 0);
        return encode_bmp565(quantise565(p, how));
    }
    const std::vector<std::uint32_t> palette =
        depth == BmpDepth::Palette8 ? palette_for(p) : std::vector<std::uint32_t>();
    std::vector<std::uint8_t> between;
    for (std::uint32_t rgb : palette)
        append_le32(between, rgb); // B, G, R, 0 in the file
    // The bit count comes from the enum's value, with compression 0. The palette count is given
    // for 8-bit files and is 0 for 24-bit ones.
    return bmp_file(p.width, p.height, static_cast<int>(depth), 0, between, static_cast<std::uint32_t>(palette.size()),
                    [&](std::vector<std::uint8_t> &out, int x, int y) {
                        const std::uint32_t rgb = p.at(x, y) & 0xFFFFFF;
                        // 24-bit pixels are written as blue, green, red.
                        if (depth == BmpDepth::Rgb888)
                            out.insert(out.end(), {std::uint8_t(rgb), std::uint8_t(rgb >> 8), std::uint8_t(rgb >> 16)});
                        else
                            out.push_back(palette_index(palette, rgb));
                    });
}

namespace {

std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at)
{
    // Reading past the end throws instead of reading outside the bytes.
    if (at + 4 > b.size())
        throw std::runtime_error("BMP cut short");
    // The top byte is cast to 32 bits before the shift of 24, because an int cannot hold a byte of
    // 128 or more shifted that far.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

} // namespace

Frame read_bmp565(const std::string &path)
{
    // The whole file is read into memory.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("Couldn't open " + path);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // 66 bytes hold both headers and the three masks read below.
    if (b.size() < 66 || b[0] != 'B' || b[1] != 'M')
        throw std::runtime_error(path + " is no BMP");
    const std::uint32_t offset = le32(b, 10);
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    const unsigned bits = b[28] | b[29] << 8;
    // Only 16-bit BI_BITFIELDS files with exactly the 5-6-5 masks are accepted, width 1 to 65535
    // and height nonzero within ±65535. A negative height means top row first.
    if (bits != 16 || le32(b, 30) != 3 || le32(b, 54) != 0xF800 || le32(b, 58) != 0x07E0 ||
        le32(b, 62) != 0x001F || width <= 0 || height == 0 || width > 65535 || height > 65535 || height < -65535)
        throw std::runtime_error(path + " is not a 5-6-5 BMP");
    Frame frame;
    frame.width = width;
    frame.height = height < 0 ? -height : height;
    // Two bytes a pixel, padded to 4: width 5 is 10 bytes, 12 with padding.
    const std::size_t row = (static_cast<std::size_t>(width) * 2 + 3) / 4 * 4;
    if (offset + row * frame.height > b.size())
        throw std::runtime_error(path + " is cut short");
    frame.pixels.resize(static_cast<std::size_t>(width) * frame.height);
    for (int y = 0; y < frame.height; ++y) {
        // The source row is y itself when top-down, counted from the end when bottom-up.
        const std::size_t from = offset + row * (height < 0 ? y : frame.height - 1 - y);
        for (int x = 0; x < width; ++x)
            frame.pixels[static_cast<std::size_t>(y) * width + x] =
                static_cast<std::uint16_t>(b[from + 2 * x] | b[from + 2 * x + 1] << 8);
    }
    return frame;
}

Frame screen_of(const Frame &sign, const Frame &logo)
{
    Frame screen;
    screen.width = 320;
    screen.height = 240;
    // The screen starts all 0, which is black and the key.
    screen.pixels.assign(320 * 240, 0);
    // Copies a picture with its top-left corner at (x0, y0), clipped at the right and bottom
    // edges. When keyed, its 0 pixels leave what is beneath.
    auto draw = [&](const Frame &picture, int x0, int y0, bool keyed) {
        for (int y = 0; y < picture.height && y0 + y < 240; ++y)
            for (int x = 0; x < picture.width && x0 + x < 320; ++x)
                if (!keyed || picture.at(x, y) != 0)
                    screen.pixels[static_cast<std::size_t>(y0 + y) * 320 + x0 + x] = picture.at(x, y);
    };
    // The sign goes at x 60, drawn whole; the logo then goes at the lower left over it, keyed.
    draw(sign, 60, 0, false);
    draw(logo, 0, 208, true);
    return screen;
}

std::vector<std::uint8_t> read_file(const std::string &path)
{
    // A file that cannot be opened throws with errno's reason; an empty file gives no bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error(path + ": " + std::strerror(errno));
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // bad marks a read error, not merely the end of the file.
    if (in.bad())
        throw std::runtime_error(path + ": " + std::strerror(errno));
    return bytes;
}

std::string stage_file(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    // The staged file goes in the target's own folder, since rename moves a file only within one
    // file system.
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // A hidden name beside the target: "out/sign.bmp" stages as "out/.sign.bmp.XXXXXX" and
    // "sign.bmp" as "./.sign.bmp.XXXXXX", with the X's filled in by mkstemp.
    std::string beside = dir + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
    const int fd = mkstemp(beside.data());
    if (fd < 0)
        throw std::runtime_error("Couldn't write " + path + ": " + std::strerror(errno));
    fchmod(fd, 0644); // as a plain new file would be, not mkstemp's 0600
    std::size_t done = 0;
    // A short write continues the loop; an error or a write of zero ends it.
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // errno is saved before close and unlink can change it.
    const int saved = errno;
    // fsync puts the bytes on disk before any rename makes them the file.
    const bool written = done == bytes.size() && fsync(fd) == 0;
    close(fd);
    if (!written) {
        // A failed stage leaves nothing behind.
        unlink(beside.c_str());
        throw std::runtime_error("Couldn't write " + path + ": " + std::strerror(saved));
    }
    // The staged name is for commit_file or commit_files, which rename it into place or remove it.
    return beside;
}

void commit_file(const std::string &staged, const std::string &path)
{
    // rename replaces whatever is at path in one step. On failure the staged file is removed.
    if (std::rename(staged.c_str(), path.c_str()) != 0) {
        const int reason = errno;
        unlink(staged.c_str());
        throw std::runtime_error("Couldn't write " + path + ": " + std::strerror(reason));
    }
}

// staged[i] is for paths[i]. Either all take their places, or all targets are left as they were
// and every staged file is removed.
void commit_files(const std::vector<std::string> &staged, const std::vector<std::string> &paths)
{
    auto drop_staged = [&](std::size_t from) {
        for (std::size_t i = from; i < staged.size(); ++i)
            unlink(staged[i].c_str());
    };
    // Folders are refused before anything is moved, so nothing needs undoing.
    for (const std::string &path : paths) {
        struct stat info{};
        if (lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            drop_staged(0);
            throw std::runtime_error("Couldn't write " + path + ": it is a folder");
        }
    }
    // The old files, kept beside their places until all the new ones are in.
    std::vector<std::string> kept(paths.size());
    // Undoes the first count paths: one that had no old file is removed, and one that had is given
    // its old file back.
    auto put_back = [&](std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            if (kept[i].empty())
                unlink(paths[i].c_str());
            else
                std::rename(kept[i].c_str(), paths[i].c_str());
        }
    };
    for (std::size_t i = 0; i < paths.size(); ++i) {
        int reason = 0;
        // kept[i] stays empty where nothing was there, which put_back reads as "remove".
        if (access(paths[i].c_str(), F_OK) == 0) {
            kept[i] = staged[i] + ".old";
            // A hard link keeps the old file in place meanwhile; where the
            // file system has none (FAT), it is moved aside.
            if (link(paths[i].c_str(), kept[i].c_str()) != 0 && std::rename(paths[i].c_str(), kept[i].c_str()) != 0)
                reason = errno;
        }
        // The new file is renamed over the path; after a link, the old file stays reachable as
        // kept[i].
        if (reason == 0 && std::rename(staged[i].c_str(), paths[i].c_str()) != 0)
            reason = errno;
        if (reason != 0) {
            // A missing path means the old file was moved aside, so it goes back; otherwise the
            // extra link is dropped.
            if (!kept[i].empty() && access(paths[i].c_str(), F_OK) != 0)
                std::rename(kept[i].c_str(), paths[i].c_str());
            else if (!kept[i].empty())
                unlink(kept[i].c_str());
            // The paths before i are restored, then the staged files from i onwards are removed.
            put_back(i);
            drop_staged(i);
            throw std::runtime_error("Couldn't write " + paths[i] + ": " + std::strerror(reason) +
                                     " (the files there are left as they were)");
        }
    }
    // The old copies are removed only after every new file is in place.
    for (const std::string &old : kept)
        if (!old.empty())
            unlink(old.c_str());
}

// Keeps printable ASCII and whole UTF-8 characters. Any other byte becomes \xNN, and the bytes
// after it are looked at afresh.
std::string escaped(const std::string &text)
{
    std::string out;
    auto hex = [&](unsigned char byte) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        // C0 controls and DEL.
        if (byte < 0x20 || byte == 0x7f) {
            hex(byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out += text[i++];
            continue;
        }
        // A whole UTF-8 sequence, not overlong, not a surrogate, not a C1 control.
        const int length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 ? (byte <= 0xef ? 3 : 0) : byte >= 0xc2 ? 2 : 0;
        // The length comes from the lead byte: F0 to F4 start 4 bytes, E0 to EF 3, C2 to DF 2. C0,
        // C1, continuation bytes and F5 to FF start none. The code point begins with the lead
        // byte's payload bits.
        std::uint32_t code = length == 2 ? byte & 0x1f : length == 3 ? byte & 0x0f : byte & 0x07;
        bool whole = length > 0 && i + length <= text.size();
        // Each following byte must be 10xxxxxx, and each adds six bits.
        for (int k = 1; whole && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        // The least code point for each length, so an overlong form fails: E0 80 80 decodes to 0,
        // which is under 0x800.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        // Code points above U+10FFFF, surrogates and the C1 controls U+0080 to U+009F (C2 80 to C2
        // 9F) also fail.
        whole = whole && code >= least[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) &&
                (code < 0x80 || code > 0x9f);
        if (!whole) {
            // Only the lead byte is escaped; what follows is tried again as a new start.
            hex(byte);
            ++i;
            continue;
        }
        out.append(text, i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
    }
    return out;
}

void write_file_whole(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    // Staged, then renamed, so the path holds either its old bytes or all the new ones.
    commit_file(stage_file(path, bytes), path);
}
