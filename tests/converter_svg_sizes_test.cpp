// An SVG's size in every spelling librsvg reads: a style attribute, a style
// sheet, any unit in any case, ems and exes, a viewBox alone. Past 100,000
// pixels a side it is refused in one line as too large, and OUTDIR's pair
// stays as it was; just within, it converts. And an SVG whose text is most
// of its 256 MiB is read within the converter's bounds, its text not held
// twice over before librsvg reads it. Each run's time and memory printed.
#include "converter_harness.hpp"
#include "whole_files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

// An SVG of `size` (the root's attributes) filled with one blue.
std::string blue_svg(const std::string &size, const std::string &inside = "")
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" " + size + ">" + inside +
           "<rect width=\"100%\" height=\"100%\" fill=\"#2080ff\"/></svg>\n";
}

struct SvgSize {
    const char *name;
    std::string svg;
    const char *says; // the size refused, as librsvg gives it; "" for one that converts
};

void PrintTo(const SvgSize &size, std::ostream *out)
{
    *out << size.name;
}

const std::string square = "viewBox=\"0 0 8 8\" ";

const std::vector<SvgSize> svg_sizes = {
    {"style_attribute", blue_svg(square + "style=\"width:10000000px;height:10000000px\""), "10000000x10000000"},
    {"style_attribute_within", blue_svg(square + "style=\"width:99999px;height:99999px\""), ""},
    {"style_sheet", blue_svg(square, "<style>svg { width: 10000000px; height: 10px }</style>"), "10000000x10"},
    {"style_sheet_within", blue_svg(square, "<style>svg { width: 99999px; height: 99999px }</style>"), ""},
    // At libvips' 72 dpi.
    {"inches_in_capitals", blue_svg(square + "width=\"100000IN\" height=\"1IN\""), "7200000x72"},
    {"inches_in_capitals_within", blue_svg(square + "width=\"1388IN\" height=\"1388In\""), ""},
    {"centimetres_in_capitals", blue_svg(square + "width=\"4000CM\" height=\"1cm\""), "113386x28"},
    // librsvg's font size, 12 pixels, unless the root's style sets one.
    {"ems", blue_svg(square + "width=\"20000em\" height=\"20000em\""), "240000x240000"},
    {"ems_within", blue_svg(square + "width=\"8333em\" height=\"8333EM\""), ""},
    {"ems_of_the_roots_font", blue_svg(square + "style=\"font-size:1000px\" width=\"200em\" height=\"1em\""),
     "200000x1000"},
    {"ems_of_the_roots_font_within", blue_svg(square + "style=\"font-size:1000px\" width=\"99em\" height=\"99em\""), ""},
    {"exes", blue_svg(square + "width=\"40000ex\" height=\"1ex\""), "240000x6"},
    {"exes_within", blue_svg(square + "width=\"16666ex\" height=\"16666ex\""), ""},
    {"viewbox_alone", blue_svg("viewBox=\"0 0 10000000 10\""), "10000000x10"},
    {"viewbox_of_5e5", blue_svg("viewBox=\"0 0 5e5 5e5\""), "500000x500000"},
    {"viewbox_within", blue_svg("viewBox=\"0 0 99999 99999\""), ""},
    // Neither a size in pixels nor a viewBox: what its drawing covers.
    {"percentages_and_what_it_draws",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"100%\">"
     "<rect width=\"500000\" height=\"500000\" fill=\"#2080ff\"/></svg>\n",
     "500000x500000"},
    {"percentages_and_what_it_draws_within",
     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"100%\" height=\"100%\">"
     "<rect width=\"99999\" height=\"99999\" fill=\"#2080ff\"/></svg>\n",
     ""},
    // A width with the viewBox's aspect.
    {"width_and_viewbox", blue_svg("width=\"1000\" viewBox=\"0 0 1 1000\""), "1000x1000000"},
    // Past what libvips' header holds (it wraps there, to 1).
    {"width_past_2_to_the_31", blue_svg(square + "width=\"3e9\" height=\"8\""), "3000000000x8"},
};

class SvgSizes : public ::testing::TestWithParam<SvgSize> {};

TEST_P(SvgSizes, RefusedPastTheBoundAtOnce)
{
    const SvgSize &size = GetParam();
    Scratch scratch;
    const fs::path file = scratch.root / (std::string(size.name) + ".svg");
    std::ofstream(file) << size.svg;
    const fs::path outdir = scratch.root / "pictures";
    fs::create_directory(outdir);
    const std::vector<std::uint8_t> old_sign = bmp16(2, 2, [](int, int) { return 0x1234; }),
                                    old_logo = bmp16(2, 2, [](int, int) { return 0x4321; });
    write_bytes(outdir / "sign.bmp", old_sign);
    write_bytes(outdir / "logo.bmp", old_logo);
    const ConverterRun ran = run_converter(scratch, {file.string(), (fixtures / "sign_alpha.png").string(), outdir.string()});
    const std::string said = ran.describe();
    std::cout << "in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024 << " MiB at most, status " << ran.status
              << ": " << (ran.errors.empty() ? ran.output : ran.errors);
    EXPECT_LE(ran.seconds, most_seconds) << said;
#ifndef SPLASH_SANITIZED
    EXPECT_LE(ran.tree_peak_kib, most_kib) << said;
#endif
    if (*size.says == '\0') {
        ASSERT_EQ(ran.status, 0) << said;
        EXPECT_EQ(ran.errors, "") << said;
        EXPECT_EQ(lines(ran.output), 2) << said;
        const Frame sign = read_bmp565((outdir / "sign.bmp").string());
        EXPECT_TRUE(within_a_step(sign.at(sign.width / 2, sign.height / 2), {0x20, 0x80, 0xff}))
            << "the middle of the sign is " << hex(sign.at(sign.width / 2, sign.height / 2)) << "; " << said;
        return;
    }
    ASSERT_EQ(ran.status, 1) << said;
    // The file, its size and the bounds it passes.
    EXPECT_EQ(lines(ran.errors), 1) << said;
    EXPECT_TRUE(a_line_holds(ran.errors, {file.string(), "too large", size.says, "100000", "268 million"})) << said;
    EXPECT_EQ(ran.output, "") << said;
    EXPECT_EQ(read_file((outdir / "sign.bmp").string()), old_sign);
    EXPECT_EQ(read_file((outdir / "logo.bmp").string()), old_logo);
    EXPECT_EQ(std::distance(fs::directory_iterator(outdir), fs::directory_iterator()), 2) << "nothing beside the pair";
}

INSTANTIATE_TEST_SUITE_P(ConverterSvg, SvgSizes, ::testing::ValuesIn(svg_sizes),
                         [](const ::testing::TestParamInfo<SvgSize> &info) { return std::string(info.param.name); });

// 250 MiB of text in a <desc>, most of the 256 MiB a file may have: librsvg
// alone reads it in under 300 MiB. Written here, a MiB at a time.
TEST(ConverterSvg, AQuarterGigabyteOfTextIsReadWithinBounds)
{
    Scratch scratch;
    const fs::path file = scratch.root / "described.svg";
    {
        std::ofstream out(file, std::ios::binary);
        out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"64\" height=\"64\"><desc>";
        std::string mebibyte;
        while (mebibyte.size() < 1024 * 1024)
            mebibyte += "splash splash splash splash splash splash splash\n";
        mebibyte.resize(1024 * 1024);
        for (int k = 0; k < 250; ++k)
            out << mebibyte;
        out << "</desc><rect width=\"64\" height=\"64\" fill=\"#2080ff\"/></svg>\n";
        ASSERT_TRUE(out.good()) << "could not write " << file;
    }
    const fs::path outdir = scratch.root / "pictures";
    const ConverterRun ran = run_converter(scratch, {file.string(), (fixtures / "sign_alpha.png").string(), outdir.string()});
    const std::string said = ran.describe();
    std::cout << fs::file_size(file) << " bytes in " << ran.seconds << " s, " << ran.tree_peak_kib / 1024
              << " MiB at most, status " << ran.status << ": " << (ran.errors.empty() ? ran.output : ran.errors);
    fs::remove(file);
    ASSERT_EQ(ran.status, 0) << said;
    EXPECT_EQ(ran.errors, "") << said;
    EXPECT_EQ(lines(ran.output), 2) << said;
    EXPECT_LE(ran.seconds, most_seconds) << said;
#ifndef SPLASH_SANITIZED
    EXPECT_LE(ran.tree_peak_kib, most_kib) << said;
#endif
    const Frame sign = read_bmp565((outdir / "sign.bmp").string());
    EXPECT_TRUE(within_a_step(sign.at(sign.width / 2, sign.height / 2), {0x20, 0x80, 0xff})) << said;
}

} // namespace
