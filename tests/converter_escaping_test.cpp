// Escaping: a character in a name that a terminal would act on, said as its
// bytes escaped; what only shows, kept.
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <cstdio>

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
