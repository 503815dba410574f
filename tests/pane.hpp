// What a terminal shows, as a person sees it: a tmux pane read back with
// `capture-pane -e -p`, each cell's character and the colours the SGR
// sequences tmux writes give it.
#pragma once

#include "picture_files.hpp"

#include <array>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

struct Rgb {
    int r = 0, g = 0, b = 0;
};
// How far apart two colours are: the length of their difference in RGB.
double distance(const Rgb &a, const Rgb &b);
// How far `seen` is from the nearest of `colour`'s shades, from itself down
// to half as bright: a stroke thinner than a cell is drawn darker, mixed
// there with the black beside it, and its hue stays.
double distance_to_shades(const Rgb &seen, const Rgb &colour);
// 0xRRGGBB as its channels.
Rgb rgb_of(unsigned value);

struct Cell {
    std::string glyph = " "; // one character, in UTF-8
    bool has_fg = false, has_bg = false; // else the terminal's own
    Rgb fg, bg;
    bool reverse = false;
    // A space on the terminal's own background: nothing drawn.
    bool blank() const;
    // The colours a person sees in it: the background where a space or a
    // partial symbol leaves it, the foreground where the symbol covers it.
    std::vector<Rgb> colours() const;
};

// The colours of the first 16 indices: xterm's, which tmux's 16 name in
// most terminals, and the Linux console's own.
extern const std::array<unsigned, 16> xterm_sixteen, console_sixteen;

// The pane's rows, each `width` cells; what capture-pane leaves off a row's
// end is blank. The first 16 colours are `sixteen`. `as_the_console`: the
// colours as the Linux console shows them (its vt.c's csi_m): the bright
// backgrounds, SGR 100-107, as the dark ones, 40-47, and bold making the
// foregrounds 30-37 bright.
using Cells = std::vector<std::vector<Cell>>;
Cells cells_of(const std::string &captured, int width, const std::array<unsigned, 16> &sixteen = xterm_sixteen,
               bool as_the_console = false);

// A row's characters, without the colours.
std::string text_of_row(const std::vector<Cell> &row);

// Where the picture lies in a pane of `width` x `height` cells: as large as
// the rows above the notice and the width allow, with the screen's 4:3 shape
// in cells twice as tall as wide (tmux's own, 16x32 pixels), centred.
struct Box {
    int top, left, rows, columns; // from 0
};
Box picture_box(int width, int height);

// What the pane shows of the screen, cell by cell. A cell is judged black
// when the screen is black all over it and a pixel beyond, and then it must
// be blank; it is judged by colour when a quarter of it or more is lit, and
// what is lit there and a pixel beyond is one colour (no channel more than 24
// off their mean), and then it must show a colour within `tolerance` of that
// or of one of its shades down to half as bright (distance_to_shades).
struct Look {
    long black = 0, drawn_on_black = 0;
    long judged[2] = {0, 0}, matched[2] = {0, 0}; // the sign's place, the logo's
    std::set<std::tuple<int, int, int>> sign_colours;
    std::string examples;
    // Black blank, nine in ten cells of each place in their colours, and more
    // than `colours_beyond` colours in the sign's place (ours has hundreds;
    // a flat picture, a few).
    bool good(std::size_t colours_beyond = 16) const
    {
        return black >= 50 && drawn_on_black == 0 && judged[0] >= 20 && matched[0] >= 0.9 * judged[0] &&
               judged[1] >= 5 && matched[1] >= 0.9 * judged[1] && sign_colours.size() > colours_beyond;
    }
    std::string describe() const
    {
        std::ostringstream out;
        out << black << " black cells, " << drawn_on_black << " of them drawn on; the sign's place " << matched[0]
            << " of " << judged[0] << " cells in its colours, the logo's " << matched[1] << " of " << judged[1]
            << "; " << sign_colours.size() << " colours in the sign's place" << examples;
        return out.str();
    }
};

Look look_of(const Cells &cells, const Frame &screen, int width, int height, double tolerance);

// The terminal's own colours, which a cell shows where it sets none: a dark
// terminal's by default.
struct OwnColours {
    Rgb fg{229, 229, 229}, bg{0, 0, 0};
};

// How far the pane's colours are from the screen's as a person sees them from
// a step back: over blocks of `block` x `block` cells of the picture, the mean
// of what the cells show (each cell its two colours mixed by the share its
// symbol covers, a blank one the terminal's background, `own`) against the
// mean of the screen's pixels there, in levels of 255, the mean of the three
// channels' differences; with `light_only`, the difference of their light
// (luminance) alone. The blocks' mean and the worst block.
struct BlockError {
    double mean = 0, worst = 0;
    int blocks = 0;
    std::string worst_at; // which block, and its two colours
};
BlockError block_error(const Cells &cells, const Frame &screen, int width, int height, int block = 6,
                       const OwnColours &own = {}, bool light_only = false);

// The pane as a picture, for a person to look at: each cell `cell_width` x
// `cell_height` pixels, block symbols drawn as their shapes, other symbols as
// their two colours mixed, the terminal's own colours `own`.
Picture picture_of_pane(const Cells &cells, const OwnColours &own = {}, int cell_width = 8, int cell_height = 16);

// What the tmux tests share besides the pane: a word quoted for the shell
// tmux runs a command in, and a file's whole text.
std::string quoted(const std::string &word);
std::string text_of(const std::filesystem::path &path);
