// splash-pictures' output as splash itself shows it: our own pictures of every
// kind, converted, taken by --check, and on splash's frame as converted, and a
// dark logo kept opaque there. They start splash, so they run under each SDL
// 1.2 library and on the ARM build under the emulator.
#include "converter_harness.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

// Our own pictures of every kind: converted, taken by the library splash runs
// on (its --check), and shown by splash as converted.
struct Pair {
    const char *name, *sign, *logo;
    bool nearly_black; // the logo is one the black screen all but hides: warned of
};

void PrintTo(const Pair &pair, std::ostream *out)
{
    *out << pair.name;
}

class Fixtures : public ::testing::TestWithParam<Pair> {};

TEST_P(Fixtures, ConvertToWhatSplashShows)
{
    const Pair pair = GetParam();
    Scratch scratch;
    const fs::path preview = scratch.root / "preview.png";
    const Outcome ran = convert(scratch, {(fixtures / pair.sign).string(), (fixtures / pair.logo).string(),
                                          scratch.work.string(), "--preview", preview.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    // A dark logo is one the black screen all but hides: said, and only of it.
    const std::string dark = std::string("splash-pictures: warning: ") + (fixtures / pair.logo).string() +
                             ": the logo is nearly black: on splash's black screen little of it will show";
    if (pair.nearly_black) {
        EXPECT_EQ(ran.errors.rfind(dark, 0), 0u) << ran.errors;
    }
    EXPECT_EQ(lines(ran.errors), pair.nearly_black ? 1 : 0) << ran.errors;
    EXPECT_EQ(lines(ran.output), 3) << "a line for each picture, and the preview:\n" << ran.output;

    const Outcome checked = check_pictures(scratch, scratch.work);
    EXPECT_TRUE(checked.exited && checked.status == 0) << checked.describe() << "\n" << checked.output;
    EXPECT_NE(checked.output.find("sign.bmp: taken: 260x208, 16-bit 5-6-5"), std::string::npos) << checked.output;
    EXPECT_NE(checked.output.find("logo.bmp: taken: 320x32, 16-bit 5-6-5"), std::string::npos) << checked.output;

    const Outcome shown = scratch.run(scripted("2:press 8"));
    ASSERT_TRUE(shown.exited && shown.status == 0) << shown.describe();
    EXPECT_EQ(shown.errors, "");
    const Frame sign = read_bmp565((scratch.work / "sign.bmp").string());
    const Frame logo = read_bmp565((scratch.work / "logo.bmp").string());
    EXPECT_EQ(picture_mismatches(shown.frame, sign, sign_x, sign_y), "");
    // Under the logo's see-through pixels lies the screen's black.
    EXPECT_EQ(picture_mismatches(shown.frame, logo, logo_x, logo_y), "");
    const Picture previewed = read_png(preview.string());
    ASSERT_EQ(previewed.width, screen_width);
    ASSERT_EQ(previewed.height, screen_height);
    long differ = 0;
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            differ += (previewed.at(x, y) & 0xFFFFFF) != expand565(shown.frame.at(x, y));
    EXPECT_EQ(differ, 0) << "the preview is not the screen splash shows";
}

INSTANTIATE_TEST_SUITE_P(ConverterShown, Fixtures,
                         ::testing::Values(Pair{"jpeg_photo_and_gif", "photo.jpg", "logo.gif", false},
                                           Pair{"png_alpha_and_dark_logo", "sign_alpha.png", "dark_logo.png", true},
                                           Pair{"rle_bmp_and_dark_alpha_logo", "sign_rle.bmp", "dark_logo_alpha.png", true}),
                         [](const ::testing::TestParamInfo<Pair> &info) { return std::string(info.param.name); });

// A dark logo keeps every pixel its owner drew opaque, on splash's own frame:
// a bright sign reaches under the logo, and only what was meant to be
// see-through shows it.
struct DarkLogo {
    const char *name, *file;
    bool has_alpha;
};

void PrintTo(const DarkLogo &logo, std::ostream *out)
{
    *out << logo.name;
}

class DarkLogos : public ::testing::TestWithParam<DarkLogo> {};

TEST_P(DarkLogos, KeepEveryOpaquePixelOpaque)
{
    const DarkLogo dark = GetParam();
    Scratch scratch;
    const Outcome ran = convert(scratch, {(fixtures / "sign_alpha.png").string(), (fixtures / dark.file).string(),
                                          scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    fs::copy_file(scratch.out / "logo.bmp", scratch.work / "logo.bmp");
    const std::uint16_t bright = 0xFFFF;
    scratch.write("sign.bmp", bmp16(sign_width, screen_height - sign_y, [&](int, int) { return bright; }));
    const Outcome shown = scratch.run(scripted("2:press 8"));
    ASSERT_TRUE(shown.exited && shown.status == 0) << shown.describe();

    const Picture source = read_png((fixtures / dark.file).string());
    long opaque = 0, lost = 0, kept_clear = 0;
    for (int y = 0; y < logo_height; ++y)
        for (int x = sign_x; x < logo_width; ++x) {
            const std::uint32_t p = source.at(x, y);
            const bool meant_clear = dark.has_alpha ? (p >> 24) < 128 : (p & 0xFFFFFF) == 0;
            const std::uint16_t on_screen = shown.frame.at(logo_x + x, logo_y + y);
            if (meant_clear) {
                kept_clear += on_screen == bright;
            } else {
                ++opaque;
                lost += on_screen == bright;
            }
        }
    ASSERT_GT(opaque, 1000);
    EXPECT_EQ(lost, 0) << "of " << opaque << " opaque pixels, these show the sign through";
    EXPECT_EQ(kept_clear, (logo_width - sign_x) * logo_height - opaque) << "what was meant as see-through is";
}

INSTANTIATE_TEST_SUITE_P(ConverterShown, DarkLogos,
                         ::testing::Values(DarkLogo{"without_alpha", "dark_logo.png", false},
                                           DarkLogo{"with_alpha", "dark_logo_alpha.png", true}),
                         [](const ::testing::TestParamInfo<DarkLogo> &info) { return std::string(info.param.name); });

} // namespace
