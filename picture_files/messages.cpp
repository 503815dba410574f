// The lines our tools say, made safe for a terminal.
#include "messages.hpp"

#include <glib.h>

namespace {

// What can act on a terminal, move or hide text, by glib's Unicode classes:
// controls (C0, DEL, C1), Unicode's line and paragraph separators (U+2028,
// U+2029) and its format characters (general category Cf: the
// bidirectional controls, an override reordering the rest of the line; the
// byte-order mark and zero-width ones, hiding what lies between; the soft
// hyphen, the invisible tags and the rest).
bool moves_or_hides(gunichar code)
{
    switch (g_unichar_type(code)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR: return true;
    default: return false;
    }
}

} // namespace

std::string escaped(const std::string &text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        // A whole UTF-8 sequence (glib refuses an overlong one, a surrogate,
        // past U+10FFFF) of a character that only shows is kept; any other
        // byte is written \xNN, and what follows it looked at afresh.
        const gunichar code = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        const std::size_t length = static_cast<std::size_t>(g_utf8_skip[static_cast<unsigned char>(text[i])]);
        if (code < 0x110000 && !moves_or_hides(code)) {
            out.append(text, i, length);
            i += length;
            continue;
        }
        static const char digits[] = "0123456789abcdef";
        const unsigned char byte = static_cast<unsigned char>(text[i++]);
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    }
    return out;
}
