// The terminal view as a person sees it: ./run without a display, as typed,
// in a tmux pane of our own, read back with capture-pane -e. Its judges are
// the colours and blanks the pane shows, cell by cell, against the shipped
// screen: the sign and the logo in their colours, in more than 16 of them;
// black left blank; the notice on the last row, again after a resize, when
// the picture fits the new size; and the terminal given bytes only when the
// picture or its size changed. Return and Ctrl-C each end it with status 0.
// In 256 and 16 colours (tmux with COLORTERM unset, and TERM=linux), the
// screen's colours as a person sees them from a step back: the pane averaged
// over blocks of cells against the screen. And on a pseudo-terminal of the
// test's own, whose answers the test plays, the pictures the terminal says it
// shows (sixels, kitty's, or symbols), black painted where it says its
// background is light, and its title pushed at start and popped at the end.
// Without colours, the screen's light on dark and light terminals; the pane's
// title as it was after the run. And what a terminal sends that is more than
// keys typed one by one: pastes, keys and answers without end, and a terminal
// of thousands of cells.
#include "pane.hpp"
#include "../pad/console_symbols.hpp"
#include "../pad/symbol_coverage.hpp"
#include "picture_files.hpp"
#include "png_files.hpp"
#include "x_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <fcntl.h>

#include <algorithm>
#include <array>
#include <iostream>
#include <chrono>
#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char *const notice = " splash: Return (START) or Ctrl-C ends it";

// A tmux server of our own, its one pane `width` x `height`, ended with the object.
class Tmux {
public:
    Tmux(int width, int height, const std::string &command)
        : socket_("splash-view-" + std::to_string(getpid()) + "-" + std::to_string(++count_))
    {
        run("-f /dev/null new-session -d -s main -x " + std::to_string(width) + " -y " + std::to_string(height) +
            " " + quoted(command));
    }
    ~Tmux() { run("kill-server"); }
    std::string run(const std::string &rest) const
    {
        return output_of("tmux -L " + socket_ + " " + rest + " 2>/dev/null");
    }
    std::string text() const { return run("capture-pane -p -t main"); }
    Cells cells(int width, const std::array<unsigned, 16> &sixteen = xterm_sixteen, bool as_the_console = false) const
    {
        return cells_of(run("capture-pane -e -N -p -t main"), width, sixteen, as_the_console);
    }
    // Waits for the notice on the last of `height` rows, as long as `limit`.
    bool notice_on_last_row(int height, Clock::duration limit, const fs::path &ended) const
    {
        for (const auto until = Clock::now() + limit; Clock::now() < until && !fs::exists(ended);
             std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
            std::vector<std::string> rows;
            std::istringstream lines(text());
            for (std::string row; std::getline(lines, row);)
                rows.push_back(row);
            if (static_cast<int>(rows.size()) == height && rows.back() == notice)
                return true;
        }
        return false;
    }

private:
    std::string socket_;
    static int count_;
};
int Tmux::count_ = 0;

struct Case {
    const char *name;
    int width, height;   // the pane's, at first
    const char *colorterm; // "" leaves COLORTERM out
    const char *options;   // ./run's
    double tolerance;      // how far a cell's colour may be from the screen's
    int resized_width, resized_height;
    const char *key;       // what ends it, as tmux names it
    int event;             // what splash must take: 10, a joystick button; 12, the quit
};

void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

class TerminalView : public ::testing::TestWithParam<Case> {};

TEST_P(TerminalView, ShowsTheScreenInItsColoursWithBlackBlank)
{
    const Case &c = GetParam();
    const fs::path scratch = fs::temp_directory_path() / ("splash-view-" + std::to_string(getpid()) + c.name);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove_all(path); }
    } removed{scratch}; // pass or fail
    const fs::path status = scratch / "status", errors = scratch / "errors", bytes = scratch / "bytes";
    const Frame screen = screen_of(read_bmp565(SPLASH_SOURCE_DIR "/assets/sign.bmp"),
                                   read_bmp565(SPLASH_SOURCE_DIR "/assets/logo.bmp"));
    // The probe, preloaded ahead of the pad (./run adds it), notes what splash took.
    std::string env = "env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM TERM=tmux-256color";
    if (*c.colorterm != '\0')
        env += std::string(" COLORTERM=") + c.colorterm;
    env += " LD_PRELOAD=" + quoted(SPLASH_PROBE_LIB) + " SPLASH_PROBE_OUT=" + quoted(scratch);
    // Frames as fast as splash makes them, not paced at the refresh: many
    // frames, and the terminal still written to only at each size.
    env += " GP2X_PAD_PACE=0";
    // It starts once what the terminal gets is kept (pipe-pane), at a line.
    Tmux tmux(c.width, c.height,
              "sh -c " + quoted("read go; " + env + " " + quoted(SPLASH_SOURCE_DIR "/run") + " " + c.options +
                                " 2>" + quoted(errors) + "; echo $? >" + quoted(status)));
    tmux.run("pipe-pane -O -t main " + quoted("cat >" + quoted(bytes)));
    tmux.run("send-keys -t main Enter");

    const bool shown = tmux.notice_on_last_row(c.height, std::chrono::minutes(3), status);
    const std::string said = text_of(errors);
    ASSERT_TRUE(shown) << "no notice on the last row; the pane:\n" << tmux.text() << "\n./run said:\n" << said;
    EXPECT_EQ(said, "No display: the screen in this terminal. Return (START) or Ctrl-C ends it.\n");
    EXPECT_EQ(tmux.run("display -p -t main '#{pane_title}'"), std::string(notice) + " \n");
    Look look = look_of(tmux.cells(c.width), screen, c.width, c.height, c.tolerance);
    EXPECT_TRUE(look.good()) << c.width << "x" << c.height << ": " << look.describe() << "\n" << tmux.text();

    // Resized while it runs: the notice again on the last row, the picture fitted anew.
    tmux.run("resize-window -t main -x " + std::to_string(c.resized_width) + " -y " +
             std::to_string(c.resized_height));
    EXPECT_TRUE(tmux.notice_on_last_row(c.resized_height, std::chrono::seconds(20), status))
        << "after the resize, the pane:\n" << tmux.text();
    for (const auto until = Clock::now() + std::chrono::seconds(10); Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        look = look_of(tmux.cells(c.resized_width), screen, c.resized_width, c.resized_height, c.tolerance);
        if (look.good())
            break;
    }
    EXPECT_TRUE(look.good()) << c.resized_width << "x" << c.resized_height << ": " << look.describe() << "\n"
                             << tmux.text();

    tmux.run(std::string("send-keys -t main ") + c.key);
    for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until && !fs::exists(status);)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(text_of(status), "0\n") << c.key << " did not end it with status 0";
    tmux.run("kill-server");

    const std::string probe = text_of(scratch / "probe.log");
    EXPECT_NE(probe.find("taken_before_last_flip_" + std::to_string(c.event) + "=1\n"), std::string::npos)
        << c.key << " did not arrive as event " << c.event << ":\n" << probe;
    // Drawn once at each size (the title comes with each drawing), however
    // many frames splash presented.
    const std::string written = text_of(bytes);
    long drawings = 0;
    for (std::size_t at = written.find("\033]2;"); at != std::string::npos; at = written.find("\033]2;", at + 1))
        ++drawings;
    const std::size_t noted = probe.find("frames=");
    const long frames = noted == std::string::npos ? -1 : std::atol(probe.c_str() + noted + 7);
    EXPECT_EQ(drawings, 2) << "the terminal got the picture " << drawings << " times in " << frames << " frames";
    EXPECT_GE(frames, 10) << "too few frames to tell:\n" << probe;
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, TerminalView,
    ::testing::Values(Case{"TrueColour_120x50_Classic", 120, 50, "truecolor", "", 40, 80, 24, "Enter", 10},
                      Case{"Colours256_80x24_Compat", 80, 24, "", "--library compat", 64, 120, 50, "C-c", 12}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

// The screen's colours in the palettes without true colour, as a person sees
// them from a step back: over blocks of 6x6 cells, the pane's mean within a
// few levels of the screen's, and no block far off. Undithered, the 240
// colours strayed 10.5 levels on average and 20.4 at worst here, and chafa's
// 16 (its own colours, made more vivid) 34 and 79 on the console's. The
// Linux console (TERM=linux) is judged as its kernel shows it: 8 background
// colours (SGR 100-107 shown as 40-47), 16 foreground ones (bright by bold or
// SGR 90-97); and it is given no other colours, and only the symbols its
// fonts have (console_symbols.hpp), in the 16 colours the view set for the
// picture (ESC ] P): 1.8 levels off on average, 8.5 at worst, and the
// letters' cells 19 off their cream and gold, where in the console's own
// palette they were 2.4, 11 and 84. Given bright backgrounds and symbols its
// fonts lack, as it was, it was 17 levels off on average and 45 at worst.
struct Palette {
    const char *name;
    const char *term;
    const std::array<unsigned, 16> *sixteen; // what the terminal shows for the first 16
    bool console;                            // judged as the Linux console shows it
    bool no_colour = false;                  // NO_COLOR set: the light alone is judged
    const char *style = nullptr;             // the pane's own colours, if set
    OwnColours own = {};                     // the same, as colours
};

// What the view wrote that the console would not show: SGR numbers other
// than its 8 and 16 colours' and the few attributes the view sets, and
// symbols its fonts lack.
// The symbols beyond ASCII in what the view wrote (UTF-8), and with
// `numbers`, the SGR numbers.
std::set<std::uint32_t> symbols_of(const std::string &written, std::set<int> *numbers = nullptr)
{
    std::set<std::uint32_t> symbols;
    for (std::size_t i = 0; i < written.size();) {
        const unsigned char lead = static_cast<unsigned char>(written[i]);
        if (lead == 0x1b && i + 1 < written.size() && written[i + 1] == '[') {
            const std::size_t end = written.find_first_not_of("0123456789;:?", i + 2);
            if (end == std::string::npos)
                break;
            if (written[end] == 'm') {
                std::istringstream words(written.substr(i + 2, end - i - 2));
                for (std::string number; numbers != nullptr && std::getline(words, number, ';');)
                    numbers->insert(number.empty() ? 0 : std::atoi(number.c_str()));
            }
            i = end + 1;
            continue;
        }
        std::size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
        std::uint32_t symbol = length == 1 ? lead : lead & (0x7f >> length);
        for (std::size_t k = 1; k < length && i + k < written.size(); ++k)
            symbol = symbol << 6 | (static_cast<unsigned char>(written[i + k]) & 0x3f);
        if (symbol >= 0x80)
            symbols.insert(symbol);
        i += length;
    }
    return symbols;
}

std::string unlike_the_console(const std::string &written)
{
    std::set<int> numbers;
    const std::set<std::uint32_t> symbols = symbols_of(written, &numbers);
    std::string unlike;
    for (int n : numbers)
        if (!(n == 0 || n == 1 || n == 7 || n == 22 || n == 27 || n == 39 || n == 49 || (n >= 30 && n <= 37) ||
              (n >= 40 && n <= 47) || (n >= 90 && n <= 97)))
            unlike += " SGR " + std::to_string(n);
    for (std::uint32_t symbol : symbols)
        if (std::find(std::begin(console_symbols), std::end(console_symbols), symbol) == std::end(console_symbols)) {
            std::ostringstream hex;
            hex << std::hex << symbol;
            unlike += " U+" + hex.str();
        }
    return unlike;
}

void PrintTo(const Palette &p, std::ostream *out) { *out << p.name; }

// The 16 colours as the Linux console shows them after what the view wrote:
// `sixteen`, each ESC ] P (an index and a colour in 7 hex digits) applied.
std::array<unsigned, 16> palette_after(const std::string &written, std::array<unsigned, 16> sixteen)
{
    for (std::size_t at = written.find("\033]P"); at != std::string::npos && at + 10 <= written.size();
         at = written.find("\033]P", at + 1)) {
        const std::string digits = written.substr(at + 3, 7);
        if (digits.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos)
            sixteen[std::stoul(digits.substr(0, 1), nullptr, 16)] =
                static_cast<unsigned>(std::stoul(digits.substr(1), nullptr, 16));
    }
    return sixteen;
}

// How far the sign's letters are from their cream and gold, cell by cell: the
// cells over the letters (three quarters of their pixels or more light and
// warm: red 200 and up, green 150 and up, blue under 150), each cell's two
// colours mixed by its symbol's share (the terminal's own where it sets
// none), against the mean of its pixels: the cells' mean distance in RGB.
double letters_off(const Cells &cells, const Frame &screen, int width, int height, int *counted)
{
    const Box box = picture_box(width, height);
    double off = 0;
    *counted = 0;
    for (int r = 0; r < box.rows && box.top + r < static_cast<int>(cells.size()); ++r)
        for (int c = 0; c < box.columns; ++c) {
            const int x0 = c * screen.width / box.columns, x1 = (c + 1) * screen.width / box.columns;
            const int y0 = r * screen.height / box.rows, y1 = (r + 1) * screen.height / box.rows;
            long pixels = 0, letters = 0;
            double mean[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const std::uint32_t rgb = expand565(screen.at(x, y));
                    const int red = rgb >> 16 & 0xff, green = rgb >> 8 & 0xff, blue = rgb & 0xff;
                    ++pixels;
                    mean[0] += red, mean[1] += green, mean[2] += blue;
                    letters += red >= 200 && green >= 150 && blue < 150;
                }
            if (pixels == 0 || letters * 4 < pixels * 3)
                continue;
            const Cell &cell = cells[box.top + r][box.left + c];
            Rgb front = cell.has_fg ? cell.fg : Rgb{229, 229, 229}, back = cell.has_bg ? cell.bg : Rgb{0, 0, 0};
            if (cell.reverse)
                std::swap(front, back);
            const unsigned char lead = static_cast<unsigned char>(cell.glyph[0]);
            std::uint32_t symbol = lead;
            if (lead >= 0xe0 && cell.glyph.size() >= 3)
                symbol = (lead & 0x0fu) << 12 | (cell.glyph[1] & 0x3fu) << 6 | (cell.glyph[2] & 0x3fu);
            const double cover = coverage_of(symbol);
            const Rgb seen{static_cast<int>(cover * front.r + (1 - cover) * back.r),
                           static_cast<int>(cover * front.g + (1 - cover) * back.g),
                           static_cast<int>(cover * front.b + (1 - cover) * back.b)};
            off += distance(seen, Rgb{static_cast<int>(mean[0] / pixels), static_cast<int>(mean[1] / pixels),
                                      static_cast<int>(mean[2] / pixels)});
            ++*counted;
        }
    return *counted == 0 ? 0 : off / *counted;
}

class Colours : public ::testing::TestWithParam<Palette> {};

//
// Without colours (NO_COLOR set), the symbols alone show the screen's light,
// in the terminal's foreground over its background: light on a dark terminal,
// dark on a light one (the pane's style, which tmux answers OSC 11 with). Over
// blocks of 6x6 cells the light the pane shows is within some levels of the
// screen's, and no block far off; on the Linux console, in its fonts' symbols. Chafa's symbols in white over black, as
// they were, made the sky one solid slab on a dark terminal and the picture a
// negative on a light one: 81 and 110 levels off on average, 213 and 255 at
// worst.
TEST_P(Colours, AreTheScreensOverBlocksOfCells)
{
    const Palette &p = GetParam();
    const int width = 120, height = 50;
    const fs::path scratch = fs::temp_directory_path() / ("splash-colours-" + std::to_string(getpid()) + p.name);
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    struct Removed {
        fs::path path;
        ~Removed() { fs::remove_all(path); }
    } removed{scratch};
    const fs::path status = scratch / "status", bytes = scratch / "bytes";
    const Frame screen = screen_of(read_bmp565(SPLASH_SOURCE_DIR "/assets/sign.bmp"),
                                   read_bmp565(SPLASH_SOURCE_DIR "/assets/logo.bmp"));
    Tmux tmux(width, height,
              "sh -c " + quoted("read go; env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM TERM=" + std::string(p.term) +
                                (p.no_colour ? " NO_COLOR=1 " : " ") + quoted(SPLASH_SOURCE_DIR "/run") +
                                " 2>/dev/null; echo $? >" + quoted(status)));
    if (p.style != nullptr)
        tmux.run("select-pane -t main -P " + quoted(p.style));
    tmux.run("pipe-pane -O -t main " + quoted("cat >" + quoted(bytes)));
    tmux.run("send-keys -t main Enter");
    ASSERT_TRUE(tmux.notice_on_last_row(height, std::chrono::minutes(3), status)) << tmux.text();
    // On the console, its colours as the view set them: in what tmux passed
    // on (pipe-pane), which may come after the pane shows it, as far as the
    // title that follows the picture.
    for (const auto until = Clock::now() + std::chrono::seconds(10);
         p.console && text_of(bytes).find("\033]2;") == std::string::npos && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::array<unsigned, 16> sixteen = p.console ? palette_after(text_of(bytes), *p.sixteen) : *p.sixteen;
    const Cells cells = tmux.cells(width, sixteen, p.console);
    if (std::string(p.term) == "linux") {
        EXPECT_EQ(unlike_the_console(text_of(bytes)), "") << "what the console would not show";
    }
    if (p.console) {
        int counted = 0;
        const double off = letters_off(cells, screen, width, height, &counted);
        std::cout << p.name << ": the letters' " << counted << " cells " << off << " off their colours on average\n";
        EXPECT_GE(counted, 20);
        EXPECT_LE(off, 40) << "the letters not in their cream and gold";
    }
    const BlockError error = block_error(cells, screen, width, height, 6, p.own, p.no_colour);
    const char *const judged = p.no_colour ? "levels of light" : "levels";
    std::cout << p.name << ": " << error.blocks << " blocks of 6x6 cells, " << error.mean << " " << judged
              << " off on average, " << error.worst << " at worst (" << error.worst_at << ")\n";
    const double mean_bound = p.no_colour ? 8 : 4, worst_bound = p.no_colour ? 28 : 12;
    if (error.mean > mean_bound || error.worst > worst_bound) {
        const fs::path shown = fs::temp_directory_path() / ("splash-pane-" + std::string(p.name) + ".png");
        const std::vector<std::uint8_t> png = encode_png(picture_of_pane(cells, p.own));
        std::ofstream(shown, std::ios::binary).write(reinterpret_cast<const char *>(png.data()), png.size());
        ADD_FAILURE() << p.name << ": " << error.mean << " " << judged << " off on average (at most " << mean_bound
                      << "), " << error.worst << " at worst (at most " << worst_bound << "), " << error.worst_at
                      << "; the pane as a picture: " << shown.string();
    }
    EXPECT_GE(error.blocks, 100);
    tmux.run("send-keys -t main C-c");
    for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until && !fs::exists(status);)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(text_of(status), "0\n");
}

INSTANTIATE_TEST_SUITE_P(
    Palettes, Colours,
    ::testing::Values(Palette{"Colours256", "tmux-256color", &xterm_sixteen, false},
                      Palette{"Colours16_Console", "linux", &console_sixteen, true},
                      Palette{"NoColour_Dark", "tmux-256color", &xterm_sixteen, false, true, "fg=colour231,bg=colour16",
                              {{255, 255, 255}, {0, 0, 0}}},
                      Palette{"NoColour_Light", "tmux-256color", &xterm_sixteen, false, true,
                              "fg=colour16,bg=colour231", {{0, 0, 0}, {255, 255, 255}}},
                      Palette{"NoColour_Console", "linux", &xterm_sixteen, false, true, "fg=colour231,bg=colour16",
                              {{255, 255, 255}, {0, 0, 0}}}),
    [](const ::testing::TestParamInfo<Palette> &info) { return std::string(info.param.name); });

// What the terminal answers when the view asks which pictures it shows (at
// its start: kitty's graphics query, then the device attributes), played by
// the test on a pseudo-terminal of its own: the view draws what was answered.
struct Answer {
    const char *name;
    const char *reply; // to the device attributes' question; null: no answer at all
    const char *drawn; // what the picture then starts with
    const char *never; // and what it never holds
};

void PrintTo(const Answer &a, std::ostream *out) { *out << a.name; }

// A pseudo-terminal of the test's own, TERM xterm-256color: its size, its
// answer to the view's questions (null: no answer at all), and what it sends
// on and on from the question to the end, if anything: `stream`, after a
// pause of `pause` each time, as far as the terminal takes it (keys that
// never end, an answer that never ends). It is ended by Return, or by
// SIGTERM.
struct Terminal {
    const char *reply = nullptr;
    int columns = 100, rows = 30, cell_width = 10, cell_height = 20; // a cell's pixels: 0, unknown
    std::string stream;
    std::chrono::milliseconds pause{0};
    bool terminated = false;
    const char *term = "xterm-256color";
    const char *unimap = nullptr; // a console font's map (tests/console_fonts/) its ioctl answers with
    const char *font_size = nullptr; // the console font's size, WxH, as its ioctl answers
    const char *vtconsole = nullptr; // the console driver bound, as sysfs names it
    // Pasted once the picture is drawn, Return typed at once after it, as a
    // terminal queues them: the time from the paste to the end is kept.
    std::string paste;
    int signal = 0;         // sent to end it, else `key` typed
    std::string key = "\r";
};

Terminal answering(const char *reply)
{
    Terminal t;
    t.reply = reply;
    return t;
}

// ./run on that terminal: what it wrote, whether the picture and the notice
// came, and how it ended.
struct Played {
    std::string written;
    bool drawn = false;
    std::size_t question = std::string::npos; // where the device attributes were asked
    int status = -1;
    double seconds_to_the_end = -1; // from the paste, when there is one
};

Played play(const Terminal &t)
{
    Played played;
    winsize size{};
    size.ws_row = static_cast<unsigned short>(t.rows);
    size.ws_col = static_cast<unsigned short>(t.columns);
    size.ws_xpixel = static_cast<unsigned short>(t.columns * t.cell_width);
    size.ws_ypixel = static_cast<unsigned short>(t.rows * t.cell_height);
    int terminal = -1;
    const pid_t run = forkpty(&terminal, nullptr, nullptr, &size);
    if (run < 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return played;
    }
    if (run == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("COLORTERM");
        setenv("TERM", t.term, 1);
        if (t.unimap != nullptr || t.font_size != nullptr || t.vtconsole != nullptr)
            setenv("LD_PRELOAD", SPLASH_CONSOLE_FONT_LIB, 1);
        if (t.unimap != nullptr)
            setenv("SPLASH_UNIMAP", t.unimap, 1);
        if (t.font_size != nullptr)
            setenv("SPLASH_CONSOLE_FONT_SIZE", t.font_size, 1);
        if (t.vtconsole != nullptr)
            setenv("SPLASH_VTCONSOLE", t.vtconsole, 1);
        if (chdir(SPLASH_SOURCE_DIR) == 0)
            execl("./run", "./run", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Reads what the view writes until `wanted` is in it, for at most
    // `limit`, and sends the stream: never blocked in either, as a terminal
    // that reads what it is sent while it sends.
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);
    std::string &written = played.written;
    bool asked = false;
    auto streamed_at = Clock::now();
    auto read_until = [&](const std::string &wanted, Clock::duration limit) {
        for (const auto until = Clock::now() + limit;
             written.find(wanted) == std::string::npos && Clock::now() < until;) {
            const bool streaming = asked && !t.stream.empty() && Clock::now() - streamed_at >= t.pause;
            pollfd in{terminal, static_cast<short>(POLLIN | (streaming ? POLLOUT : 0)), 0};
            if (poll(&in, 1, t.stream.empty() ? 100 : 5) <= 0)
                continue;
            if ((in.revents & POLLOUT) != 0) {
                streamed_at = Clock::now();
                if (write(terminal, t.stream.data(), t.stream.size()) < 0 && errno != EAGAIN)
                    break;
            }
            if ((in.revents & (POLLIN | POLLHUP)) == 0)
                continue;
            char chunk[65536];
            const ssize_t got = read(terminal, chunk, sizeof chunk);
            if (got < 0 && errno == EAGAIN)
                continue;
            if (got <= 0)
                break; // the terminal's other end closed: ./run has ended
            written.append(chunk, static_cast<std::size_t>(got));
            if (!asked && written.find("\033[c") != std::string::npos) {
                asked = true;
                if (t.reply != nullptr) {
                    const ssize_t length = static_cast<ssize_t>(std::strlen(t.reply));
                    EXPECT_EQ(write(terminal, t.reply, std::strlen(t.reply)), length);
                }
            }
        }
        return written.find(wanted) != std::string::npos;
    };
    played.drawn = read_until(std::string("\033]2;") + notice, std::chrono::minutes(3));
    played.question = written.find("\033[c");
    if (!t.paste.empty()) {
        // The paste and the Return queued together, and sent as fast as the
        // terminal takes them, what the view writes read meanwhile.
        const std::string typed = t.paste + "\r";
        std::size_t sent = 0;
        const auto pasted = Clock::now();
        for (const auto until = pasted + std::chrono::seconds(120);
             written.find("\033[?1049l") == std::string::npos && Clock::now() < until;) {
            pollfd in{terminal, static_cast<short>(POLLIN | (sent < typed.size() ? POLLOUT : 0)), 0};
            if (poll(&in, 1, 100) <= 0)
                continue;
            if ((in.revents & POLLOUT) != 0) {
                const ssize_t took = write(terminal, typed.data() + sent, typed.size() - sent);
                if (took > 0)
                    sent += static_cast<std::size_t>(took);
            }
            if ((in.revents & (POLLIN | POLLHUP)) != 0) {
                char chunk[65536];
                const ssize_t got = read(terminal, chunk, sizeof chunk);
                if (got == 0 || (got < 0 && errno != EAGAIN))
                    break;
                if (got > 0)
                    written.append(chunk, static_cast<std::size_t>(got));
            }
        }
        played.seconds_to_the_end = std::chrono::duration<double>(Clock::now() - pasted).count();
        EXPECT_EQ(sent, typed.size()) << "the terminal took " << sent << " of the " << typed.size() << " bytes";
    } else if (t.terminated || t.signal != 0) {
        kill(run, t.terminated ? SIGTERM : t.signal);
    } else {
        bool sent = false;
        for (const auto until = Clock::now() + std::chrono::seconds(10); !sent && Clock::now() < until;) {
            pollfd out{terminal, POLLOUT, 0};
            sent = poll(&out, 1, 100) == 1 &&
                   write(terminal, t.key.data(), t.key.size()) == static_cast<ssize_t>(t.key.size());
        }
        EXPECT_TRUE(sent) << "the terminal took no Return";
    }
    read_until("\033[?1049l", std::chrono::seconds(20)); // the terminal given back
    int status = -1;
    for (const auto until = Clock::now() + std::chrono::seconds(10);
         waitpid(run, &status, WNOHANG) == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (waitpid(run, &status, WNOHANG) == 0) {
        kill(run, SIGKILL);
        waitpid(run, &status, 0);
    }
    close(terminal);
    played.status = status;
    return played;
}

// The picture the view drew: from its question to the notice in the title.
std::string picture_of(const Played &played)
{
    if (!played.drawn || played.question == std::string::npos)
        return "";
    const std::size_t title = played.written.find(std::string("\033]2;") + notice);
    return played.written.substr(played.question, title - played.question);
}

void expect_ended_well(const Played &played)
{
    EXPECT_TRUE(played.drawn) << "no picture and notice; the terminal got:\n" << played.written.substr(0, 2000);
    EXPECT_NE(played.question, std::string::npos) << "the terminal was not asked";
    EXPECT_TRUE(WIFEXITED(played.status) && WEXITSTATUS(played.status) == 0) << "it did not end with status 0";
}

class Graphics : public ::testing::TestWithParam<Answer> {};

TEST_P(Graphics, AreWhatTheTerminalAnswers)
{
    const Answer &a = GetParam();
    const Played played = play(answering(a.reply));
    expect_ended_well(played);
    const std::string picture = picture_of(played);
    EXPECT_NE(picture.find(a.drawn), std::string::npos) << a.name << ": the picture does not start so";
    EXPECT_EQ(picture.find(a.never), std::string::npos) << a.name;
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Graphics,
    ::testing::Values(Answer{"Sixels", "\033[?62;4;22c", "\033P", "\033[38;5;"},
                      Answer{"Kitty", "\033_Gi=31;OK\033\\\033[?62;22c", "\033_Ga=T", "\033[38;5;"},
                      Answer{"None", "\033[?62;22c", "\033[38;5;", "\033P"},
                      Answer{"Silent", nullptr, "\033[38;5;", "\033P"}),
    [](const ::testing::TestParamInfo<Answer> &info) { return std::string(info.param.name); });

// The terminal's background, as it answers OSC 11 (ended by ST or BEL): on a
// light one the screen's black is painted black (in the 256 colours, 16, as
// the foreground or background of a cell); on a dark one, or where nothing
// answers, it is left blank, and 16 is nowhere. And whatever it answers, the
// title is pushed on the terminal's stack before anything else is drawn and
// popped after the terminal is given back.
struct Background {
    const char *name;
    const char *reply;
    bool black_painted;
};

void PrintTo(const Background &b, std::ostream *out) { *out << b.name; }

class Backgrounds : public ::testing::TestWithParam<Background> {};

TEST_P(Backgrounds, ShowBlackAsBlack)
{
    const Background &b = GetParam();
    const Played played = play(answering(b.reply));
    expect_ended_well(played);
    const std::string picture = picture_of(played);
    long painted = 0;
    for (const char *black : {"38;5;16m", "48;5;16m", "38;5;16;", "48;5;16;"})
        for (std::size_t at = picture.find(black); at != std::string::npos; at = picture.find(black, at + 1))
            ++painted;
    if (b.black_painted)
        EXPECT_GE(painted, 20) << b.name << ": black not painted";
    else
        EXPECT_EQ(painted, 0) << b.name << ": black painted, not left blank";

    const std::size_t pushed = played.written.find("\033[22;0t"), screen = played.written.find("\033[?1049h"),
                      given_back = played.written.rfind("\033[?1049l"),
                      popped = played.written.rfind("\033[23;0t");
    EXPECT_TRUE(pushed != std::string::npos && pushed < screen) << b.name << ": the title not pushed at start";
    EXPECT_TRUE(popped != std::string::npos && given_back != std::string::npos && popped > given_back)
        << b.name << ": the title not popped at the end";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Backgrounds,
    ::testing::Values(Background{"Light", "\033]11;rgb:ffff/ffff/dddd\033\\\033[?62;22c", true},
                      Background{"LightBel", "\033]11;rgb:f0/f0/f0\007\033[?62;22c", true},
                      Background{"Dark", "\033]11;rgb:0000/0000/0000\033\\\033[?62;22c", false},
                      Background{"Unanswered", "\033[?62;22c", false}, Background{"Silent", nullptr, false}),
    [](const ::testing::TestParamInfo<Background> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// A folder of the test's own, removed with the object, pass or fail.
struct Scratch {
    fs::path path;
    explicit Scratch(const std::string &name)
        : path(fs::temp_directory_path() / ("splash-" + name + "-" + std::to_string(getpid())))
    {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~Scratch() { fs::remove_all(path); }
};

bool exists_within(const fs::path &path, Clock::duration limit)
{
    for (const auto until = Clock::now() + limit; Clock::now() < until && !fs::exists(path);)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(path);
}

// ./run with `options` in a tmux pane, started when the test sends a line,
// its standard error and its status kept; the pane stays after it ends.
std::string run_in_pane(const fs::path &errors, const fs::path &status, const std::string &options = "")
{
    return "sh -c " + quoted("read go; env -u DISPLAY -u WAYLAND_DISPLAY -u COLORTERM TERM=tmux-256color " +
                             quoted(SPLASH_SOURCE_DIR "/run") + " " + options + " 2>" + quoted(errors) +
                             "; echo $? >" + quoted(status) + "; read end");
}

const char *const run_said = "No display: the screen in this terminal. Return (START) or Ctrl-C ends it.\n";

} // namespace

// The pane's title after the run is the one it had: pushed on the
// terminal's stack before the view asks the terminal anything (tmux takes the
// kitty graphics question, an APC string, for a title), popped at the end.
TEST(TerminalTitle, IsTheOneThePaneHadAfterTheRun)
{
    const Scratch scratch("title");
    const fs::path status = scratch.path / "status", errors = scratch.path / "errors";
    Tmux tmux(80, 24, run_in_pane(errors, status));
    tmux.run("select-pane -t main -T " + quoted("the shell's title"));
    tmux.run("send-keys -t main Enter");
    ASSERT_TRUE(tmux.notice_on_last_row(24, std::chrono::minutes(3), status)) << tmux.text() << text_of(errors);
    EXPECT_EQ(tmux.run("display -p -t main '#{pane_title}'"), std::string(notice) + " \n");
    tmux.run("send-keys -t main Enter");
    ASSERT_TRUE(exists_within(status, std::chrono::seconds(20))) << "Return did not end it";
    EXPECT_EQ(text_of(status), "0\n");
    EXPECT_EQ(tmux.run("display -p -t main '#{pane_title}'"), "the shell's title\n");
}

// Pasted into the pane (tmux's paste-buffer): every byte a key, far more at
// once than SDL's queue of 127 events holds. A short paste ending in a line
// break ends splash, as START, with nothing said; a long one keeps it
// redrawing (after a resize the notice is on the new last row), and Return
// after it ends it, with at most one line about keys that were dropped.
struct Paste {
    const char *name;
    std::size_t letters;
    bool line_break; // in the paste, else Return typed after it
    std::size_t lines_most; // that ./run says, its own notice included
    const char *options;    // ./run's
};

void PrintTo(const Paste &p, std::ostream *out) { *out << p.name; }

class Pastes : public ::testing::TestWithParam<Paste> {};

TEST_P(Pastes, LoseNeitherReturnNorThePicture)
{
    const Paste &p = GetParam();
    const Scratch scratch(std::string("paste-") + p.name);
    const fs::path status = scratch.path / "status", errors = scratch.path / "errors", pasted = scratch.path / "paste";
    std::string letters;
    for (std::size_t i = 0; i < p.letters; ++i)
        letters += static_cast<char>('a' + i % 26);
    std::ofstream(pasted, std::ios::binary) << letters << (p.line_break ? "\n" : "");
    Tmux tmux(80, 24, run_in_pane(errors, status, p.options));
    tmux.run("send-keys -t main Enter");
    ASSERT_TRUE(tmux.notice_on_last_row(24, std::chrono::minutes(3), status)) << tmux.text() << text_of(errors);
    tmux.run("load-buffer -b pasted " + quoted(pasted));
    tmux.run("paste-buffer -b pasted -t main");
    if (!p.line_break) {
        tmux.run("resize-window -t main -x 100 -y 30");
        EXPECT_TRUE(tmux.notice_on_last_row(30, std::chrono::seconds(20), status))
            << "not redrawn after the paste; the pane:\n" << tmux.text();
        tmux.run("send-keys -t main Enter");
    }
    ASSERT_TRUE(exists_within(status, std::chrono::seconds(30))) << "the Return did not end it; the pane:\n"
                                                                 << tmux.text();
    EXPECT_EQ(text_of(status), "0\n");
    const std::string said = text_of(errors);
    EXPECT_EQ(said.compare(0, std::strlen(run_said), run_said), 0) << said.substr(0, 2000);
    EXPECT_LE(static_cast<std::size_t>(std::count(said.begin(), said.end(), '\n')), p.lines_most)
        << said.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Pastes,
                         ::testing::Values(Paste{"Letters100_LineBreak", 100, true, 1, ""},
                                           Paste{"Letters64KiB", 65536, false, 2, ""},
                                           Paste{"Letters100_LineBreak_Compat", 100, true, 1, "--library compat"},
                                           Paste{"Letters64KiB_Compat", 65536, false, 2, "--library compat"}),
                         [](const ::testing::TestParamInfo<Paste> &info) { return std::string(info.param.name); });

// Bytes that do not end: keys sent as fast as the terminal takes them, or an
// answer to OSC 11 that never ends, arriving slowly (400 KB/s). The picture
// still comes, and Return, or SIGTERM (the library's quit), ends it with
// status 0.
struct Stream {
    const char *name;
    const char *reply;
    char byte;                       // sent on and on, 4 KiB at a time
    std::chrono::milliseconds pause; // between them
    bool terminated;
};

void PrintTo(const Stream &s, std::ostream *out) { *out << s.name; }

class Streams : public ::testing::TestWithParam<Stream> {};

const std::chrono::milliseconds no_pause(0), ten_ms(10);

TEST_P(Streams, NeitherStopTheFramesNorTheEnd)
{
    const Stream &s = GetParam();
    Terminal t = answering(s.reply);
    t.stream = std::string(4096, s.byte);
    t.pause = s.pause;
    t.terminated = s.terminated;
    const Played played = play(t);
    expect_ended_well(played);
}

INSTANTIATE_TEST_SUITE_P(Bytes, Streams,
                         ::testing::Values(Stream{"Keys_Return", "\033[?62;22c", 'x', no_pause, false},
                                           Stream{"Keys_Terminated", "\033[?62;22c", 'x', no_pause, true},
                                           Stream{"SlowAnswer_Return", "\033]11;rgb:", 'f', ten_ms, false},
                                           Stream{"SlowAnswer_Terminated", "\033]11;rgb:", 'f', ten_ms, true}),
                         [](const ::testing::TestParamInfo<Stream> &info) { return std::string(info.param.name); });

// A terminal of 2000x8000 cells (pixels unknown): the picture no larger than
// the screen's 320x240 pixels can fill, at most a row of cells a pixel row
// and a cell a pixel, and then ended by Return. Sized by the terminal alone,
// it was 750 rows of 2000 cells, 14.7 MB, and 17 to 59 s and 650 MB for the
// first frame.
TEST(TerminalOfThousandsOfCells, GetsAPictureOfTheScreensSize)
{
    Terminal t = answering("\033[?62;22c");
    t.columns = 2000;
    t.rows = 8000;
    t.cell_width = t.cell_height = 0;
    const auto started = Clock::now();
    const Played played = play(t);
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    expect_ended_well(played);
    const std::string picture = picture_of(played);
    std::set<long> rows, columns;
    for (std::size_t at = picture.find("\033["); at != std::string::npos; at = picture.find("\033[", at + 1)) {
        char *end = nullptr;
        const long row = std::strtol(picture.c_str() + at + 2, &end, 10);
        if (*end != ';')
            continue;
        const long column = std::strtol(end + 1, &end, 10);
        if (*end == 'H' && row != t.rows) // the notice's row aside
            rows.insert(row), columns.insert(column);
    }
    std::cout << "2000x8000 cells: " << rows.size() << " rows drawn, " << picture.size() << " bytes, the run "
              << seconds << " s\n";
    EXPECT_GE(rows.size(), 100u);
    EXPECT_LE(rows.size(), 240u);
    EXPECT_EQ(columns.size(), 1u) << "each row from one first column";
    EXPECT_LE(picture.size(), 320u * 240 * 40) << "more than 320x240 cells' worth";
}

namespace {

// On the Linux console, the symbols its font has: the view asks the console
// for its font's Unicode map (GIO_UNIMAP), here answered on a pseudo-terminal
// by a preloaded stand-in from a font's table, and draws with no symbol the
// map lacks: the kernel's own fonts (CP437's) have the half blocks, Debian's
// Lat15 not (U+2580, U+2584, U+258C, U+2590, U+2593: it shows a diamond for
// each, and they were 58 % of a picture's symbols; nor, then, the box lines,
// with which chafa drew the edges the halves would), a font of ASCII alone
// has none at all. Where the ioctl is refused (a pseudo-terminal's own answer),
// the console's symbols of console_symbols.hpp, the half blocks among them.
struct Font {
    const char *name;
    const char *unimap; // in tests/console_fonts/; null: the ioctl refused
    bool halves;        // the half blocks drawn
};

void PrintTo(const Font &f, std::ostream *out) { *out << f.name; }

class ConsoleFonts : public ::testing::TestWithParam<Font> {};

TEST_P(ConsoleFonts, GiveTheOnlySymbolsDrawn)
{
    const Font &f = GetParam();
    const std::string map_file =
        f.unimap == nullptr ? "" : std::string(SPLASH_SOURCE_DIR "/tests/console_fonts/") + f.unimap;
    std::set<std::uint32_t> mapped(std::begin(console_symbols), std::end(console_symbols));
    if (f.unimap != nullptr) {
        mapped.clear();
        std::ifstream in(map_file);
        for (std::string line; std::getline(in, line);)
            if (!line.empty() && line[0] != '#')
                mapped.insert(static_cast<std::uint32_t>(std::stoul(line, nullptr, 16)));
        ASSERT_GT(mapped.size(), 90u) << "no map at " << map_file;
    }
    Terminal t = answering("\033[?62;22c");
    t.term = "linux";
    t.unimap = f.unimap == nullptr ? nullptr : map_file.c_str();
    const Played played = play(t);
    expect_ended_well(played);
    const std::string picture = picture_of(played);
    EXPECT_GT(picture.size(), 5000u) << "hardly a picture";
    const std::set<std::uint32_t> drawn = symbols_of(picture);
    std::string unmapped;
    for (std::uint32_t symbol : drawn)
        if (mapped.count(symbol) == 0) {
            std::ostringstream hex;
            hex << " U+" << std::hex << symbol;
            unmapped += hex.str();
        }
    EXPECT_EQ(unmapped, "") << f.name << ": drawn, though the font's map lacks them";
    bool halves = false;
    for (std::uint32_t half : {0x2580u, 0x2584u, 0x258cu, 0x2590u})
        halves = halves || drawn.count(half) != 0;
    EXPECT_EQ(halves, f.halves) << f.name;
    // Without the halves, no box lines: chafa drew the edges with them, stray lines on the console.
    if (!f.halves) {
        const auto line = std::find_if(drawn.begin(), drawn.end(),
                                       [](std::uint32_t symbol) { return symbol >= 0x2500 && symbol <= 0x257f; });
        EXPECT_TRUE(line == drawn.end())
            << f.name << ": box lines drawn, U+" << std::hex << (line == drawn.end() ? 0 : *line);
    }
    if (f.unimap != nullptr && std::string(f.unimap) != "ascii.unimap") {
        EXPECT_GE(drawn.size(), 3u) << f.name << ": of the symbols its font has, hardly any drawn";
    }
}

INSTANTIATE_TEST_SUITE_P(Maps, ConsoleFonts,
                         ::testing::Values(Font{"KernelCP437", "kernel-cp437.unimap", true},
                                           Font{"Lat15", "Lat15-Fixed16.unimap", false},
                                           Font{"AsciiAlone", "ascii.unimap", false},
                                           Font{"Refused", nullptr, true}),
                         [](const ::testing::TestParamInfo<Font> &info) { return std::string(info.param.name); });

// Pasted into the terminal at once, 8 MiB of letters and then Return, as a
// terminal queues them: the Return ends splash within seconds, the keys
// beyond the backlog dropped. Read 4 KiB a frame, the paste took 34 s.
TEST(PasteOfMegabytes, ThenReturnEndsItWithinSeconds)
{
    Terminal t = answering("\033[?62;22c");
    t.paste.resize(std::size_t(8) << 20);
    for (std::size_t i = 0; i < t.paste.size(); ++i)
        t.paste[i] = static_cast<char>('a' + i % 26);
    const Played played = play(t);
    expect_ended_well(played);
    std::cout << "8 MiB pasted, then Return: ended " << played.seconds_to_the_end << " s after the paste began\n";
    EXPECT_GE(played.seconds_to_the_end, 0);
    EXPECT_LT(played.seconds_to_the_end, 10) << "Return ended it only " << played.seconds_to_the_end
                                             << " s after the paste";
}

} // namespace

// A terminal without an alternate screen (tmux's alternate-screen off, as
// the Linux console has none): the picture cleared at the end, the pane
// blank, its cursor at the top. It was left there, the notice above the prompt.
TEST(TerminalWithoutAlternateScreen, IsLeftClean)
{
    const Scratch scratch("no-alternate");
    const fs::path status = scratch.path / "status", errors = scratch.path / "errors";
    Tmux tmux(80, 24, run_in_pane(errors, status));
    tmux.run("set-window-option -t main alternate-screen off");
    tmux.run("send-keys -t main Enter");
    ASSERT_TRUE(tmux.notice_on_last_row(24, std::chrono::minutes(3), status)) << tmux.text() << text_of(errors);
    tmux.run("send-keys -t main Enter");
    ASSERT_TRUE(exists_within(status, std::chrono::seconds(20))) << "Return did not end it";
    EXPECT_EQ(text_of(status), "0\n");
    const std::string left = tmux.text();
    EXPECT_EQ(left.find_first_not_of(" \n"), std::string::npos) << "left on the screen:\n" << left;
    EXPECT_EQ(tmux.run("display -p -t main '#{cursor_x},#{cursor_y}'"), "0,0\n");
}

namespace {

// How to leave on the last row, at any width: the first of the notice's forms
// that fits, the shortest cut to the row below its length; whole in the
// title. At 40 columns it had been cut to "...Ctrl-C ends i".
struct Row {
    int columns;
    const char *shown;
};

void PrintTo(const Row &r, std::ostream *out) { *out << r.columns << " columns"; }

class NoticeRows : public ::testing::TestWithParam<Row> {};

TEST_P(NoticeRows, FitTheirWidth)
{
    const Row &r = GetParam();
    Terminal t = answering("\033[?62;22c");
    t.columns = r.columns;
    const Played played = play(t);
    expect_ended_well(played);
    const std::string shown = std::string("\033[7m") + r.shown + "\033[0m";
    EXPECT_NE(played.written.find(shown), std::string::npos)
        << r.columns << " columns: no " << r.shown << " on the last row";
}

INSTANTIATE_TEST_SUITE_P(Widths, NoticeRows,
                         ::testing::Values(Row{80, " splash: Return (START) or Ctrl-C ends it "},
                                           Row{40, " Return (START) or Ctrl-C ends it "},
                                           Row{30, " Return or Ctrl-C ends it "},
                                           Row{20, " Return ends it "}, Row{10, " Return en"}),
                         [](const ::testing::TestParamInfo<Row> &info) {
                             return std::to_string(info.param.columns) + "Columns";
                         });

} // namespace

namespace {

// On the Linux console (TERM=linux) its 16 colours are chosen for the
// picture and set (ESC ] P, 16 of them) before it is drawn, and reset
// (ESC ] R) after the last drawing and before the terminal is given back,
// however it ends: Return, Ctrl-C, SIGTERM or SIGHUP (which had ended it at
// once, the palette left as set). Elsewhere the palette is not touched.
struct Ending {
    const char *name;
    const char *term;
    const char *key;
    int signal;
    bool palette;
};

void PrintTo(const Ending &e, std::ostream *out) { *out << e.name; }

class ConsolePalette : public ::testing::TestWithParam<Ending> {};

TEST_P(ConsolePalette, IsSetAndResetHoweverItEnds)
{
    const Ending &e = GetParam();
    Terminal t = answering("\033[?62;22c");
    t.term = e.term;
    t.key = e.key;
    t.signal = e.signal;
    const Played played = play(t);
    expect_ended_well(played);
    const std::string &w = played.written;
    long set = 0;
    for (std::size_t at = w.find("\033]P"); at != std::string::npos; at = w.find("\033]P", at + 1))
        ++set;
    const std::size_t first_set = w.find("\033]P"), last_drawn = w.rfind("\033]2;"), reset = w.rfind("\033]R"),
                      given_back = w.rfind("\033[?1049l");
    if (!e.palette) {
        EXPECT_EQ(set, 0) << e.name << ": the palette set where the terminal is no console";
        EXPECT_EQ(reset, std::string::npos) << e.name;
        return;
    }
    EXPECT_GE(set, 16) << e.name << ": the palette not set";
    EXPECT_TRUE(first_set != std::string::npos && first_set < last_drawn) << e.name << ": set after the picture";
    EXPECT_TRUE(reset != std::string::npos && reset > last_drawn && reset < given_back)
        << e.name << ": the palette not reset at the end";
}

INSTANTIATE_TEST_SUITE_P(Endings, ConsolePalette,
                         ::testing::Values(Ending{"Return", "linux", "\r", 0, true},
                                           Ending{"CtrlC", "linux", "\003", 0, true},
                                           Ending{"Terminated", "linux", "", SIGTERM, true},
                                           Ending{"HungUp", "linux", "", SIGHUP, true},
                                           Ending{"NotTheConsole", "xterm-256color", "\r", 0, false}),
                         [](const ::testing::TestParamInfo<Ending> &info) { return std::string(info.param.name); });

} // namespace

namespace {

// The Linux console's cells, where its size in pixels is not told (the
// kernel's consoles tell none): its font's size (KDFONTOP), 9 pixels wide in
// VGA text mode, where an 8-pixel font is shown in 9-pixel cells. At 80x25
// the picture keeps the screen's 4:3 within a column: in VGA text mode 57
// columns of 24 rows, where cells taken as twice as tall as wide gave 64, 12 %
// too wide; on fbcon's 8x16 font, 64.
struct ConsoleCell {
    const char *name;
    const char *font_size;
    const char *vtconsole;
    int cell_width, cell_height; // as the console shows them
};

void PrintTo(const ConsoleCell &c, std::ostream *out) { *out << c.name; }

class ConsoleCells : public ::testing::TestWithParam<ConsoleCell> {};

TEST_P(ConsoleCells, KeepTheScreensShape)
{
    const ConsoleCell &c = GetParam();
    Terminal t = answering("\033[?62;22c");
    t.term = "linux";
    t.columns = 80;
    t.rows = 25;
    t.cell_width = t.cell_height = 0;
    t.font_size = c.font_size;
    t.vtconsole = c.vtconsole;
    const Played played = play(t);
    expect_ended_well(played);
    const std::string picture = picture_of(played);
    std::set<long> rows, lefts;
    for (std::size_t at = picture.find("\033["); at != std::string::npos; at = picture.find("\033[", at + 1)) {
        char *end = nullptr;
        const long row = std::strtol(picture.c_str() + at + 2, &end, 10);
        if (*end != ';')
            continue;
        const long column = std::strtol(end + 1, &end, 10);
        if (*end == 'H' && row != t.rows)
            rows.insert(row), lefts.insert(column);
    }
    ASSERT_EQ(lefts.size(), 1u) << "each row from one first column";
    const long columns = t.columns - 2 * (*lefts.begin() - 1); // centred
    const double wide = double(columns) * c.cell_width, tall = double(rows.size()) * c.cell_height;
    std::cout << c.name << ": " << columns << "x" << rows.size() << " cells, " << wide << "x" << tall
              << " pixels\n";
    EXPECT_LE(std::abs(wide - tall * 4 / 3), 1.5 * c.cell_width)
        << c.name << ": " << columns << " columns of " << rows.size() << " rows are not 4:3 in cells of "
        << c.cell_width << "x" << c.cell_height;
}

INSTANTIATE_TEST_SUITE_P(Modes, ConsoleCells,
                         ::testing::Values(ConsoleCell{"VgaText", "8x16", "(S) VGA+", 9, 16},
                                           ConsoleCell{"Framebuffer", "8x16", "(M) frame buffer device", 8, 16},
                                           ConsoleCell{"FramebufferTerminus", "16x32", "(M) frame buffer device", 16,
                                                       32}),
                         [](const ::testing::TestParamInfo<ConsoleCell> &info) { return std::string(info.param.name); });

} // namespace
