// The pad's buttons, keys and the quit event, as splash takes them.
#include "harness.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>

namespace {

// Builds the key under which the run reports how many events of SDL type `type` the program took
// before its final frame: the fixed prefix followed by the type's number in decimal.
std::string taken_before_last_flip(int type)
{
    return "taken_before_last_flip_" + std::to_string(type);
}

// One start case. Script entries read "frame:action argument" and are joined by ';'. `frames` is
// both the total number of frames the run must report and the count at SDL_Quit. For example,
// "3:press 8" must give 4: the press lands at frame 3, and one more frame follows.
struct StartCase {
    const char *name;
    const char *script;
    long frames; // presented before SDL_Quit
};
// Lets googletest name a failing case by its `name` instead of printing the struct's bytes.
void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class Start : public testing::TestWithParam<StartCase> {};

// Button 8 must end the run one frame after its first press. SDL_Quit must be called exactly once,
// with no frame after it, and the button-down must have been taken before the final flip.
TEST_P(Start, EndsAfterExactlyOneMoreFrame)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    Outcome ran = scratch.run(scripted(GetParam().script));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.number("frames"), GetParam().frames);
    EXPECT_EQ(ran.number("frames_at_quit"), GetParam().frames) << "SDL_Quit follows the last frame";
    EXPECT_EQ(ran.number("quit_calls"), 1);
    EXPECT_GE(ran.number(taken_before_last_flip(SDL_JOYBUTTONDOWN)), 1);
    EXPECT_EQ(ran.errors, "");
}

// Traced cases: a press at frame 0 gives 1 frame, and a tap at 5 gives 6. A second press at frame
// 3 changes nothing, and entries after the ending frame never matter. In the last case, taps and
// presses of buttons 12 and 9 do not end the run, so the press of 8 at frame 4 gives 5.
INSTANTIATE_TEST_SUITE_P(
    Pad, Start,
    testing::Values(StartCase{"after_frame_3", "3:press 8", 4}, StartCase{"before_first_frame", "0:press 8", 1},
                    StartCase{"tapped", "5:tap 8", 6},
                    StartCase{"pressed_twice", "3:press 8;3:release 8;3:press 8", 4},
                    StartCase{"held_then_pressed_again", "3:press 8;4:release 8;4:press 8;6:release 8", 4},
                    StartCase{"after_other_buttons", "1:tap 12;2:press 9;4:press 8", 5}),
    [](const auto &info) { return std::string(info.param.name); });

// Releasing button 8 without pressing it never ends the run. Only the quit at frame 40 does, which
// makes 41 frames.
TEST(Pad, ReleaseOfStartAloneNeverEnds)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    Outcome ran = scratch.run(scripted("2:release 8;5:release 8;40:quit"));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.number("frames"), 41) << "only the quit event ended it";
    // Only the classic library delivers both stray releases, so the count of 2 is checked only
    // there.
    if (sdl_variant() == "classic") { // SDL2 sends no release of a button that is up
        EXPECT_EQ(ran.number(taken_before_last_flip(SDL_JOYBUTTONUP)), 2);
    }
}

// Taps every button from 0 to 18 except 8 at frame 1: 18 taps, each a down and an up. It then
// sends five keys at frame 2 and three mouse clicks at frame 3. The quit at 30 gives 31 frames.
TEST(Pad, OtherButtonsKeysAndClicksHaveNoEffect)
{
    std::string script;
    for (int button = 0; button <= 18; ++button)
        if (button != 8)
            script += "1:tap " + std::to_string(button) + ";";
    for (int key : {SDLK_ESCAPE, SDLK_RETURN, SDLK_q, SDLK_SPACE, SDLK_F4})
        script += "2:key " + std::to_string(key) + ";";
    script += "3:click 1;3:click 2;3:click 3;30:quit";
    Scratch scratch;
    scratch.add_shipped_pictures();
    // With the pad's key map off, none of the keys can stand for button 8.
    Outcome ran = scratch.run(scripted(script)); // the pad's key map is off: keys are keys
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.number("frames"), 31);
    // Each reached the program, which dropped it.
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_JOYBUTTONDOWN)), 18);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_JOYBUTTONUP)), 18);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_KEYDOWN)), 5);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_MOUSEBUTTONDOWN)), 3);
}

// Puts a quit first, then 20 keys from `a` on, a tap and a click, all on frame 3. The program must
// drain the whole queue: nothing is left pending at the last flip, and every down and up event is
// counted.
TEST(Pad, QueuedEventsBehindQuitAreAllTakenBeforeTheLastFrame)
{
    std::string script = "3:quit";
    for (int i = 0; i < 20; ++i)
        script += ";3:key " + std::to_string(SDLK_a + i);
    script += ";3:tap 4;3:click 1";
    Scratch scratch;
    scratch.add_shipped_pictures();
    Outcome ran = scratch.run(scripted(script));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.number("frames"), 4);
    EXPECT_EQ(ran.number("pending_at_last_flip"), 0);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_QUIT)), 1);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_KEYDOWN)), 20);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_KEYUP)), 20);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_JOYBUTTONUP)), 1);
    EXPECT_EQ(ran.number(taken_before_last_flip(SDL_MOUSEBUTTONUP)), 1);
}

// splash never sleeps; the pad paces its frames at the display's refresh
// unless told not to, so that a still picture costs a desktop almost nothing.
// Without a display the refresh is taken as 60 Hz: 60 frames take a second.
// Only the lower bound on the time is judged: a busy machine is slower, never faster.
TEST(Pad, PacesFramesAtTheRefreshByDefault)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    Launch launch = scripted("60:press 8");
    launch.paced = true; // as ./run starts it: GP2X_PAD_PACE unset
    Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    // The timing below is only meaningful if exactly 61 frames were shown.
    ASSERT_EQ(ran.number("frames"), 61);
    const double seconds = ran.number("first_to_last_frame_us") / 1e6;
    // Paced at 60 Hz, the 60 intervals between the first and the last frame take about 1 s. The
    // bound of 60/75 = 0.8 s still accepts pacing as fast as 75 Hz, while an unpaced loop finishes
    // far sooner.
    EXPECT_GE(seconds, 60 / 75.0) << "60 frames in " << seconds << " s: " << 60 / seconds
                                  << " frames a second, not paced near 60";
}

// Under the compat library the pad must appear as one joystick with 19 buttons, matching the
// script's range of 0 to 18, and with no axes or hats.
TEST(Pad, IsJoystickZeroWithNineteenButtonsUnderSdl12Compat)
{
    if (sdl_variant() != "compat")
        GTEST_SKIP() << "the classic library has no virtual joysticks: the pad posts its events";
    Scratch scratch;
    scratch.add_shipped_pictures();
    Outcome ran = scratch.run(scripted("2:press 8"));
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.number("joysticks"), 1);
    EXPECT_EQ(ran.number("joystick_opened"), 1) << "the program opened joystick 0";
    EXPECT_EQ(ran.number("joystick_buttons"), 19);
    EXPECT_EQ(ran.number("joystick_axes"), 0);
    EXPECT_EQ(ran.number("joystick_hats"), 0);
}

// Without the pad nothing in the script ends the program, so it must still be running when the
// callback checks and must then end cleanly on SIGTERM.
TEST(Pad, WithoutItThereIsNoJoystickAndOnlyQuitEnds)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    bool alive_after_a_while = false;
    Launch launch;
    launch.pad = false;
    launch.while_running = [&](pid_t pid) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        int status = 0;
        // waitpid with WNOHANG returns 0 only while the child has not yet exited.
        alive_after_a_while = waitpid(pid, &status, WNOHANG) == 0;
        kill(pid, SIGTERM);
    };
    Outcome ran = scratch.run(launch);
    EXPECT_TRUE(alive_after_a_while) << ran.describe();
    // The SIGTERM sent above must lead to a normal exit with status 0.
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_GT(ran.number("frames"), 1);
    EXPECT_EQ(ran.number("joysticks"), 0);
    // The program still tries to open joystick 0 once, and the attempt fails.
    EXPECT_EQ(ran.number("joystick_opens"), 1) << "it still asks for joystick 0";
    EXPECT_EQ(ran.number("joystick_opened"), 0);
    const Frame sign = read_bmp565(shipped_picture("sign.bmp"));
    // The last frame must still show the shipped sign picture at its place.
    EXPECT_EQ(picture_mismatches(ran.frame, sign, sign_x, sign_y), "");
}

// The keyboard stands in for the pad: a mapped key reaches the program as the
// pad's button, other keys as themselves.
struct KeyCase {
    const char *name;
    int key;
    // Whether the key alone ends the run.
    bool ends;
    int joystick_presses; // button-down events the program took
    int key_presses;      // key-down events the program took
};
void PrintTo(const KeyCase &c, std::ostream *os) { *os << c.name; }

class Keys : public testing::TestWithParam<KeyCase> {};

TEST_P(Keys, MapToPadButtons)
{
    const auto &c = GetParam();
    Scratch scratch;
    scratch.add_shipped_pictures();
    Launch launch = scripted("2:key " + std::to_string(c.key) + ";20:quit");
    launch.pad_keys = true;
    Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    // A key at frame 2 that ends the run gives 3 frames. Otherwise the quit at 20 gives 21.
    EXPECT_EQ(ran.number("frames"), c.ends ? 3 : 21);
    // std::max with 0 makes any negative reported count compare as zero presses.
    EXPECT_EQ(std::max(0L, ran.number(taken_before_last_flip(SDL_JOYBUTTONDOWN))), c.joystick_presses);
    EXPECT_EQ(std::max(0L, ran.number(taken_before_last_flip(SDL_KEYDOWN))), c.key_presses);
}

// Return and keypad Enter both become button 8 and end the run. Up and `a` arrive as one joystick
// press each and do not end it. Escape is left unmapped and arrives as a key.
INSTANTIATE_TEST_SUITE_P(Pad, Keys,
                         testing::Values(KeyCase{"return_is_start", SDLK_RETURN, true, 1, 0},
                                         KeyCase{"keypad_enter_is_start", SDLK_KP_ENTER, true, 1, 0},
                                         KeyCase{"up_is_up", SDLK_UP, false, 1, 0},
                                         KeyCase{"a_is_a", SDLK_a, false, 1, 0},
                                         KeyCase{"escape_stays_a_key", SDLK_ESCAPE, false, 0, 1}),
                         [](const auto &info) { return std::string(info.param.name); });

struct BadScript {
    const char *name;
    const char *script;
    const char *reason;
};
void PrintTo(const BadScript &c, std::ostream *os) { *os << c.name; }

class BadScripts : public testing::TestWithParam<BadScript> {};

// A malformed script entry must stop the program with status 2 and exactly one line on stderr,
// which quotes the entry and gives the reason.
TEST_P(BadScripts, StopWithOneLineAndStatusTwo)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    Outcome ran = scratch.run(scripted(GetParam().script));
    ASSERT_TRUE(ran.exited) << ran.describe();
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.errors, std::string("gp2x-pad: bad GP2X_PAD_SCRIPT entry '") + GetParam().script +
                              "': " + GetParam().reason + "\n");
}

// "-1:quit" is refused as having no frame number, not as a negative one. Button 19 is out of
// range, so buttons run from 0 to 18. A word after "quit" is refused as an argument, while a third
// word after "press 8" is refused as too many.
INSTANTIATE_TEST_SUITE_P(
    Pad, BadScripts,
    testing::Values(BadScript{"unknown_action", "3:jump", "unknown action"},
                    BadScript{"no_frame", "press 8", "it must start with a frame number and a colon"},
                    BadScript{"negative_frame", "-1:quit", "it must start with a frame number and a colon"},
                    BadScript{"button_19", "3:press 19", "its number is missing or out of range"},
                    BadScript{"no_button", "3:press", "its number is missing or out of range"},
                    BadScript{"quit_with_argument", "3:quit now", "this action takes no argument"},
                    BadScript{"unknown_signal", "3:signal KILL", "the signal must be TERM or INT"},
                    BadScript{"extra_words", "3:press 8 9", "too many words"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
