// The pair's memory: the two readers of sign and logo within one bound
// together.
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <iostream>

namespace {

// The pair's readers within one bound together: two progressive JPEGs of
// 454 bytes declaring 16384x16384, whose coefficients libjpeg holds whole
// (512 MiB, just within what a reader may decode whole, and more than half
// of what the pair may have), each run out of its half and are read again
// alone, one after the other: not 1.1 GiB at once. Both still convert.
TEST(ConverterHostile, PairWithinOneMemoryBound)
{
#ifdef SPLASH_SANITIZED
    GTEST_SKIP() << "a sanitized build has no memory limit, which this case is about";
#endif
    Scratch scratch;
    std::vector<std::uint8_t> jpeg;
    try {
        jpeg = written_by_vips(scratch.root, "small.jpg[interlace]");
    } catch (const std::runtime_error &error) {
        GTEST_SKIP() << error.what() << " (libvips-tools, which ./test installs)";
    }
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc2) {
            jpeg[at + 5] = jpeg[at + 7] = 0x40;
            jpeg[at + 6] = jpeg[at + 8] = 0; // 16384 each way
            break;
        }
    const fs::path big = written(scratch.root / "coefficients.jpg", jpeg);
    const fs::path outdir = scratch.root / "pictures";
    const ConverterRun ran = run_converter(scratch, {big.string(), big.string(), outdir.string()});
    const std::string said = ran.describe();
    std::cout << "in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024 << " MiB at most, the readers "
              << ran.readers_data_peak_kib / 1024 << " MiB writable together at most, status " << ran.status << "\n";
    EXPECT_EQ(ran.status, 0) << said;
    EXPECT_EQ(lines(ran.output), 2) << said;
#ifndef SPLASH_SANITIZED
    EXPECT_LE(ran.tree_peak_kib, most_kib) << said;
    // What the limits bound, the readers' writable memory, summed: sampled,
    // as resident memory is, but held from the start of each decoding to its
    // end, so that two readers at once are seen together.
    EXPECT_LE(ran.readers_data_peak_kib, most_kib) << said;
#endif
}

} // namespace
