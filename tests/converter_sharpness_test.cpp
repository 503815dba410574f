// A phone photo as sharp as a viewer shows it: pictures of the sizes people
// bring, of every kind a phone or a browser saves, each a fine grating made
// here, fitted by splash-pictures to the sign's or the logo's place, and held
// against libvips' own thumbnail in linear light (what `vipsthumbnail
// --linear` makes) at the same size. The contrast the grating keeps in the
// middle of the picture is the measure: a shrink that blurs loses it.
#include "converter_harness.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>
#include <string>
#include <vector>

namespace {

using vips::VImage;

void start_vips()
{
    static const bool started = VIPS_INIT("converter_sharpness_test") == 0;
    ASSERT_TRUE(started) << vips_error_buffer();
}

struct Case {
    const char *kind;  // as the file's name ends
    const char *saver; // libvips' options for writing it
    int width, height;
    bool as_logo;
};

void PrintTo(const Case &c, std::ostream *out)
{
    *out << c.kind << " " << c.width << "x" << c.height << (c.as_logo ? " as the logo" : " as the sign");
}

// Grey from two crossed sines of `period` pixels, about 100 levels from
// darkest to lightest: fine enough that a blurring shrink flattens it, coarse
// enough that a good one keeps it.
VImage grating(int width, int height, double period)
{
    const auto wave = [&](int length) {
        std::vector<double> levels(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i)
            levels[static_cast<std::size_t>(i)] = 25 * std::sin(2 * M_PI * i / period);
        return levels;
    };
    const std::vector<double> across = wave(width), down = wave(height);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * 3);
    std::uint8_t *p = bytes.data();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x, p += 3)
            p[0] = p[1] = p[2] = static_cast<std::uint8_t>(std::lround(128 + across[static_cast<std::size_t>(x)] +
                                                                        down[static_cast<std::size_t>(y)]));
    return VImage::new_from_memory(bytes.data(), bytes.size(), width, height, 3, VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

// The standard deviation of green in the middle half of `width` x `height`
// at (x0, y0) of a picture given by `green(x, y)`.
template <class Green> double middle_contrast(int x0, int y0, int width, int height, Green green)
{
    double sum = 0, squares = 0;
    long count = 0;
    for (int y = y0 + height / 4; y < y0 + height * 3 / 4; ++y)
        for (int x = x0 + width / 4; x < x0 + width * 3 / 4; ++x) {
            const double g = green(x, y);
            sum += g, squares += g * g, ++count;
        }
    const double mean = sum / count;
    return std::sqrt(std::max(0.0, squares / count - mean * mean));
}

class Pictures : public ::testing::TestWithParam<Case> {};

TEST_P(Pictures, KeepTheDetailLibvipsThumbnailKeeps)
{
    start_vips();
    const Case c = GetParam();
    const Place &place = c.as_logo ? logo_place : sign_place;
    const double shrink = std::max(static_cast<double>(c.width) / place.width,
                                   static_cast<double>(c.height) / place.height);
    Scratch scratch;
    const fs::path picture = scratch.root / (std::string("picture.") + c.kind);
    try {
        grating(c.width, c.height, 4 * shrink) // 4 pixels a wave once fitted
            .write_to_file((picture.string() + c.saver).c_str());
    } catch (const vips::VError &error) {
        GTEST_SKIP() << "libvips here can't write " << c.kind << ": " << error.what();
    }
    const std::string shipped_sign = shipped_picture("sign.bmp").string();
    const std::string shipped_logo = shipped_picture("logo.bmp").string();
    const Outcome ran = convert(scratch, {"--dither", "none", c.as_logo ? shipped_sign : picture.string(),
                                          c.as_logo ? picture.string() : shipped_logo, scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();

    // The reference, as vipsthumbnail --linear makes it, at the size the
    // converter made (its line says which).
    const Frame fitted = read_bmp565((scratch.out / (c.as_logo ? "logo.bmp" : "sign.bmp")).string());
    const int width = static_cast<int>(std::lround(c.width / shrink));
    const int height = static_cast<int>(std::lround(c.height / shrink));
    ASSERT_NE(ran.output.find("scaled to " + std::to_string(width) + "x" + std::to_string(height)), std::string::npos)
        << ran.output;
    const VImage thumbnail =
        VImage::thumbnail(picture.c_str(), width, VImage::option()->set("height", height)->set("linear", TRUE));
    const VImage reference = thumbnail.extract_band(thumbnail.bands() >= 3 ? 1 : 0).copy_memory();
    ASSERT_EQ(reference.width(), width);
    ASSERT_EQ(reference.height(), height);
    const auto *reference_green = static_cast<const std::uint8_t *>(reference.data());
    const double wanted = middle_contrast(0, 0, width, height, [&](int x, int y) {
        return reference_green[static_cast<std::size_t>(y) * width + x];
    });
    ASSERT_GT(wanted, 20) << "the reference itself lost the grating";
    const int left = (place.width - width) / 2, top = (place.height - height) / 2;
    const double kept = middle_contrast(left, top, width, height, [&](int x, int y) {
        return static_cast<double>(expand565(fitted.at(x, y)) >> 8 & 0xff);
    });
    EXPECT_GE(kept / wanted, 0.9) << "the converter keeps " << kept << " of the grating's spread, vipsthumbnail --linear "
                                  << wanted << "\n"
                                  << ran.output;
}

// Savers as a phone or a browser saves each kind; the slow encoders' speed
// turned up, which leaves the detail as it is.
constexpr const char *jpeg = "[Q=90]", *webp = "[Q=90,effort=0]", *png = "[compression=1]", *tiff = "",
                     *heic = "[Q=90,compression=hevc,effort=0]", *avif = "[Q=90,compression=av1,effort=0]",
                     *jxl = "[Q=90,effort=3]";

std::vector<Case> cases()
{
    std::vector<Case> all;
    struct Kind {
        const char *ending, *saver;
        bool fast; // cheap enough to write here at every size (HEIC and AVIF take 10 to 40 s a picture)
    };
    for (const Kind &kind : {Kind{"jpg", jpeg, true}, Kind{"webp", webp, true}, Kind{"png", png, true},
                             Kind{"tif", tiff, true}, Kind{"heic", heic, false}, Kind{"avif", avif, false},
                             Kind{"jxl", jxl, false}}) {
        all.push_back({kind.ending, kind.saver, 4032, 3024, false}); // 12 megapixels, on its side
        if (kind.fast) {
            all.push_back({kind.ending, kind.saver, 3024, 4032, false}); // upright
            all.push_back({kind.ending, kind.saver, 6000, 4000, false}); // 24 megapixels
            all.push_back({kind.ending, kind.saver, 4000, 6000, false});
        }
        all.push_back({kind.ending, kind.saver, 1600, 1200, false}); // a small picture
        all.push_back({kind.ending, kind.saver, 4000, 400, true});   // a wide logo
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(ConverterSharpness, Pictures, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             const Case &c = info.param;
                             return std::string(c.kind) + "_" + std::to_string(c.width) + "x" +
                                    std::to_string(c.height) + (c.as_logo ? "_logo" : "_sign");
                         });

} // namespace
