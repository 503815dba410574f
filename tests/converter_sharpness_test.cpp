// A phone photo as sharp as a viewer shows it: pictures of the sizes people
// bring, of every kind a phone or a browser saves, each a fine grating made
// here, fitted by splash-pictures to the sign's or the logo's place, and held
// against libvips' own thumbnail in linear light (what `vipsthumbnail
// --linear` makes) at the same size. The contrast the grating keeps in the
// middle of the picture is the measure: a shrink that blurs loses it.
//
// And as bright and as close as a viewer shows it: real photos of fine
// detail (Debian's lomiri-wallpapers-20.04, which ./test installs), a zone
// plate and a 1-pixel checkerboard of our own, fitted to the sign's place and
// held against `vipsthumbnail --linear` at the same size by PSNR, beside the
// best any 5-6-5 picture can do (the reference rounded to 5-6-5), and by mean
// luminance. A shrink in sRGB (libjpeg's shrink-on-load) averages the encoded
// values and darkens fine bright-on-dark detail.
#include "converter_harness.hpp"
#include "harness.hpp"
#include "picture_quality.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cmath>
#include <cstdio>
#include <functional>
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

// A picture of fine detail and what it is judged by.
struct Photo {
    const char *name;
    // Writes the picture in `dir`, returns its path, or "" where what it is
    // made from is not here (then `missing` says what).
    std::function<std::string(const fs::path &dir)> make;
    double most_db_under_ceiling; // 0: PSNR not judged
    double most_luminance_off;    // as a fraction of the reference's
};

void PrintTo(const Photo &photo, std::ostream *out)
{
    *out << photo.name;
}

const char *const photos_dir = "/usr/share/backgrounds";
const char *const photos_package = "lomiri-wallpapers-20.04";

// One of the package's photos, as it is.
std::function<std::string(const fs::path &)> packaged(const char *file)
{
    return [file](const fs::path &) {
        const fs::path path = fs::path(photos_dir) / file;
        return fs::exists(path) ? path.string() : std::string();
    };
}

// A phone's 12 megapixels cut from one of them, saved as a phone saves it.
std::function<std::string(const fs::path &)> cropped_12mp(const char *file)
{
    return [file](const fs::path &dir) {
        const fs::path path = fs::path(photos_dir) / file;
        if (!fs::exists(path))
            return std::string();
        const std::string out = (dir / "crop.jpg").string();
        VImage::new_from_file(path.c_str()).crop(0, 0, 4032, 3024).write_to_file((out + "[Q=90]").c_str());
        return out;
    };
}

// Grey levels `level(x, y)` of 4032x3024, a phone's size, saved as `saved`
// in sRGB's three bands, or in one where `bands` is 1.
std::function<std::string(const fs::path &)> drawn(const char *saved, std::function<double(int x, int y)> level,
                                                   int bands = 3)
{
    return [saved, level, bands](const fs::path &dir) {
        const int width = 4032, height = 3024;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                bytes[static_cast<std::size_t>(y) * width + x] =
                    static_cast<std::uint8_t>(std::lround(std::clamp(level(x, y), 0.0, 255.0)));
        const std::string out = (dir / saved).string();
        const VImage grey = VImage::new_from_memory(bytes.data(), bytes.size(), width, height, 1, VIPS_FORMAT_UCHAR)
                                .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_B_W));
        (bands == 1 ? grey : grey.colourspace(VIPS_INTERPRETATION_sRGB)).write_to_file(out.c_str());
        return out.substr(0, out.find('['));
    };
}

// A zone plate: rings from the middle out whose frequency rises to one cycle
// every 2 pixels at the corners, black to white.
double zone_plate(int x, int y)
{
    const double dx = x - 2016, dy = y - 1512, corner = std::hypot(2016.0, 1512.0);
    return 127.5 + 127.5 * std::cos(M_PI * (dx * dx + dy * dy) / (2 * corner));
}

double checkerboard(int x, int y)
{
    return (x + y) % 2 == 0 ? 255 : 0;
}

class Photos : public ::testing::TestWithParam<Photo> {};

TEST_P(Photos, AsBrightAndAsCloseAsVipsthumbnailLinear)
{
    start_vips();
    const Photo &photo = GetParam();
    Scratch scratch;
    const std::string picture = photo.make(scratch.root);
    if (picture.empty())
        GTEST_SKIP() << "no photos in " << photos_dir << ": " << photos_package << " (which ./test installs) is not here";
    const Outcome ran =
        convert(scratch, {"--dither", "none", picture, shipped_picture("logo.bmp").string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();

    const VImage header = VImage::new_from_file(picture.c_str());
    const double shrink = std::max(static_cast<double>(header.width()) / sign_place.width,
                                   static_cast<double>(header.height()) / sign_place.height);
    const int width = static_cast<int>(std::lround(header.width() / shrink));
    const int height = static_cast<int>(std::lround(header.height() / shrink));
    ASSERT_NE(ran.output.find("scaled to " + std::to_string(width) + "x" + std::to_string(height)), std::string::npos)
        << ran.output;
    // What vipsthumbnail --linear -s WxH! makes, into sRGB as it saves it
    // (a picture without a profile goes back to sRGB by itself).
    vips::VOption *options =
        VImage::option()->set("height", height)->set("size", VIPS_SIZE_FORCE)->set("linear", TRUE);
    if (header.get_typeof(VIPS_META_ICC_NAME) != 0)
        options->set("export_profile", "srgb");
    // libvips' thumbnail resizes a grey picture in its encoded levels, even
    // in linear light: the reference of one is made from its sRGB copy.
    std::string as_rgb = picture;
    if (header.bands() < 3) {
        as_rgb = (scratch.root / "as_rgb.png").string();
        header.colourspace(VIPS_INTERPRETATION_sRGB).write_to_file(as_rgb.c_str());
    }
    VImage reference = VImage::thumbnail(as_rgb.c_str(), width, options);
    reference = reference.colourspace(VIPS_INTERPRETATION_sRGB).cast(VIPS_FORMAT_UCHAR);
    if (reference.bands() == 1)
        reference = reference.bandjoin({reference, reference});
    reference = reference.extract_band(0, VImage::option()->set("n", 3)).copy_memory();
    ASSERT_EQ(reference.width(), width);
    ASSERT_EQ(reference.height(), height);
    const auto *wanted = static_cast<const std::uint8_t *>(reference.data());

    const Frame fitted = read_bmp565((scratch.out / "sign.bmp").string());
    const int left = (sign_place.width - width) / 2, top = (sign_place.height - height) / 2;
    const Quality quality = quality_against(wanted, width, height, fitted, left, top);
    const double db = quality.psnr_db, ceiling_db = quality.ceiling_db, ratio = quality.luminance_ratio;
    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "%s: PSNR against --linear %.1f dB, the 5-6-5 ceiling %.1f dB (%.1f under); mean luminance %.3fx\n",
                  photo.name, db, ceiling_db, ceiling_db - db, ratio);
    std::cout << figures;
    if (photo.most_db_under_ceiling > 0) {
        EXPECT_LE(ceiling_db - db, photo.most_db_under_ceiling) << figures << ran.output;
    }
    EXPECT_LE(std::abs(ratio - 1), photo.most_luminance_off) << figures << ran.output;
}

std::vector<Photo> photos()
{
    return {
        {"bird_on_a_branch_6028x3391", packaged("Kleiber_by_Lukas_Baubkus.jpg"), 1.5, 0.02},
        {"sea_4096x4096", packaged("Infinite-Sea_by_Aury88.jpg"), 1.5, 0.02},
        {"paint_6000x4000_with_a_profile", packaged("Painting-Colors_by__herobrine7gamer.jpg"), 1.5, 0.02},
        {"bird_12_megapixels_cut_from_it", cropped_12mp("Kleiber_by_Lukas_Baubkus.jpg"), 1.5, 0.02},
        {"zone_plate_jpeg", drawn("zone.jpg[Q=90]", zone_plate), 0, 0.03},
        {"zone_plate_png", drawn("zone.png[compression=1]", zone_plate), 0, 0.03},
        {"checkerboard_jpeg", drawn("checkers.jpg[Q=90]", checkerboard), 0, 0.03},
        {"checkerboard_png", drawn("checkers.png[compression=1]", checkerboard), 0, 0.03},
        {"zone_plate_grey_jpeg", drawn("zone.jpg[Q=90]", zone_plate, 1), 0, 0.03},
        {"checkerboard_grey_png", drawn("checkers.png[compression=1]", checkerboard, 1), 0, 0.03},
    };
}

INSTANTIATE_TEST_SUITE_P(ConverterSharpness, Photos, ::testing::ValuesIn(photos()),
                         [](const ::testing::TestParamInfo<Photo> &info) { return std::string(info.param.name); });

} // namespace
