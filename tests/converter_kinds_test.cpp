// splash-pictures on the kinds of picture people bring it, each made here by
// libvips' own writers (a HEIC's transform by libheif's): phone photos turned
// by their EXIF orientation or HEIF transform, the READMEs' examples, colour
// profiles, HEIC, AVIF, WebP, JPEG XL, SVG, animated GIF, CMYK. What it wrote
// is held against what a viewer shows of the same file.
#include "converter_harness.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

namespace {

using vips::VImage;

void start_vips()
{
    static const bool started = VIPS_INIT("converter_kinds_test") == 0;
    ASSERT_TRUE(started) << vips_error_buffer();
    // libvips sets VIPSHOME for itself: the converter, which would inherit it
    // and with it load every module of libvips', runs as it runs for a user.
    unsetenv("VIPSHOME");
}

// A 3-band sRGB picture from a function of (x, y) giving 0xRRGGBB.
VImage painted(int width, int height, const std::function<std::uint32_t(int, int)> &rgb)
{
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint32_t c = rgb(x, y);
            bytes.insert(bytes.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c)});
        }
    return VImage::new_from_memory(bytes.data(), bytes.size(), width, height, 3, VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

// What a picture holds at (x, y), as 8-bit values.
std::vector<double> at(const VImage &image, int x, int y)
{
    return image.getpoint(x, y);
}

std::string values(const std::vector<double> &v)
{
    std::string text;
    for (double d : v)
        text += std::to_string(static_cast<int>(std::lround(d))) + " ";
    return text;
}

// The shown picture with a red mark in its top-left corner and green in its
// top-right, stored so that a viewer turning it by `orientation` shows that:
// a JPEG by its EXIF orientation, a HEIC by its HEIF transform (irot, imir),
// as phones write each.
enum class TurnedBy { Exif, HeifTransform };

struct Turned {
    int orientation;
    TurnedBy by = TurnedBy::Exif;
};

std::string name_of(const Turned &turned)
{
    return std::string(turned.by == TurnedBy::Exif ? "jpeg_exif_" : "heic_transform_") +
           std::to_string(turned.orientation);
}

void PrintTo(const Turned &turned, std::ostream *out)
{
    *out << name_of(turned);
}

// A HEIC of `stored` (3-band, 8-bit) with the HEIF transform that shows it
// as EXIF's `orientation` would, written through libheif (heif_turned.cpp).
void write_turned_heic(const VImage &stored, int orientation, const fs::path &out)
{
#ifdef SPLASH_HEIF_TURNED
    const fs::path pixels = out.string() + ".rgb";
    std::size_t size = 0;
    void *rgb = stored.write_to_memory(&size);
    std::ofstream(pixels, std::ios::binary).write(static_cast<const char *>(rgb), static_cast<std::streamsize>(size));
    g_free(rgb);
    const std::string made = std::string("'") + SPLASH_HEIF_TURNED + "' '" + pixels.string() + "' " +
                             std::to_string(stored.width()) + " " + std::to_string(stored.height()) + " " +
                             std::to_string(orientation) + " '" + out.string() + "'";
    ASSERT_EQ(std::system(made.c_str()), 0) << made;
    fs::remove(pixels);
#else
    (void)stored, (void)orientation, (void)out;
    GTEST_SKIP() << "libheif-dev was not found at configure time: no HEIC with a HEIF transform can be made";
#endif
}

class Orientations : public ::testing::TestWithParam<Turned> {};

TEST_P(Orientations, ComeOutUpright)
{
    start_vips();
    const int orientation = GetParam().orientation;
    const bool heic = GetParam().by == TurnedBy::HeifTransform;
    const int width = 120, height = 60;
    const VImage shown = painted(width, height, [](int x, int y) {
        if (y < 20 && x < 20)
            return 0xE01010u;
        if (y < 20 && x >= 100)
            return 0x10C010u;
        return 0xF0F0F0u;
    });
    // Stored as the camera stored it: the inverse of what the viewer does.
    VImage stored = shown;
    switch (orientation) {
    case 2: stored = shown.fliphor(); break;
    case 3: stored = shown.rot180(); break;
    case 4: stored = shown.flipver(); break;
    case 5: stored = shown.rot90().fliphor(); break; // the transpose
    case 6: stored = shown.rot270(); break;
    case 7: stored = shown.rot90().flipver(); break; // the transverse
    case 8: stored = shown.rot90(); break;
    default: break;
    }
    Scratch scratch;
    const fs::path photo = scratch.root / (heic ? "photo.heic" : "photo.jpg");
    if (heic) {
        ASSERT_NO_FATAL_FAILURE(write_turned_heic(stored, orientation, photo));
    } else {
        stored = stored.copy();
        stored.set(VIPS_META_ORIENTATION, orientation);
        stored.jpegsave(photo.c_str(), VImage::option()->set("Q", 95));
    }
    // The file itself is as a viewer would turn it: libvips' own autorot
    // agrees (a HEIC's transform libheif applies as it decodes).
    const VImage viewed = VImage::new_from_file(photo.c_str()).autorot();
    ASSERT_EQ(viewed.width(), width);
    ASSERT_GT(at(viewed, 5, 5)[0], 180);
    ASSERT_GT(at(viewed, 115, 5)[1], 150);

    const Outcome ran = convert(scratch, {"--no-scale", "--dither", "none", photo.string(), photo.string(),
                                          scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    if (orientation > 1) {
        const std::vector<std::string> facts =
            heic ? std::vector<std::string>{photo.filename().string(), "HEIC", "120x60", "turned upright", "HEIF transform"}
                 : std::vector<std::string>{photo.filename().string(), "JPEG", "120x60", "turned upright",
                                            "EXIF orientation", std::to_string(orientation)};
        EXPECT_TRUE(a_line_holds(ran.output, facts)) << ran.output;
    } else {
        EXPECT_EQ(ran.output.find("turned upright"), std::string::npos) << ran.output;
    }
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    ASSERT_EQ(sign.width, width);
    ASSERT_EQ(sign.height, height);
    EXPECT_TRUE(within_a_step(sign.at(5, 5), {224, 16, 16})) << "top left: " << hex(sign.at(5, 5));
    EXPECT_TRUE(within_a_step(sign.at(115, 5), {16, 192, 16})) << "top right: " << hex(sign.at(115, 5));
    EXPECT_TRUE(within_a_step(sign.at(5, 55), {240, 240, 240})) << "bottom left: " << hex(sign.at(5, 55));
    EXPECT_TRUE(within_a_step(sign.at(115, 55), {240, 240, 240})) << "bottom right: " << hex(sign.at(115, 55));
}

INSTANTIATE_TEST_SUITE_P(ConverterKinds, Orientations,
                         ::testing::Values(Turned{1}, Turned{2}, Turned{3}, Turned{4}, Turned{5}, Turned{6}, Turned{7},
                                           Turned{8}, Turned{1, TurnedBy::HeifTransform},
                                           Turned{2, TurnedBy::HeifTransform}, Turned{3, TurnedBy::HeifTransform},
                                           Turned{4, TurnedBy::HeifTransform}, Turned{5, TurnedBy::HeifTransform},
                                           Turned{6, TurnedBy::HeifTransform}, Turned{7, TurnedBy::HeifTransform},
                                           Turned{8, TurnedBy::HeifTransform}),
                         [](const ::testing::TestParamInfo<Turned> &info) { return name_of(info.param); });

// A HEIC whose only turn is an EXIF orientation (what `vips copy turned.jpg
// x.heic` makes) is shown as it is stored: a HEIF says how it is shown by its
// own transform, which libheif applies, and its EXIF orientation is not taken
// over it, as libheif, libvips' vipsthumbnail and the HEIF writers' readers
// take it (a phone's HEIC carries both, and the two applied would turn it twice).
TEST(ConverterKinds, AHeicsExifOrientationAloneIsNotApplied)
{
    start_vips();
    const VImage stored = painted(60, 120, [](int x, int y) { return y < 20 && x < 20 ? 0xE01010u : 0xF0F0F0u; });
    VImage tagged = stored.copy();
    tagged.set(VIPS_META_ORIENTATION, 6);
    Scratch scratch;
    const fs::path photo = scratch.root / "x.heic";
    tagged.heifsave(photo.c_str(), VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)->set("Q", 95));
    // The file carries EXIF's orientation 6 (tag 0x0112, a short, in
    // libvips' little-endian EXIF), and no HEIF transform.
    size_t length = 0;
    const void *exif = VImage::new_from_file(photo.c_str()).get_blob("exif-data", &length);
    const std::string exif_bytes(static_cast<const char *>(exif), length);
    ASSERT_NE(exif_bytes.find(std::string("\x12\x01\x03\x00\x01\x00\x00\x00\x06\x00", 10)), std::string::npos);

    const Outcome ran = convert(scratch, {"--dither", "none", photo.string(), photo.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_TRUE(a_line_holds(ran.output, {"x.heic", "HEIC", "60x120", "centred"})) << ran.output;
    EXPECT_EQ(ran.output.find("turned upright"), std::string::npos) << ran.output;
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    ASSERT_EQ(sign.width, 260);
    // As stored, 60x120 centred in the 260x208 place: its corner at (100,44).
    EXPECT_TRUE(within_a_step(sign.at(105, 49), {224, 16, 16})) << "top left: " << hex(sign.at(105, 49));
    EXPECT_TRUE(within_a_step(sign.at(155, 49), {240, 240, 240})) << "top right: " << hex(sign.at(155, 49));
}

// Each line the READMEs give as what the converter says is what it says: the
// pictures their names tell of made here, the command run as typed in the
// folder that holds them. Every such line of the READMEs has its case.
struct Example {
    const char *starts;                              // how the README's line begins (after its indent)
    std::function<void(const fs::path &)> make;      // the pictures, in this folder; none: said by another test
    std::vector<std::string> args;                   // splash-pictures' arguments
    int status = 0;
};

TEST(ConverterKinds, TheReadmesExampleLinesAreWhatItSays)
{
    start_vips();
    const fs::path top = fs::path(SPLASH_TESTS_DIR).parent_path();
    const auto logo_of = [](int grey, int visible_width) { // grey pixels on a see-through ground
        const VImage ground = VImage::black(320, 32, VImage::option()->set("bands", 4)).cast(VIPS_FORMAT_UCHAR);
        if (visible_width == 0)
            return ground;
        return ground.insert((VImage::black(visible_width, 32) + grey).bandjoin_const({double(grey), double(grey), 255})
                                 .cast(VIPS_FORMAT_UCHAR), 100, 0);
    };
    const std::string sign = (fs::path(SPLASH_ASSETS_DIR) / "sign.bmp").string();
    const std::vector<Example> examples = {
        {"my-photo.heic: ",
         [](const fs::path &dir) {
             // A phone's 12-megapixel photo held on its side: stored 4032x3024, turned by its HEIF transform.
             const VImage stored = (VImage::xyz(4032, 3024).extract_band(0) * 0.05 + 60)
                                       .bandjoin_const({120, 170}).cast(VIPS_FORMAT_UCHAR)
                                       .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
             write_turned_heic(stored, 6, dir / "my-photo.heic");
             std::ofstream(dir / "my-logo.svg") << "<svg xmlns='http://www.w3.org/2000/svg' width='640' height='64'>"
                                                   "<rect x='4' y='8' width='632' height='48' rx='24' fill='#1d6fd8'/></svg>\n";
         },
         {"my-photo.heic", "my-logo.svg", "my-pictures/"}},
        {"splash-pictures: warning: my-logo.png: ",
         [&](const fs::path &dir) { logo_of(20, 90).write_to_file((dir / "my-logo.png").c_str()); },
         {sign, "my-logo.png", "my-pictures/"}},
        {"splash-pictures: warning: empty.png: ",
         [&](const fs::path &dir) { logo_of(0, 0).write_to_file((dir / "empty.png").c_str()); },
         {sign, "empty.png", "my-pictures/"}},
        // librsvg's stack overflowing on a chain of 2,000 <use>.
        {"splash-pictures: photo.svg: ",
         [](const fs::path &dir) {
             std::ofstream svg(dir / "photo.svg");
             svg << "<svg xmlns='http://www.w3.org/2000/svg' xmlns:xlink='http://www.w3.org/1999/xlink' width='100' "
                    "height='100'><defs><rect id='u0' width='10' height='10'/>";
             for (int i = 1; i <= 2000; ++i)
                 svg << "<use id='u" << i << "' xlink:href='#u" << i - 1 << "'/>";
             svg << "</defs><use xlink:href='#u2000'/></svg>\n";
         },
         {sign, "photo.svg", "my-pictures/"}, 1},
        // Said by ConverterHostile/HostileFiles (the animated WebP on an
        // 11000x11000 canvas, the SVG of a billion octaves), which take seconds.
        {"splash-pictures: big.webp: reading it needs more than 1 GiB (", nullptr, {}},
        {"splash-pictures: slow.svg: reading it took more than 20 s, and is stopped", nullptr, {}},
    };
    // The READMEs' lines of what it says: after a four-space indent, a
    // picture's line (" -> " a file it wrote) or a warning.
    std::vector<std::string> lines;
    for (const char *readme : {"README.md", "picture_converter/README.md"}) {
        std::ifstream in(top / readme);
        ASSERT_TRUE(in) << readme;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("    ", 0) == 0 && (line.find(" -> ") != std::string::npos ||
                                               line.rfind("    splash-pictures: ", 0) == 0))
                lines.push_back(line.substr(4));
    }
    ASSERT_GE(lines.size(), 4u) << "the READMEs' examples were not found";
    for (const std::string &line : lines) {
        const auto example = std::find_if(examples.begin(), examples.end(),
                                          [&](const Example &e) { return line.rfind(e.starts, 0) == 0; });
        ASSERT_NE(example, examples.end()) << "no case makes this README line: " << line;
        if (!example->make)
            continue;
#ifdef SPLASH_SANITIZED
        if (example->status != 0)
            continue; // AddressSanitizer takes the crash for its own
#endif
        Scratch scratch;
        ASSERT_NO_FATAL_FAILURE(example->make(scratch.root));
        if (::testing::Test::IsSkipped())
            return;
        const Outcome ran = convert(scratch, example->args, scratch.root);
        ASSERT_TRUE(ran.exited && ran.status == example->status) << ran.describe();
        EXPECT_NE((ran.output + ran.errors).find(line + "\n"), std::string::npos)
            << "the README says:\n" << line << "\nit said:\n" << ran.output << ran.errors;
    }
}

// Saturated colours, the ones a profile moves most, in bands of 30 columns.
const std::uint32_t bands[] = {0xD60830, 0x18C030, 0x2030E0, 0xF0D020, 0x20A0F0, 0x808080};

VImage colour_bands()
{
    return painted(180, 40, [](int x, int) { return bands[x / 30]; });
}

// A picture of one kind, as the sign, against what libvips itself shows of
// the same file in sRGB (its profile applied), within `tolerance` levels.
struct Kind {
    const char *name;
    const char *file;
    std::function<void(const fs::path &)> write;
    const char *said; // what the line names it
    int tolerance;    // lossy kinds move colours on their own
};

void PrintTo(const Kind &kind, std::ostream *out)
{
    *out << kind.name;
}

class Kinds : public ::testing::TestWithParam<Kind> {};

TEST_P(Kinds, ConvertAsAViewerShowsThem)
{
    start_vips();
    const Kind kind = GetParam();
    Scratch scratch;
    const fs::path file = scratch.root / kind.file;
    try {
        kind.write(file);
    } catch (const vips::VError &error) {
        GTEST_SKIP() << "libvips here can't write " << kind.file << ": " << error.what();
    }
    const Outcome ran =
        convert(scratch, {"--no-scale", "--dither", "none", file.string(), file.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.output.rfind(file.string() + ": " + kind.said, 0), 0u) << ran.output;
    VImage viewed = VImage::new_from_file(file.c_str());
    if (viewed.get_typeof(VIPS_META_ICC_NAME) != 0)
        viewed = viewed.icc_transform("srgb", VImage::option()->set("embedded", TRUE));
    viewed = viewed.colourspace(VIPS_INTERPRETATION_sRGB).copy_memory(); // decoded once
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    ASSERT_EQ(sign.width, viewed.width());
    ASSERT_EQ(sign.height, viewed.height());
    long off = 0;
    for (int y = 5; y < sign.height; y += 10)
        for (int x = 5; x < sign.width; x += 10) {
            const std::vector<double> want = at(viewed, x, y);
            const std::uint32_t rgb = expand565(sign.at(x, y));
            const bool near = std::abs(static_cast<double>(rgb >> 16) - want[0]) <= kind.tolerance &&
                              std::abs(static_cast<double>(rgb >> 8 & 0xff) - want[1]) <= kind.tolerance &&
                              std::abs(static_cast<double>(rgb & 0xff) - want[2]) <= kind.tolerance;
            if (!near && ++off <= 3)
                ADD_FAILURE() << "(" << x << "," << y << "): " << hex(sign.at(x, y)) << " for " << values(want);
        }
    EXPECT_EQ(off, 0);
}

// Display P3's red is redder than sRGB's: taken as sRGB, it would come out dull.
void write_p3(const fs::path &file)
{
    colour_bands().icc_transform("p3").write_to_file(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    ConverterKinds, Kinds,
    ::testing::Values(
        Kind{"heic", "photo.heic",
             [](const fs::path &f) {
                 colour_bands().heifsave(f.c_str(), VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)->set("Q", 90));
             },
             "HEIC 180x40", 24},
        Kind{"avif", "photo.avif",
             [](const fs::path &f) {
                 colour_bands().heifsave(f.c_str(), VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1)->set("Q", 90));
             },
             "AVIF 180x40", 24},
        Kind{"webp", "photo.webp",
             [](const fs::path &f) { colour_bands().webpsave(f.c_str(), VImage::option()->set("lossless", TRUE)); },
             "WebP 180x40", 8},
        Kind{"jpeg_xl", "photo.jxl",
             [](const fs::path &f) { colour_bands().jxlsave(f.c_str(), VImage::option()->set("lossless", TRUE)); },
             "JPEG XL 180x40", 8},
        Kind{"jpeg_2000", "photo.jp2",
             [](const fs::path &f) { colour_bands().jp2ksave(f.c_str(), VImage::option()->set("lossless", TRUE)); },
             "JPEG 2000 180x40", 8},
        Kind{"tiff", "photo.tif", [](const fs::path &f) { colour_bands().tiffsave(f.c_str()); }, "TIFF 180x40", 8},
        Kind{"pnm", "photo.ppm", [](const fs::path &f) { colour_bands().ppmsave(f.c_str()); }, "PNM 180x40", 8},
        Kind{"png_16_bit", "deep.png",
             [](const fs::path &f) { colour_bands().colourspace(VIPS_INTERPRETATION_RGB16).pngsave(f.c_str()); },
             "PNG 180x40", 8},
        Kind{"png_display_p3", "p3.png", write_p3, "PNG 180x40", 8},
        Kind{"jpeg_display_p3", "p3.jpg",
             [](const fs::path &f) { colour_bands().icc_transform("p3").jpegsave(f.c_str(), VImage::option()->set("Q", 98)); },
             "JPEG 180x40", 16}),
    [](const ::testing::TestParamInfo<Kind> &info) { return std::string(info.param.name); });

// The P3 picture's numbers differ from what they show: a converter that left
// the profile aside would be more than a step off.
TEST(ConverterKinds, DisplayP3NumbersAreNotItsColours)
{
    start_vips();
    Scratch scratch;
    const fs::path file = scratch.root / "p3.png";
    write_p3(file);
    const VImage stored = VImage::new_from_file(file.c_str());
    ASSERT_NE(stored.get_typeof(VIPS_META_ICC_NAME), 0u) << "written with its profile";
    const std::vector<double> numbers = at(stored, 5, 5);
    EXPECT_FALSE(within_a_step(rgb565(static_cast<int>(numbers[0]), static_cast<int>(numbers[1]),
                                      static_cast<int>(numbers[2])),
                               {214, 8, 48}))
        << values(numbers);
}

// An animated GIF: its first frame. A GIF whose only frame has no pixels
// (found by fuzzing, where SDL_image wrote through a null pointer): its
// 40x20 screen, blank.
TEST(ConverterKinds, GifFirstFrameOfAnAnimation)
{
    start_vips();
    Scratch scratch;
    const fs::path file = scratch.root / "moving.gif";
    const VImage red = painted(40, 30, [](int, int) { return 0xE01010u; });
    const VImage blue = painted(40, 30, [](int, int) { return 0x1010E0u; });
    VImage frames = red.join(blue, VIPS_DIRECTION_VERTICAL).copy();
    frames.set(VIPS_META_PAGE_HEIGHT, 30);
    frames.set("delay", std::vector<int>{100, 100});
    frames.gifsave(file.c_str());
    ASSERT_EQ(VImage::new_from_file(file.c_str(), VImage::option()->set("n", -1)).height(), 60) << "two frames";
    const Outcome ran =
        convert(scratch, {"--no-scale", "--dither", "none", file.string(), file.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    ASSERT_EQ(sign.height, 30);
    EXPECT_TRUE(within_a_step(sign.at(20, 15), {224, 16, 16})) << hex(sign.at(20, 15));

    const fs::path empty = scratch.root / "empty.gif";
    std::ofstream(empty, std::ios::binary) << std::string("GIF89a\x28\0\x14\0\0\0\0,\0\0\0\0\0\0\0\0\0\x08\x02\x80\x01\0;", 29);
    const Outcome blank =
        convert(scratch, {"--no-scale", empty.string(), empty.string(), scratch.out.string()});
    ASSERT_TRUE(blank.exited && blank.status == 0) << blank.describe();
    const Frame screen = read_bmp565((scratch.out / "sign.bmp").string());
    EXPECT_EQ(screen.width, 40);
    EXPECT_EQ(screen.height, 20);
}

// An SVG logo with a transparent ground is drawn at its place's size: sharp
// edges where a scaled-down drawing would blur, and its ground see-through.
TEST(ConverterKinds, SvgLogoDrawnAtItsPlacesSize)
{
    Scratch scratch;
    const fs::path file = scratch.root / "logo.svg";
    std::ofstream(file) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="128">
  <rect x="0" y="0" width="640" height="128" fill="#e01010"/>
  <rect x="640" y="32" width="640" height="64" fill="#ffffff" fill-opacity="0.9"/>
</svg>)";
    const Outcome ran = convert(scratch, {"--dither", "none", (fs::path(SPLASH_TESTS_DIR) / "pictures" / "sign_alpha.png").string(),
                                          file.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_TRUE(a_line_holds(ran.output, {"logo.svg", "SVG", "1280x128", "320x32"})) << ran.output;
    const Frame logo = read_bmp565((scratch.out / "logo.bmp").string());
    ASSERT_EQ(logo.width, 320);
    // The red half, edge to edge: the first column and the one before the middle.
    for (int x : {0, 100, 159})
        EXPECT_TRUE(within_a_step(logo.at(x, 16), {224, 16, 16})) << x << ": " << hex(logo.at(x, 16));
    // 90% opaque white, as a viewer shows it over splash's black screen.
    EXPECT_TRUE(within_a_step(logo.at(200, 16), {230, 230, 230})) << hex(logo.at(200, 16));
    // Above and below the white band, nothing was drawn: the colour key.
    EXPECT_EQ(logo.at(200, 3), 0);
    EXPECT_EQ(logo.at(200, 28), 0);
    EXPECT_EQ(logo.at(159, 3) == 0, false) << "the red half is opaque to its top";
}

// A CMYK JPEG (as print software saves one, without a profile) in the
// colours ImageMagick shows: red stays red. As a logo, nothing of it is
// see-through: its black ink is not alpha.
TEST(ConverterKinds, CmykJpegInImageMagicksColours)
{
    start_vips();
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed (Debian's imagemagick)";
    Scratch scratch;
    // C, M, Y, K of red (214,8,48) and of a white-to-black ramp.
    std::vector<std::uint8_t> inks;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 160; ++x) {
            if (x < 40)
                inks.insert(inks.end(), {0, 246, 198, 41});
            else
                inks.insert(inks.end(), {0, 0, 0, static_cast<std::uint8_t>((x - 40) * 254 / 119)});
        }
    const fs::path file = scratch.root / "print.jpg";
    VImage::new_from_memory(inks.data(), inks.size(), 160, 40, 4, VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_CMYK))
        .jpegsave(file.c_str(), VImage::option()->set("Q", 100));
    ASSERT_EQ(VImage::new_from_file(file.c_str()).interpretation(), VIPS_INTERPRETATION_CMYK);
    const fs::path shown = scratch.root / "shown.ppm";
    ASSERT_EQ(std::system(("convert '" + file.string() + "' -colorspace sRGB '" + shown.string() + "'").c_str()), 0);
    const VImage magick = VImage::new_from_file(shown.c_str());

    const Outcome ran =
        convert(scratch, {"--no-scale", "--dither", "none", file.string(), file.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    // Kept, and cut to the logo's 32 rows; not even the ramp's darkest end is black.
    EXPECT_TRUE(a_line_holds(ran.output, {"0 of 5120", "see-through"})) << ran.output;
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    ASSERT_EQ(sign.width, 160);
    long off = 0;
    for (int y = 5; y < 40; y += 10)
        for (int x = 2; x < 160; x += 7)
            if (!within_a_step(sign.at(x, y), at(magick, x, y)) && ++off <= 3)
                ADD_FAILURE() << "(" << x << "," << y << "): " << hex(sign.at(x, y)) << " for "
                              << values(at(magick, x, y));
    EXPECT_EQ(off, 0);
    EXPECT_GT(at(magick, 5, 5)[0], 190) << "ImageMagick's red";
}

// The names a list gives, "A, B, C or D" (or "A, B, C, D"), between `from`
// and `to` in `text`.
std::set<std::string> listed_in(const std::string &text, const std::string &from, const std::string &to)
{
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return {};
    std::string list = text.substr(start + from.size());
    list = list.substr(0, list.find(to));
    const std::size_t last = list.rfind(" or ");
    if (last != std::string::npos)
        list.replace(last, 4, ", ");
    std::set<std::string> names;
    std::stringstream items(list);
    for (std::string name; std::getline(items, name, ',');)
        names.insert(name.substr(name.find_first_not_of(' ')));
    return names;
}

// Every kind the converter reads, as its table (kinds.cpp) lists them in
// --help, from a small sample named for nothing: recognised from its bytes
// (the loader and module that row names let through) and said by its name;
// and the refusal's list the same as --help's. A kind added to the table
// without a sample here fails, as does one that drops out of the lists.
TEST(ConverterKinds, EveryKindListedIsReadFromASample)
{
    start_vips();
    const VImage picture = colour_bands();
    const auto saved = [&](const char *saver) {
        return [&picture, saver](const fs::path &f) {
            VImage::call(saver, VImage::option()->set("in", picture)->set("filename", f.c_str()));
        };
    };
    const auto heif = [&](VipsForeignHeifCompression compression) {
        return [&picture, compression](const fs::path &f) {
            picture.heifsave(f.c_str(), VImage::option()->set("compression", compression));
        };
    };
    const std::map<std::string, std::function<void(const fs::path &)>> samples = {
        {"JPEG", saved("jpegsave")},
        {"PNG", saved("pngsave")},
        {"GIF", saved("gifsave")},
        {"WebP", saved("webpsave")},
        {"TIFF", saved("tiffsave")},
        {"HEIC", heif(VIPS_FOREIGN_HEIF_COMPRESSION_HEVC)},
        {"AVIF", heif(VIPS_FOREIGN_HEIF_COMPRESSION_AV1)},
        {"JPEG XL", saved("jxlsave")},
        {"JPEG 2000", saved("jp2ksave")},
        {"SVG",
         [](const fs::path &f) {
             std::ofstream(f) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="180" height="40">)"
                                 R"(<rect width="90" height="40" fill="#d60830"/></svg>)";
         }},
        {"PNM", saved("ppmsave")},
        {"BMP", [](const fs::path &f) { write_bytes(f, bmp24(180, 40, [](int x, int) { return bands[x / 30]; })); }},
    };
    Scratch scratch;
    const Outcome help = convert(scratch, {"--help"});
    const fs::path text = scratch.root / "notes";
    write_bytes(text, {'h', 'e', 'l', 'l', 'o', '\n'});
    const Outcome refused = convert(scratch, {text.string(), text.string(), scratch.out.string()});
    const std::set<std::string> listed = listed_in(help.output, "\nReads ", ".\n");
    EXPECT_EQ(listed, listed_in(refused.errors, "not a picture read here (", ")")) << help.output << refused.errors;
    for (const auto &sample : samples)
        EXPECT_EQ(listed.count(sample.first), 1u) << sample.first << " is no longer listed:\n" << help.output;
    std::vector<std::string> unwritable;
    int sample_number = 0;
    for (const std::string &kind : listed) {
        SCOPED_TRACE(kind);
        const auto sample = samples.find(kind);
        ASSERT_NE(sample, samples.end()) << "no sample of " << kind << " here";
        const fs::path file = scratch.root / ("sample" + std::to_string(++sample_number));
        try {
            sample->second(file);
        } catch (const vips::VError &error) {
            unwritable.push_back(kind + " (" + error.what() + ")");
            continue;
        }
        const Outcome ran = convert(scratch, {"--no-scale", file.string(), file.string(), scratch.out.string()});
        EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
        EXPECT_EQ(ran.output.rfind(file.string() + ": " + kind + " 180x40,", 0), 0u) << ran.output;
    }
    if (!unwritable.empty())
        GTEST_SKIP() << "libvips here can't write a sample of " << ::testing::PrintToString(unwritable);
}

// An SVG whose root comes after more than libvips looks through for it (an
// XML declaration, a document type, a long comment, blank lines): read as
// librsvg reads it, the drawing the same as without them.
TEST(ConverterKinds, SvgWhoseRootComesLate)
{
    Scratch scratch;
    const std::string drawing = R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100">)"
                                R"(<rect width="100" height="100" fill="#e01010"/>)"
                                R"(<circle cx="150" cy="50" r="40" fill="#10c010"/></svg>)";
    const fs::path late = scratch.root / "late.svg", plain = scratch.root / "plain.svg";
    std::ofstream(late) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                        << R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">)"
                        << "\n<!-- " << std::string(1200, '*') << " -->\n"
                        << std::string(300, '\n') << drawing;
    std::ofstream(plain) << drawing;
    const fs::path plain_out = scratch.root / "plain_out";
    fs::create_directory(plain_out);
    const Outcome ran = convert(scratch, {late.string(), late.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_NE(ran.output.find("late.svg: SVG 200x100 drawn at 260x130"), std::string::npos) << ran.output;
    const Outcome plain_ran = convert(scratch, {plain.string(), plain.string(), plain_out.string()});
    ASSERT_TRUE(plain_ran.exited && plain_ran.status == 0) << plain_ran.describe();
    for (const char *name : {"sign.bmp", "logo.bmp"})
        EXPECT_TRUE(read_bmp565((scratch.out / name).string()).pixels == read_bmp565((plain_out / name).string()).pixels)
            << name;
}

// An AVIF whose header declares more samples than its reader may hold:
// refused at once, and said as "an AVIF".
TEST(ConverterKinds, AvifOfTooManySamples)
{
    start_vips();
    Scratch scratch;
    const fs::path file = scratch.root / "large.avif";
    try {
        colour_bands().heifsave(file.c_str(), VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_AV1));
    } catch (const vips::VError &error) {
        GTEST_SKIP() << "libvips here can't write AVIF: " << error.what();
    }
    // Its size as its "ispe" property declares it: 16384x16384.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t ispe = bytes.find("ispe");
    ASSERT_NE(ispe, std::string::npos);
    for (std::size_t at : {ispe + 8, ispe + 12})
        bytes.replace(at, 4, std::string("\0\0\x40\0", 4));
    write_bytes(file, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    const Outcome ran = convert(scratch, {file.string(), file.string(), scratch.out.string()});
    EXPECT_TRUE(ran.exited && ran.status == 1) << ran.describe();
    EXPECT_EQ(lines(ran.errors), 1) << ran.errors;
    EXPECT_TRUE(a_line_holds(ran.errors, {"large.avif", "too large", "16384x16384", "AVIF", "768 MiB"})) << ran.errors;
}

// Past 16384 pixels a side: read a band at a time and scaled, not refused.
TEST(ConverterKinds, LargePanoramaWiderThan16384)
{
    start_vips();
    Scratch scratch;
    const fs::path file = scratch.root / "panorama.png";
    (VImage::black(20000, 1000, VImage::option()->set("bands", 3)) + std::vector<double>{30, 90, 200})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .pngsave(file.c_str(), VImage::option()->set("compression", 1));
    const Outcome ran =
        convert(scratch, {"--dither", "none", file.string(), file.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_TRUE(a_line_holds(ran.output, {"panorama.png", "PNG", "20000x1000", "scaled", "260x13"})) << ran.output;
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    EXPECT_TRUE(within_a_step(sign.at(130, 104), {30, 90, 200})) << hex(sign.at(130, 104));
}

} // namespace
