// What splash shows and how it ends, judged from the frames it presents.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>

namespace {

// A frame where nothing is drawn is the fresh screen's black.
const auto black = [](int, int) -> std::uint16_t { return 0; };

// Runs splash on the shipped pictures with a key press scripted at frame 2, then checks the last
// frame against the pictures themselves and checks that the work folder holds only what was put
// there.
TEST(Display, ShippedPicturesAppearAtTheirPlaces)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    Outcome ran = scratch.run(scripted("2:press 8"));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.errors, "");
    EXPECT_EQ(ran.output, "");
    // A press scripted at frame 2 gives three frames: one more frame is presented after the event
    // before splash quits, as the Signals cases also expect with after_frame + 1.
    EXPECT_EQ(ran.number("frames"), 3);
    EXPECT_EQ(ran.number("frames_at_quit"), 3) << "SDL_Quit comes after the last frame";
    EXPECT_EQ(ran.number("quit_calls"), 1);
    ASSERT_EQ(ran.log["frame_format"], "rgb565") << "a 320x240 16-bit 5-6-5 screen";
    ASSERT_EQ(ran.frame.width, screen_width);
    ASSERT_EQ(ran.frame.height, screen_height);

    const Frame sign = read_bmp565(shipped_picture("sign.bmp"));
    const Frame logo = read_bmp565(shipped_picture("logo.bmp"));
    ASSERT_EQ(sign.width, sign_width);
    ASSERT_EQ(sign.height, sign_height);
    ASSERT_EQ(logo.width, logo_width);
    ASSERT_EQ(logo.height, logo_height);
    EXPECT_EQ(picture_mismatches(ran.frame, sign, sign_x, sign_y), "");
    // The strip left of the sign, from the top of the screen down to the logo's first row, must
    // stay the fresh screen's black.
    EXPECT_EQ(region_mismatches(ran.frame, 0, 0, sign_x, logo_y, black), "");
    EXPECT_EQ(picture_mismatches(ran.frame, logo, logo_x, logo_y), "")
        << "the logo's black shows the black screen beneath";

    // Sorted so the comparison does not depend on the order the directory iterator yields entries.
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(scratch.work))
        left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"logo.bmp", "sign.bmp"})) << "splash writes no files";
}

// A sign wider and taller than its place, under logos whose pixels are exact
// black (the key), near black, or coloured. In 24 bits a near-black pixel is
// drawn and lands on the screen as 0; in 5-6-5 it stays the 1 it is.
struct KeyCase {
    const char *name;
    bool sixteen_bits;
};

void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class LogoKey : public testing::TestWithParam<KeyCase> {};

TEST_P(LogoKey, ExactBlackShowsTheSignNearBlackIsDrawn)
{
    // sign_565 is what the flat 24-bit sign colour becomes on the 5-6-5 screen, the value every
    // uncovered sign pixel must show.
    const std::uint32_t sign_rgb = 0xC86432;
    const std::uint16_t sign_565 = rgb565(0xC8, 0x64, 0x32);
    // Past the right and bottom edges.
    const int wide_sign_width = screen_width - sign_x + 40, tall_sign_height = screen_height - sign_y + 20;
    // Logo columns in bands of 40: exact black, near black, blue, repeated.
    auto band = [](int x) { return x / 40 % 3; };

    Scratch scratch;
    scratch.write("sign.bmp", bmp24(wide_sign_width, tall_sign_height, [&](int, int) { return sign_rgb; }));
    if (GetParam().sixteen_bits) {
        // 0x0001 is the smallest nonzero 5-6-5 value, one step of blue; 0x001F is full blue.
        const std::uint16_t pixels[] = {0x0000, 0x0001, 0x001F};
        scratch.write("logo.bmp", bmp16(logo_width, logo_height, [&](int x, int) { return pixels[band(x)]; }));
    } else {
        const std::uint32_t pixels[] = {0x000000, 0x010101, 0x0000FF};
        scratch.write("logo.bmp", bmp24(logo_width, logo_height, [&](int x, int) { return pixels[band(x)]; }));
    }
    Outcome ran = scratch.run(scripted("1:press 8"));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.errors, "");

    // Only rows above logo_y are checked here: the sign's rows under the logo are judged with the
    // logo below.
    EXPECT_EQ(region_mismatches(ran.frame, sign_x, sign_y, screen_width - sign_x, logo_y - sign_y,
                                [&](int, int) { return sign_565; }),
              "") << "the sign, clipped at the right edge";
    EXPECT_EQ(region_mismatches(ran.frame, 0, 0, sign_x, logo_y, black), "");
    const std::uint16_t near_black = GetParam().sixteen_bits ? 0x0001 : 0x0000;
    EXPECT_EQ(region_mismatches(ran.frame, logo_x, logo_y, logo_width, logo_height,
                                [&](int x, int) -> std::uint16_t {
                                    switch (band(x)) {
                                    // A key pixel shows what lies beneath it: black left of the
                                    // sign and the sign's colour from sign_x on, because the sign
                                    // reaches below the logo.
                                    case 0: return x < sign_x ? 0 : sign_565; // see-through
                                    case 1: return near_black;
                                    default: return 0x001F;
                                    }
                                }),
              "");
}

INSTANTIATE_TEST_SUITE_P(Display, LogoKey,
                         testing::Values(KeyCase{"rgb24", false}, KeyCase{"rgb565", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A palette logo's key is the first entry nearest to black; a later entry of
// the same colour is an ordinary colour and is drawn.
struct PaletteCase {
    const char *name;
    std::vector<std::uint32_t> palette;
    std::vector<std::uint16_t> expected; // per index; 0xFFFF: transparent
};

void PrintTo(const PaletteCase &c, std::ostream *os) { *os << c.name; }

class PaletteKey : public testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteKey, FirstEntryNearestBlackIsTheKey)
{
    const std::uint16_t sign_565 = rgb565(0xC8, 0x64, 0x32);
    const auto &c = GetParam();
    // One band per palette entry: column x takes index x * bands / logo_width, so with four
    // entries over 320 columns, columns 0 to 79 take index 0 and 80 to 159 index 1.
    const int bands = static_cast<int>(c.palette.size());
    Scratch scratch;
    // Down to the screen's bottom, beneath the logo.
    scratch.write("sign.bmp", bmp24(sign_width, screen_height - sign_y, [](int, int) { return 0xC86432u; }));
    scratch.write("logo.bmp", bmp8(logo_width, logo_height, c.palette, [&](int x, int) {
                      return static_cast<std::uint8_t>(x * bands / logo_width);
                  }));
    Outcome ran = scratch.run(scripted("1:press 8"));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    // Only columns from sign_x on are checked, where a key pixel has the sign beneath it. The
    // expected index is taken from the column relative to logo_x, matching how the logo's bands
    // were drawn.
    EXPECT_EQ(region_mismatches(ran.frame, sign_x, logo_y, screen_width - sign_x, logo_height,
                                [&](int x, int) {
                                    std::uint16_t want = c.expected[(x - logo_x) * bands / logo_width];
                                    // 0xFFFF in expected marks the key, so the sign's colour is
                                    // wanted there.
                                    return want == 0xFFFF ? sign_565 : want;
                                }),
              "");
}

// In two_blacks, index 1 is the first black and the key, and index 2, also black, is drawn as
// 0x0000. In no_black_at_all, 0x080808 at index 1 is the nearest to black and becomes the key,
// while its copy at index 2 is drawn.
INSTANTIATE_TEST_SUITE_P(
    Display, PaletteKey,
    testing::Values(PaletteCase{"two_blacks",
                                {0x282828, 0x000000, 0x000000, 0xFF0000},
                                {rgb565(0x28, 0x28, 0x28), 0xFFFF, 0x0000, 0xF800}},
                    PaletteCase{"no_black_at_all",
                                {0xFF0000, 0x080808, 0x080808, 0x101010},
                                {0xF800, 0xFFFF, rgb565(8, 8, 8), rgb565(16, 16, 16)}}),
    [](const auto &info) { return std::string(info.param.name); });

struct SignalCase {
    const char *name;
    const char *script_name;
    int after_frame; // 0: before the first frame
};

void PrintTo(const SignalCase &c, std::ostream *os) { *os << c.name; }

class Signals : public testing::TestWithParam<SignalCase> {};

// A TERM or INT after the given frame ends the run with status 0 after exactly one more frame,
// with SDL_Quit called after that frame.
TEST_P(Signals, EndAfterOneMoreFrameWithStatusZero)
{
    const auto &c = GetParam();
    Scratch scratch;
    scratch.add_shipped_pictures();
    Outcome ran = scratch.run(scripted(std::to_string(c.after_frame) + ":signal " + c.script_name));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.number("frames"), c.after_frame + 1);
    EXPECT_EQ(ran.number("frames_at_quit"), c.after_frame + 1);
    // The log key is built from SDL_QUIT's number: exactly one quit event must be taken before the
    // final flip, which is how the signal reaches the loop.
    EXPECT_EQ(ran.number("taken_before_last_flip_" + std::to_string(SDL_QUIT)), 1);
    EXPECT_EQ(ran.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Display, Signals,
                         testing::Values(SignalCase{"term_first", "TERM", 0},
                                         SignalCase{"term_after_1", "TERM", 1},
                                         SignalCase{"term_after_7", "TERM", 7},
                                         SignalCase{"int_first", "INT", 0},
                                         SignalCase{"int_after_4", "INT", 4}),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a sign or a logo: robustness_test.cpp's BadFiles, "missing".

TEST(Display, WithoutVideoModeOneLineAndStatusOne)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    Launch launch;
    launch.video_driver = "no-such-driver";
    Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited) << ran.describe();
    EXPECT_EQ(ran.status, 1);
    // rfind with position 0 returns 0 only when the error text begins with the mode message.
    EXPECT_EQ(ran.errors.rfind("Couldn't set 320x240x16 video mode: ", 0), 0u) << ran.errors;
    // One newline in all, so the failure is reported in a single line.
    EXPECT_EQ(std::count(ran.errors.begin(), ran.errors.end(), '\n'), 1) << ran.errors;
    EXPECT_EQ(ran.number("frames"), 0);
    EXPECT_EQ(ran.number("quit_calls"), 1) << "the library is shut down before the exit";
}

} // namespace
