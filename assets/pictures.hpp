// The program's pictures, drawn in code so that they can be remade and checked.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgb; // 0xRRGGBB, top row first
};

Picture make_sign();  // 260x208: the area right of column 60, above the logo
Picture make_logo();  // 320x32: exact black wherever the screen should show through
Picture make_icon();  // 32x32: the handheld menu's icon

// Pixel layouts a BMP can be written in. Rgb565 is the screen's own.
enum class BmpDepth { Rgb565 = 16, Rgb888 = 24, Palette8 = 8 };

std::vector<std::uint8_t> encode_bmp(const Picture &picture, BmpDepth depth);
std::vector<std::uint8_t> encode_png(const Picture &picture);

// The writers behind encode_bmp, for anyone who makes BMP files: little-endian
// fields, and a bottom-up BMP with a 40-byte header. `between` goes between
// the header and the pixels (masks or a palette of `colours` entries);
// `pixel` appends one pixel's bytes; rows are padded to 4 bytes.
void append_le16(std::vector<std::uint8_t> &out, unsigned value);
void append_le32(std::vector<std::uint8_t> &out, std::uint32_t value);
std::vector<std::uint8_t> bmp_file(int width, int height, int bits, std::uint32_t compression,
                                   const std::vector<std::uint8_t> &between, std::uint32_t colours,
                                   const std::function<void(std::vector<std::uint8_t> &, int, int)> &pixel);
