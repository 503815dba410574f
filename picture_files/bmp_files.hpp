// BMP files: reading and writing the screen's own 5-6-5 layout, and writing
// the other depths the tests and benchmarks need.
#pragma once

#include "byte_order.hpp"
#include "screen.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// BMP writers. Rgb565 (BI_BITFIELDS) is the screen's own layout.
enum class BmpDepth { Rgb565 = 16, Rgb888 = 24, Palette8 = 8 };
std::vector<std::uint8_t> encode_bmp565(const Frame &frame);
std::vector<std::uint8_t> encode_bmp(const Picture &picture, BmpDepth depth); // 16: ordered dither, black kept
// The bytes of one row of a BMP's pixels, padded to 4 bytes as every BMP's are.
std::uint64_t bmp_row_bytes(std::uint64_t width, int bits);
// A bottom-up BMP with a 40-byte header: `between` goes between the header and
// the pixels (masks, or a palette of `colours` entries); `pixel` appends one
// pixel's bytes; rows are padded to 4 bytes. Without `pixel`, the pixels are
// left zero, for the caller to fill.
std::vector<std::uint8_t> bmp_file(int width, int height, int bits, std::uint32_t compression,
                                   const std::vector<std::uint8_t> &between, std::uint32_t colours,
                                   const std::function<void(std::vector<std::uint8_t> &, int, int)> &pixel);

// Reads an uncompressed 16-bit 5-6-5 BMP (BI_BITFIELDS), either row order;
// throws std::runtime_error naming `name` (or the file) otherwise.
Frame decode_bmp565(const std::vector<std::uint8_t> &bytes, const std::string &name);
Frame read_bmp565(const std::string &path);
