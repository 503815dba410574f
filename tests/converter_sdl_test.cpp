// splash-pictures where it reads through SDL 1.2, whose two libraries read
// alike or not: BMPs through SDL_image, the screen's own layout held to
// SDL_image's reading, and --check, which reads the pair as splash does. Under
// each library; the rest of the converter runs once (converter_test.cpp).
#include "converter_harness.hpp"
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <vector>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

// Each BMP Suite file a case.
class BmpSuite : public ::testing::TestWithParam<CorpusFile> {
protected:
    void SetUp() override
    {
        ASSERT_GE(bmp_suite().size(), bmp_suite_files) << SPLASH_BMPSUITE_DIR << " is not the whole BMP Suite";
    }
};

// A BMP Suite file as both pictures: a picture and status 0, or one line
// naming the file and status 1; never a signal (or, in the sanitized build, a
// report). The good files ("g/") all convert; those the converter can't read
// whole say why.
TEST_P(BmpSuite, ConvertedOrRefused)
{
    const fs::path &file = GetParam().path;
    const std::map<std::string, std::string> refused_because = {
        {"rgba64.bmp", "64 bits a pixel, a layout SDL 1.2 can't convert"},
    };
    Scratch scratch;
    const Outcome ran = convert(scratch, {file.string(), file.string(), scratch.out.string()});
    ASSERT_TRUE(ran.exited) << ran.describe();
    const auto reason = refused_because.find(file.filename().string());
    if (file.parent_path().filename() == "g") {
        EXPECT_EQ(ran.status, 0) << ran.describe();
    }
    if (reason != refused_because.end()) { // under sdl12-compat, SDL_image can't even make its surface
        EXPECT_EQ(ran.status, 1) << ran.describe();
        if (sdl_variant() == "classic") {
            EXPECT_NE(ran.errors.find(reason->second), std::string::npos) << ran.errors;
        }
    }
    if (ran.status == 0) {
        EXPECT_EQ(read_bmp565((scratch.out / "sign.bmp").string()).pixels.size(),
                  static_cast<std::size_t>(sign_width) * sign_height);
        EXPECT_EQ(read_bmp565((scratch.out / "logo.bmp").string()).pixels.size(),
                  static_cast<std::size_t>(logo_width) * logo_height);
        return;
    }
    EXPECT_EQ(ran.status, 1) << ran.describe();
    EXPECT_EQ(lines(ran.errors), 1) << ran.errors;
    EXPECT_EQ(ran.errors.rfind("splash-pictures: " + file.string() + ": ", 0), 0u) << ran.errors;
    EXPECT_TRUE(fs::is_empty(scratch.out)) << "a refused picture leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(ConverterSdl, BmpSuite, ::testing::ValuesIn(bmp_suite()),
                         [](const ::testing::TestParamInfo<CorpusFile> &info) { return info.param.name; });

// --check on the BMP Suite's files as both sign.bmp and logo.bmp, a folder a
// case: a verdict for each file, read through the library as splash reads it,
// and never a crash. Of the good files ("g/") and the questionable ones ("q/")
// enough are taken that the verdicts are not all refusals: together more than
// 40 of the suite, as the whole was held to.
struct CheckedFolder {
    const char *name;
    long taken_at_least;
};

void PrintTo(const CheckedFolder &folder, std::ostream *out)
{
    *out << folder.name;
}

const std::vector<CheckedFolder> checked_folders = {{"g", 20}, {"q", 21}, {"b", 0}};

class BmpSuiteChecks : public ::testing::TestWithParam<CheckedFolder> {};

TEST_P(BmpSuiteChecks, AVerdictForEachFileAsBothPictures)
{
    const CheckedFolder folder = GetParam();
    const std::vector<CorpusFile> files = bmp_suite();
    ASSERT_GE(files.size(), bmp_suite_files) << SPLASH_BMPSUITE_DIR << " is not the whole BMP Suite";
    long taken = 0, in_folder = 0;
    for (const CorpusFile &file : files) {
        const std::string folder_name = file.path.parent_path().filename().string();
        ASSERT_TRUE(std::any_of(checked_folders.begin(), checked_folders.end(),
                                [&](const CheckedFolder &known) { return folder_name == known.name; }))
            << file.path << " is in no folder checked here";
        if (folder_name != folder.name)
            continue;
        ++in_folder;
        SCOPED_TRACE(file.path.string());
        Scratch scratch;
        fs::copy_file(file.path, scratch.work / "sign.bmp");
        fs::copy_file(file.path, scratch.work / "logo.bmp");
        const Outcome checked = check_pictures(scratch, scratch.work);
        ASSERT_TRUE(checked.exited) << checked.describe();
        EXPECT_EQ(checked.errors, "");
        const bool both = checked.output.find("\nboth will show\n") != std::string::npos;
        EXPECT_EQ(checked.status, both ? 0 : 1) << checked.output;
        for (const char *name : {"sign.bmp: ", "logo.bmp: "})
            EXPECT_NE(checked.output.find(name), std::string::npos) << checked.output;
        if (both) {
            ++taken;
            EXPECT_NE(checked.output.find("logo.bmp: taken: "), std::string::npos) << checked.output;
        }
    }
    EXPECT_GT(in_folder, 0);
    EXPECT_GE(taken, folder.taken_at_least);
}

INSTANTIATE_TEST_SUITE_P(ConverterSdl, BmpSuiteChecks, ::testing::ValuesIn(checked_folders),
                         [](const ::testing::TestParamInfo<CheckedFolder> &info) { return std::string(info.param.name); });

// A BMP in the screen's own layout is read without SDL, and must come out as
// SDL_image on the classic library reads it: each converted beside its twin, the same pixels as a
// 24-bit BMP that SDL_image reads, gives the same sign byte for byte. What is
// not quite that layout goes to SDL_image, and so does what is amiss.
TEST(ConverterSdl, ReadsTheScreensLayoutAsSdlImageDoes)
{
    Frame frame; // 37 pixels a row: each row padded by 2 bytes
    frame.width = 37;
    frame.height = 11;
    for (int y = 0; y < frame.height; ++y)
        for (int x = 0; x < frame.width; ++x)
            frame.pixels.push_back(static_cast<std::uint16_t>((x * 7 + y) % 32 << 11 | (y * 5 + x) % 64 << 5 | (x * y) % 32));
    const std::vector<std::uint8_t> bottom_up = encode_bmp565(frame);
    const auto le32_at = [](std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
        for (int k = 0; k < 4; ++k)
            b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
    };
    const std::size_t row = (37 * 2 + 3) / 4 * 4;
    std::vector<std::uint8_t> top_down(bottom_up.begin(), bottom_up.begin() + 66);
    le32_at(top_down, 22, static_cast<std::uint32_t>(-11));
    for (int y = 10; y >= 0; --y)
        top_down.insert(top_down.end(), bottom_up.begin() + 66 + y * row, bottom_up.begin() + 66 + (y + 1) * row);
    // 16 bytes of palette between the masks and the pixels, which a 16-bit BMP ignores.
    std::vector<std::uint8_t> gap = bottom_up;
    gap.insert(gap.begin() + 66, 16, 0x55);
    le32_at(gap, 10, 66 + 16);
    le32_at(gap, 46, 4);
    // A 108-byte header, the masks inside it: not the layout written here, so
    // SDL_image's. Its twin is widened as the others are read, so this case is
    // the one that holds that widening to SDL's own.
    std::vector<std::uint8_t> v4 = bottom_up;
    v4.insert(v4.begin() + 66, 122 - 66, 0);
    le32_at(v4, 10, 122);
    le32_at(v4, 14, 108);
    std::vector<std::uint8_t> cut = bottom_up;
    cut.resize(cut.size() - row);

    const std::string logo = (fs::path(SPLASH_ASSETS_DIR) / "logo.bmp").string();
    Scratch scratch; // each run the same names, so that the lines may be the same
    const auto sign_from = [&](const std::vector<std::uint8_t> &bytes, Outcome &ran) {
        write_bytes(scratch.root / "sign.bmp", bytes);
        ran = convert(scratch, {(scratch.root / "sign.bmp").string(), logo, scratch.out.string()});
        return ran.status == 0 ? read_file((scratch.out / "sign.bmp").string()) : std::vector<std::uint8_t>();
    };
    Outcome twin_ran;
    const std::vector<std::uint8_t> twin = sign_from(encode_bmp(picture_of(frame), BmpDepth::Rgb888), twin_ran);
    ASSERT_TRUE(twin_ran.exited && twin_ran.status == 0) << twin_ran.describe();
    const std::map<std::string, const std::vector<std::uint8_t> *> same_as_twin = {
        {"bottom-up, rows padded", &bottom_up}, {"top-down", &top_down},
        {"bytes between the masks and the pixels", &gap}, {"a 108-byte header", &v4}};
    for (const auto &[name, bytes] : same_as_twin) {
        SCOPED_TRACE(name);
        // SDL_image's own reading widens 5-6-5 by its library's rule:
        // sdl12-compat's rounds down where the classic one (the handheld's)
        // repeats the high bits, as the screen's layout is read here.
        if (bytes == &v4 && sdl_variant() != "classic")
            continue;
        Outcome ran;
        EXPECT_TRUE(sign_from(*bytes, ran) == twin) << ran.describe();
        EXPECT_EQ(ran.output, twin_ran.output);
    }
    Outcome cut_ran;
    sign_from(cut, cut_ran);
    EXPECT_TRUE(cut_ran.exited && cut_ran.status == 1) << cut_ran.describe();
    EXPECT_TRUE(a_line_holds(cut_ran.errors, {"sign.bmp", "BMP", "SDL_image"})) << cut_ran.errors;

    // Our shipped sign, in the screen's layout, against its own 24-bit twin.
    Outcome shipped_ran, shipped_twin_ran;
    const std::string shipped = (fs::path(SPLASH_ASSETS_DIR) / "sign.bmp").string();
    EXPECT_TRUE(sign_from(read_file(shipped), shipped_ran) ==
                sign_from(encode_bmp(picture_of(read_bmp565(shipped)), BmpDepth::Rgb888), shipped_twin_ran))
        << shipped_ran.describe() << shipped_twin_ran.describe();
}

// --check on a sign not in the screen's layout: converted each frame, and the
// cost of a 24-bit one said of a deeper one alone, not of 16 bits (5-5-5).
TEST(ConverterSdl, CheckSaysTheCostOfDeeperPicturesAlone)
{
    struct Sign {
        const char *depth;
        std::vector<std::uint8_t> bmp;
        bool costly;
    };
    const std::vector<Sign> signs = {
        {"16-bit", bmp_file(260, 208, 16, 0, {}, 0,
                            [](std::vector<std::uint8_t> &out, int x, int) { append_le16(out, (x % 32u) << 10); }),
         false},
        {"24-bit", bmp24(260, 208, [](int x, int) { return static_cast<std::uint32_t>(x % 256) << 16; }), true},
    };
    for (const Sign &sign : signs) {
        SCOPED_TRACE(sign.depth);
        Scratch scratch;
        write_bytes(scratch.work / "sign.bmp", sign.bmp);
        fs::copy_file(shipped_picture("logo.bmp"), scratch.work / "logo.bmp");
        const Outcome checked = check_pictures(scratch, scratch.work);
        ASSERT_TRUE(checked.exited) << checked.describe();
        const std::size_t at = checked.output.find("sign.bmp: taken: 260x208, ");
        ASSERT_NE(at, std::string::npos) << checked.output;
        const std::string line = checked.output.substr(at, checked.output.find('\n', at) - at);
        // (sdl12-compat calls 5-5-5 15 bits)
        EXPECT_NE(line.find("-bit, not the screen's 5-6-5: converted pixel by pixel each frame"), std::string::npos) << line;
        EXPECT_EQ(line.find("18 times") != std::string::npos, sign.costly) << line;
    }
}

// --check on pictures the handheld's kind of reader refuses: an RLE BMP.
TEST(ConverterSdl, CheckReportsWhatTheLibraryRefuses)
{
    Scratch scratch;
    fs::copy_file(fixtures / "sign_rle.bmp", scratch.work / "sign.bmp");
    fs::copy_file(shipped_picture("logo.bmp"), scratch.work / "logo.bmp");
    const Outcome checked = check_pictures(scratch, scratch.work);
    EXPECT_TRUE(a_line_holds(checked.output, {"logo.bmp", "taken", "320x32", "16-bit", "5-6-5"})) << checked.output;
    if (sdl_variant() == "classic") {
        EXPECT_TRUE(checked.exited && checked.status == 1) << checked.describe();
        EXPECT_NE(checked.output.find("sign.bmp: refused: "), std::string::npos) << checked.output;
        EXPECT_NE(checked.output.find("read by SDL 1.2.15, the classic library"), std::string::npos);
    } else { // sdl12-compat's reader takes RLE, and says it is not the handheld's kind
        EXPECT_TRUE(checked.exited && checked.status == 0) << checked.describe();
        EXPECT_NE(checked.output.find("sign.bmp: taken: 200x60, 8-bit palette, not the screen's 5-6-5"),
                  std::string::npos)
            << checked.output;
        EXPECT_NE(checked.output.find("run this on it to be sure"), std::string::npos);
    }
    // Missing altogether: refused, and splash's outcome said.
    fs::remove(scratch.work / "logo.bmp");
    const Outcome missing = check_pictures(scratch, scratch.work);
    EXPECT_TRUE(missing.exited && missing.status == 1);
    EXPECT_NE(missing.output.find("logo.bmp: refused: Couldn't open"), std::string::npos) << missing.output;
}

} // namespace
