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

// A run of the converter, its whole process tree's memory followed: each
// process's peak (from wait4) and, sampled, the sum of the tree's.
struct ConverterRun {
    int status = -1, signal = 0;
    double seconds = 0;
    long tree_peak_kib = 0;
    long readers_data_peak_kib = 0; // the converter's children's writable memory (VmData), summed
    std::string errors, output;
};

// splash-pictures with these arguments from the scratch folder's `work`, its
// time and memory followed, without the harness's preloads (and with
// `more_env`); stopped past 60 s. A sanitizer's report fails the test.
ConverterRun run_converter(const Scratch &scratch, const std::vector<std::string> &args,
                           const std::vector<std::string> &more_env = {});

// A file's bytes as text.
std::string text_of(const fs::path &path);

// How many lines a text holds.
long lines(const std::string &text);

void write_bytes(const fs::path &path, const std::vector<std::uint8_t> &bytes);

// Within one 5-6-5 step of the wanted colour (8-bit values): 8 levels of red
// and blue, 4 of green.
bool within_a_step(std::uint16_t got, const std::vector<double> &want);

// A 5-6-5 value as 0xRRGGBB, for messages.
std::string hex(std::uint16_t pixel);
