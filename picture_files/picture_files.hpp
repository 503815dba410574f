// Reading and writing picture files, and the screen's 5-6-5 quantisation: the
// one home of that code for the generator, the converter, the frame probe and
// the tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A picture in 8-bit sRGB, top row first: 0xAARRGGBB (alpha 255 is opaque).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> argb;
    std::uint32_t at(int x, int y) const { return argb[static_cast<std::size_t>(y) * width + x]; }
};

// A picture in the screen's 16-bit 5-6-5 layout, top row first.
struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint16_t> pixels;
    std::uint16_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// 8-bit channels to 5-6-5 by truncation, and 5-6-5 back to 8-bit channels (0xRRGGBB).
std::uint16_t rgb565(int r, int g, int b);
std::uint32_t expand565(std::uint16_t pixel);

// How far a 5-6-5 pixel stands out from the one beneath it: WCAG's contrast
// ratio of their relative luminances, 1 (none) to 21 (white on black).
double contrast565(std::uint16_t pixel, std::uint16_t beneath);
// A picture is nearly black on splash's screen when fewer than one in ten of
// its visible pixels stand out from what lies beneath them by 1.5:1 or more
// (over black, about sRGB grey 45 and brighter).
constexpr double standing_out_contrast = 1.5;
constexpr double standing_out_share = 0.1;

// Quantisation into 5-6-5. With `keyed`, 0 is the colour key: the pixels that
// `see_through` marks become exactly 0 and no error is spread from or into
// them; every other pixel is kept off 0, moved to the nearest value that is not
// the key. Without `keyed`, any pixel may be 0.
enum class Dither { FloydSteinberg, Ordered, None };
struct Quantise {
    Dither dither = Dither::FloydSteinberg;
    bool keyed = false;
    std::vector<bool> see_through; // per pixel, when keyed; empty: none
};
// `moved_off_key`, if given, counts the visible pixels that were moved off 0.
Frame quantise565(const Picture &picture, const Quantise &how, long *moved_off_key = nullptr);

// The screen as splash shows a pair: black, the sign at (60,0), then the logo
// at (0,208) with its 0 (the colour key) see-through; both clipped by the
// 320x240 screen. An empty Frame stands for a picture splash could not load.
Frame screen_of(const Frame &sign, const Frame &logo);

// BMP writers. Rgb565 (BI_BITFIELDS) is the screen's own layout.
enum class BmpDepth { Rgb565 = 16, Rgb888 = 24, Palette8 = 8 };
std::vector<std::uint8_t> encode_bmp565(const Frame &frame);
std::vector<std::uint8_t> encode_bmp(const Picture &picture, BmpDepth depth); // 16: ordered dither, black kept
void append_le16(std::vector<std::uint8_t> &out, unsigned value);
void append_le32(std::vector<std::uint8_t> &out, std::uint32_t value);
// A bottom-up BMP with a 40-byte header: `between` goes between the header and
// the pixels (masks, or a palette of `colours` entries); `pixel` appends one
// pixel's bytes; rows are padded to 4 bytes.
std::vector<std::uint8_t> bmp_file(int width, int height, int bits, std::uint32_t compression,
                                   const std::vector<std::uint8_t> &between, std::uint32_t colours,
                                   const std::function<void(std::vector<std::uint8_t> &, int, int)> &pixel);

// Reads an uncompressed 16-bit 5-6-5 BMP (BI_BITFIELDS), either row order; throws otherwise.
Frame read_bmp565(const std::string &path);

// PNG through libpng (not in builds for the target). encode_png writes 8-bit
// RGB, or RGBA when `alpha`; read_png gives any PNG as 8-bit sRGB RGBA, with
// the file's gamma applied, and throws with libpng's reason when it can't
// (`name` begins the message).
std::vector<std::uint8_t> encode_png(const Picture &picture, bool alpha = false);
std::vector<std::uint8_t> encode_png(const Frame &frame);
Picture read_png(const std::string &path);
Picture read_png(const std::string &name, const std::vector<std::uint8_t> &file);

// A whole file's bytes; throws with the reason when it can't.
std::vector<std::uint8_t> read_file(const std::string &path);

// Writes `bytes` to `path` through a file beside it and a rename, so that
// `path` never holds half a file. Throws with the reason when it can't.
void write_file_whole(const std::string &path, const std::vector<std::uint8_t> &bytes);
// The same in two steps, for several files that are all written or none:
// stage_file writes the file beside `path` and returns its name; commit_file
// renames it into place. Both throw with the reason, and leave nothing behind.
std::string stage_file(const std::string &path, const std::vector<std::uint8_t> &bytes);
void commit_file(const std::string &staged, const std::string &path);
// Renames each staged file onto its path, all of them or none: every path is
// checked first (a folder there is refused), and should a rename still fail,
// the files already replaced get their old contents back (or go, where there
// were none). Throws with the reason; the staged files are gone either way.
void commit_files(const std::vector<std::string> &staged, const std::vector<std::string> &paths);

// `text` as a terminal may show it: control bytes (C0, DEL, C1) and bytes that
// are not UTF-8 become \xNN, so that no byte from a file can act on the
// terminal. For every message that may carry a file's bytes or names.
std::string escaped(const std::string &text);
