// The symbols of the Linux console's fonts that draw pictures: CP437's
// blocks and box lines, which the kernel's own fonts (the VGA BIOS font,
// fbcon's VGA8x16, TER16x32) all have. The fonts Debian's console-setup
// loads at boot (Lat15, Uni1-3, Lat2 in their faces) lack the half blocks and
// the dark shade (U+2580, U+2584, U+258C, U+2590, U+2593), and show U+FFFD's
// diamond for them: so the view draws with those of these that the
// console's font maps (GIO_UNIMAP), or with all of them where the console
// does not tell. Shared by the terminal view and the tests, which check that
// it draws with these alone.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

inline constexpr std::uint32_t console_symbols[] = {
    ' ',    0x2588, 0x2580, 0x2584, 0x258c, 0x2590, 0x2591, 0x2592, 0x2593, 0x25a0, // blocks, shades, ■
    0x2500, 0x2502, 0x250c, 0x2510, 0x2514, 0x2518, 0x251c, 0x2524, 0x252c, 0x2534, 0x253c, // single lines
    0x2550, 0x2551, 0x2552, 0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255a, 0x255b, 0x255c,
    0x255d, 0x255e, 0x255f, 0x2560, 0x2561, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566, 0x2567, 0x2568, 0x2569,
    0x256a, 0x256b, 0x256c, // double lines
};

// Of console_symbols, those in a font's Unicode map (`mapped`: the code
// points it has glyphs for), and the space, which every console shows.
inline std::vector<std::uint32_t> console_symbols_in(const std::vector<std::uint32_t> &mapped)
{
    std::vector<std::uint32_t> kept;
    for (std::uint32_t symbol : console_symbols)
        if (symbol == ' ' || std::find(mapped.begin(), mapped.end(), symbol) != mapped.end())
            kept.push_back(symbol);
    return kept;
}
