// Escaping: a character in a name that a terminal would act on, said as its
// bytes escaped; what only shows, kept; and every code point and bytes that
// are no UTF-8, as the escaping says them.
#include "converter_harness.hpp"
#include "messages.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <utility>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

// A character in a name that a terminal would act on, moving or hiding text,
// said as its bytes escaped; one beside it that only shows, kept.
struct Character {
    const char *name, *utf8;
    bool escaped; // written \xNN, byte for byte
};

void PrintTo(const Character &character, std::ostream *out)
{
    *out << character.name;
}

class Characters : public ::testing::TestWithParam<Character> {};

TEST_P(Characters, InANameAreSaidSafely)
{
    const Character &character = GetParam();
    Scratch scratch;
    const std::string name = std::string("before") + character.utf8 + "after.png";
    const Outcome ran = convert(scratch, {(scratch.root / name).string(), (fixtures / "logo.gif").string(),
                                          (scratch.root / "pictures").string()});
    EXPECT_TRUE(ran.exited && ran.status == 1) << ran.describe();
    ASSERT_EQ(lines(ran.errors), 1) << ran.errors;
    std::string hex;
    for (const char *byte = character.utf8; *byte != '\0'; ++byte) {
        char text[5];
        std::snprintf(text, sizeof text, "\\x%02x", static_cast<unsigned char>(*byte));
        hex += text;
    }
    const std::string said = std::string("before") + (character.escaped ? hex : character.utf8) + "after.png";
    EXPECT_NE(ran.errors.find(said), std::string::npos) << "wanted " << said << " in: " << ran.errors;
    if (character.escaped) {
        EXPECT_EQ(ran.errors.find(character.utf8), std::string::npos) << "the character itself: " << ran.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    ConverterHostile, Characters,
    ::testing::Values(
        // Unicode's line and paragraph separators: a new line to some terminals.
        Character{"line_separator", "\u2028", true}, Character{"paragraph_separator", "\u2029", true},
        // Format characters (Cf): the byte-order mark, zero-width ones, a
        // direction override, the soft hyphen, an invisible tag, one of
        // Unicode 15's, and Arabic's number sign that spans what follows.
        Character{"byte_order_mark", "\ufeff", true}, Character{"zero_width_space", "\u200b", true},
        Character{"zero_width_joiner", "\u200d", true}, Character{"word_joiner", "\u2060", true},
        Character{"right_to_left_override", "\u202e", true}, Character{"right_to_left_isolate", "\u2067", true},
        Character{"inhibit_symmetric_swapping", "\u206a", true}, Character{"soft_hyphen", "\u00ad", true},
        Character{"tag_latin_a", "\U000e0041", true}, Character{"egyptian_hieroglyph_format", "\U00013439", true},
        Character{"arabic_number_sign", "\u0600", true}, Character{"interlinear_annotation", "\ufff9", true},
        // Near misses, which only show: kept as they are.
        Character{"e_acute", "\u00e9", false}, Character{"hyphenation_point", "\u2027", false},
        Character{"per_mille", "\u2030", false}, Character{"horizontal_ellipsis", "\u2026", false},
        Character{"face", "\U0001f600", false}, Character{"cjk", "\u6f22", false}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace

namespace {

// UTF-8 of any code point up to U+10FFFF, a surrogate's too (which is no
// UTF-8, and escaped).
std::string utf8_of(std::uint32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3f));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
    return out;
}

std::string each_byte_escaped(const std::string &bytes)
{
    std::string out;
    for (unsigned char byte : bytes) {
        char text[5];
        std::snprintf(text, sizeof text, "\\x%02x", byte);
        out += text;
    }
    return out;
}

// What acts on a terminal or moves or hides text, by Unicode 15's
// character database, written out: the controls (C0, DEL, C1), surrogates,
// and general categories Cf, Zl and Zp.
bool to_escape(std::uint32_t code)
{
    static const std::uint32_t ranges[][2] = {
        {0x0000, 0x001f},   {0x007f, 0x009f},   {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},
        {0x06dd, 0x06dd},   {0x070f, 0x070f},   {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},
        {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064},   {0x2066, 0x206f},   {0xd800, 0xdfff},
        {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd}, {0x110cd, 0x110cd}, {0x13430, 0x1343f},
        {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
    };
    for (const auto &range : ranges)
        if (code >= range[0] && code <= range[1])
            return true;
    return false;
}

// Every code point, between two letters: escaped byte for byte where the
// database says so, kept as it is everywhere else (unassigned and private
// ones included).
TEST(ConverterEscaping, EveryCodePointAsUnicodeClassesIt)
{
    std::vector<std::uint32_t> wrong;
    for (std::uint32_t code = 0; code <= 0x10ffff; ++code) {
        const std::string character = utf8_of(code);
        const std::string said = escaped("a" + character + "b");
        if (said != "a" + (to_escape(code) ? each_byte_escaped(character) : character) + "b")
            wrong.push_back(code);
    }
    std::string listed;
    for (std::size_t i = 0; i < wrong.size() && i < 20; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, " U+%04X", wrong[i]);
        listed += text;
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " code points said otherwise:" << listed;
}

// Bytes that are no UTF-8: each written \xNN, what follows read afresh.
TEST(ConverterEscaping, BytesThatAreNoUtf8)
{
    const std::pair<const char *, const char *> cases[] = {
        {"\xc0\xaf", "\\xc0\\xaf"},                 // overlong '/'
        {"\xe0\x80\xaf", "\\xe0\\x80\\xaf"},        // overlong again
        {"\xe2\x80", "\\xe2\\x80"},                 // cut short
        {"\xe2\x80\xe2\x80\xa6", "\\xe2\\x80\xe2\x80\xa6"}, // cut short, an ellipsis after it
        {"\x80", "\\x80"},                          // a continuation alone
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", "\\xf8\\x88\\x80\\x80\\x80"}, // five bytes
        {"\xff", "\\xff"},
    };
    for (const auto &[bytes, said] : cases)
        EXPECT_EQ(escaped(std::string("a") + bytes + "b"), std::string("a") + said + "b") << each_byte_escaped(bytes);
    EXPECT_EQ(escaped(std::string("a\0b", 3)), "a\\x00b");
}

} // namespace
