// The lines our tools say, made safe for a terminal.
#include "messages.hpp"

#include <cstdint>

namespace {

// What can move or hide text on a terminal: Unicode's line and paragraph
// separators (U+2028, U+2029) and its format characters, general category Cf
// as of Unicode 15.1: the bidirectional controls (an override reorders the
// rest of the line), the byte-order mark and zero-width ones (U+FEFF,
// U+200B..U+200D, U+2060) that hide what lies between, the soft hyphen, the
// invisible tags (U+E0020..U+E007F) and the rest.
bool moves_or_hides(std::uint32_t code)
{
    static const std::uint32_t ranges[][2] = {
        {0x00ad, 0x00ad},   {0x0600, 0x0605},   {0x061c, 0x061c},   {0x06dd, 0x06dd},   {0x070f, 0x070f},
        {0x0890, 0x0891},   {0x08e2, 0x08e2},   {0x180e, 0x180e},   {0x200b, 0x200f},   {0x2028, 0x202e},
        {0x2060, 0x2064},   {0x2066, 0x206f},   {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x110bd, 0x110bd},
        {0x110cd, 0x110cd}, {0x13430, 0x1343f}, {0x1bca0, 0x1bca3}, {0x1d173, 0x1d17a}, {0xe0001, 0xe0001},
        {0xe0020, 0xe007f},
    };
    for (const auto &range : ranges)
        if (code >= range[0] && code <= range[1])
            return true;
    return false;
}

} // namespace

std::string escaped(const std::string &text)
{
    std::string out;
    auto hex = [&](unsigned char byte) {
        static const char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) {
            hex(byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out += text[i++];
            continue;
        }
        // A whole UTF-8 sequence, not overlong, not a surrogate, not a C1 control,
        // nor a character that moves or hides text.
        const int length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 ? (byte <= 0xef ? 3 : 0) : byte >= 0xc2 ? 2 : 0;
        std::uint32_t code = length == 2 ? byte & 0x1f : length == 3 ? byte & 0x0f : byte & 0x07;
        bool whole = length > 0 && i + length <= text.size();
        for (int k = 1; whole && k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xc0) == 0x80;
            code = code << 6 | (next & 0x3f);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        whole = whole && code >= least[length] && code <= 0x10ffff && (code < 0xd800 || code > 0xdfff) &&
                (code < 0x80 || code > 0x9f) && !moves_or_hides(code);
        if (!whole) {
            hex(byte);
            ++i;
            continue;
        }
        out.append(text, i, static_cast<std::size_t>(length));
        i += static_cast<std::size_t>(length);
    }
    return out;
}
