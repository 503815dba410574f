#include "converter_harness.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

Outcome convert(const Scratch &scratch, std::vector<std::string> args, const fs::path &cwd)
{
    Launch launch;
    launch.tool = true;
    launch.cwd = cwd;
    launch.command = {SPLASH_PICTURES};
    launch.command.insert(launch.command.end(), args.begin(), args.end());
    return scratch.run(launch);
}

Outcome check_pictures(const Scratch &scratch, const fs::path &dir)
{
    return convert(scratch, {"--check", dir.string()});
}

long lines(const std::string &text)
{
    return std::count(text.begin(), text.end(), '\n');
}

void write_bytes(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

bool within_a_step(std::uint16_t got, const std::vector<double> &want)
{
    const std::uint32_t rgb = expand565(got);
    return std::abs(static_cast<double>(rgb >> 16) - want[0]) <= 8 &&
           std::abs(static_cast<double>(rgb >> 8 & 0xff) - want[1]) <= 4 &&
           std::abs(static_cast<double>(rgb & 0xff) - want[2]) <= 8;
}

std::string hex(std::uint16_t pixel)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06x", expand565(pixel));
    return text;
}
