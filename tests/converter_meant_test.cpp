// Pictures as their makers meant them: a logo's smooth edges as a viewer lays
// them over splash's black screen, a warning for what that screen hides (or
// all but hides), a
// kept picture cut to what shows, pixel art enlarged sharp, and options as
// people type them.
#include "converter_harness.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <fstream>
#include <functional>
#include <set>

namespace {

using vips::VImage;

void start_vips()
{
    static const bool started = VIPS_INIT("converter_meant_test") == 0;
    ASSERT_TRUE(started) << vips_error_buffer();
}

std::string text_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A logo of the place's own size with soft edges, and how libvips lays it
// over black: what a viewer shows of it on splash's black screen.
struct SoftLogo {
    const char *name;
    void (*make)(const fs::path &file);
};

void PrintTo(const SoftLogo &logo, std::ostream *out)
{
    *out << logo.name;
}

class SoftLogos : public ::testing::TestWithParam<SoftLogo> {};

TEST_P(SoftLogos, EdgesAsLaidOverBlack)
{
    start_vips();
    Scratch scratch;
    const fs::path file = scratch.root / GetParam().name;
    GetParam().make(file);
    const Outcome ran = convert(scratch, {"--dither", "none", (fs::path(SPLASH_ASSETS_DIR) / "sign.bmp").string(),
                                          file.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_TRUE(a_line_holds(ran.output, {file.filename().string(), "partly see-through", "black screen"})) << ran.output;
    const Frame logo = read_bmp565((scratch.out / "logo.bmp").string());
    ASSERT_EQ(logo.width, 320);
    ASSERT_EQ(logo.height, 32);

    VImage viewed = VImage::new_from_file(file.c_str()).colourspace(VIPS_INTERPRETATION_sRGB);
    viewed = viewed.flatten(VImage::option()->set("background", std::vector<double>{0, 0, 0})).copy_memory();
    ASSERT_EQ(viewed.width(), 320);
    ASSERT_EQ(viewed.height(), 32);
    long wrong = 0;
    std::string examples;
    std::set<std::uint16_t> colours;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 320; ++x) {
            colours.insert(logo.at(x, y));
            const std::vector<double> want = viewed.getpoint(x, y);
            // The key shows the black beneath; a visible pixel shows itself.
            if (!within_a_step(logo.at(x, y), want) && ++wrong <= 3)
                examples += " (" + std::to_string(x) + "," + std::to_string(y) + ") " + hex(logo.at(x, y)) +
                            " for " + std::to_string(int(want[0])) + "," + std::to_string(int(want[1])) + "," +
                            std::to_string(int(want[2]));
        }
    EXPECT_EQ(wrong, 0) << "pixels more than a 5-6-5 step off libvips' flatten over black:" << examples;
    EXPECT_GT(colours.size(), 40u) << "the edges' shades are lost";
}

INSTANTIATE_TEST_SUITE_P(
    ConverterMeant, SoftLogos,
    ::testing::Values(
        SoftLogo{"logo.svg",
                 [](const fs::path &file) {
                     std::ofstream(file) << R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="320" height="32">
  <circle cx="40" cy="16" r="12.3" fill="#ffd040"/>
  <path d="M64 26 C 84 2, 104 30, 124 6 S 164 28, 184 8" fill="none" stroke="#ffffff" stroke-width="3.3"/>
  <ellipse cx="192" cy="16" rx="5.2" ry="11.7" fill="#e05070" transform="rotate(23 192 16)"/>
  <rect x="200" y="6.5" width="100" height="19" rx="9" fill="#40a0ff" fill-opacity="0.6"/>
</svg>)svg";
                 }},
        SoftLogo{"soft.png", [](const fs::path &file) {
                     // A white bar on a see-through ground, its alpha blurred.
                     VImage alpha = (VImage::black(240, 16) + 255).embed(40, 8, 320, 32);
                     alpha = alpha.gaussblur(3).cast(VIPS_FORMAT_UCHAR);
                     VImage colour = VImage::black(320, 32, VImage::option()->set("bands", 3)).new_from_image({250, 200, 120});
                     colour.bandjoin(alpha).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
                         .write_to_file(file.c_str());
                 }}),
    [](const auto &info) { return std::string(info.param.name).substr(0, std::string(info.param.name).find('.')); });

// Black text on a see-through ground, made for white web pages: warned of,
// and --check says the same of the pair; a bright logo is not.
TEST(ConverterMeant, ALogoTheBlackScreenHidesIsWarnedOf)
{
    start_vips();
    Scratch scratch;
    const fs::path dark = scratch.root / "dark.png";
    VImage alpha = (VImage::black(180, 16) + 255).embed(10, 4, 200, 24);
    VImage::black(200, 24, VImage::option()->set("bands", 3)).new_from_image({8, 4, 8}).bandjoin(alpha)
        .cast(VIPS_FORMAT_UCHAR).copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(dark.c_str());
    const fs::path sign = fs::path(SPLASH_ASSETS_DIR) / "sign.bmp";
    const Outcome ran = convert(scratch, {sign.string(), dark.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(lines(ran.errors), 1) << ran.errors;
    EXPECT_TRUE(a_line_holds(ran.errors, {"warning", dark.string(), "logo", "nearly black"})) << ran.errors;
    const Outcome checked = check_pictures(scratch, scratch.out);
    EXPECT_TRUE(checked.exited && checked.status == 0) << checked.describe();
    EXPECT_TRUE(a_line_holds(checked.output, {"logo.bmp", "warning", "logo", "nearly black"})) << checked.output;
    EXPECT_FALSE(a_line_holds(checked.output, {"sign.bmp", "warning"})) << checked.output;

    const Outcome bright = convert(scratch, {sign.string(), (fs::path(SPLASH_ASSETS_DIR) / "logo.bmp").string(),
                                             (scratch.root / "bright").string()});
    ASSERT_TRUE(bright.exited && bright.status == 0) << bright.describe();
    EXPECT_EQ(bright.errors, "");
}

// A picture that shows nothing on splash's screen, beside a near miss that
// shows (one drawn pixel, one dark pixel that still stands out): the
// conversion warns of the first, and --check says it will show nothing and
// does not end "both will show". Both say it in one wording, counting the
// same pixels.
struct Hidden {
    const char *name;
    bool is_logo;
    bool alpha; // written as RGBA
    std::function<std::uint32_t(int, int)> argb; // of a 40x20 picture, kept at its size
    std::vector<std::string> warns; // the facts of its warning, beside its name ({} for none)
    bool shows;                     // a near miss, which shows
};

void PrintTo(const Hidden &hidden, std::ostream *out)
{
    *out << hidden.name;
}

// `argb` inside a see-through frame two pixels wide, of the 40x20 picture.
std::uint32_t framed(int x, int y, std::uint32_t argb)
{
    return x < 2 || y < 2 || x >= 38 || y >= 18 ? 0x00000000u : argb;
}

class ShowingNothing : public ::testing::TestWithParam<Hidden> {};

TEST_P(ShowingNothing, IsWarnedOf)
{
    const Hidden &hidden = GetParam();
    Scratch scratch;
    Picture picture;
    picture.width = 40;
    picture.height = 20;
    for (int y = 0; y < picture.height; ++y)
        for (int x = 0; x < picture.width; ++x)
            picture.argb.push_back(hidden.argb(x, y));
    const fs::path file = scratch.root / (std::string(hidden.name) + ".png");
    write_bytes(file, encode_png(picture, hidden.alpha));
    const std::string other = (fs::path(SPLASH_ASSETS_DIR) / (hidden.is_logo ? "sign.bmp" : "logo.bmp")).string();
    const Outcome ran = convert(scratch, {hidden.is_logo ? other : file.string(), hidden.is_logo ? file.string() : other,
                                          scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    const std::string which = hidden.is_logo ? "logo" : "sign";
    const bool shows = hidden.shows;
    // The warning's text after the file it names: one wording for both tools.
    const auto warning_after = [](const std::string &text, const std::string &named) {
        const std::size_t at = text.find(named + ": ");
        return at == std::string::npos ? std::string() : text.substr(at + named.size() + 2, text.find('\n', at) - at - named.size() - 2);
    };
    std::vector<std::string> facts = hidden.warns;
    facts.insert(facts.end(), {"warning", which});
    if (hidden.warns.empty()) {
        EXPECT_EQ(ran.errors, "");
    } else {
        EXPECT_EQ(lines(ran.errors), 1) << ran.errors;
        std::vector<std::string> named = facts;
        named.push_back(file.string());
        EXPECT_TRUE(a_line_holds(ran.errors, named)) << ran.errors;
    }
    if (shows) {
        EXPECT_EQ(ran.errors.find("will show nothing"), std::string::npos) << ran.errors;
    }

    const Outcome checked = check_pictures(scratch, scratch.out);
    ASSERT_TRUE(checked.exited) << checked.describe();
    const std::string output = checked.output;
    const std::string last = output.substr(output.rfind('\n', output.size() - 2) + 1);
    const std::string bmp = hidden.is_logo ? "logo.bmp" : "sign.bmp";
    if (!hidden.warns.empty()) {
        std::vector<std::string> named = facts;
        named.push_back(bmp);
        EXPECT_TRUE(a_line_holds(output, named)) << output;
        const std::string converted = warning_after(ran.errors, file.string()),
                          said = warning_after(output, bmp + ": warning");
        EXPECT_EQ(said, converted) << "the conversion and --check word it apart:\n" << ran.errors << output;
    } else {
        EXPECT_FALSE(a_line_holds(output, {bmp, "warning"})) << output;
    }
    if (shows) {
        EXPECT_EQ(checked.status, 0) << output;
        EXPECT_TRUE(a_line_holds(last, {"both will show"}) && !a_line_holds(last, {"not"})) << output;
        EXPECT_EQ(output.find("will show nothing"), std::string::npos) << output;
    } else {
        EXPECT_EQ(checked.status, 1) << output;
        EXPECT_TRUE(a_line_holds(last, {"not both will show", which, "taken", "will show nothing"})) << output;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConverterMeant, ShowingNothing,
    ::testing::Values(
        // A logo see-through everywhere (as a PNG of alpha 0 throughout is),
        // and one of its pixels drawn.
        Hidden{"logo_see_through_everywhere", true, true, [](int, int) { return 0x00ffffffu; },
               {"will show nothing", "colour key", "see-through"}, false},
        Hidden{"logo_one_pixel_drawn", true, true,
               [](int x, int y) { return x == 20 && y == 10 ? 0xffffffffu : 0x00ffffffu; }, {}, true},
        // Drawn only in the colour key, exact black, without transparency;
        // and with one dark pixel that still stands out (grey 60, 1.9:1).
        Hidden{"logo_drawn_only_in_the_key", true, false, [](int, int) { return 0xff000000u; },
               {"will show nothing", "colour key", "see-through"}, false},
        Hidden{"logo_in_the_key_but_one_dark_pixel", true, false,
               [](int x, int y) { return x == 20 && y == 10 ? 0xff3c3c3cu : 0xff000000u; }, {}, true},
        // Opaque black on a see-through ground, over the black screen: drawn,
        // kept off the key, and still nothing to see; one dark pixel that
        // stands out shows (and the logo is nearly black: warned of as such).
        Hidden{"logo_opaque_black", true, true, [](int x, int y) { return framed(x, y, 0xff000000u); },
               {"will show nothing", "all 576", "drawn pixels", "black"}, false},
        Hidden{"logo_opaque_black_but_one_dark_pixel", true, true,
               [](int x, int y) { return x == 20 && y == 10 ? 0xff3c3c3cu : framed(x, y, 0xff000000u); },
               {"nearly black", "0 of its 576", "drawn pixels", "1.5:1"}, true},
        // A sign that comes out all black, and one dark pixel in it: the
        // sign's every pixel is drawn, its place's black ground too.
        Hidden{"sign_all_black", false, false, [](int, int) { return 0xff000000u; },
               {"will show nothing", "all 54080", "drawn pixels", "black"}, false},
        Hidden{"sign_black_but_one_dark_pixel", false, false,
               [](int x, int y) { return x == 20 && y == 10 ? 0xff3c3c3cu : 0xff000000u; },
               {"nearly black", "1 of its 54080", "drawn pixels", "1.5:1"}, true},
        // A sign see-through everywhere, laid over black; one pixel drawn.
        Hidden{"sign_see_through_everywhere", false, true, [](int, int) { return 0x00ffffffu; },
               {"will show nothing", "all 54080", "drawn pixels", "black"}, false},
        Hidden{"sign_one_pixel_drawn", false, true,
               [](int x, int y) { return x == 20 && y == 10 ? 0xffffffffu : 0x00ffffffu; },
               {"nearly black", "1 of its 54080", "drawn pixels", "1.5:1"}, true}),
    [](const auto &info) { return std::string(info.param.name); });

// --no-scale keeps what the screen shows of a photo, and no more.
TEST(ConverterMeant, AKeptPictureIsCutToWhatShows)
{
    start_vips();
    Scratch scratch;
    const fs::path photo = scratch.root / "photo.jpg";
    // Colours that tell places apart: red across, green down.
    VImage xyz = VImage::xyz(4000, 3000);
    (xyz[0] / 16).bandjoin(xyz[1] / 12).bandjoin_const({128}).cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .write_to_file(photo.c_str(), VImage::option()->set("Q", 95));
    const Outcome ran = convert(scratch, {"--no-scale", "--dither", "none", photo.string(),
                                          (fs::path(SPLASH_ASSETS_DIR) / "logo.bmp").string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_TRUE(a_line_holds(ran.output, {"photo.jpg", "JPEG", "4000x3000", "(60,0)", "260x240"})) << ran.output;
    EXPECT_EQ(fs::file_size(scratch.out / "sign.bmp"), 66u + 260 * 240 * 2);
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    ASSERT_EQ(sign.width, 260);
    ASSERT_EQ(sign.height, 240);
    const VImage source = VImage::new_from_file(photo.c_str());
    for (const auto &[x, y] : {std::pair{0, 0}, std::pair{259, 0}, std::pair{0, 239}, std::pair{259, 239}})
        EXPECT_TRUE(within_a_step(sign.at(x, y), source.getpoint(x, y))) << x << "," << y << ": " << hex(sign.at(x, y));
}

// A 40x20 picture enlarged 6 times, each pixel a sharp 6x6 block of its own
// colour; without --enlarge it is kept, and the line says so.
TEST(ConverterMeant, PixelArtIsEnlargedSharp)
{
    Scratch scratch;
    const fs::path art = scratch.root / "art.png";
    // Colours 5-6-5 holds exactly, so that nothing may be dithered.
    const auto colour = [](int x, int y) -> std::uint32_t {
        return 0xFF000000u | expand565(rgb565((x * 37) & 0xF8, (y * 53) & 0xFC, ((x + y) * 29) & 0xF8));
    };
    Picture picture;
    picture.width = 40;
    picture.height = 20;
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 40; ++x)
            picture.argb.push_back(colour(x, y));
    write_bytes(art, encode_png(picture));
    const std::string logo = (fs::path(SPLASH_ASSETS_DIR) / "logo.bmp").string();

    const Outcome kept = convert(scratch, {art.string(), logo, (scratch.root / "kept").string()});
    ASSERT_TRUE(kept.exited && kept.status == 0) << kept.describe();
    EXPECT_TRUE(a_line_holds(kept.output, {"art.png", "PNG", "40x20", "not enlarged", "--enlarge", "6 times"})) << kept.output;

    const Outcome ran = convert(scratch, {"--enlarge", art.string(), logo, scratch.out.string()});
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_TRUE(a_line_holds(ran.output, {"art.png", "PNG", "40x20", "enlarged", "6 times", "240x120", "260x208", "(60,0)",
                                          "(70,44)", "kept exactly"}))
        << ran.output;
    const Frame sign = read_bmp565((scratch.out / "sign.bmp").string());
    long wrong = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 240; ++x)
            wrong += expand565(sign.at(10 + x, 44 + y)) != (colour(x / 6, y / 6) & 0xFFFFFF);
    EXPECT_EQ(wrong, 0) << "pixels not their block's colour";
}

// With --enlarge, each picture is dithered as suits what was done to it:
// one enlarged to sharp blocks keeps its flat colours (no dithering), one
// shown at its size or scaled down keeps Floyd-Steinberg, as without
// --enlarge, bit for bit; --dither, when given, holds for both.
struct EnlargeCase {
    const char *name;
    std::vector<std::string> options;  // before the pictures
    const char *sign, *logo;          // "art": 40x20 pixel art; "photo": 600x400; "badge": a 32x32 logo
    std::vector<std::vector<std::string>> said; // the facts of each line it must print
    std::vector<std::string> alike;    // options of a run without --enlarge whose pair it must equal
};

void PrintTo(const EnlargeCase &c, std::ostream *out)
{
    *out << c.name;
}

class Enlarging : public ::testing::TestWithParam<EnlargeCase> {};

TEST_P(Enlarging, DithersAsEachPictureIsMade)
{
    const EnlargeCase &c = GetParam();
    Scratch scratch;
    // Shades 5-6-5 does not hold, so that dithering shows in the files.
    const auto make = [&](const std::string &which) {
        const int width = which == "art" ? 40 : which == "photo" ? 600 : 32, height = which == "art" ? 20 : which == "photo" ? 400 : 32;
        Picture picture;
        picture.width = width;
        picture.height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.argb.push_back(0xFF000000u | std::uint32_t((x * 255 / width) | 3) << 16 |
                                       std::uint32_t((y * 255 / height) | 1) << 8 | 0x45);
        const fs::path file = scratch.root / (which + ".png");
        write_bytes(file, encode_png(picture));
        return file.string();
    };
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {make(c.sign), make(c.logo), scratch.out.string()});
    const Outcome ran = convert(scratch, args);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    for (const std::vector<std::string> &facts : c.said)
        EXPECT_TRUE(a_line_holds(ran.output, facts)) << facts.front() << "\n" << ran.output;
    if (c.alike.empty())
        return;
    std::vector<std::string> plain = c.alike;
    plain.insert(plain.end(), {make(c.sign), make(c.logo), (scratch.root / "plain").string()});
    const Outcome ran_plain = convert(scratch, plain);
    ASSERT_TRUE(ran_plain.exited && ran_plain.status == 0) << ran_plain.describe();
    for (const char *file : {"sign.bmp", "logo.bmp"})
        EXPECT_TRUE(text_of(scratch.out / file) == text_of(scratch.root / "plain" / file)) << file << " differs";
}

INSTANTIATE_TEST_SUITE_P(
    ConverterMeant, Enlarging,
    ::testing::Values(
        EnlargeCase{"logo_at_its_size", {"--enlarge"}, "art", "badge",
                    {{"art.png", "PNG", "40x20", "enlarged", "6 times", "240x120", "(60,0)", "(70,44)", "no dithering"},
                     {"badge.png", "PNG", "32x32", "(0,208)", "(144,208)", "9216 of 10240", "see-through", "0 visible",
                      "Floyd-Steinberg"}},
                    {}},
        EnlargeCase{"photo_scaled", {"--enlarge"}, "photo", "badge",
                    {{"photo.png", "PNG", "600x400", "260x173", "(60,0)", "(60,17)", "Floyd-Steinberg"}},
                    {"--dither", "floyd-steinberg"}},
        EnlargeCase{"asked_for_both", {"--enlarge", "--dither", "ordered"}, "art", "badge",
                    {{"art.png", "sharp pixels", "(70,44)", "ordered dithering"}, {"badge.png", "ordered dithering"}},
                    {}}),
    [](const ::testing::TestParamInfo<EnlargeCase> &info) { return std::string(info.param.name); });

// Options as people type them, and the refusals each in one line.
struct Typed {
    const char *name;
    std::vector<std::string> args; // run in the scratch root; "S", "L": a sign and a logo there
    int status;
    std::vector<std::string> said; // the facts one line holds: on standard error, or standard output when the status is 0
    std::string wrote; // a file that must then exist and begin as this kind says: "BM" or "PNG"
};

void PrintTo(const Typed &typed, std::ostream *out)
{
    *out << typed.name;
}

class Options : public ::testing::TestWithParam<Typed> {};

TEST_P(Options, AsPeopleTypeThem)
{
    const Typed typed = GetParam();
    Scratch scratch;
    write_bytes(scratch.root / "-photo.png", read_file((fs::path(SPLASH_TESTS_DIR) / "pictures/sign_alpha.png").string()));
    write_bytes(scratch.root / "logo.png", read_file((fs::path(SPLASH_TESTS_DIR) / "pictures/dark_logo_alpha.png").string()));
    write_bytes(scratch.root / "layers.psd", {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3});
    const Outcome ran = convert(scratch, typed.args, scratch.root);
    ASSERT_TRUE(ran.exited) << ran.describe();
    EXPECT_EQ(ran.status, typed.status) << ran.describe();
    if (typed.status == 0) {
        EXPECT_TRUE(a_line_holds(ran.output, typed.said)) << ran.output;
    } else {
        EXPECT_EQ(lines(ran.errors), 1) << ran.errors;
        EXPECT_TRUE(a_line_holds(ran.errors, typed.said)) << ran.errors;
    }
    EXPECT_EQ(ran.output.find("//"), std::string::npos) << ran.output;
    if (!typed.wrote.empty()) {
        const std::string bytes = text_of(scratch.root / typed.wrote);
        EXPECT_EQ(bytes.substr(0, typed.wrote.size() > 4 && typed.wrote.substr(typed.wrote.size() - 4) == ".bmp" ? 2 : 4),
                  typed.wrote.substr(typed.wrote.size() - 4) == ".bmp" ? std::string("BM") : std::string("\x89PNG"))
            << typed.wrote;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConverterMeant, Options,
    ::testing::Values(
        Typed{"double_dash_ends_the_options", {"--", "-photo.png", "logo.png", "out"}, 0, {"-photo.png", "PNG"}, ""},
        Typed{"a_trailing_slash", {"--", "-photo.png", "logo.png", "out/"}, 0, {"out/sign.bmp"}, ""},
        Typed{"option_equals_value", {"--dither=none", "--", "-photo.png", "logo.png", "out"}, 0, {"no dithering"}, ""},
        Typed{"preview_as_bmp", {"--preview=screen.bmp", "--", "-photo.png", "logo.png", "out"}, 0, {"preview", "screen.bmp"},
              "screen.bmp"},
        Typed{"icon_as_bmp", {"--icon", "icon.bmp", "--", "-photo.png", "logo.png", "out"}, 0, {"icon", "icon.bmp"}, "icon.bmp"},
        Typed{"preview_as_png", {"--preview", "screen.png", "--", "-photo.png", "logo.png", "out"}, 0,
              {"preview", "screen.png"}, "screen.png"},
        Typed{"preview_of_another_kind", {"--preview", "out.jpg", "S", "L", "out"}, 2,
              {"--preview", "PNG", "BMP", "out.jpg", ".png", ".bmp"}, ""},
        Typed{"a_single_dash_option", {"-x", "S", "L", "out"}, 2, {"splash-pictures", "unknown option", "-x", "--help"}, ""},
        Typed{"a_picture_that_looks_like_an_option", {"-photo.png", "logo.png", "out"}, 2,
              {"unknown option", "-photo.png", "--help"}, ""},
        Typed{"a_value_to_a_flag", {"--no-scale=yes", "S", "L", "out"}, 2, {"--no-scale", "no value"}, ""},
        Typed{"enlarge_against_no_scale", {"--enlarge", "--no-scale", "S", "L", "out"}, 2, {"--enlarge", "--no-scale"}, ""},
        Typed{"a_photoshop_file", {"layers.psd", "logo.png", "out"}, 1, {"layers.psd", "Photoshop PSD", "PNG", "JPEG"}, ""},
        Typed{"a_unique_start_of_a_name", {"--dith=none", "--", "-photo.png", "logo.png", "out"}, 0, {"no dithering"}, ""},
        Typed{"a_name_no_option_starts", {"--bogus", "S", "L", "out"}, 2, {"unknown option", "--bogus"}, ""},
        Typed{"version", {"--version"}, 0, {"splash-pictures", "1.0", "libvips"}, ""},
        Typed{"help_from_the_option_table", {"--help"}, 0, {"--version", "the converter's version"}, ""},
        Typed{"check_equals_a_folder", {"--check=nosuchdir"}, 1, {"splash-pictures", "nosuchdir", "no such folder"}, ""},
        Typed{"check_with_a_conversion_option", {"--check", ".", "--dither", "none"}, 2, {"--check", "alone"}, ""},
        Typed{"check_a_missing_folder", {"--check", "nosuchdir"}, 1, {"splash-pictures", "nosuchdir", "no such folder"}, ""},
        Typed{"check_a_file", {"--check", "logo.png"}, 1, {"logo.png", "not a folder"}, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Each line says what was done, and nothing that was not.
struct Said {
    const char *name;
    std::function<std::vector<std::string>(const Scratch &)> args; // given the scratch folder, which it may fill
    std::vector<std::string> says; // the facts one line holds
    std::string never;
};

void PrintTo(const Said &said, std::ostream *out)
{
    *out << said.name;
}

class Lines : public ::testing::TestWithParam<Said> {};

TEST_P(Lines, SayWhatWasDone)
{
    const Said said = GetParam();
    Scratch scratch;
    const Outcome ran = convert(scratch, said.args(scratch), scratch.root);
    ASSERT_TRUE(ran.exited) << ran.describe();
    EXPECT_TRUE(a_line_holds(ran.output, said.says)) << ran.output;
    EXPECT_EQ(ran.output.find(said.never), std::string::npos) << ran.output;
}

std::string shipped(const char *name)
{
    return (fs::path(SPLASH_ASSETS_DIR) / name).string();
}

INSTANTIATE_TEST_SUITE_P(
    ConverterMeant, Lines,
    ::testing::Values(
        Said{"a_5_6_5_bmp_kept_exactly",
             [](const Scratch &s) { return std::vector<std::string>{shipped("sign.bmp"), shipped("logo.bmp"), s.out.string()}; },
             {"sign.bmp", "BMP", "260x208", "(60,0)", "5-6-5", "kept exactly"}, "dithering"},
        Said{"a_photo_dithered",
             [](const Scratch &s) {
                 const std::string photo = (fs::path(SPLASH_TESTS_DIR) / "pictures" / "photo.jpg").string();
                 return std::vector<std::string>{photo, photo, s.out.string()};
             },
             {"photo.jpg", "Floyd-Steinberg"}, "kept exactly"},
        Said{"check_a_folder_with_neither",
             [](const Scratch &s) { return std::vector<std::string>{"--check", s.out.string()}; },
             {"logo.bmp", "refused"}, "sign alone"},
        Said{"check_a_pair_that_fits",
             [](const Scratch &s) {
                 fs::create_directories(s.out);
                 fs::copy_file(shipped("sign.bmp"), s.out / "sign.bmp");
                 fs::copy_file(shipped("logo.bmp"), s.out / "logo.bmp");
                 return std::vector<std::string>{"--check", s.out.string()};
             },
             {"sign.bmp", "260x208", "(60,0)", "fits exactly"}, "cut off"},
        Said{"check_a_small_sign",
             [](const Scratch &s) {
                 fs::create_directories(s.out);
                 write_bytes(s.out / "sign.bmp", bmp24(100, 50, [](int, int) { return 0x808080u; }));
                 fs::copy_file(shipped("logo.bmp"), s.out / "logo.bmp");
                 return std::vector<std::string>{"--check", s.out.string()};
             },
             {"sign.bmp", "260x208", "(60,0)", "49080", "54080", "uncovered"}, "0 columns"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

// The logo's line counts the visible pixels moved off the colour key, one or
// more, as English counts them.
TEST(ConverterMeant, TheLogosLineCountsWhatMovedOffTheKey)
{
    Scratch scratch;
    const std::string sign = (fs::path(SPLASH_ASSETS_DIR) / "sign.bmp").string();
    for (const auto &[drawn, said] : {std::pair{1, "1 visible one moved off the colour key"},
                                      std::pair{2, "2 visible ones moved off the colour key"}}) {
        SCOPED_TRACE(said);
        // Exact black, see-through, but for `drawn` pixels a little lighter,
        // which 5-6-5 would round onto the key: they must stay visible.
        Picture picture;
        picture.width = 320;
        picture.height = 32;
        picture.argb.assign(320 * 32, 0xff000000u);
        for (int k = 0; k < drawn; ++k)
            picture.argb[static_cast<std::size_t>(10 * 320 + 20 + 40 * k)] = 0xff020202u;
        const fs::path logo = scratch.root / ("logo" + std::to_string(drawn) + ".png");
        write_bytes(logo, encode_png(picture));
        const Outcome ran = convert(scratch, {"--dither", "none", sign, logo.string(), scratch.out.string()});
        ASSERT_TRUE(ran.exited) << ran.describe();
        EXPECT_NE(ran.output.find(said), std::string::npos) << ran.output << ran.errors;
    }
}
