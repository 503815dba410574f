// splash in a real X11 window, under Xvfb: the screen as a desktop user sees
// it, read back from the X server with xwd.
#include "harness.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <cstring>
#include <regex>
#include <thread>

namespace {

// An X server of our own for one test; its display number comes back on a pipe.
// -noreset: by default an X server resets once its last client leaves, and a
// client that connects during the reset is refused. The classic library opens
// the display, closes it and opens it again at once; on a loaded machine the
// second open fell into that reset ("Couldn't open X11 display").
class Xvfb {
public:
    Xvfb()
    {
        int pipe_ends[2];
        if (pipe(pipe_ends) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(pipe_ends[0]);
            const std::string fd = std::to_string(pipe_ends[1]);
            if (std::freopen("/dev/null", "w", stderr) == nullptr)
                _exit(126);
            execl(XVFB, "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                  "-noreset", static_cast<char *>(nullptr));
            _exit(127);
        }
        close(pipe_ends[1]);
        // The number ends with a newline. The pipe stays open: Xvfb dies of
        // SIGPIPE if it writes to a closed one.
        std::string number;
        char c = 0;
        while (read(pipe_ends[0], &c, 1) == 1 && c != '\n')
            number += c;
        status_pipe_ = pipe_ends[0];
        if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
            display_ = ":" + number;
    }
    // True once the server takes a client, tried for at most ten seconds:
    // splash is only started on a server that answers.
    bool accepts_a_client()
    {
        if (display_.empty())
            return false;
        const std::string probe = "xdpyinfo -display " + display_ + " >/dev/null 2>&1";
        for (int tries = 0; tries < 200; ++tries) {
            if (std::system(probe.c_str()) == 0)
                return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1; // the server is gone
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    ~Xvfb()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (status_pipe_ >= 0)
            close(status_pipe_);
    }
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    int status_pipe_ = -1;
    std::string display_;
};

std::string output_of(const std::string &command)
{
    std::string text;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb; // 0xRRGGBB
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// Reads an xwd dump of a 24-bit TrueColor window (32 bits a pixel).
Shot read_xwd(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto field = [&](int i) {
        const std::size_t at = static_cast<std::size_t>(i) * 4;
        return at + 4 > b.size() ? 0u
                                 : static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    };
    Shot shot;
    const std::uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7);
    const std::uint32_t bits = field(11), line = field(12), colours = field(19);
    const std::size_t data = header + static_cast<std::size_t>(colours) * 12;
    if (bits != 32 || field(1) != 7 || data + static_cast<std::size_t>(line) * height > b.size())
        return shot;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t *p = &b[data + static_cast<std::size_t>(y) * line + x * 4];
            const std::uint32_t v = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
                                                    : (static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            shot.rgb.push_back(v & 0xFFFFFF);
        }
    return shot;
}

bool close_to(std::uint32_t a, std::uint32_t b)
{
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>(a >> shift & 0xff) - static_cast<int>(b >> shift & 0xff)) > 8)
            return false;
    return true;
}

std::uint16_t sign_pixel(int x, int y)
{
    return rgb565(40 + x % 200, 30 + y % 200, 90 + (x + y) % 160);
}

TEST(Window, ShowsTheScreenWithTheLogosBlackSeeThrough)
{
    if (std::string(XVFB).empty())
        GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb)";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Couldn't start Xvfb";
    ASSERT_TRUE(server.accepts_a_client()) << "Xvfb on " << server.display() << " takes no client";
    const bool compat = sdl_variant() == "compat";
    const int scale = compat ? 3 : 1; // only sdl12-compat scales its window

    Scratch scratch;
    // A sign that reaches under the logo, and a logo of black and blue bands.
    scratch.write("sign.bmp", bmp16(260, 240, sign_pixel));
    scratch.write("logo.bmp", bmp16(320, 32, [](int x, int) -> std::uint16_t { return x / 40 % 2 ? 0x001F : 0; }));

    const fs::path dump = scratch.out / "window.xwd";
    std::string window_list;
    Launch launch;
    launch.video_driver = "x11";
    // Under X11, SDL2 loads and unloads modules of its own (X11, D-Bus); what
    // they leave at exit has no name to tell it apart, and is not ours.
    launch.check_leaks = false;
    launch.env = {{"DISPLAY", server.display()},
                  {"SDL12COMPAT_WINDOW_SCALING", std::to_string(scale)},
                  {"SDL12COMPAT_SCALE_METHOD", "nearest"}};
    launch.while_running = [&](pid_t pid) {
        const std::regex splash_window(R"((0x[0-9a-f]+) [^\n]*\("splash" "splash"\))");
        std::smatch found;
        for (int tries = 0; tries < 100; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            window_list = output_of("xwininfo -display " + server.display() + " -root -tree 2>&1");
            if (std::regex_search(window_list, found, splash_window))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few frames into the window
        if (!found.empty())
            output_of("xwd -display " + server.display() + " -id " + found[1].str() + " -silent -out " + dump.string());
        kill(pid, SIGTERM);
    };
    const Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.errors, "");

    const Shot shot = read_xwd(dump);
    ASSERT_EQ(shot.width, 320 * scale) << window_list;
    ASSERT_EQ(shot.height, 240 * scale);
    long wrong = 0;
    std::string examples;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x) {
            std::uint16_t want = 0;
            const bool under_blue_band = y >= 208 && x / 40 % 2 == 1;
            if (under_blue_band)
                want = 0x001F;
            else if (x >= 60)
                want = sign_pixel(x - 60, y); // the sign, and through the logo's black
            const std::uint32_t got = shot.at(x * scale + scale / 2, y * scale + scale / 2);
            if (!close_to(got, expand565(want)) && ++wrong <= 3)
                examples += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        }
    EXPECT_EQ(wrong, 0) << "screen pixels off in the window, e.g." << examples;
}

} // namespace
