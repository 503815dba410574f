/*
 * Reads tmux's captured pane text with its SGR escapes into a grid of coloured cells and measures
 * that grid against an emulator screen frame. cells_of must run first: look_of, block_error and
 * picture_of_pane all read its Cells. look_of and block_error both place the picture with
 * picture_box. look_of judges each cell as black, or as one flat colour that the cell must show.
 * block_error compares block averages of the cells' mixed colours against pixel means.
 * picture_of_pane renders the cells back into pixels for a person to inspect. A parsing pen
 * carries SGR state across rows, and palette helpers resolve indexed colours.
 */
#include "pane.hpp"
#include "../pad/symbol_coverage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

// Euclidean distance over the three channels; for example, (0,0,0) to (3,4,0) is 5.
double distance(const Rgb &a, const Rgb &b)
{
    return std::sqrt(double(a.r - b.r) * (a.r - b.r) + double(a.g - b.g) * (a.g - b.g) +
                     double(a.b - b.b) * (a.b - b.b));
}

double distance_to_shades(const Rgb &seen, const Rgb &colour)
{
    // Projects `seen` onto `colour`'s direction, k = (seen·colour)/(colour·colour), and clamps k
    // to the range 0.5 to 1. Black has length 0, so k becomes 1 and the shade is black itself. For
    // example, with colour (200,0,0) and seen (80,0,0), k = 0.4 is clamped to 0.5, the shade is
    // (100,0,0), and the distance is 20.
    const double along = double(seen.r) * colour.r + double(seen.g) * colour.g + double(seen.b) * colour.b,
                 length = double(colour.r) * colour.r + double(colour.g) * colour.g + double(colour.b) * colour.b;
    const double k = std::clamp(length > 0 ? along / length : 1.0, 0.5, 1.0);
    return distance(seen, {int(k * colour.r + 0.5), int(k * colour.g + 0.5), int(k * colour.b + 0.5)});
}

// Splits a packed colour into its channels; for example, 0x102030 gives (16,32,48).
Rgb rgb_of(unsigned value) { return {int(value >> 16 & 0xff), int(value >> 8 & 0xff), int(value & 0xff)}; }

// Each table holds the 16 basic colours as 0xRRGGBB. Entries 8 to 15 are the bright ones, reached
// by SGR 90-97 and 100-107, and on the console by bold.
const std::array<unsigned, 16> xterm_sixteen = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                                0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                                0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
const std::array<unsigned, 16> console_sixteen = {0x000000, 0xaa0000, 0x00aa00, 0xaa5500, 0x0000aa, 0xaa00aa,
                                                  0x00aaaa, 0xaaaaaa, 0x555555, 0xff5555, 0x55ff55, 0xffff55,
                                                  0x5555ff, 0xff55ff, 0x55ffff, 0xffffff};

namespace {

// xterm's palette, which tmux's 256 colours name, its first 16 `sixteen`.
Rgb indexed(int index, const std::array<unsigned, 16> &sixteen)
{
    // Indices 0 to 15 come from the given table, so both palettes share the upper 240 colours.
    if (index < 16)
        return rgb_of(sixteen[index]);
    // Indices 16 to 231 form a 6x6x6 cube: index-16 is split into base-6 digits for red, green and
    // blue. For example, 196 gives 180, then 180/36 = 5, 180/6%6 = 0 and 180%6 = 0, which is
    // (255,0,0).
    if (index < 232) {
        const int steps[6] = {0, 95, 135, 175, 215, 255};
        index -= 16;
        return {steps[index / 36], steps[index / 6 % 6], steps[index % 6]};
    }
    // Indices 232 to 255 are greys from 8 in steps of 10: 232 gives 8, and 255 gives 238.
    const int grey = 8 + 10 * (index - 232);
    return {grey, grey, grey};
}

// The SGR state in force, copied into every following character. `fg_index` lets console bold
// brighten a foreground set by SGR 30-37.
struct Pen {
    bool has_fg = false, has_bg = false, reverse = false, bold = false;
    Rgb fg, bg;
    int fg_index = -1; // of the first 8, when the foreground is one of them
};

// One SGR sequence's numbers applied to the pen.
void apply_sgr(Pen &pen, const std::vector<int> &numbers, const std::array<unsigned, 16> &sixteen, bool console)
{
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const int n = numbers[i];
        // `fg` is true for any number in 30-39 or 90-99, which includes 38 and 39. `colour_of`
        // marks the extended forms 38 and 48.
        const bool fg = n / 10 == 3 || n / 10 == 9, colour_of = n == 38 || n == 48;
        // Any foreground code other than 30-37 clears `fg_index`, so bold later brightens only a
        // basic foreground.
        if (fg)
            pen.fg_index = n >= 30 && n <= 37 ? n - 30 : -1;
        // Zero resets everything, `fg_index` included, even though the line above just set it.
        if (n == 0)
            pen = Pen{};
        else if (n == 1)
            pen.bold = true;
        else if (n == 22)
            pen.bold = false;
        else if (n == 7)
            pen.reverse = true;
        else if (n == 27)
            pen.reverse = false;
        else if (n == 39)
            pen.has_fg = false;
        else if (n == 49)
            pen.has_bg = false;
        else if (colour_of && i + 2 < numbers.size() && numbers[i + 1] == 5) {
            (n == 38 ? pen.fg : pen.bg) = indexed(numbers[i + 2] & 0xff, sixteen);
            (n == 38 ? pen.has_fg : pen.has_bg) = true;
            i += 2;
        } else if (colour_of && i + 4 < numbers.size() && numbers[i + 1] == 2) {
            (n == 38 ? pen.fg : pen.bg) = {numbers[i + 2], numbers[i + 3], numbers[i + 4]};
            (n == 38 ? pen.has_fg : pen.has_bg) = true;
            i += 4;
        } else if ((n >= 30 && n <= 37) || (n >= 40 && n <= 47) || (n >= 90 && n <= 97) || (n >= 100 && n <= 107)) {
            // The 90s and 100s add 8 for bright, except that the console keeps 100-107 dark. For
            // example, 101 gives index 9 in xterm mode and 1 in console mode.
            const int index = n % 10 + (n >= 90 && !(console && n >= 100) ? 8 : 0);
            (fg ? pen.fg : pen.bg) = indexed(index, sixteen);
            (fg ? pen.has_fg : pen.has_bg) = true;
        }
    }
}

} // namespace

// A reversed cell is never blank, since it shows the terminal's foreground as its background.
bool Cell::blank() const { return (glyph == " " || glyph.empty()) && !has_bg && !reverse; }

std::vector<Rgb> Cell::colours() const
{
    // Colours are swapped for reverse video before choosing which of them show.
    bool fg_set = has_fg, bg_set = has_bg;
    Rgb front = fg, back = bg;
    if (reverse) {
        std::swap(fg_set, bg_set);
        std::swap(front, back);
    }
    std::vector<Rgb> seen;
    // A space shows no foreground, and a full block U+2588 shows no background. Only colours the
    // cell sets count, so a cell with neither set yields an empty list.
    if (fg_set && glyph != " ")
        seen.push_back(front);
    if (bg_set && glyph != "\u2588") // a full block hides its background
        seen.push_back(back);
    return seen;
}

Cells cells_of(const std::string &captured, int width, const std::array<unsigned, 16> &sixteen, bool as_the_console)
{
    Cells rows;
    std::istringstream lines(captured);
    // Declared outside the row loop, so a colour set on one row still applies at the start of the
    // next.
    Pen pen; // capture-pane carries the pen over from row to row
    for (std::string line; std::getline(lines, line);) {
        std::vector<Cell> row;
        for (std::size_t i = 0; i < line.size();) {
            // Recognises a CSI: ESC followed by '['.
            if (line[i] == '\033' && i + 1 < line.size() && line[i + 1] == '[') {
                // The parameters are digits, ';' and ':'. `end` is the final byte that follows
                // them.
                std::size_t end = line.find_first_not_of("0123456789;:", i + 2);
                // An escape left unfinished at the line's end drops the rest of that line.
                if (end == std::string::npos)
                    break;
                // Only SGR ('m') changes the pen. Other CSI sequences are stepped over.
                if (line[end] == 'm') {
                    std::vector<int> numbers;
                    std::string number;
                    std::istringstream words(line.substr(i + 2, end - i - 2));
                    while (std::getline(words, number, ';'))
                        numbers.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
                    // A bare ESC[m has no fields, so it is treated as 0, a reset.
                    if (numbers.empty())
                        numbers.push_back(0);
                    apply_sgr(pen, numbers, sixteen, as_the_console);
                }
                i = end + 1;
                continue;
            }
            // A character: its UTF-8 bytes.
            std::size_t length = 1;
            // The UTF-8 length comes from the lead byte. A stray continuation byte becomes a
            // one-byte cell, and substr clips a sequence cut off at the line's end.
            const unsigned char lead = static_cast<unsigned char>(line[i]);
            if (lead >= 0xf0)
                length = 4;
            else if (lead >= 0xe0)
                length = 3;
            else if (lead >= 0xc0)
                length = 2;
            Cell cell;
            cell.glyph = line.substr(i, length);
            cell.has_fg = pen.has_fg;
            cell.has_bg = pen.has_bg;
            // In console mode, bold with a basic foreground uses its bright twin; for example, SGR
            // 1;31 takes entry 9.
            cell.fg = as_the_console && pen.bold && pen.fg_index >= 0 ? rgb_of(sixteen[pen.fg_index + 8]) : pen.fg;
            cell.bg = pen.bg;
            cell.reverse = pen.reverse;
            row.push_back(cell);
            i += length;
        }
        // Short rows are padded to `width` with default cells (a space and no colours), so every
        // row below has at least `width` cells. Longer rows keep their extra cells.
        row.resize(std::max<std::size_t>(row.size(), static_cast<std::size_t>(width)));
        rows.push_back(row);
    }
    return rows;
}

std::string text_of_row(const std::vector<Cell> &row)
{
    std::string text;
    for (const Cell &cell : row)
        text += cell.glyph;
    // Trims trailing spaces. A row of only spaces gives npos+1 = 0, which is an empty string.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

Box picture_box(int width, int height)
{
    // The pane's last row is left for the notice.
    const int free_rows = height - 1;
    // Cells are twice as tall as wide, so rows = width × screen_height / (2 × screen_width),
    // limited to the rows available.
    const int rows = std::min(free_rows, width * screen_height / (screen_width * 2));
    // Columns are rounded from rows. For an exact 4:3 screen in an 80x25 pane, rows = min(24, 30)
    // = 24 and columns = 64. That gives top 0 and left 8.
    const int columns = std::min(width, (rows * 2 * screen_width + screen_height / 2) / screen_height);
    return {(free_rows - rows) / 2, (width - columns) / 2, rows, columns};
}

Look look_of(const Cells &cells, const Frame &screen, int width, int height, double tolerance)
{
    Look look;
    const Box box = picture_box(width, height);
    for (int r = 0; r < box.rows; ++r)
        for (int c = 0; c < box.columns; ++c) {
            // Rows missing from the capture are skipped, so they count neither as black nor as
            // judged.
            if (box.top + r >= static_cast<int>(cells.size()))
                continue;
            const Cell &cell = cells[box.top + r][box.left + c];
            // Every pixel the cell covers, if only in part.
            const int x0 = c * screen_width / box.columns,
                      x1 = ((c + 1) * screen_width + box.columns - 1) / box.columns;
            const int y0 = r * screen_height / box.rows, y1 = ((r + 1) * screen_height + box.rows - 1) / box.rows;
            bool black = true;
            // The black test covers the cell plus one pixel around it, clipped to the screen.
            for (int y = std::max(0, y0 - 1); y < std::min(screen_height, y1 + 1); ++y)
                for (int x = std::max(0, x0 - 1); x < std::min(screen_width, x1 + 1); ++x)
                    black = black && screen.at(x, y) == 0;
            const std::string where = " (" + std::to_string(c) + "," + std::to_string(r) + ")";
            if (black) {
                ++look.black;
                // Every non-blank cell on black is counted, but only the first three become
                // examples.
                if (!cell.blank() && ++look.drawn_on_black <= 3)
                    look.examples += "; drawn on black at" + where + " '" + cell.glyph + "'";
                continue;
            }
            // The region is decided by the vertical centre of the cell against logo_y.
            const int region = (y0 + y1) / 2 < logo_y ? 0 : 1; // the sign's rows, the logo's
            // Sign colours are collected from every non-black cell in the sign's region, before
            // the coverage and flatness tests below.
            if (region == 0)
                for (const Rgb &seen : cell.colours())
                    look.sign_colours.insert({seen.r, seen.g, seen.b});
            // The lit pixels under the cell and a pixel beyond: a terminal's
            // cell is drawn from a scaled screen, whose filter reaches that far.
            std::vector<Rgb> lit;
            long lit_within = 0;
            for (int y = std::max(0, y0 - 1); y < std::min(screen_height, y1 + 1); ++y)
                for (int x = std::max(0, x0 - 1); x < std::min(screen_width, x1 + 1); ++x)
                    if (screen.at(x, y) != 0) {
                        lit.push_back(rgb_of(expand565(screen.at(x, y))));
                        lit_within += x >= x0 && x < x1 && y >= y0 && y < y1;
                    }
            // The cell is skipped unless at least a quarter of the pixels strictly inside it are
            // lit; for example, a 4x8 cell needs 8.
            if (lit_within * 4 < static_cast<long>((y1 - y0) * (x1 - x0)))
                continue;
            // The mean includes lit pixels in the one-pixel border.
            Rgb mean;
            for (const Rgb &p : lit)
                mean.r += p.r, mean.g += p.g, mean.b += p.b;
            mean = {mean.r / int(lit.size()), mean.g / int(lit.size()), mean.b / int(lit.size())};
            // The area counts as one colour only if every lit pixel is within 24 of the mean in
            // each channel.
            bool one_colour = true;
            for (const Rgb &p : lit)
                one_colour = one_colour && std::abs(p.r - mean.r) <= 24 && std::abs(p.g - mean.g) <= 24 &&
                             std::abs(p.b - mean.b) <= 24;
            if (!one_colour)
                continue;
            ++look.judged[region];
            double nearest = 1e9;
            // A cell showing no colours keeps nearest at 1e9, so it fails.
            for (const Rgb &seen : cell.colours())
                nearest = std::min(nearest, distance_to_shades(seen, mean));
            if (nearest <= tolerance) {
                ++look.matched[region];
            } else if (look.judged[region] - look.matched[region] <= 3) {
                look.examples += "; at" + where + " the screen's " + std::to_string(mean.r) + "," +
                                 std::to_string(mean.g) + "," + std::to_string(mean.b) + " shown as '" + cell.glyph +
                                 "' in";
                for (const Rgb &seen : cell.colours())
                    look.examples += " " + std::to_string(seen.r) + "," + std::to_string(seen.g) + "," +
                                     std::to_string(seen.b);
            }
        }
    return look;
}

namespace {

// Decodes one UTF-8 character. An empty glyph reads as a space. A multi-byte lead with too few
// bytes, or a lone continuation byte, gives '?'.
std::uint32_t code_point_of(const std::string &glyph)
{
    const unsigned char *b = reinterpret_cast<const unsigned char *>(glyph.data());
    if (glyph.empty())
        return ' ';
    if (b[0] < 0x80)
        return b[0];
    if (b[0] >= 0xf0 && glyph.size() >= 4)
        return (b[0] & 7u) << 18 | (b[1] & 0x3fu) << 12 | (b[2] & 0x3fu) << 6 | (b[3] & 0x3fu);
    if (b[0] >= 0xe0 && glyph.size() >= 3)
        return (b[0] & 0xfu) << 12 | (b[1] & 0x3fu) << 6 | (b[2] & 0x3fu);
    if (glyph.size() >= 2)
        return (b[0] & 0x1fu) << 6 | (b[1] & 0x3fu);
    return '?';
}

// A cell's two colours as a person sees them, reverse video applied, the
// terminal's own where it sets none.
void colours_of(const Cell &cell, Rgb &front, Rgb &back, const OwnColours &own = {})
{
    bool fg_set = cell.has_fg, bg_set = cell.has_bg;
    front = cell.fg, back = cell.bg;
    if (cell.reverse) {
        std::swap(fg_set, bg_set);
        std::swap(front, back);
    }
    // With reverse and no background set, the text takes the terminal's background, and the cell's
    // background takes the terminal's foreground.
    if (!fg_set)
        front = cell.reverse ? own.bg : own.fg;
    if (!bg_set)
        back = cell.reverse ? own.fg : own.bg;
}

// Colour sums in double, so that channel averages keep their fractions.
struct Mean {
    double r = 0, g = 0, b = 0;
};

} // namespace

BlockError block_error(const Cells &cells, const Frame &screen, int width, int height, int block,
                       const OwnColours &own, bool light_only)
{
    const Box box = picture_box(width, height);
    // Each cell as seen, and the screen's mean under it (the pixels whose
    // centres it covers).
    std::vector<Mean> seen(static_cast<std::size_t>(box.rows) * box.columns), meant(seen.size());
    std::vector<int> pixels(seen.size());
    for (int r = 0; r < box.rows; ++r)
        for (int c = 0; c < box.columns; ++c) {
            // Cells of missing rows stay at zero, which reads as black.
            if (box.top + r >= static_cast<int>(cells.size()))
                continue;
            const Cell &cell = cells[box.top + r][box.left + c];
            Rgb front, back;
            colours_of(cell, front, back, own);
            // Mixes the two colours by the share of the cell that its symbol covers.
            const double cover = coverage_of(code_point_of(cell.glyph));
            seen[r * box.columns + c] = {cover * front.r + (1 - cover) * back.r, cover * front.g + (1 - cover) * back.g,
                                         cover * front.b + (1 - cover) * back.b};
        }
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            // Each pixel goes to the cell that its scaled coordinates fall in. Integer division
            // sends it to cell row y·rows/height and column x·columns/width.
            const int at = y * box.rows / screen.height * box.columns + x * box.columns / screen.width;
            const Rgb p = rgb_of(expand565(screen.at(x, y)));
            meant[at].r += p.r, meant[at].g += p.g, meant[at].b += p.b;
            ++pixels[at];
        }
    BlockError error;
    double sum = 0;
    // Only whole blocks are measured. For example, 64 columns in blocks of 6 give 10 blocks, and
    // the last 4 columns are ignored.
    for (int top = 0; top + block <= box.rows; top += block)
        for (int left = 0; left + block <= box.columns; left += block) {
            Mean shown, wanted;
            for (int r = top; r < top + block; ++r)
                for (int c = left; c < left + block; ++c) {
                    const std::size_t i = static_cast<std::size_t>(r) * box.columns + c;
                    // Each cell's pixel mean gets an equal share, 1/block², of the block. max(1,
                    // ...) avoids dividing by zero for a cell that received no pixels.
                    const double n = std::max(1, pixels[i]) * double(block * block);
                    shown.r += seen[i].r / (block * block), shown.g += seen[i].g / (block * block),
                        shown.b += seen[i].b / (block * block);
                    wanted.r += meant[i].r / n, wanted.g += meant[i].g / n, wanted.b += meant[i].b / n;
                }
            // Relative luminance with the Rec. 709 weights.
            auto light = [](const Mean &m) { return 0.2126 * m.r + 0.7152 * m.g + 0.0722 * m.b; };
            const double off = light_only ? std::abs(light(shown) - light(wanted))
                                          : (std::abs(shown.r - wanted.r) + std::abs(shown.g - wanted.g) +
                                             std::abs(shown.b - wanted.b)) /
                                                3;
            sum += off;
            ++error.blocks;
            // Strictly greater, so the first of equally bad blocks is kept. When every block
            // matches exactly, worst stays 0 and worst_at stays empty.
            if (off > error.worst) {
                error.worst = off;
                std::ostringstream where;
                where.precision(0);
                where << std::fixed << "the block at cell (" << left << "," << top << "): the screen's " << wanted.r
                      << "," << wanted.g << "," << wanted.b << ", shown as " << shown.r << "," << shown.g << ","
                      << shown.b;
                error.worst_at = where.str();
            }
        }
    // A box smaller than one block yields no blocks and a mean of 0.
    error.mean = error.blocks > 0 ? sum / error.blocks : 0;
    return error;
}

Picture picture_of_pane(const Cells &cells, const OwnColours &own, int cell_width, int cell_height)
{
    Picture picture;
    // The size comes from the longest row, and the canvas starts opaque black, so pixels beyond a
    // shorter row stay black.
    picture.height = static_cast<int>(cells.size()) * cell_height;
    for (const auto &row : cells)
        picture.width = std::max(picture.width, static_cast<int>(row.size()) * cell_width);
    picture.argb.assign(static_cast<std::size_t>(picture.width) * picture.height, 0xff000000u);
    for (std::size_t r = 0; r < cells.size(); ++r)
        for (std::size_t c = 0; c < cells[r].size(); ++c) {
            Rgb front, back;
            colours_of(cells[r][c], front, back, own);
            const std::uint32_t symbol = code_point_of(cells[r][c].glyph);
            const double cover = coverage_of(symbol);
            // A space and the block elements U+2580 to U+259F are drawn by shape. Other symbols
            // fill the whole cell with their coverage mix.
            const bool blocks = symbol == ' ' || (symbol >= 0x2580 && symbol <= 0x259f);
            for (int y = 0; y < cell_height; ++y)
                for (int x = 0; x < cell_width; ++x) {
                    // Where in the cell: eighths across and down, quadrants.
                    const int across = x * 8 / cell_width, down = y * 8 / cell_height;
                    // Quadrants are numbered 0 top-left, 1 top-right, 2 bottom-left and 3
                    // bottom-right.
                    const int quadrant = (y * 2 / cell_height) * 2 + x * 2 / cell_width; // 0 1 / 2 3
                    bool on = false;
                    if (symbol == 0x2588)
                        on = true;
                    else if (symbol == 0x2580)
                        on = down < 4;
                    else if (symbol >= 0x2581 && symbol <= 0x2587)
                        on = down >= 8 - static_cast<int>(symbol - 0x2580);
                    else if (symbol >= 0x2589 && symbol <= 0x258f)
                        on = across < static_cast<int>(0x2590 - symbol);
                    else if (symbol == 0x2590)
                        on = across >= 4;
                    else if (symbol == 0x2594)
                        on = down == 0;
                    else if (symbol == 0x2595)
                        on = across == 7;
                    else if (symbol >= 0x2596 && symbol <= 0x259f) {
                        // Each entry is a mask of the quadrants that are on; for example, the
                        // first entry, 4, sets only bit 2, the bottom-left quadrant.
                        static const int quadrants[10] = {4, 8, 1, 13, 9, 7, 11, 2, 6, 14}; // bit i: quadrant i
                        on = (quadrants[symbol - 0x2596] >> quadrant & 1) != 0;
                    }
                    // A block shape is purely foreground or purely background. A space is never
                    // on, so it shows its background.
                    const double k = blocks ? (on ? 1.0 : 0.0) : cover;
                    const int red = int(k * front.r + (1 - k) * back.r + 0.5),
                              green = int(k * front.g + (1 - k) * back.g + 0.5),
                              blue = int(k * front.b + (1 - k) * back.b + 0.5);
                    picture.argb[(r * cell_height + y) * picture.width + c * cell_width + x] =
                        0xff000000u | unsigned(red) << 16 | unsigned(green) << 8 | unsigned(blue);
                }
        }
    return picture;
}

std::string quoted(const std::string &word)
{
    // Single-quotes a word for the shell, turning each inner quote into '\'' (close, escaped
    // quote, reopen); for example, it's becomes 'it'\''s'.
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string text_of(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary. A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
