// splash-pictures, the converter of your own pictures, run as a user runs it,
// where nothing it does reads through SDL 1.2: PNGs, sizes, dithering, a
// missing OUTDIR; its output checked by reading it back. Run once. What it
// reads through SDL is in converter_sdl_test.cpp, and what splash shows of it
// in converter_shown_test.cpp, each under both libraries; bad input is
// converter_bad_input_test.cpp's table.
#include "converter_harness.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

void write_png(const fs::path &path, const Picture &picture, bool alpha)
{
    write_bytes(path, encode_png(picture, alpha));
}

Picture solid(int width, int height, const std::function<std::uint32_t(int, int)> &argb)
{
    Picture picture;
    picture.width = width;
    picture.height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.argb.push_back(argb(x, y));
    return picture;
}

double linear(int v)
{
    const double c = v / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Within one 5-6-5 step: 8 levels of red and blue, 4 of green. Two decoders
// may round a 16-bit sample half a level apart, and 5-6-5 rounding can turn
// that into a step.
bool near565(std::uint16_t got, double r, double g, double b)
{
    const std::uint32_t rgb = expand565(got);
    return std::abs(static_cast<double>(rgb >> 16) - r) <= 8 && std::abs(static_cast<double>(rgb >> 8 & 0xff) - g) <= 4 &&
           std::abs(static_cast<double>(rgb & 0xff) - b) <= 8;
}

// A PNG as a gamma-aware viewer shows it: libpng's simplified reader, which
// takes the file's gAMA or sRGB into 8-bit sRGB.
Picture viewed_png(const fs::path &file)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture picture;
    if (!png_image_begin_read_from_file(&image, file.c_str()))
        throw std::runtime_error(file.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> bytes(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr))
        throw std::runtime_error(file.string() + ": " + image.message);
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    for (std::size_t i = 0; i < bytes.size(); i += 4)
        picture.argb.push_back(static_cast<std::uint32_t>(bytes[i + 3]) << 24 | bytes[i] << 16 | bytes[i + 1] << 8 |
                               bytes[i + 2]);
    return picture;
}

const fs::path png_suite_dir = fs::path(SPLASH_TESTS_DIR) / "pngsuite" / "png";

// Every PNG of the PngSuite, each a case: the valid ones convert with their
// pixels and their transparency right, in the colours a gamma-aware viewer
// shows; the corrupt ones ("x..." files) get one line and status 1.
class PngSuite : public ::testing::TestWithParam<CorpusFile> {
protected:
    void SetUp() override
    {
        ASSERT_GT(corpus(png_suite_dir, ".png").size(), 150u) << png_suite_dir << " is not the whole PngSuite";
    }
};

TEST_P(PngSuite, ConvertedOrRefused)
{
    const fs::path &file = GetParam().path;
    Scratch scratch;
    const Outcome ran = convert(scratch, {"--dither", "none", file.string(), file.string(), scratch.out.string()});
    if (file.filename().string()[0] == 'x') {
        EXPECT_TRUE(ran.exited && ran.status == 1) << ran.describe();
        EXPECT_EQ(lines(ran.errors), 1) << ran.errors;
        EXPECT_NE(ran.errors.find(file.filename().string()), std::string::npos) << ran.errors;
        EXPECT_FALSE(fs::exists(scratch.out / "sign.bmp") || fs::exists(scratch.out / "logo.bmp"));
        return;
    }
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    // libpng's simplified reader garbles interlaced 16-bit files: those
    // are held against the same picture not interlaced (basi4a16.png and
    // bgai4a16.png against basn4a16.png).
    fs::path reference = file;
    const std::string name = file.filename().string();
    if (name.size() > 4 && name[3] == 'i' && name.find("16") != std::string::npos) {
        reference = file.parent_path() / ("basn" + name.substr(4));
        ASSERT_TRUE(fs::exists(reference)) << reference;
    }
    const Picture want = viewed_png(reference);
    bool transparent = false;
    for (std::uint32_t argb : want.argb)
        transparent |= (argb >> 24) < 255;

    // The sign: centred in its place, laid over black in linear light.
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    ASSERT_EQ(sign.width, sign_width);
    ASSERT_EQ(sign.height, sign_height);
    const int sx = (sign_width - want.width) / 2, sy = (sign_height - want.height) / 2;
    long wrong = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const std::uint32_t p = want.at(x, y);
            const double a = (p >> 24) / 255.0;
            auto over_black = [&](int shift) {
                const double l = linear(static_cast<int>(p >> shift & 0xff)) * a;
                return 255 * (l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
            };
            if (!near565(sign.at(sx + x, sy + y), over_black(16), over_black(8), over_black(0)) && ++wrong <= 3)
                ADD_FAILURE() << "(" << x << "," << y << "): " << std::hex << expand565(sign.at(sx + x, sy + y))
                              << std::dec << " for " << over_black(16) << "," << over_black(8) << ","
                              << over_black(0) << " (alpha " << (p >> 24) << ")";
        }
    EXPECT_EQ(wrong, 0) << "sign pixels off";

    // The logo, where it fits unscaled, as a viewer shows it over splash's
    // black screen: see-through where it shows black there, and only there.
    if (want.height > logo_height)
        return;
    const Frame logo = read_bmp565((scratch.out / "logo.bmp").string());
    ASSERT_EQ(logo.width, logo_width);
    ASSERT_EQ(logo.height, logo_height);
    const int lx = (logo_width - want.width) / 2, ly = (logo_height - want.height) / 2;
    long wrong_key = 0, wrong_colour = 0;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const std::uint32_t p = want.at(x, y);
            const double a = transparent ? (p >> 24) / 255.0 : 1;
            const double r = (p >> 16 & 0xff) * a, g = (p >> 8 & 0xff) * a, b = (p & 0xff) * a;
            const std::uint16_t got = logo.at(lx + x, ly + y);
            const bool meant_clear = transparent ? (p >> 24) == 0 : (p & 0xFFFFFF) == 0;
            if (got == 0) {
                wrong_key += !meant_clear && !(transparent && near565(0, r, g, b));
            } else if (meant_clear) {
                ++wrong_key;
            } else if (!near565(got, r, g, b) && got != 0x0020 && got != 0x0001 && got != 0x0800) {
                ++wrong_colour; // visible, and not moved just off the key
            }
        }
    EXPECT_EQ(wrong_key, 0) << "logo pixels see-through that should not be, or the other way";
    EXPECT_EQ(wrong_colour, 0) << "logo colours off";
}

INSTANTIATE_TEST_SUITE_P(Converter, PngSuite, ::testing::ValuesIn(corpus(png_suite_dir, ".png")),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) { return info.param.name; });

// Gamma as a viewer applies it: basn0g02.png is grey 0, 85, 170, 255 under a
// gAMA of 1.0, which a browser shows as 0, 156, 212, 255.
TEST(Converter, AppliesThePngsGamma)
{
    const fs::path file = fs::path(SPLASH_TESTS_DIR) / "pngsuite" / "png" / "basn0g02.png";
    ASSERT_TRUE(fs::exists(file)) << file;
    Scratch scratch;
    const Outcome ran = convert(scratch, {"--dither", "none", "--no-scale", file.string(), file.string(),
                                          scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    const std::set<std::uint16_t> greys(sign.pixels.begin(), sign.pixels.end());
    ASSERT_EQ(greys.size(), 4u);
    const double shown[4] = {0, 156, 212, 255};
    int i = 0;
    for (std::uint16_t grey : greys) {
        EXPECT_TRUE(near565(grey, shown[i], shown[i], shown[i])) << std::hex << grey << " for " << shown[i];
        ++i;
    }
}

// Sizes: a picture larger than its place is scaled down to fit with its
// aspect kept; each is centred in its place; --no-scale keeps it as it is.
struct Sizing {
    const char *name;
    bool logo;
    int width, height;
    bool no_scale;
    int out_width, out_height;             // the written picture
    int left, top, inner_width, inner_height; // where the picture lies in it
};

void PrintTo(const Sizing &sizing, std::ostream *out)
{
    *out << sizing.name;
}

class ConvertedSizes : public ::testing::TestWithParam<Sizing> {};

TEST_P(ConvertedSizes, FitTheirPlaceCentred)
{
    const Sizing s = GetParam();
    Scratch scratch;
    const Picture white = solid(s.width, s.height, [](int, int) { return 0xFFFFFFFFu; });
    const Picture small = solid(8, 8, [](int, int) { return 0xFF808080u; });
    write_png(scratch.root / "sized.png", white, false);
    write_png(scratch.root / "other.png", small, false);
    const std::string sized = (scratch.root / "sized.png").string(), other = (scratch.root / "other.png").string();
    std::vector<std::string> args = {s.logo ? other : sized, s.logo ? sized : other, scratch.out.string()};
    if (s.no_scale)
        args.push_back("--no-scale");
    const Outcome ran = convert(scratch, args);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    const Frame out = read_bmp565((scratch.out / (s.logo ? "logo.bmp" : "sign.bmp")).string());
    ASSERT_EQ(out.width, s.out_width);
    ASSERT_EQ(out.height, s.out_height);
    int left = out.width, top = out.height, right = -1, bottom = -1;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            if (out.at(x, y) >= 0x8410) { // at least half white: the picture, not its ground
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    EXPECT_EQ(left, s.left);
    EXPECT_EQ(top, s.top);
    EXPECT_EQ(right - left + 1, s.inner_width);
    EXPECT_EQ(bottom - top + 1, s.inner_height);
}

INSTANTIATE_TEST_SUITE_P(
    Converter, ConvertedSizes,
    ::testing::Values(Sizing{"sign_wide_scaled", false, 520, 100, false, 260, 208, 0, 79, 260, 50},
                      Sizing{"sign_tall_scaled", false, 100, 416, false, 260, 208, 105, 0, 50, 208},
                      Sizing{"sign_small_centred", false, 100, 50, false, 260, 208, 80, 79, 100, 50},
                      // Kept, and cut to what the screen shows of it at (60,0).
                      Sizing{"sign_kept_with_no_scale", false, 400, 300, true, 260, 240, 0, 0, 260, 240},
                      Sizing{"sign_small_kept_whole", false, 100, 50, true, 100, 50, 0, 0, 100, 50},
                      Sizing{"logo_twice_scaled", true, 640, 64, false, 320, 32, 0, 0, 320, 32},
                      Sizing{"logo_small_centred", true, 100, 10, false, 320, 32, 110, 11, 100, 10}),
    [](const ::testing::TestParamInfo<Sizing> &info) { return std::string(info.param.name); });

// Dithering: a grey between two 5-6-5 levels stays one flat level without it,
// and comes out as a mix of the two levels averaging the grey with either
// kind; see-through pixels stay the key and nothing visible becomes it.
struct Dithering {
    const char *name, *option;
    bool mixes;
};

void PrintTo(const Dithering &dithering, std::ostream *out)
{
    *out << dithering.name;
}

class Dithers : public ::testing::TestWithParam<Dithering> {};

TEST_P(Dithers, SpreadTheErrorAndKeepTheKey)
{
    const Dithering d = GetParam();
    Scratch scratch;
    const int grey = 136; // red and blue 16.53 of 31 levels
    write_png(scratch.root / "grey.png", solid(260, 208, [&](int, int) { return 0xFF000000u | grey * 0x010101u; }),
              false);
    // A logo of the darkest visible greys and clear holes, on a checkerboard.
    write_png(scratch.root / "holes.png",
              solid(320, 32, [](int x, int y) { return (x + y) % 2 ? 0x00000000u : 0xFF020202u; }), true);
    const Outcome ran = convert(scratch, {"--dither", d.option, (scratch.root / "grey.png").string(),
                                          (scratch.root / "holes.png").string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();

    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    std::set<int> levels;
    double sum = 0;
    for (std::uint16_t p : sign.pixels) {
        levels.insert(p >> 11);
        sum += p >> 11;
    }
    const double mean = sum / static_cast<double>(sign.pixels.size()), want = grey * 31 / 255.0;
    if (d.mixes) {
        EXPECT_EQ(levels, (std::set<int>{16, 17}));
        EXPECT_NEAR(mean, want, 0.05);
    } else {
        EXPECT_EQ(levels, (std::set<int>{17}));
    }

    const Frame logo = read_bmp565((scratch.out / "logo.bmp").string());
    long wrong = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 320; ++x)
            wrong += ((x + y) % 2 == 1) != (logo.at(x, y) == 0);
    EXPECT_EQ(wrong, 0) << "see-through pixels changed, or visible ones became the key";
}

INSTANTIATE_TEST_SUITE_P(Converter, Dithers,
                         ::testing::Values(Dithering{"floyd_steinberg", "floyd-steinberg", true},
                                           Dithering{"ordered", "ordered", true}, Dithering{"none", "none", false}),
                         [](const ::testing::TestParamInfo<Dithering> &info) { return std::string(info.param.name); });

// A missing OUTDIR is made, with its parents; when the conversion fails,
// none of them is left behind.
TEST(Converter, MakesAMissingOutdirAndTakesItAwayOnFailure)
{
    Scratch scratch;
    const std::string good = (fixtures / "sign_alpha.png").string();
    const fs::path deep = scratch.root / "new" / "deeper";
    const Outcome failed = convert(scratch, {good, (scratch.root / "missing.png").string(), deep.string()});
    EXPECT_TRUE(failed.exited && failed.status == 1) << failed.describe();
    EXPECT_FALSE(fs::exists(scratch.root / "new"));

    const Outcome ran = convert(scratch, {good, good, deep.string() + "/"});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(read_bmp565((deep / "sign.bmp").string()).width, sign_width);
    EXPECT_EQ(read_bmp565((deep / "logo.bmp").string()).width, logo_width);
}

} // namespace
