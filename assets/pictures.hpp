// The program's pictures, drawn in code so that they can be remade and checked.
#pragma once

#include <cstdint>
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
