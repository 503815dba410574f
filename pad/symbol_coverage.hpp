// How much of a terminal's cell a block or box-drawing symbol covers in its
// foreground colour, the rest showing the background: what a person sees of
// a cell from a step back is the two colours mixed so. Shared by the terminal
// view, which dithers with it, and the tests, which judge the pane with it.
#pragma once

#include <cstdint>

inline double coverage_of(std::uint32_t symbol)
{
    if (symbol == ' ')
        return 0;
    if (symbol == 0x2588) // full block
        return 1;
    if (symbol == 0x2580 || symbol == 0x2590) // upper, right half
        return 0.5;
    if (symbol >= 0x2581 && symbol <= 0x2587) // lower eighths
        return (symbol - 0x2580) / 8.0;
    if (symbol >= 0x2589 && symbol <= 0x258f) // left eighths
        return (0x2590 - symbol) / 8.0;
    if (symbol >= 0x2591 && symbol <= 0x2593) // shades
        return (symbol - 0x2590) / 4.0;
    if (symbol == 0x2594 || symbol == 0x2595) // upper, right eighth
        return 1 / 8.0;
    if (symbol >= 0x2596 && symbol <= 0x259f) { // quadrants
        static const double quadrants[10] = {.25, .25, .25, .75, .5, .75, .75, .25, .5, .75};
        return quadrants[symbol - 0x2596];
    }
    if (symbol >= 0x2500 && symbol <= 0x257f) {
        // Lines from the centre: a light arm covers a sixteenth of the cell, a
        // heavy one twice that; a dashed line half its length.
        const double light = 1 / 16.0, heavy = 2 / 16.0;
        if (symbol <= 0x2503) // straight lines
            return 2 * (symbol % 2 ? heavy : light);
        if (symbol <= 0x250b || (symbol >= 0x254c && symbol <= 0x254f)) // dashed
            return symbol % 2 ? heavy : light;
        if (symbol <= 0x251b) // corners: light, mixed, mixed, heavy
            return symbol % 4 == 0 ? 2 * light : symbol % 4 == 3 ? 2 * heavy : light + heavy;
        if (symbol <= 0x253b) { // tees, each family from all light to all heavy
            const int k = (symbol - 0x251c) % 8;
            return k == 0 ? 3 * light : k == 7 ? 3 * heavy : 1.5 * (light + heavy);
        }
        if (symbol <= 0x254b) { // crosses
            const int k = symbol - 0x253c;
            return k == 0 ? 4 * light : k == 15 ? 4 * heavy : 2 * (light + heavy);
        }
        if (symbol >= 0x2574 && symbol <= 0x2577) // half lines
            return light;
        if (symbol >= 0x2578 && symbol <= 0x257b)
            return heavy;
        if (symbol >= 0x257c)
            return light + heavy;
        return 4 * light; // double lines, arcs, diagonals
    }
    if (symbol == 0x25a0) // black square: 6x4 of a cell's 8x8, in chafa's shape and the console's
        return 24 / 64.0;
    return 0.5; // anything else: half, as a letter's strokes roughly are
}
