// The terminal view: without a display ./run starts splash on SDL's dummy
// video driver, under either library, and the pad draws each frame splash
// presents with libchafa, fitted to the terminal with the screen's 4:3 shape
// and one row left below it for how to leave. Pure black is left blank, so
// the terminal's own background shows there, unless the terminal answers that
// its background is light: then black is painted black. A frame that did not change is
// not drawn again: the terminal gets bytes only when the picture or its size
// changes (SIGWINCH).
//
// What the terminal gets, the finest it can show:
//   sixels or kitty graphics, the pixels themselves, when the terminal
//     answers that it has them;
//   otherwise Unicode block and border symbols, in true colour when COLORTERM
//     is truecolor or 24bit, in the 240 fixed colours of the 256 when not, in
//     16 where chafa's terminal database says TERM has no more (on the Linux
//     console, 8 of them behind, the 16 chosen for the picture and set while
//     it shows, and only those of CP437's symbols that its font maps), and
//     in none, the symbols' shapes alone in the terminal's own colours, with
//     NO_COLOR set.
//   In 240 and 16 colours the picture is dithered, so that a few cells
//   together show the screen's colour where no one colour of the palette is
//   near it; without colours, its light.
// Its keys are read in raw mode, so Ctrl-C is a key here, not a signal, and
// within bounds: a terminal may send without end. The picture has no more
// cells than the screen has pixels. The terminal's title is pushed on its
// stack at start, before any question, and popped at the end; the screen is
// cleared before the alternate one is left, for terminals that have none.
#include "terminal_view.hpp"
#include "console_symbols.hpp"
#include "symbol_coverage.hpp"

#include <poll.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <linux/kd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#if GP2X_PAD_CHAFA
#include <chafa.h>
#endif

namespace {

// The notice is our own text from ./run, but it goes to a terminal: nothing in
// it may act as a control sequence.
std::string printable(const char *text)
{
    std::string kept;
    for (const char *c = text; *c != '\0'; ++c)
        kept += (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) ? ' ' : *c;
    return kept;
}

// GP2X_PAD_NOTICE's forms, the longest first, split at each '|': the
// terminal's last row shows the first that fits it, a title the first.
std::vector<std::string> notice_forms(const char *notice)
{
    std::vector<std::string> forms;
    std::string all = printable(notice != nullptr ? notice : "");
    for (std::size_t from = 0;;) {
        const std::size_t bar = all.find('|', from);
        forms.push_back(all.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos)
            return forms;
        from = bar + 1;
    }
}

#if GP2X_PAD_CHAFA

void write_all(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            return; // a terminal that takes no more: the view is a nicety
        done += static_cast<std::size_t>(wrote);
    }
}

// What is ready on standard input, waiting at most `milliseconds`, and at
// most `most` bytes of it: a terminal may send without end, and the rest
// waits in it for the next read.
std::string read_ready(int milliseconds, std::size_t most)
{
    std::string bytes;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    while (bytes.size() < most && poll(&in, 1, milliseconds) > 0 && (in.revents & POLLIN) != 0) {
        char chunk[4096];
        ssize_t got = read(STDIN_FILENO, chunk, std::min(sizeof chunk, most - bytes.size()));
        if (got <= 0)
            break;
        bytes.append(chunk, static_cast<std::size_t>(got));
        milliseconds = 0;
    }
    return bytes;
}

// What the terminal sends at most: in answer to the view's questions, and
// in keys at each frame, read a chunk at a time (a paste may hold millions;
// more stay in the terminal for the frames after).
const std::size_t answers_most = 4096, keys_chunk = 65536, keys_most_a_frame = 1 << 20;
const std::chrono::milliseconds keys_time_a_frame(10);

volatile sig_atomic_t resized = 0, hung_up = 0;

void note_resize(int) { resized = 1; }

// SIGHUP ends splash as Ctrl-C does, so that the terminal is given back as
// it was (the console's palette among it), where its default would end it at once.
void note_hang_up(int) { hung_up = 1; }

struct View {
    bool on = false;
    bool keys = false; // standard input is the terminal, in raw mode
    termios saved{};
    std::vector<std::string> notices; // how to leave, the longest first
    ChafaTermInfo *term = nullptr;
    ChafaPixelMode pixels = CHAFA_PIXEL_MODE_SYMBOLS;
    ChafaCanvasMode colours = CHAFA_CANVAS_MODE_INDEXED_256;
    std::vector<Uint8> shown; // the frame last drawn, as the screen holds it
    int shown_width = 0, shown_height = 0;
    winsize size{};            // the terminal's, as last measured
    int rows = 0, columns = 0; // and when last drawn
    std::string typed;         // keys typed while the terminal was being asked
    // Where the reading of keys is, from one read to the next: a sequence or
    // a string (the terminal's answers, not keys) may come in parts.
    enum class Reading { key, escape, sequence, string, string_escape } reading = Reading::key;
    std::string numbers;       // of the sequence being read
    std::size_t string_length = 0;
    bool light = false;        // the terminal answered that its background is light
    std::array<unsigned, 16> sixteen{}; // the 16 colours' RGB, for the 16-colour view
    std::vector<std::uint32_t> symbols; // on the console, those its font has (console_symbols.hpp)
    bool own_palette = false;  // on the console: its 16 colours chosen for the picture
    int console_cell_width = 0, console_cell_height = 0; // its cell's pixels, where it tells them
    std::array<unsigned, 16> console_sixteen{}; // and its own, as they were
    bool palette_set = false;  // and set, to be reset at the end
} view;

// Takes a terminal's answer out of `bytes`: from `start` to the first `end`
// after it. The answer, or "" when there is none yet.
std::string take_answer(std::string &bytes, const std::string &start, const std::string &end)
{
    std::size_t from = bytes.find(start);
    if (from == std::string::npos)
        return "";
    std::size_t to = bytes.find(end, from + start.size());
    if (to == std::string::npos)
        return "";
    std::string answer = bytes.substr(from + start.size(), to - from - start.size());
    bytes.erase(from, to + end.size() - from);
    return answer;
}

// Whether an OSC 11 answer ("rgb:RRRR/GGGG/BBBB", 1 to 4 hex digits a
// channel) names a light colour: its luminance above half.
bool light_background(const std::string &answer)
{
    if (answer.compare(0, 4, "rgb:") != 0)
        return false;
    double channel[3] = {0, 0, 0};
    std::size_t at = 4;
    for (double &value : channel) {
        std::size_t end = answer.find('/', at);
        if (end == std::string::npos)
            end = answer.size();
        const std::string digits = answer.substr(at, end - at);
        if (digits.empty() || digits.size() > 4 ||
            digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        value = std::strtol(digits.c_str(), nullptr, 16) / (std::pow(16.0, double(digits.size())) - 1);
        at = end + 1;
    }
    return 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2] > 0.5;
}

// Asks the terminal which pictures it shows and what its background is: a
// kitty graphics query, OSC 11 (the background's colour), then the primary
// device attributes, which the terminals of the VT100 line all answer (and so
// does tmux), and in order, so that what comes before them has come. A kitty
// answer means kitty graphics; a 4 among the attributes, sixels. A terminal
// that answers nothing within a second gets symbols, and black left blank.
ChafaPixelMode ask_for_graphics()
{
    write_all("\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\\033]11;?\033\\\033[c");
    std::string bytes, attributes;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (auto now = std::chrono::steady_clock::now(); now < until && bytes.size() < answers_most;
         now = std::chrono::steady_clock::now()) {
        bytes += read_ready(
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()) + 1,
            answers_most - bytes.size());
        std::string got = take_answer(bytes, "\033[?", "c");
        if (!got.empty()) {
            attributes = ";" + got + ";";
            break;
        }
    }
    std::string kitty = take_answer(bytes, "\033_G", "\033\\");
    // OSC 11's answer ends with ST or, from older terminals, BEL.
    const std::size_t osc = bytes.find("\033]11;"), st = bytes.find("\033\\", osc), bel = bytes.find('\007', osc);
    if (osc != std::string::npos && (st != std::string::npos || bel != std::string::npos)) {
        const std::size_t end = std::min(st, bel);
        view.light = light_background(bytes.substr(osc + 5, end - osc - 5));
        bytes.erase(osc, end + (end == st ? 2 : 1) - osc);
    }
    view.typed = bytes;
    if (kitty.find(";OK") != std::string::npos)
        return CHAFA_PIXEL_MODE_KITTY;
    if (attributes.find(";4;") != std::string::npos)
        return CHAFA_PIXEL_MODE_SIXELS;
    return CHAFA_PIXEL_MODE_SYMBOLS;
}

// TERM names the Linux console (linux, linux-16color...).
bool on_the_console()
{
    const char *term = std::getenv("TERM");
    return term != nullptr && std::strncmp(term, "linux", 5) == 0;
}

// The terminal's colours: none when NO_COLOR is set (a terminal without
// colours, or a person who wants none, gets the symbols alone), COLORTERM's
// word for true colour, else what chafa's terminal database knows of TERM.
ChafaCanvasMode colours_of(ChafaTermInfo *term)
{
    const char *no_color = std::getenv("NO_COLOR");
    if (no_color != nullptr && *no_color != '\0')
        return CHAFA_CANVAS_MODE_FGBG;
    const char *colorterm = std::getenv("COLORTERM");
    if (colorterm != nullptr && (std::strcmp(colorterm, "truecolor") == 0 || std::strcmp(colorterm, "24bit") == 0))
        return CHAFA_CANVAS_MODE_TRUECOLOR;
    // Of the 256, the 240 whose colours are fixed: the first 16 are the
    // terminal's theme, which may make them anything.
    if (chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_SET_COLOR_FG_256))
        return CHAFA_CANVAS_MODE_INDEXED_240;
    // The Linux console has 16 foreground colours but 8 background ones: it
    // shows the bright backgrounds' SGR 100-107 as 40-47.
    if (chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_SET_COLOR_FG_16))
        return on_the_console() ? CHAFA_CANVAS_MODE_INDEXED_16_8 : CHAFA_CANVAS_MODE_INDEXED_16;
    return CHAFA_CANVAS_MODE_FGBG;
}

bool has_pixels_of(ChafaTermInfo *term, ChafaPixelMode mode)
{
    if (mode == CHAFA_PIXEL_MODE_SIXELS)
        return chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_BEGIN_SIXELS);
    if (mode == CHAFA_PIXEL_MODE_KITTY)
        return chafa_term_info_have_seq(term, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
    return true;
}

// The colours of the first 16 indices, as 0xRRGGBB: the Linux console's own
// where standard output is one (it tells them), its default for TERM=linux
// elsewhere, and xterm's, which most terminals start from, for the rest.
std::array<unsigned, 16> sixteen_colours()
{
    std::array<unsigned, 16> colours = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd,
                                        0x00cdcd, 0xe5e5e5, 0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00,
                                        0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    if (on_the_console())
        colours = {0x000000, 0xaa0000, 0x00aa00, 0xaa5500, 0x0000aa, 0xaa00aa, 0x00aaaa, 0xaaaaaa,
                   0x555555, 0xff5555, 0x55ff55, 0xffff55, 0x5555ff, 0xff55ff, 0x55ffff, 0xffffff};
    unsigned char console[48];
    if (ioctl(STDOUT_FILENO, GIO_CMAP, console) == 0)
        for (int i = 0; i < 16; ++i)
            colours[i] = unsigned(console[3 * i]) << 16 | unsigned(console[3 * i + 1]) << 8 | console[3 * i + 2];
    return colours;
}

// The console's symbols that its font has: those its Unicode map holds
// (GIO_UNIMAP, as showconsolefont reads it), or all of them where the ioctl
// is refused (not a console: a terminal emulator given TERM=linux) or the
// font has no map.
std::vector<std::uint32_t> console_font_symbols()
{
    const std::vector<std::uint32_t> all(std::begin(console_symbols), std::end(console_symbols));
    unimapdesc asked{};
    asked.entry_ct = 0;
    asked.entries = nullptr;
    // Asked with no room, the console says how many pairs it has (ENOMEM).
    if (ioctl(STDOUT_FILENO, GIO_UNIMAP, &asked) == 0 || errno != ENOMEM || asked.entry_ct == 0)
        return all;
    std::vector<unipair> pairs(asked.entry_ct);
    asked.entries = pairs.data();
    if (ioctl(STDOUT_FILENO, GIO_UNIMAP, &asked) != 0)
        return all;
    std::vector<std::uint32_t> mapped;
    for (std::size_t i = 0; i < std::min<std::size_t>(asked.entry_ct, pairs.size()); ++i)
        mapped.push_back(pairs[i].unicode);
    return console_symbols_in(mapped);
}

// Whether the Linux console is in VGA text mode: its console driver bound to
// the terminals (sysfs's vtconsole) is the VGA one, "(S) VGA+", not fbcon.
bool vga_text_mode()
{
    for (int i = 0; i < 8; ++i) {
        auto text_of = [i](const char *name) {
            std::string text;
            const std::string path = "/sys/class/vtconsole/vtcon" + std::to_string(i) + "/" + name;
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return text;
            char bytes[128];
            const ssize_t got = read(fd, bytes, sizeof bytes);
            if (got > 0)
                text.assign(bytes, static_cast<std::size_t>(got));
            close(fd);
            return text;
        };
        const std::string bound = text_of("bind");
        if (bound.empty() && i > 0)
            return false;
        if (bound.compare(0, 1, "1") == 0)
            return text_of("name").find("VGA") != std::string::npos;
    }
    return false;
}

// The console's cell in pixels, where the terminal's size gives none (the
// kernel's own consoles do not): its font's width and height (KDFONTOP), the
// width 9 in VGA text mode, which shows an 8-pixel font in 9-pixel cells.
void measure_console_cell()
{
    console_font_op font{};
    font.op = KD_FONT_OP_GET;
    font.width = font.height = 32; // room for any font; no glyphs asked for
    font.charcount = 512;
    font.data = nullptr;
    if (ioctl(STDOUT_FILENO, KDFONTOP, &font) != 0 || font.width == 0 || font.height == 0)
        return;
    view.console_cell_width = static_cast<int>(font.width == 8 && vga_text_mode() ? 9 : font.width);
    view.console_cell_height = static_cast<int>(font.height);
}

bool in_the_font(gunichar symbol)
{
    return std::find(view.symbols.begin(), view.symbols.end(), symbol) != view.symbols.end();
}

// A symbol of the console's and the one that shows its background where it
// shows its foreground: the same cell with its colours swapped; 0 where the
// font lacks either.
gunichar complement_of(gunichar symbol)
{
    if (!in_the_font(symbol))
        return 0;
    static const gunichar pairs[][2] = {{' ', 0x2588}, {0x2580, 0x2584}, {0x258c, 0x2590}, {0x2591, 0x2593},
                                        {0x2592, 0x2592}};
    for (const auto &pair : pairs) {
        if (pair[0] == symbol)
            return in_the_font(pair[1]) ? pair[1] : 0;
        if (pair[1] == symbol)
            return in_the_font(pair[0]) ? pair[0] : 0;
    }
    return 0;
}

// The 16-colour view: chafa picks each cell's symbol and its two colours in
// true colour, then each colour becomes the nearest of the terminal's 16 (the
// background the nearest of the first `backgrounds`), and what the cell then
// shows wrong, each colour weighted by the share of the cell it covers, is
// carried on to the cells after it (Floyd-Steinberg's weights, the rows in
// alternate directions). Chafa's own 16-colour canvas dithers towards 16
// colours of its own, which are no terminal's. With 8 backgrounds (the
// console's, all dark but its grey), a cell is drawn as its symbol or as its
// complement with the colours swapped, where it has one, whichever the
// palette shows nearer: so a light colour can take the foreground, which has
// the bright ones.
void dither_to_sixteen(ChafaCanvas *truecolour, ChafaCanvas *sixteen, int columns, int rows, int backgrounds)
{
    struct Error {
        double r = 0, g = 0, b = 0;
    };
    std::vector<Error> carried(static_cast<std::size_t>(rows + 1) * (columns + 2));
    auto carried_at = [&](int y, int x) -> Error & {
        return carried[static_cast<std::size_t>(y) * (columns + 2) + x + 1];
    };
    auto channel = [](unsigned rgb, int shift) { return double(rgb >> shift & 0xff); };
    auto nearest = [](double r, double g, double b, int among) {
        int best = 0;
        double best_distance = 1e300;
        for (int i = 0; i < among; ++i) {
            const unsigned c = view.sixteen[i];
            const double dr = r - (c >> 16 & 0xff), dg = g - (c >> 8 & 0xff), db = b - (c & 0xff);
            const double d = dr * dr + dg * dg + db * db;
            if (d < best_distance)
                best_distance = d, best = i;
        }
        return best;
    };
    for (int y = 0; y < rows; ++y) {
        const int step = y % 2 == 0 ? 1 : -1;
        for (int k = 0; k < columns; ++k) {
            const int x = step > 0 ? k : columns - 1 - k;
            const gunichar symbol = chafa_canvas_get_char_at(truecolour, x, y);
            gint fg = 0, bg = 0;
            chafa_canvas_get_colors_at(truecolour, x, y, &fg, &bg);
            if (fg < 0)
                fg = bg;
            if (bg < 0)
                bg = fg;
            // The cell as `as` in `front_rgb` over `back_rgb`: its two colours
            // of the palette, what it shows wrong on the whole, and how far
            // each of the two is from the colour it stands for.
            struct Drawn {
                gunichar symbol;
                int f, b;
                Error wrong;
                double cost;
            };
            const Error e = carried_at(y, x);
            auto drawn_as = [&](gunichar as, gint front_rgb, gint back_rgb) {
                const double cover = coverage_of(as);
                const double front[3] = {channel(front_rgb, 16) + e.r, channel(front_rgb, 8) + e.g,
                                         channel(front_rgb, 0) + e.b};
                const double back[3] = {channel(back_rgb, 16) + e.r, channel(back_rgb, 8) + e.g,
                                        channel(back_rgb, 0) + e.b};
                Drawn d{as, nearest(front[0], front[1], front[2], 16), nearest(back[0], back[1], back[2], backgrounds),
                        {}, 0};
                const unsigned fc = view.sixteen[d.f], bc = view.sixteen[d.b];
                double off_front = 0, off_back = 0;
                double *wrong[3] = {&d.wrong.r, &d.wrong.g, &d.wrong.b};
                for (int i = 0; i < 3; ++i) {
                    const double f = front[i] - channel(fc, 16 - 8 * i), b = back[i] - channel(bc, 16 - 8 * i);
                    *wrong[i] = cover * f + (1 - cover) * b;
                    off_front += f * f, off_back += b * b;
                }
                d.cost = cover * off_front + (1 - cover) * off_back;
                return d;
            };
            Drawn cell = drawn_as(symbol, fg, bg);
            if (backgrounds < 16 && complement_of(symbol) != 0) {
                const Drawn swapped = drawn_as(complement_of(symbol), bg, fg);
                if (swapped.cost < cell.cost)
                    cell = swapped;
            }
            const Error &wrong = cell.wrong;
            const struct {
                int dy, dx;
                double weight;
            } onward[] = {{0, step, 7 / 16.0}, {1, -step, 3 / 16.0}, {1, 0, 5 / 16.0}, {1, step, 1 / 16.0}};
            for (const auto &o : onward)
                if (x + o.dx >= 0 && x + o.dx < columns && y + o.dy < rows) {
                    Error &to = carried_at(y + o.dy, x + o.dx);
                    to.r += wrong.r * o.weight, to.g += wrong.g * o.weight, to.b += wrong.b * o.weight;
                }
            chafa_canvas_set_char_at(sixteen, x, y, cell.symbol);
            chafa_canvas_set_raw_colors_at(sixteen, x, y, cell.f, cell.b);
        }
    }
}

std::string at(int row, int column) { return "\033[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }

// The frame as chafa takes it: 8-bit RGBA, pure black see-through when
// `see_through` (for pictures the terminal draws itself), else opaque.
std::vector<Uint8> rgba_of(SDL_Surface *screen, bool see_through)
{
    std::vector<Uint8> rgba(static_cast<std::size_t>(screen->w) * screen->h * 4);
    const int bytes = screen->format->BytesPerPixel;
    for (int y = 0; y < screen->h; ++y) {
        const Uint8 *row = static_cast<const Uint8 *>(screen->pixels) + y * screen->pitch;
        for (int x = 0; x < screen->w; ++x) {
            Uint32 pixel = 0;
            const Uint8 *p = row + x * bytes;
            if (bytes == 2)
                pixel = *reinterpret_cast<const Uint16 *>(p);
            else if (bytes == 4)
                pixel = *reinterpret_cast<const Uint32 *>(p);
            else
                std::memcpy(&pixel, p, std::min(bytes, 4)); // the 1- and 3-byte layouts, little-endian
            Uint8 *out = &rgba[(static_cast<std::size_t>(y) * screen->w + x) * 4];
            SDL_GetRGB(pixel, screen->format, &out[0], &out[1], &out[2]);
            out[3] = see_through && (out[0] | out[1] | out[2]) == 0 ? 0 : 255;
        }
    }
    return rgba;
}

// Black left blank in symbols: each cell's black, foreground or background,
// becomes the terminal's own background. Chafa could leave see-through
// pixels blank by itself, but it blends the part-covered pixels of its scaled
// picture with black, and so darkens every colour beside black.
// In 16 colours, `raw`: black is the palette's first colour.
void black_to_blank(ChafaCanvas *canvas, int columns, int rows, bool raw)
{
    const gint transparent = -1;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            gint fg = 0, bg = 0;
            if (raw)
                chafa_canvas_get_raw_colors_at(canvas, x, y, &fg, &bg);
            else
                chafa_canvas_get_colors_at(canvas, x, y, &fg, &bg);
            if (fg != 0 && bg != 0)
                continue;
            if ((fg == 0 || fg == transparent) && (bg == 0 || bg == transparent))
                chafa_canvas_set_char_at(canvas, x, y, ' ');
            if (raw)
                chafa_canvas_set_raw_colors_at(canvas, x, y, fg == 0 ? transparent : fg, bg == 0 ? transparent : bg);
            else
                chafa_canvas_set_colors_at(canvas, x, y, fg == 0 ? transparent : fg, bg == 0 ? transparent : bg);
        }
}

// The cells over nothing but pure black, a pixel beyond included (as far as
// chafa's scaling reaches): the dithering carries error into them from their
// lit neighbours, and black must stay black, or blank.
void black_where_the_screen_is(ChafaCanvas *canvas, const std::vector<Uint8> &rgba, int width, int height, int columns,
                               int rows, gunichar black_symbol)
{
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            const int x0 = std::max(0, x * width / columns - 1),
                      x1 = std::min(width, ((x + 1) * width + columns - 1) / columns + 1);
            const int y0 = std::max(0, y * height / rows - 1),
                      y1 = std::min(height, ((y + 1) * height + rows - 1) / rows + 1);
            bool black = true;
            for (int py = y0; black && py < y1; ++py)
                for (int px = x0; black && px < x1; ++px) {
                    const Uint8 *p = &rgba[(static_cast<std::size_t>(py) * width + px) * 4];
                    black = (p[0] | p[1] | p[2]) == 0;
                }
            if (black) {
                chafa_canvas_set_char_at(canvas, x, y, black_symbol);
                chafa_canvas_set_colors_at(canvas, x, y, 0, 0); // black_to_blank blanks it where black is blank
            }
        }
}

// The Linux console's 16 colours chosen for the picture, as the console lets
// a program set them (ESC ] P): black (0) kept, the console's background
// and the blank around the picture; 15 colours for the picture's by k-means
// over its colours (black aside), weighted by how many pixels each holds,
// from the most common and then each farthest from those chosen. The
// lightest takes 7, the console's text colour, so that the notice (in
// reverse video, black on it) stays readable; of the others the 6 covering
// the most of the picture take 1-6, which with 7 can be backgrounds, and
// the rest 8-15.
std::array<unsigned, 16> palette_for(const std::vector<Uint8> &rgba)
{
    struct Colour {
        double r, g, b, weight;
    };
    std::vector<Colour> colours;
    {
        std::vector<std::uint32_t> keys;
        keys.reserve(rgba.size() / 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4)
            if ((rgba[i] | rgba[i + 1] | rgba[i + 2]) != 0)
                keys.push_back(std::uint32_t(rgba[i]) << 16 | std::uint32_t(rgba[i + 1]) << 8 | rgba[i + 2]);
        std::sort(keys.begin(), keys.end());
        for (std::size_t i = 0; i < keys.size();) {
            std::size_t j = i;
            while (j < keys.size() && keys[j] == keys[i])
                ++j;
            colours.push_back({double(keys[i] >> 16), double(keys[i] >> 8 & 0xff), double(keys[i] & 0xff),
                               double(j - i)});
            i = j;
        }
    }
    std::array<unsigned, 16> palette = view.console_sixteen;
    const int wanted = 15;
    std::vector<Colour> centres;
    if (colours.empty())
        return palette;
    auto far = [](const Colour &a, const Colour &b) {
        return (a.r - b.r) * (a.r - b.r) + (a.g - b.g) * (a.g - b.g) + (a.b - b.b) * (a.b - b.b);
    };
    centres.push_back(*std::max_element(colours.begin(), colours.end(),
                                        [](const Colour &a, const Colour &b) { return a.weight < b.weight; }));
    std::vector<double> nearest_far(colours.size(), 1e300);
    while (static_cast<int>(centres.size()) < wanted && centres.size() < colours.size()) {
        std::size_t best = 0;
        double best_far = -1;
        for (std::size_t i = 0; i < colours.size(); ++i) {
            nearest_far[i] = std::min(nearest_far[i], far(colours[i], centres.back()));
            if (nearest_far[i] > best_far)
                best_far = nearest_far[i], best = i;
        }
        if (best_far <= 0)
            break;
        centres.push_back(colours[best]);
    }
    std::vector<int> owner(colours.size(), 0);
    for (int round = 0; round < 12; ++round) {
        std::vector<Colour> sums(centres.size(), Colour{0, 0, 0, 0});
        for (std::size_t i = 0; i < colours.size(); ++i) {
            int best = 0;
            for (std::size_t k = 1; k < centres.size(); ++k)
                if (far(colours[i], centres[k]) < far(colours[i], centres[best]))
                    best = static_cast<int>(k);
            owner[i] = best;
            Colour &sum = sums[best];
            sum.r += colours[i].r * colours[i].weight, sum.g += colours[i].g * colours[i].weight;
            sum.b += colours[i].b * colours[i].weight, sum.weight += colours[i].weight;
        }
        for (std::size_t k = 0; k < centres.size(); ++k)
            if (sums[k].weight > 0)
                centres[k] = {sums[k].r / sums[k].weight, sums[k].g / sums[k].weight, sums[k].b / sums[k].weight,
                              sums[k].weight};
    }
    auto light = [](const Colour &c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; };
    std::iter_swap(centres.begin(), std::max_element(centres.begin(), centres.end(), [&](const Colour &a, const Colour &b) {
                       return light(a) < light(b);
                   }));
    std::sort(centres.begin() + 1, centres.end(), [](const Colour &a, const Colour &b) { return a.weight > b.weight; });
    static const int places[wanted] = {7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (std::size_t k = 0; k < centres.size(); ++k)
        palette[places[k]] = unsigned(std::lround(centres[k].r)) << 16 | unsigned(std::lround(centres[k].g)) << 8 |
                             unsigned(std::lround(centres[k].b));
    return palette;
}

// The sequences that set the console's palette to `palette`: ESC ] P and the
// index and colour in 7 hex digits, which the console takes whole; ST after
// each, which it ignores, ends it as a string for any other terminal.
std::string palette_sequences(const std::array<unsigned, 16> &palette)
{
    std::string out;
    char entry[16];
    for (int i = 0; i < 16; ++i) {
        std::snprintf(entry, sizeof entry, "\033]P%x%06x", i, palette[i] & 0xffffff);
        out += std::string(entry) + "\033\\";
    }
    return out;
}

// Draws `rgba` (the screen's size) fitted to a terminal of `size`, centred,
// above the last row.
std::string picture(const std::vector<Uint8> &rgba, int width, int height, const winsize &size)
{
    // A cell's shape from the terminal's size in pixels; without it, on the
    // Linux console from its font (and VGA text mode's 9-pixel cells), and
    // elsewhere twice as tall as wide, as most fonts are.
    int cell_width = 10, cell_height = 20;
    if (size.ws_xpixel >= size.ws_col && size.ws_ypixel >= size.ws_row && size.ws_xpixel > 0 && size.ws_ypixel > 0) {
        cell_width = std::min(size.ws_xpixel / size.ws_col, 255);
        cell_height = std::min(size.ws_ypixel / size.ws_row, 255);
    } else if (view.console_cell_width > 0) {
        cell_width = view.console_cell_width;
        cell_height = view.console_cell_height;
    }
    // As many rows as the screen's shape lets the width hold, and the width
    // those rows take; but no more cells than the screen has pixels, which
    // is all a cell can show, and in a picture the terminal draws itself no
    // more than 8 of its pixels for a screen pixel: a terminal of thousands
    // of cells would cost seconds and gigabytes a frame for nothing.
    const int free_rows = size.ws_row - 1;
    const bool drawn_by_terminal = view.pixels != CHAFA_PIXEL_MODE_SYMBOLS;
    const long most_columns = std::min<long>(
        {long(size.ws_col), long(width), drawn_by_terminal ? 8L * width / cell_width : long(width)});
    const long most_rows = std::min<long>(
        {long(free_rows), long(height), drawn_by_terminal ? 8L * height / cell_height : long(height)});
    const long fit_rows = most_columns * cell_width * height / (static_cast<long>(width) * cell_height);
    const int rows = static_cast<int>(std::max(1L, std::min(most_rows, fit_rows)));
    const long fit_columns =
        (static_cast<long>(rows) * cell_height * width + static_cast<long>(height) * cell_width / 2) /
        (static_cast<long>(height) * cell_width);
    const int columns = static_cast<int>(std::max(1L, std::min(most_columns, fit_columns)));
    const int top = 1 + (free_rows - rows) / 2, left = 1 + (size.ws_col - columns) / 2;
    std::string out;

    const bool symbols_only = view.pixels == CHAFA_PIXEL_MODE_SYMBOLS;
    const bool eight_behind = view.colours == CHAFA_CANVAS_MODE_INDEXED_16_8;
    const bool in_sixteen = symbols_only && (view.colours == CHAFA_CANVAS_MODE_INDEXED_16 || eight_behind);
    if (in_sixteen && view.own_palette) {
        const std::array<unsigned, 16> palette = palette_for(rgba);
        if (!view.palette_set || palette != view.sixteen)
            out += palette_sequences(palette);
        view.sixteen = palette;
        view.palette_set = true;
    }
    ChafaSymbolMap *symbols = chafa_symbol_map_new();
    if (on_the_console()) {
        // Of the console's font's symbols, those chafa has shapes for (not
        // the double lines), in any colours or none; and in a font without
        // the half blocks (Lat15's kind), not the box lines either, which
        // chafa then takes for the edges the halves would draw, and which
        // broke the letters up into stray lines on a real console.
        for (std::uint32_t symbol : view.symbols)
            if (in_the_font(0x2580) || symbol < 0x2500 || symbol > 0x257f)
                chafa_symbol_map_add_by_range(symbols, symbol, symbol);
    } else {
        chafa_symbol_map_add_by_tags(symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_BLOCK |
                                                                           CHAFA_SYMBOL_TAG_BORDER |
                                                                           CHAFA_SYMBOL_TAG_SPACE));
        chafa_symbol_map_remove_by_tags(
            symbols, static_cast<ChafaSymbolTags>(CHAFA_SYMBOL_TAG_WIDE | CHAFA_SYMBOL_TAG_INVERTED));
    }
    ChafaCanvasConfig *config = chafa_canvas_config_new();
    chafa_canvas_config_set_canvas_mode(config, !symbols_only || in_sixteen ? CHAFA_CANVAS_MODE_TRUECOLOR : view.colours);
    chafa_canvas_config_set_pixel_mode(config, view.pixels);
    chafa_canvas_config_set_geometry(config, columns, rows);
    chafa_canvas_config_set_cell_geometry(config, cell_width, cell_height);
    chafa_canvas_config_set_symbol_map(config, symbols);
    // The 240 colours dithered by chafa's error diffusion; its preprocessing,
    // which makes colours more vivid than the screen's in 16, off. Without
    // colours, the same between the terminal's two, its foreground and its
    // background: light on dark, or dark on light where it answered that its
    // background is light, so that the symbols cover as much of each place
    // with the foreground as the screen is light there, or dark.
    const bool fgbg = symbols_only && view.colours == CHAFA_CANVAS_MODE_FGBG;
    if (symbols_only) {
        chafa_canvas_config_set_dither_mode(config, CHAFA_DITHER_MODE_DIFFUSION);
        chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    }
    if (fgbg) {
        chafa_canvas_config_set_fg_color(config, view.light ? 0x000000 : 0xffffff);
        chafa_canvas_config_set_bg_color(config, view.light ? 0xffffff : 0x000000);
        // Each cell's light decided whole, its symbol then following the
        // edges within it: finer grains strayed further from the screen.
        chafa_canvas_config_set_dither_grain_size(config, 8, 8);
    }
    ChafaCanvas *canvas = chafa_canvas_new(config);
    if (fgbg) {
        // Without colours, the screen's light alone (its luminance): chafa
        // would dither each channel, and show a dark red as light as a grey
        // of the channels' mean.
        std::vector<Uint8> light(rgba);
        for (std::size_t i = 0; i < light.size(); i += 4)
            light[i] = light[i + 1] = light[i + 2] =
                static_cast<Uint8>(0.2126 * light[i] + 0.7152 * light[i + 1] + 0.0722 * light[i + 2] + 0.5);
        chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, light.data(), width, height, width * 4);
    } else {
        chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, rgba.data(), width, height, width * 4);
    }
    if (in_sixteen) {
        chafa_canvas_config_set_canvas_mode(config, view.colours);
        ChafaCanvas *sixteen = chafa_canvas_new(config);
        // Drawn once, with anything, before its cells are set: chafa prints
        // a canvas never drawn as blank.
        const Uint8 black[4] = {0, 0, 0, 255};
        chafa_canvas_draw_all_pixels(sixteen, CHAFA_PIXEL_RGBA8_UNASSOCIATED, black, 1, 1, 4);
        dither_to_sixteen(canvas, sixteen, columns, rows, eight_behind ? 8 : 16);
        chafa_canvas_unref(canvas);
        canvas = sixteen;
    }
    // Black where the screen is: blank, or without colours on a light
    // terminal its foreground all over.
    if (symbols_only)
        black_where_the_screen_is(canvas, rgba, width, height, columns, rows,
                                  fgbg && view.light && (!on_the_console() || in_the_font(0x2588)) ? 0x2588 : ' ');
    if (symbols_only && !view.light && !fgbg)
        black_to_blank(canvas, columns, rows, in_sixteen);
    GString *printed = chafa_canvas_print(canvas, view.term);

    if (view.pixels == CHAFA_PIXEL_MODE_SYMBOLS) {
        // A row at a time, each from its own first column.
        std::string text(printed->str, printed->len);
        std::size_t start = 0;
        for (int row = 0; row < rows && start <= text.size(); ++row) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            out += at(top + row, left) + text.substr(start, end - start) + "\033[0m";
            start = end + 1;
        }
    } else {
        out += at(top, left) + std::string(printed->str, printed->len);
    }
    g_string_free(printed, TRUE);
    chafa_canvas_unref(canvas);
    chafa_canvas_config_unref(config);
    chafa_symbol_map_unref(symbols);
    return out;
}

#endif

} // namespace

void terminal_view_before_init()
{
    const char *wanted = std::getenv("GP2X_PAD_VIEW");
    if (wanted == nullptr || std::strcmp(wanted, "terminal") != 0 || !isatty(STDOUT_FILENO))
        return;
#if GP2X_PAD_CHAFA
    const char *notice = std::getenv("GP2X_PAD_NOTICE");
    view.notices = notice_forms(notice);
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &view.saved) == 0) {
        termios raw = view.saved;
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR);
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        view.keys = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
    gchar **environment = g_get_environ();
    view.term = chafa_term_db_detect(chafa_term_db_get_default(), environment);
    g_strfreev(environment);
    view.colours = colours_of(view.term);
    view.sixteen = view.console_sixteen = sixteen_colours();
    view.own_palette = on_the_console() && view.colours == CHAFA_CANVAS_MODE_INDEXED_16_8;
    if (on_the_console()) {
        view.symbols = console_font_symbols();
        measure_console_cell();
    }
    // The title pushed on the terminal's stack (xterm's and those that follow
    // it keep one; the rest ignore the sequence), so that the one it had comes
    // back at the end; before any question, which tmux takes for a title.
    write_all("\033[22;0t");
    // Only a terminal that can answer is asked.
    view.pixels = view.keys ? ask_for_graphics() : CHAFA_PIXEL_MODE_SYMBOLS;
    if (!has_pixels_of(view.term, view.pixels)) {
        // The terminal said it has them, whatever TERM says: take chafa's
        // sequences for them.
        ChafaTermInfo *fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
        chafa_term_info_supplement(view.term, fallback);
        chafa_term_info_unref(fallback);
        if (!has_pixels_of(view.term, view.pixels))
            view.pixels = CHAFA_PIXEL_MODE_SYMBOLS;
    }
    struct sigaction on_resize {};
    on_resize.sa_handler = note_resize;
    on_resize.sa_flags = SA_RESTART;
    sigemptyset(&on_resize.sa_mask);
    sigaction(SIGWINCH, &on_resize, nullptr);
    struct sigaction on_hang_up = on_resize;
    on_hang_up.sa_handler = note_hang_up;
    sigaction(SIGHUP, &on_hang_up, nullptr);
    view.on = true;
    // The alternate screen, so that the shell's lines come back at the end.
    write_all("\033[?1049h\033[?25l\033[2J");
    std::atexit(terminal_view_end);
#else
    std::fprintf(stderr, "gp2x-pad: built without libchafa (Debian's libchafa-dev), so there is no terminal view\n");
#endif
}

void window_title_after_video_mode()
{
    // A window says how to leave it in its title, as the terminal view does on
    // its last row.
    const char *notice = std::getenv("GP2X_PAD_NOTICE");
    const char *wanted = std::getenv("GP2X_PAD_VIEW");
    if (notice == nullptr || *notice == '\0' || (wanted != nullptr && std::strcmp(wanted, "terminal") == 0))
        return;
    std::string title = notice_forms(notice).front();
    title.erase(0, title.find_first_not_of(' '));
    title.erase(title.find_last_not_of(' ') + 1);
    SDL_WM_SetCaption(title.c_str(), title.c_str());
}

void terminal_view_after_frame(SDL_Surface *screen)
{
#if GP2X_PAD_CHAFA
    if (!view.on || screen == nullptr || screen->pixels == nullptr)
        return;
    // The terminal is measured at first and after each SIGWINCH, not at every frame.
    winsize &size = view.size;
    bool resize = false;
    if (resized != 0 || view.rows == 0) {
        resized = 0;
        winsize now{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &now) != 0 || now.ws_row < 2 || now.ws_col < 1)
            return;
        resize = now.ws_row != view.rows || now.ws_col != view.columns;
        size = now;
    }
    if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0)
        return;
    // The frame as the screen holds it, row by row: the pitch may pad rows.
    const std::size_t row_bytes = static_cast<std::size_t>(screen->w) * screen->format->BytesPerPixel;
    bool same = !resize && screen->w == view.shown_width && screen->h == view.shown_height;
    for (int y = 0; same && y < screen->h; ++y)
        same = std::memcmp(&view.shown[y * row_bytes], static_cast<const Uint8 *>(screen->pixels) + y * screen->pitch,
                           row_bytes) == 0;
    if (same) {
        if (SDL_MUSTLOCK(screen))
            SDL_UnlockSurface(screen);
        return;
    }
    view.shown.resize(row_bytes * screen->h);
    for (int y = 0; y < screen->h; ++y)
        std::memcpy(&view.shown[y * row_bytes], static_cast<const Uint8 *>(screen->pixels) + y * screen->pitch,
                    row_bytes);
    view.shown_width = screen->w;
    view.shown_height = screen->h;
    // Pictures the terminal draws itself leave black see-through, but not on
    // a light background.
    const std::vector<Uint8> rgba = rgba_of(screen, view.pixels != CHAFA_PIXEL_MODE_SYMBOLS && !view.light);
    if (SDL_MUSTLOCK(screen))
        SDL_UnlockSurface(screen);

    std::string out;
    if (resize) {
        view.rows = size.ws_row;
        view.columns = size.ws_col;
        out += "\033[0m\033[2J";
    }
    if (view.pixels == CHAFA_PIXEL_MODE_KITTY)
        out += "\033_Ga=d\033\\"; // kitty keeps its pictures, even over a cleared screen
    out += picture(rgba, screen->w, screen->h, size);
    // The last row in reverse video, and the terminal's title: how to leave.
    // The first form that fits the row, or the shortest cut to it.
    std::string notice = view.notices.back().substr(0, size.ws_col);
    for (const std::string &form : view.notices)
        if (form.size() <= size.ws_col) {
            notice = form;
            break;
        }
    out += at(size.ws_row, 1) + "\033[7m" + notice + "\033[0m\033[K" + "\033]2;" + view.notices.front() + "\007";
    write_all(out);
#else
    (void)screen;
#endif
}

#if GP2X_PAD_CHAFA
namespace {

// A string the terminal sends (OSC, DCS, APC, PM, SOS) is an answer, not
// keys, and what a terminal answers is short: a longer one, or one a control
// byte cuts, is not taken for one, so that Return and Ctrl-C after it count.
const std::size_t answer_string_most = 256;

// One byte from the terminal: keys go to `keys`.
void read_key_byte(unsigned char c, std::vector<int> &keys)
{
    using Reading = View::Reading;
    switch (view.reading) {
    case Reading::string:
        if (c == 0x07) {
            view.reading = Reading::key;
            return;
        }
        if (c == 0x1b) {
            view.reading = Reading::string_escape;
            return;
        }
        if (c >= 0x20 && ++view.string_length <= answer_string_most)
            return;
        view.reading = Reading::key; // c is a key of its own
        break;
    case Reading::string_escape:
        view.reading = Reading::escape;
        if (c == '\\') { // ST, the string's end
            view.reading = Reading::key;
            return;
        }
        break;
    case Reading::sequence:
        if (c >= 0x20 && c <= 0x3f && view.numbers.size() < 16) {
            view.numbers += static_cast<char>(c);
            return;
        }
        view.reading = Reading::key;
        if (c >= 0x40 && c <= 0x7e) {
            // A key's sequence: ESC [ or ESC O, numbers, one final letter or
            // ~. Any other (the terminal's answers among them) is no key.
            static const struct {
                char final;
                const char *numbers;
                int key;
            } sequences[] = {
                {'A', "", SDLK_UP},       {'B', "", SDLK_DOWN},      {'C', "", SDLK_RIGHT},
                {'D', "", SDLK_LEFT},     {'H', "", SDLK_HOME},      {'F', "", SDLK_END},
                {'M', "", SDLK_KP_ENTER}, {'~', "1", SDLK_HOME},     {'~', "7", SDLK_HOME},
                {'~', "4", SDLK_END},     {'~', "8", SDLK_END},      {'~', "5", SDLK_PAGEUP},
                {'~', "6", SDLK_PAGEDOWN}, {'~', "2", SDLK_INSERT},  {'~', "3", SDLK_DELETE},
            };
            for (const auto &sequence : sequences)
                if (sequence.final == static_cast<char>(c) && view.numbers == sequence.numbers)
                    keys.push_back(sequence.key);
            return;
        }
        break; // not a sequence's byte: a key of its own
    case Reading::escape:
    case Reading::key:
        break;
    }
    if (view.reading == Reading::escape) {
        view.reading = Reading::key;
        if (c == '[' || c == 'O') {
            view.reading = Reading::sequence;
            view.numbers.clear();
            return;
        }
        if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            view.reading = Reading::string;
            view.string_length = 0;
            return;
        }
        keys.push_back(SDLK_ESCAPE);
    }
    if (c == 0x1b)
        view.reading = Reading::escape;
    else if (c == '\r' || c == '\n')
        keys.push_back(SDLK_RETURN);
    else if (c == 0x7f || c == 0x08)
        keys.push_back(SDLK_BACKSPACE);
    else if (c == 0x03 || c == '\t')
        keys.push_back(c); // Ctrl-C as its byte; Tab is SDL's 9
    else if (c >= 0x20 && c < 0x7f)
        keys.push_back(std::tolower(c)); // SDL 1.2 numbers these keys by their lower-case letter
}

} // namespace
#endif

std::vector<int> terminal_view_keys()
{
    std::vector<int> keys;
#if GP2X_PAD_CHAFA
    if (!view.on)
        return keys;
    if (hung_up != 0) {
        hung_up = 0;
        keys.push_back(0x03); // as Ctrl-C: the quit
    }
    if (!view.keys)
        return keys;
    for (char c : view.typed)
        read_key_byte(static_cast<unsigned char>(c), keys);
    view.typed.clear();
    // All that is ready, and what follows it closely, as long as it keeps
    // coming, within a budget of bytes and time: a paste of megabytes is read
    // in a few frames, so that a Return typed after it counts at once (the
    // keys beyond the pad's backlog are dropped anyway), and a terminal that
    // sends without end still lets the frames go on.
    const auto until = std::chrono::steady_clock::now() + keys_time_a_frame;
    std::size_t read = 0;
    bool all_read = true;
    for (int wait = 0;; wait = 1) {
        if (read >= keys_most_a_frame || std::chrono::steady_clock::now() >= until) {
            all_read = false;
            break;
        }
        const std::string bytes = read_ready(wait, keys_chunk);
        if (bytes.empty())
            break;
        read += bytes.size();
        for (char c : bytes)
            read_key_byte(static_cast<unsigned char>(c), keys);
    }
    // An escape with nothing after it, when all that was sent is read: the
    // Escape key itself.
    if (view.reading == View::Reading::escape && all_read) {
        view.reading = View::Reading::key;
        keys.push_back(SDLK_ESCAPE);
    }
#endif
    return keys;
}

void terminal_view_end()
{
#if GP2X_PAD_CHAFA
    if (!view.on)
        return;
    view.on = false;
    if (view.pixels == CHAFA_PIXEL_MODE_KITTY)
        write_all("\033_Ga=d\033\\");
    // The screen cleared and the cursor at its top before the alternate
    // screen is left: where there is none (the Linux console), the prompt
    // comes back on a clean screen, not below the picture; where there is,
    // only the alternate screen was cleared, and the shell's lines return.
    if (view.palette_set)
        write_all("\033]R\033\\"); // the console's palette as it was
    write_all("\033[0m\033[2J\033[H\033[?25h\033[?1049l\033[23;0t");
    if (view.keys)
        tcsetattr(STDIN_FILENO, TCSANOW, &view.saved);
    view.keys = false;
#endif
}
