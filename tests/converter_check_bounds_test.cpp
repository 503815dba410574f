// --check's bounds: what --check reads is bounded as a conversion is, and
// it agrees with the conversion on what splash's SDL 1.2 refuses.
#include "byte_order.hpp"
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <iostream>

namespace {

// A BMP with a pixel past its palette: --check and the conversion agree
// with splash's SDL 1.2, which refuses it whole.
TEST(ConverterHostile, CheckAndConversionAgreeOnAPixelPastThePalette)
{
    Scratch scratch;
    const std::vector<std::uint8_t> past =
        bmp8(4, 2, {0xff0000, 0x00ff00}, [](int x, int) { return static_cast<std::uint8_t>(x == 2 ? 5 : 1); });
    write_bytes(scratch.work / "sign.bmp", past);
    fs::copy_file(shipped_picture("logo.bmp"), scratch.work / "logo.bmp");
    Launch check;
    check.tool = true;
    check.command = {SPLASH_PICTURES, "--check", scratch.work.string()};
    const Outcome checked = scratch.run(check);
    EXPECT_TRUE(checked.exited && checked.status == 1) << checked.describe();
    EXPECT_TRUE(a_line_holds(checked.output, {"sign.bmp", "refused"})) << checked.output;
    const Outcome converted = convert(scratch, {(scratch.work / "sign.bmp").string(), (scratch.work / "logo.bmp").string(),
                                                (scratch.root / "pictures").string()});
    EXPECT_TRUE(converted.exited && converted.status == 1) << converted.describe();
    EXPECT_EQ(lines(converted.errors), 1) << converted.errors;
    EXPECT_TRUE(a_line_holds(converted.errors, {"sign.bmp", "(2,1)", "colour 5", "palette of 2"})) << converted.errors;
}

// --check bounded as a conversion is: only a regular file read, each in a
// process under the readers' limits, on both libraries. A FIFO as sign.bmp
// blocked it with no output; a 5 KB 8-bit BMP declaring 65532x32767 cost
// sdl12-compat 2 GB. Each costs one refusal line, the logo still checked.
struct HostileCheck {
    const char *name;
    std::function<void(const fs::path &dir)> make_sign;
    bool compat; // under sdl12-compat, or the classic library
    const char *says; // in the line refusing sign.bmp: what it is, the bound it meets ("" for any reason)
    bool bounded_by_memory = false; // which the sanitized build has no limit on
};

// A BMP declaring `width`x`height` at `bits` a pixel, with a palette of
// `colours` and `pixel_bytes` of pixels, all black.
std::vector<std::uint8_t> bmp_of(std::int32_t width, std::int32_t height, int bits, std::uint32_t colours,
                                 std::uint32_t pixel_bytes)
{
    std::vector<std::uint8_t> bmp = {'B', 'M'};
    append_le32(bmp, 14 + 40 + colours * 4 + pixel_bytes);
    append_le32(bmp, 0);
    append_le32(bmp, 14 + 40 + colours * 4);
    append_le32(bmp, 40);
    append_le32(bmp, static_cast<std::uint32_t>(width));
    append_le32(bmp, static_cast<std::uint32_t>(height));
    append_le16(bmp, 1);
    append_le16(bmp, static_cast<std::uint16_t>(bits));
    for (std::uint32_t field : {0u, 0u, 2835u, 2835u, colours, 0u})
        append_le32(bmp, field);
    bmp.resize(bmp.size() + colours * 4 + pixel_bytes, 0);
    return bmp;
}

// 5 KB declaring a picture of 8 bits a pixel far past what it holds.
std::vector<std::uint8_t> bmp8_declaring(std::int32_t width, std::int32_t height)
{
    return bmp_of(width, height, 8, 256, 4096);
}

// A whole 24-bit BMP: splash refuses one past 10 MiB before its reader sees
// it, and --check says so in splash's words.
std::vector<std::uint8_t> bmp24_whole(std::int32_t width, std::int32_t height)
{
    const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    return bmp_of(width, height, 24, 0, row * static_cast<std::uint32_t>(height));
}

const HostileCheck hostile_checks[] = {
    {"fifo", [](const fs::path &dir) { mkfifo((dir / "sign.bmp").c_str(), 0644); }, false, "FIFO"},
    {"folder", [](const fs::path &dir) { fs::create_directory(dir / "sign.bmp"); }, false, "folder"},
    // Refused as splash refuses them, before SDL's reader sees them: a
    // header asking for 2 GiB, and a whole 18 MB photo, which --check had
    // taken ("both will show") where splash leaves it out.
    {"bmp_of_5_kb_declaring_65532x32767_on_compat",
     [](const fs::path &dir) { write_bytes(dir / "sign.bmp", bmp8_declaring(65532, 32767)); }, true,
     "BMP file too large (65532x32767 at 8 bits a pixel: more than 10 MiB)"},
    {"bmp_of_5_kb_declaring_65532x32767_on_classic",
     [](const fs::path &dir) { write_bytes(dir / "sign.bmp", bmp8_declaring(65532, 32767)); }, false,
     "BMP file too large (65532x32767 at 8 bits a pixel: more than 10 MiB)"},
    {"bmp_of_3000x2000_at_24_bits_on_compat",
     [](const fs::path &dir) { write_bytes(dir / "sign.bmp", bmp24_whole(3000, 2000)); }, true,
     "BMP file too large (3000x2000 at 24 bits a pixel: more than 10 MiB)"},
    {"bmp_of_3000x2000_at_24_bits_on_classic",
     [](const fs::path &dir) { write_bytes(dir / "sign.bmp", bmp24_whole(3000, 2000)); }, false,
     "BMP file too large (3000x2000 at 24 bits a pixel: more than 10 MiB)"},
};

void PrintTo(const HostileCheck &hostile, std::ostream *out)
{
    *out << hostile.name;
}

class HostileChecks : public ::testing::TestWithParam<HostileCheck> {};

TEST_P(HostileChecks, CostOneRefusal)
{
    const HostileCheck &hostile = GetParam();
    if (hostile.compat && std::string(SPLASH_SDL12_COMPAT_DIR).empty())
        GTEST_SKIP() << "sdl12-compat not found (Debian's libsdl1.2-compat)";
#ifdef SPLASH_SANITIZED
    if (hostile.bounded_by_memory)
        GTEST_SKIP() << "a sanitized build has no memory limit, which this case is about";
#endif
    Scratch scratch;
    const fs::path dir = scratch.root / "pictures";
    fs::create_directory(dir);
    hostile.make_sign(dir);
    fs::copy_file(shipped_picture("logo.bmp"), dir / "logo.bmp");
    const ConverterRun ran =
        run_converter(scratch, {"--check", dir.string()},
                      hostile.compat ? std::vector<std::string>{std::string("LD_LIBRARY_PATH=") + SPLASH_SDL12_COMPAT_DIR}
                                     : std::vector<std::string>{});
    const std::string said = ran.describe();
    std::cout << "in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024 << " MiB at most, status " << ran.status
              << ":\n" << ran.output;
    EXPECT_LE(ran.seconds, most_seconds) << said;
#ifndef SPLASH_SANITIZED
    // The converter with SDL loaded is some 30 MiB; SDL's surface is never made.
    EXPECT_LE(ran.tree_peak_kib, 128 * 1024) << said;
#endif
    EXPECT_EQ(ran.status, 1) << said;
    EXPECT_EQ(ran.errors, "") << said;
    EXPECT_TRUE(a_line_holds(ran.output, {"sign.bmp", "refused", hostile.says})) << said;
    EXPECT_TRUE(a_line_holds(ran.output, {"logo.bmp", "taken", "320x32"})) << said;
    EXPECT_TRUE(a_line_holds(ran.output, {"not both"})) << said;
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, HostileChecks, ::testing::ValuesIn(hostile_checks),
                         [](const ::testing::TestParamInfo<HostileCheck> &info) { return std::string(info.param.name); });

} // namespace
