// Pictures anyone can replace: a peer's corpus of odd and broken BMPs, and our
// own broken files. splash must never crash (its memory: memory_test.cpp).
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace {

const auto black = [](int, int) -> std::uint16_t { return 0; };

std::vector<std::uint8_t> file_bytes(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the probe noted of the file `role`: "missing" when splash never tried
// to open it.
std::string load_of(const Outcome &ran, const std::string &role)
{
    const auto noted = ran.log.find("load_" + role);
    return noted != ran.log.end() ? noted->second : "missing";
}

// What splash shows and says when `role` ("sign.bmp" or "logo.bmp") is the
// file under test and the other picture is the shipped one: a file it refuses
// is as if missing. Returns whether the library took the file.
bool expect_behaves_as_described(const Outcome &ran, const std::string &role)
{
    EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.number("frames"), 3) << ran.describe();
    const bool is_sign = role == "sign.bmp";
    const std::string load = load_of(ran, role);
    EXPECT_NE(load, "missing") << "splash never tried to open it";
    EXPECT_NE(load, "left open") << "a file splash refuses is closed";
    // Taken: the reader's "WxH". Anything else is a refusal: not there, closed
    // unread, refused by the reader, or a picture SDL hands back that its pixels
    // can't hold ("unsound ..."), which is splash's to refuse.
    const bool refused = load.empty() || load.find_first_not_of("0123456789x") != std::string::npos;
    const Frame sign = read_bmp565(shipped_picture("sign.bmp"));
    const Frame logo = read_bmp565(shipped_picture("logo.bmp"));
    if (is_sign) {
        EXPECT_EQ(ran.errors, "") << "sign trouble is silent";
        if (refused) {
            EXPECT_EQ(region_mismatches(ran.frame, 0, 0, screen_width, logo_y, black), "") << "as if missing";
        }
        EXPECT_EQ(region_mismatches(ran.frame, logo_x, logo_y, logo_width, logo_height,
                                    [&](int x, int y) {
                                        std::uint16_t p = logo.at(x - logo_x, y - logo_y);
                                        return p != 0 || refused ? p : ran.frame.at(x, y); // key: anything below
                                    }),
                  "") << "the logo is drawn";
    } else if (refused) {
        EXPECT_EQ(ran.errors.rfind("Couldn't load logo.bmp: ", 0), 0u) << ran.errors;
        EXPECT_GT(ran.errors.size(), std::string("Couldn't load logo.bmp: \n").size()) << "with the reason";
        EXPECT_EQ(std::count(ran.errors.begin(), ran.errors.end(), '\n'), 1) << ran.errors;
        EXPECT_EQ(ran.errors.back(), '\n');
        EXPECT_EQ(picture_mismatches(ran.frame, sign, sign_x, sign_y), "") << "the sign alone";
        EXPECT_EQ(region_mismatches(ran.frame, logo_x, logo_y, logo_width, logo_height, black), "") << "no logo drawn";
    } else {
        EXPECT_EQ(ran.errors, "");
    }
    return !refused;
}

// Each BMP Suite file a case, as the sign and as the logo: never a crash, and
// the same reader whatever the role.
class BmpSuite : public testing::TestWithParam<CorpusFile> {
protected:
    void SetUp() override
    {
        ASSERT_GE(bmp_suite().size(), bmp_suite_files) << SPLASH_BMPSUITE_DIR << " is not the whole BMP Suite";
    }
};

TEST_P(BmpSuite, AsSignAndAsLogo)
{
    const fs::path &file = GetParam().path;
    const std::string name = file.parent_path().filename().string() + "/" + file.filename().string();
    std::map<std::string, bool> taken;
    for (const std::string role : {"sign.bmp", "logo.bmp"}) {
        SCOPED_TRACE(name + " as " + role);
        Scratch scratch;
        scratch.add_shipped_pictures();
        fs::copy_file(file, scratch.work / role, fs::copy_options::overwrite_existing);
        const Outcome ran = scratch.run(scripted("2:press 8"));
        ASSERT_FALSE(ran.timed_out) << ran.describe(); // one hang is enough to know
        taken[role] = expect_behaves_as_described(ran, role);
    }
    std::cout << sdl_variant() << ": " << name << (taken["sign.bmp"] ? " taken" : " refused") << " as the sign, "
              << (taken["logo.bmp"] ? "taken" : "refused") << " as the logo\n";
    EXPECT_EQ(taken["sign.bmp"], taken["logo.bmp"]) << "the same reader, whatever the role";
}

INSTANTIATE_TEST_SUITE_P(Robustness, BmpSuite, testing::ValuesIn(bmp_suite()),
                         [](const testing::TestParamInfo<CorpusFile> &info) { return info.param.name; });

// Files of our own, each showing one way a picture can be broken.
enum class Expect { refused, taken, either };

struct BadFile {
    const char *name;
    Expect expect;
    std::function<void(const Scratch &, const std::string &)> make;
    // What the probe notes of it whatever the SDL, if that is known: "unopened",
    // or "closed unread" for a file splash refuses before the reader sees it.
    const char *load = nullptr;
};
void PrintTo(const BadFile &c, std::ostream *os) { *os << c.name; }

std::vector<std::uint8_t> shipped_sign_cut_to(std::size_t size)
{
    auto bytes = file_bytes(shipped_picture("sign.bmp"));
    bytes.resize(size);
    return bytes;
}

// A 24-bit header claiming width x height, with no pixels behind it.
std::vector<std::uint8_t> header_only(std::int32_t width, std::int32_t height)
{
    auto bytes = bmp24(1, 1, [](int, int) { return 0u; });
    bytes.resize(54);
    for (int i = 0; i < 4; ++i) {
        bytes[18 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(width) >> (8 * i));
        bytes[22 + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) >> (8 * i));
    }
    return bytes;
}

// A BMP declaring width x height at `bits` a pixel (compression 3, bit
// fields, when `masks` are given), then `pixel_bytes` zero bytes: far fewer
// than it declares, or rows that SDL's 16-bit pitch can't hold.
std::vector<std::uint8_t> declaring(std::int32_t width, std::int32_t height, int bits,
                                    const std::vector<std::uint32_t> &masks, std::size_t pixel_bytes)
{
    std::vector<std::uint8_t> bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    const std::size_t palette = bits <= 8 ? 4u << bits : 0;
    const std::size_t offset = 14 + 40 + 4 * masks.size() + palette;
    bytes.push_back('B');
    bytes.push_back('M');
    put(static_cast<std::uint32_t>(offset + pixel_bytes), 4);
    put(0, 4);
    put(static_cast<std::uint32_t>(offset), 4);
    put(40, 4);
    put(static_cast<std::uint32_t>(width), 4);
    put(static_cast<std::uint32_t>(height), 4);
    put(1, 2);
    put(static_cast<std::uint32_t>(bits), 2);
    put(masks.empty() ? 0 : 3, 4);
    for (int i = 0; i < 5; ++i)
        put(0, 4);
    for (const std::uint32_t mask : masks)
        put(mask, 4);
    bytes.resize(offset + pixel_bytes, 0); // a black palette, black pixels
    return bytes;
}

// The peak resident size of splash with the shipped pictures, once per run.
long shipped_peak_kib()
{
    static const long kib = [] {
        Scratch scratch;
        scratch.add_shipped_pictures();
        return scratch.run(scripted("2:press 8")).number("hwm_kib");
    }();
    return kib;
}

class BadFiles : public testing::TestWithParam<BadFile> {};

// Nor does a small file take memory: none here asks for more than a few MiB.
TEST_P(BadFiles, NeverCrashAndBehaveAsMissingWhenRefused)
{
    const long shipped_kib = shipped_peak_kib();
    ASSERT_GT(shipped_kib, 0) << "the probe read no peak";
    for (const std::string role : {"sign.bmp", "logo.bmp"}) {
        SCOPED_TRACE(role);
        Scratch scratch;
        scratch.add_shipped_pictures();
        fs::remove(scratch.work / role);
        GetParam().make(scratch, role);
        const Outcome ran = scratch.run(scripted("2:press 8"));
        const bool taken = expect_behaves_as_described(ran, role);
        if (GetParam().expect != Expect::either) {
            EXPECT_EQ(taken, GetParam().expect == Expect::taken);
        }
        if (GetParam().load != nullptr) {
            EXPECT_EQ(load_of(ran, role), GetParam().load);
        }
        EXPECT_LE(ran.number("hwm_kib"), shipped_kib + 4096) << "peak resident KiB; shipped: " << shipped_kib;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Robustness, BadFiles,
    testing::Values(
        BadFile{"missing", Expect::refused, [](const Scratch &, const std::string &) {}, "unopened"},
        BadFile{"empty", Expect::refused, [](const Scratch &s, const std::string &role) { s.write(role, {}); }},
        BadFile{"header_cut_short", Expect::refused,
                [](const Scratch &s, const std::string &role) { s.write(role, shipped_sign_cut_to(30)); }},
        BadFile{"pixels_cut_short", Expect::either,
                [](const Scratch &s, const std::string &role) { s.write(role, shipped_sign_cut_to(66 + 999)); }},
        // Root reads any file, so a folder stands in for one that can't be read.
        BadFile{"folder", Expect::refused,
                [](const Scratch &s, const std::string &role) { fs::create_directory(s.work / role); }},
        BadFile{"huge_declared_size", Expect::refused,
                [](const Scratch &s, const std::string &role) { s.write(role, header_only(1 << 30, 1 << 30)); },
                "closed unread"},
        BadFile{"huge_width", Expect::refused,
                [](const Scratch &s, const std::string &role) { s.write(role, header_only(0x7fffffff, 2)); },
                "closed unread"},
        BadFile{"negative_width", Expect::refused,
                [](const Scratch &s, const std::string &role) { s.write(role, header_only(-320, 32)); }},
        // 66 bytes: 5-6-5 rows, -2147483648 of them. SDL 1.2.15 hands back a
        // picture of that height over no pixels, which a blit reads past.
        BadFile{"height_int_min", Expect::refused,
                [](const Scratch &s, const std::string &role) {
                    s.write(role, declaring(320, INT32_MIN, 16, {0xf800, 0x07e0, 0x001f}, 0));
                },
                "closed unread"},
        // 5 KB declaring 2 GB, which SDL allocates before reading a row
        // (sdl12-compat clears it too, 2 GB resident): 65532x32767 at 8 bits
        // (SDL 1.2.15 refuses 16384 pixels or more a row), 16000x32767 at 32.
        BadFile{"declares_2_gb_in_5_kb", Expect::refused,
                [](const Scratch &s, const std::string &role) {
                    s.write(role, declaring(65532, 32767, 8, {}, 5120 - 1078));
                },
                "closed unread"},
        BadFile{"declares_2_gb_in_5_kb_at_32_bits", Expect::refused,
                [](const Scratch &s, const std::string &role) {
                    s.write(role, declaring(16000, 32767, 32, {}, 5120 - 54));
                },
                "closed unread"},
        // One row of 10000 pixels at 64 bits: 80000 bytes, past a 16-bit
        // pitch. SDL 1.2.15 hands back a picture of pitch 0.
        BadFile{"row_past_the_pitch", Expect::refused,
                [](const Scratch &s, const std::string &role) {
                    s.write(role, declaring(10000, 1, 64, {}, 80000));
                }}),
    [](const auto &info) { return std::string(info.param.name); });

// Pictures that must be taken: the smallest, and one far larger than the
// screen, cut off at its edges. Colours are exact in 5-6-5 and never black.
std::uint32_t pattern(int x, int y)
{
    return static_cast<std::uint32_t>((8 + x % 31 * 8) << 16 | (y % 63 * 4) << 8 | ((x + y) % 32 * 8));
}

std::uint16_t pattern565(int x, int y)
{
    const std::uint32_t c = pattern(x, y);
    return rgb565(c >> 16 & 0xff, c >> 8 & 0xff, c & 0xff);
}

struct SizeCase {
    const char *name;
    int width, height;
};
void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

class Sizes : public testing::TestWithParam<SizeCase> {};

TEST_P(Sizes, AreDrawnAtTheirPlaceAndClipped)
{
    const auto &c = GetParam();
    for (const std::string role : {"sign.bmp", "logo.bmp"}) {
        SCOPED_TRACE(role);
        Scratch scratch;
        scratch.add_shipped_pictures();
        scratch.write(role, bmp24(c.width, c.height, pattern));
        const Outcome ran = scratch.run(scripted("2:press 8"));
        ASSERT_TRUE(expect_behaves_as_described(ran, role));
        const int x0 = role == "sign.bmp" ? sign_x : logo_x, y0 = role == "sign.bmp" ? sign_y : logo_y;
        const int bottom = role == "sign.bmp" ? logo_y : screen_height; // the logo covers the sign below
        EXPECT_EQ(region_mismatches(ran.frame, x0, y0, std::min(c.width, screen_width - x0),
                                    std::min(c.height, bottom - y0),
                                    [&](int x, int y) { return pattern565(x - x0, y - y0); }),
                  "");
    }
}

INSTANTIATE_TEST_SUITE_P(Robustness, Sizes,
                         testing::Values(SizeCase{"one_pixel", 1, 1}, SizeCase{"far_larger_than_the_screen", 2000, 1500}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
