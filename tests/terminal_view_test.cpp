// The terminal view as a person sees it: ./run without a display, as typed,
// in a tmux pane of our own, read back with capture-pane -e. Its judges are
// the colours and blanks the pane shows, cell by cell, against the shipped
// screen: the sign and the logo in their colours, in more than 16 of them;
// black left blank; the notice on the last row, again after a resize, when
// the picture fits the new size; and the terminal given bytes only when the
// picture or its size changed. Return and Ctrl-C each end it with status 0.
// And on a pseudo-terminal of the test's own, whose answers the test plays,
// the pictures the terminal says it shows: sixels, kitty's, or symbols.
#include "pane.hpp"
#include "picture_files.hpp"
#include "x_server.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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
    Cells cells(int width) const { return cells_of(run("capture-pane -e -N -p -t main"), width); }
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
    // It starts once what the terminal gets is kept (pipe-pane), at a line.
    Tmux tmux(c.width, c.height,
              "sh -c " + quoted("read go; " + env + " " + quoted(SPLASH_SOURCE_DIR "/run") + " " + c.options +
                                " 2>" + quoted(errors) + "; echo $? >" + quoted(status)));
    tmux.run("pipe-pane -O -t main " + quoted("cat >" + quoted(bytes)));
    tmux.run("send-keys -t main Enter");

    const bool shown = tmux.notice_on_last_row(c.height, std::chrono::minutes(3), status);
    const std::string said = text_of(errors);
    ASSERT_TRUE(shown) << "no notice on the last row; the pane:\n" << tmux.text() << "\n./run said:\n" << said;
    EXPECT_EQ(said, "No display: showing the screen in this terminal. Return (START) or Ctrl-C ends it.\n");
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

class Graphics : public ::testing::TestWithParam<Answer> {};

TEST_P(Graphics, AreWhatTheTerminalAnswers)
{
    const Answer &a = GetParam();
    winsize size{};
    size.ws_row = 30;
    size.ws_col = 100;
    size.ws_xpixel = 1000; // cells of 10x20 pixels
    size.ws_ypixel = 600;
    int terminal = -1;
    const pid_t run = forkpty(&terminal, nullptr, nullptr, &size);
    ASSERT_GE(run, 0) << "no pseudo-terminal";
    if (run == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("COLORTERM");
        setenv("TERM", "xterm-256color", 1);
        if (chdir(SPLASH_SOURCE_DIR) == 0)
            execl("./run", "./run", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Reads what the view writes until `wanted` is in it, for at most `limit`.
    std::string written;
    bool asked = false;
    auto read_until = [&](const std::string &wanted, Clock::duration limit) {
        for (const auto until = Clock::now() + limit;
             written.find(wanted) == std::string::npos && Clock::now() < until;) {
            pollfd in{terminal, POLLIN, 0};
            if (poll(&in, 1, 100) <= 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(terminal, chunk, sizeof chunk);
            if (got <= 0)
                break; // the terminal's other end closed: ./run has ended
            written.append(chunk, static_cast<std::size_t>(got));
            if (!asked && written.find("\033[c") != std::string::npos) {
                asked = true;
                if (a.reply != nullptr) {
                    EXPECT_EQ(write(terminal, a.reply, std::strlen(a.reply)),
                              static_cast<ssize_t>(std::strlen(a.reply)));
                }
            }
        }
        return written.find(wanted) != std::string::npos;
    };
    const std::string title = std::string("\033]2;") + notice;
    const bool drawn = read_until(title, std::chrono::minutes(3));
    const std::size_t question = written.find("\033[c");
    if (drawn && question != std::string::npos) {
        const std::string picture = written.substr(question, written.find(title) - question);
        EXPECT_NE(picture.find(a.drawn), std::string::npos) << a.name << ": the picture does not start so";
        EXPECT_EQ(picture.find(a.never), std::string::npos) << a.name;
    }
    EXPECT_EQ(write(terminal, "\r", 1), 1);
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
    ASSERT_TRUE(drawn) << "no picture and notice; the terminal got:\n" << written.substr(0, 2000);
    EXPECT_NE(question, std::string::npos) << "the terminal was not asked";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "Return did not end it with status 0";
}

INSTANTIATE_TEST_SUITE_P(
    Answers, Graphics,
    ::testing::Values(Answer{"Sixels", "\033[?62;4;22c", "\033P", "\033[38;5;"},
                      Answer{"Kitty", "\033_Gi=31;OK\033\\\033[?62;22c", "\033_Ga=T", "\033[38;5;"},
                      Answer{"None", "\033[?62;22c", "\033[38;5;", "\033P"},
                      Answer{"Silent", nullptr, "\033[38;5;", "\033P"}),
    [](const ::testing::TestParamInfo<Answer> &info) { return std::string(info.param.name); });

} // namespace
