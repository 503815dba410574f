// splash in a real X11 window, under Xvfb: the screen as a desktop user sees
// it, read back from the X server with xwd.
#include "harness.hpp"
#include "x_server.hpp"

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

std::uint16_t sign_pixel(int x, int y)
{
    return rgb565(40 + x % 200, 30 + y % 200, 90 + (x + y) % 160);
}

// Unpaced, as the tests run splash; and paced, as ./run does, where the pad
// presents a frame the same as the last only after an expose (or once a
// second): there the window, once covered by another and uncovered, must show
// the screen again.
struct WindowCase {
    const char *name;
    bool paced;
};
void PrintTo(const WindowCase &c, std::ostream *out) { *out << c.name; }

class Window : public testing::TestWithParam<WindowCase> {};

TEST_P(Window, ShowsTheScreenWithTheLogosBlackSeeThrough)
{
    if (std::string(XVFB).empty())
        GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb)";
    const bool paced = GetParam().paced;
    if (paced && output_of("command -v xlogo").empty())
        GTEST_SKIP() << "no xlogo to cover the window with (Debian's x11-apps)";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Couldn't start Xvfb";
    ASSERT_TRUE(server.accepts_a_client()) << "Xvfb on " << server.display() << " takes no client";
    const bool compat = sdl_variant() == "compat";
    const int scale = compat ? 3 : 1; // only sdl12-compat scales its window

    Scratch scratch;
    // A sign that reaches under the logo, and a logo of black and blue bands.
    scratch.write("sign.bmp", bmp16(sign_width, screen_height - sign_y, sign_pixel));
    scratch.write("logo.bmp",
                  bmp16(logo_width, logo_height, [](int x, int) -> std::uint16_t { return x / 40 % 2 ? 0x001F : 0; }));

    const fs::path dump = scratch.out / "window.xwd";
    // The pixels of the window's screen that are not what splash shows, with
    // a few of them named in `examples`.
    std::string examples;
    const auto wrong_in = [&](const Shot &shot) {
        long wrong = 0;
        examples.clear();
        for (int y = 0; y < screen_height; ++y)
            for (int x = 0; x < screen_width; ++x) {
                std::uint16_t want = 0;
                const bool under_blue_band = y >= logo_y && (x - logo_x) / 40 % 2 == 1;
                if (under_blue_band)
                    want = 0x001F;
                else if (x >= sign_x)
                    want = sign_pixel(x - sign_x, y - sign_y); // the sign, and through the logo's black
                const std::uint32_t got = shot.at(x * scale + scale / 2, y * scale + scale / 2);
                if (!close_to(got, expand565(want)) && ++wrong <= 3)
                    examples += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
            }
        return wrong;
    };
    std::string window_list, covered;
    long wrong_when_covered = -1;
    Launch launch;
    launch.video_driver = "x11";
    launch.paced = paced;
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
        // Read back until the window shows the screen (a sanitized build's
        // first frames come late), for 10 s at most; the last one is judged.
        const auto shows_the_screen = [&] {
            for (int tries = 0; !found.empty() && tries < 100; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                output_of("xwd -display " + server.display() + " -id " + found[1].str() + " -silent -out " +
                          dump.string());
                const Shot shot = read_xwd(dump);
                if (shot.width == screen_width * scale && shot.height == screen_height * scale && wrong_in(shot) == 0)
                    return;
            }
        };
        shows_the_screen();
        if (paced && !found.empty()) {
            // Covered by xlogo's window over the whole screen (no window
            // manager: it stays where it is put), read back while it is there,
            // then uncovered.
            const std::string xlogo = output_of("xlogo -display " + server.display() +
                                                " -geometry 4000x4000+0+0 >/dev/null 2>&1 & echo $!");
            for (int tries = 0; tries < 100 && covered.find("\"xlogo\"") == std::string::npos; ++tries) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                covered = output_of("xwininfo -display " + server.display() + " -root -tree 2>&1");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // drawn over, mapped as it is
            output_of("xwd -display " + server.display() + " -id " + found[1].str() + " -silent -out " +
                      dump.string());
            wrong_when_covered = wrong_in(read_xwd(dump));
            output_of("kill " + xlogo);
            shows_the_screen();
        }
        kill(pid, SIGTERM);
    };
    const Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.errors, "");

    const Shot shot = read_xwd(dump);
    ASSERT_EQ(shot.width, screen_width * scale) << window_list;
    ASSERT_EQ(shot.height, screen_height * scale);
    const long wrong = wrong_in(shot);
    EXPECT_EQ(wrong, 0) << "screen pixels off in the window, e.g." << examples;
    if (paced) { // else the cover did not show, and its end proves nothing
        EXPECT_GT(wrong_when_covered, 1000) << "xlogo did not cover the window:\n" << covered;
    }
}

INSTANTIATE_TEST_SUITE_P(Window, Window,
                         testing::Values(WindowCase{"unpaced", false}, WindowCase{"paced_and_uncovered", true}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
