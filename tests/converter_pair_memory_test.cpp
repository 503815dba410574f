// The pair's memory: the two readers of sign and logo within one bound
// together.
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

namespace {

// Two pictures given as the sign and the logo, each taking more than half
// of the pair's 1 GiB as it is read: each runs out of its half, and is read
// again alone, one after the other, not 1.1 GiB at once; both convert. Or,
// where its header already says it would take more than a reader may hold,
// the pair is refused from it in one line, before either is read.
struct HeavyPair {
    const char *name;
    std::function<std::vector<std::uint8_t>(const Scratch &)> make; // the picture, given as both
    const char *file_name;
    std::vector<std::string> says; // {}: both convert
};

void PrintTo(const HeavyPair &pair, std::ostream *out)
{
    *out << pair.name;
}

// Progressive JPEGs of 454 bytes declaring 16384x16384, whose coefficients
// libjpeg holds whole: 512 MiB, just within what a reader may hold.
std::vector<std::uint8_t> coefficients_jpeg(const Scratch &scratch)
{
    std::vector<std::uint8_t> jpeg = written_by_vips(scratch.root, "small.jpg[interlace]");
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc2) {
            jpeg[at + 5] = jpeg[at + 7] = 0x40;
            jpeg[at + 6] = jpeg[at + 8] = 0; // 16384 each way
            break;
        }
    return jpeg;
}

const HeavyPair heavy_pairs[] = {
    {"progressive_jpegs_of_512_mib_of_coefficients", coefficients_jpeg, "coefficients.jpg", {}},
    // Animated WebPs, whose reader holds two canvases: 512 MiB at 8192x8192.
    {"animated_webps_on_8192x8192_canvases", [](const Scratch &) { return animated_webp_canvas(8192); }, "canvas.webp", {}},
    // 923 MiB at 11000x11000, more than a reader may hold (read alone, its
    // reader takes 1012 MiB of its 1 GiB: as a pair, it had been refused as
    // needing more than 1 GiB, its retry a few KB short).
    {"animated_webps_on_11000x11000_canvases", [](const Scratch &) { return animated_webp_canvas(11000); },
     "canvas.webp", {"too large", "11000x11000", "animated WebP's two RGBA canvases"}},
};

class HeavyPairs : public ::testing::TestWithParam<HeavyPair> {};

TEST_P(HeavyPairs, WithinOneMemoryBound)
{
#ifdef SPLASH_SANITIZED
    GTEST_SKIP() << "a sanitized build has no memory limit, which this case is about";
#endif
    const HeavyPair &pair = GetParam();
    Scratch scratch;
    std::vector<std::uint8_t> bytes;
    try {
        bytes = pair.make(scratch);
    } catch (const std::runtime_error &error) {
        GTEST_SKIP() << error.what() << " (libvips-tools, which ./test installs)";
    }
    const fs::path big = written(scratch.root / pair.file_name, bytes);
    const fs::path outdir = scratch.root / "pictures";
    const ConverterRun ran = run_converter(scratch, {big.string(), big.string(), outdir.string()});
    const std::string said = ran.describe();
    std::cout << "in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024 << " MiB at most, the readers "
              << ran.readers_data_peak_kib / 1024 << " MiB writable together at most, status " << ran.status << "\n";
    if (pair.says.empty()) {
        EXPECT_EQ(ran.status, 0) << said;
        EXPECT_EQ(lines(ran.output), 2) << said;
    } else {
        EXPECT_EQ(ran.status, 1) << said;
        EXPECT_EQ(lines(ran.errors), 1) << said;
        std::vector<std::string> facts = pair.says;
        facts.push_back(big.string());
        EXPECT_TRUE(a_line_holds(ran.errors, facts)) << said;
        EXPECT_FALSE(fs::exists(outdir)) << said;
    }
#ifndef SPLASH_SANITIZED
    EXPECT_LE(ran.tree_peak_kib, most_kib) << said;
    // What the limits bound, the readers' writable memory, summed: sampled,
    // as resident memory is, but held from the start of each decoding to its
    // end, so that two readers at once are seen together.
    EXPECT_LE(ran.readers_data_peak_kib, most_kib) << said;
#endif
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, HeavyPairs, ::testing::ValuesIn(heavy_pairs),
                         [](const ::testing::TestParamInfo<HeavyPair> &info) { return std::string(info.param.name); });

} // namespace
