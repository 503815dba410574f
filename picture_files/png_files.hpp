// PNG files, through libpng: on the build machine only.
#pragma once

#include "screen.hpp"

#include <cstdint>
#include <string>
#include <vector>

// PNG through libpng (not in builds for the target). encode_png writes 8-bit
// RGB, or RGBA when `alpha`; read_png gives any PNG as 8-bit sRGB RGBA, with
// the file's gamma applied, and throws with libpng's reason when it can't
// (`name` begins the message).
std::vector<std::uint8_t> encode_png(const Picture &picture, bool alpha = false);
std::vector<std::uint8_t> encode_png(const Frame &frame);
Picture read_png(const std::string &path);
Picture read_png(const std::string &name, const std::vector<std::uint8_t> &file);
