// What the converter's tests share: running splash-pictures, and judging what
// it wrote.
#pragma once

#include "harness.hpp"

#include <cstdint>
#include <string>
#include <vector>

// splash-pictures with these arguments, as a tool of the build machine, from
// the scratch folder's `work` (or `cwd`, when given).
Outcome convert(const Scratch &scratch, std::vector<std::string> args, const fs::path &cwd = {});

// splash-pictures --check DIR: what SDL 1.2 makes of the pair there.
Outcome check_pictures(const Scratch &scratch, const fs::path &dir);

// How many lines a text holds.
long lines(const std::string &text);

void write_bytes(const fs::path &path, const std::vector<std::uint8_t> &bytes);

// Within one 5-6-5 step of the wanted colour (8-bit values): 8 levels of red
// and blue, 4 of green.
bool within_a_step(std::uint16_t got, const std::vector<double> &want);

// A 5-6-5 value as 0xRRGGBB, for messages.
std::string hex(std::uint16_t pixel);
