// The emulated handheld: the ARM splash from the SD card, started by the
// menu's stand-in through the card's launcher, on a real kernel's framebuffer
// and joystick (SDL's fbcon and Linux joystick drivers), with the machine's
// keyboard as the pad. One boot serves every test, in order.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
const fs::path machine_dir = SPLASH_MACHINE_DIR;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int connect_unix(const fs::path &path, double timeout_seconds)
{
    const auto start = Clock::now();
    while (seconds_since(start) < timeout_seconds) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

// The machine: qemu-system-arm with its serial line (the test shell) and its
// QMP socket (keys, the screen) on sockets of ours.
class Machine {
public:
    bool boot(std::string &why)
    {
        if (!fs::exists(machine_dir / "boot")) {
            why = "no emulated handheld in " + machine_dir.string();
            return false;
        }
        scratch_ = fs::temp_directory_path() / ("splash-handheld-" + std::to_string(getpid()));
        fs::create_directories(scratch_);
        // The machine's own boot script, which execs QEMU: its process is QEMU's.
        std::vector<std::string> args = {(machine_dir / "boot").string(), "test"};
        const fs::path serial = scratch_ / "serial", qmp = scratch_ / "qmp";
        for (const std::string &arg :
             {std::string("-display"), std::string("none"),
              std::string("-serial"), "unix:" + serial.string() + ",server=on,wait=on", std::string("-qmp"),
              "unix:" + qmp.string() + ",server=on,wait=off", std::string("-monitor"), std::string("none")})
            args.push_back(arg);
        powered_on_ = Clock::now();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // the machine goes with the test, however the test ends
            const int log = open((scratch_ / "qemu.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 1);
            dup2(log, 2);
            std::vector<char *> argv;
            for (std::string &arg : args)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        serial_ = connect_unix(serial, 20);
        qmp_ = connect_unix(qmp, 20);
        if (serial_ < 0 || qmp_ < 0) {
            why = "qemu-system-arm did not start: " + qemu_log();
            return false;
        }
        if (qmp_call(R"({"execute":"qmp_capabilities"})").find("\"return\"") == std::string::npos) {
            why = "QMP did not answer";
            return false;
        }
        if (!wait_for("agent: ready", 0, 60)) {
            why = "the machine did not come up; it said:\n" + transcript_;
            return false;
        }
        booted_ = seconds_since(powered_on_);
        return true;
    }

    ~Machine()
    {
        if (qmp_ >= 0)
            qmp_call(R"({"execute":"quit"})");
        if (pid_ > 0) {
            const auto start = Clock::now();
            int status = 0;
            while (waitpid(pid_, &status, WNOHANG) == 0) {
                if (seconds_since(start) > 10) {
                    kill(pid_, SIGKILL);
                    waitpid(pid_, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        for (int fd : {serial_, qmp_})
            if (fd >= 0)
                close(fd);
        std::error_code ignored;
        fs::remove_all(scratch_, ignored);
    }

    // Whatever the serial line said, from the start.
    const std::string &transcript()
    {
        pump(0);
        return transcript_;
    }

    // Waits for `text` in the transcript from `from` on; true when it came.
    bool wait_for(const std::string &text, std::size_t from, double timeout_seconds)
    {
        const auto start = Clock::now();
        while (transcript_.find(text, from) == std::string::npos) {
            if (seconds_since(start) > timeout_seconds)
                return false;
            pump(100);
        }
        return true;
    }

    // Runs one line in the machine's shell; its output, and its status.
    std::string shell(const std::string &line, int *status = nullptr, double timeout_seconds = 60)
    {
        pump(0);
        const std::size_t from = transcript_.size();
        const std::string sent = line + "\n";
        if (write(serial_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            return "(not sent)";
        if (!wait_for("agent: done ", from, timeout_seconds)) {
            ADD_FAILURE() << "no answer to: " << line << "\n" << transcript_.substr(from);
            return "";
        }
        const std::size_t done = transcript_.find("agent: done ", from);
        wait_for("\n", done, 5);
        if (status != nullptr)
            *status = std::atoi(transcript_.c_str() + done + 12);
        return transcript_.substr(from, done - from);
    }

    // A key on the machine's keyboard, pressed and released (QEMU's key names).
    void key(const std::string &qcode)
    {
        const std::string answer = qmp_call(R"({"execute":"send-key","arguments":{"keys":[{"type":"qcode","data":")" +
                                            qcode + R"("}],"hold-time":50}})");
        EXPECT_NE(answer.find("\"return\""), std::string::npos) << qcode << ": " << answer;
    }

    // The emulated screen, read back in 5-6-5 (QEMU widens it to 8 bits a channel).
    Frame screen()
    {
        const fs::path dump = scratch_ / "screen.ppm";
        fs::remove(dump);
        const std::string answer =
            qmp_call(R"({"execute":"screendump","arguments":{"filename":")" + dump.string() + R"("}})");
        Frame frame;
        std::ifstream in(dump, std::ios::binary);
        std::string magic;
        int width = 0, height = 0, top = 0;
        in >> magic >> width >> height >> top;
        in.get();
        if (answer.find("\"return\"") == std::string::npos || magic != "P6" || top != 255)
            return frame;
        std::vector<unsigned char> rgb(static_cast<std::size_t>(width) * height * 3);
        in.read(reinterpret_cast<char *>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
        if (in.gcount() != static_cast<std::streamsize>(rgb.size()))
            return frame;
        frame.width = width;
        frame.height = height;
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            frame.pixels.push_back(rgb565(rgb[i], rgb[i + 1], rgb[i + 2]));
        return frame;
    }

    // Waits until the screen shows `pixel` at (x, y); the screen then.
    Frame wait_for_pixel(int x, int y, std::uint16_t pixel, double timeout_seconds = 60)
    {
        const auto start = Clock::now();
        for (;;) {
            Frame frame = screen();
            if (frame.width == screen_width && frame.height == screen_height && frame.at(x, y) == pixel)
                return frame;
            if (seconds_since(start) > timeout_seconds)
                return frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Waits until the screen shows the whole of `expected`, not the first
    // telling pixel of it: a busy machine draws a frame over several looks.
    // The screen then (or at the end of the wait).
    Frame wait_for_frame(const Frame &expected, double timeout_seconds = 60)
    {
        const auto start = Clock::now();
        for (;;) {
            Frame frame = screen();
            if ((frame.width == expected.width && frame.height == expected.height && frame.pixels == expected.pixels) ||
                seconds_since(start) > timeout_seconds)
                return frame;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    double seconds_since_power_on() const { return seconds_since(powered_on_); }
    double booted() const { return booted_; }

private:
    void pump(int timeout_ms)
    {
        pollfd watched{serial_, POLLIN, 0};
        while (poll(&watched, 1, timeout_ms) > 0) {
            char chunk[4096];
            const ssize_t n = read(serial_, chunk, sizeof chunk);
            if (n <= 0)
                break;
            for (ssize_t i = 0; i < n; ++i)
                if (chunk[i] != '\r')
                    transcript_ += chunk[i];
            timeout_ms = 0;
        }
    }

    // One QMP command; its answer, past any events.
    std::string qmp_call(const std::string &command)
    {
        const std::string sent = command + "\n";
        if (write(qmp_, sent.data(), sent.size()) != static_cast<ssize_t>(sent.size()))
            return "";
        const auto start = Clock::now();
        while (seconds_since(start) < 30) {
            for (std::size_t end; (end = qmp_pending_.find('\n')) != std::string::npos;) {
                const std::string line = qmp_pending_.substr(0, end);
                qmp_pending_.erase(0, end + 1);
                if (line.find("\"return\"") != std::string::npos || line.find("\"error\"") != std::string::npos)
                    return line;
            }
            pollfd watched{qmp_, POLLIN, 0};
            if (poll(&watched, 1, 100) > 0) {
                char chunk[4096];
                const ssize_t n = read(qmp_, chunk, sizeof chunk);
                if (n <= 0)
                    return "";
                qmp_pending_.append(chunk, static_cast<std::size_t>(n));
            }
        }
        return "";
    }

    std::string qemu_log() const
    {
        std::ifstream in(scratch_ / "qemu.log");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    fs::path scratch_;
    pid_t pid_ = -1;
    int serial_ = -1, qmp_ = -1;
    std::string transcript_, qmp_pending_;
    Clock::time_point powered_on_;
    double booted_ = 0;
};

Machine *machine = nullptr;
std::string unavailable;

class Boot : public ::testing::Environment {
public:
    void SetUp() override
    {
        machine = new Machine;
        if (!machine->boot(unavailable)) {
            delete machine;
            machine = nullptr;
            return;
        }
        int status = -1;
        machine->shell("gp2x-guest spawn /usr/gp2x/gp2xmenu &", &status);
        if (status != 0 || !machine->wait_for("gp2xmenu: the menu is up", 0, 30))
            unavailable = "the menu did not come up";
    }
    void TearDown() override
    {
        delete machine;
        machine = nullptr;
    }
};

const ::testing::Environment *const boot = ::testing::AddGlobalTestEnvironment(new Boot);

// The card's pictures, as the package holds them.
Frame card_picture(const std::string &folder, const std::string &name)
{
    return read_bmp565((machine_dir / ("unpacked-" + folder) / folder / name).string());
}

// A pixel that only splash's frame shows: the first one that is not black.
std::pair<int, int> telling_pixel(const Frame &expected)
{
    for (int y = 0; y < screen_height; ++y)
        for (int x = 0; x < screen_width; ++x)
            if (expected.at(x, y) != 0)
                return {x, y};
    return {0, 0};
}

// The programs that ended since the last call, from the kernel's accounting:
// "NAME STATUS" each.
std::vector<std::string> ended()
{
    static std::size_t seen = 0;
    std::istringstream lines(machine->shell("gp2x-guest exits /run/accounting"));
    std::vector<std::string> all, fresh;
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("exit ", 0) == 0 && line.find("gp2x-guest") == std::string::npos)
            all.push_back(line.substr(5));
    for (std::size_t i = seen; i < all.size(); ++i)
        if (all[i].rfind("sh ", 0) != 0) // the test shell's own
            fresh.push_back(all[i]);
    seen = all.size();
    return fresh;
}

class Handheld : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(machine_dir / "boot"))
            GTEST_SKIP() << "no emulated handheld in " << machine_dir;
        if (machine == nullptr || !unavailable.empty())
            FAIL() << unavailable;
        ended();
    }

    // The menu starts the card's launcher, as when a user picks it; the
    // screen once it shows the whole of `expected` (or after the wait).
    Frame start(const std::string &folder, const Frame &expected)
    {
        from_ = machine->transcript().size();
        machine->shell("echo /mnt/sd/" + folder + "/splash.gpe >/run/menu-pick");
        return machine->wait_for_frame(expected);
    }

    // The launcher's end: splash ended with `status`, then the card was
    // flushed, then the menu is back.
    void expect_back_in_the_menu(const std::string &status = "0")
    {
        EXPECT_TRUE(machine->wait_for("gp2xmenu: back in the menu", from_, 30)) << machine->transcript().substr(from_);
        const std::vector<std::string> programs = ended();
        const auto splash = std::find(programs.begin(), programs.end(), "splash " + status);
        ASSERT_NE(splash, programs.end()) << ::testing::PrintToString(programs);
        EXPECT_NE(std::find(splash, programs.end(), "sync 0"), programs.end())
            << "no sync after splash: " << ::testing::PrintToString(programs);
    }

    std::size_t from_ = 0;
};

TEST_F(Handheld, ShowsTheShippedFrameAndStartOnTheKeyboardHandsBackToTheMenu)
{
    const Frame sign = card_picture("splash", "sign.bmp"), logo = card_picture("splash", "logo.bmp");
    const Frame expected = screen_of(sign, logo);
    const Frame shown = start("splash", expected);
    std::cout << "power-on to the first frame: " << machine->seconds_since_power_on() << " s (the machine up in "
              << machine->booted() << " s)\n";
    ASSERT_EQ(shown.width, screen_width);
    EXPECT_EQ(region_mismatches(shown, 0, 0, screen_width, screen_height,
                                [&](int x, int y) { return expected.at(x, y); }),
              "");
    machine->key("ret");
    expect_back_in_the_menu();
}

// The keys of the 18 buttons other than START, in the pad's order (QEMU's names).
const char *const other_buttons[] = {"up", "home", "left", "end", "pgdn", "right", "pgup", "down", "backspace",
                                     "q",  "w",    "a",    "s",   "z",    "x",     "equal", "minus", "spc"};

// The pad as SDL itself sees it inside the machine: sdl-pad-view, linked
// against the card's SDL, opens joystick 0 as splash does and says each
// button event the library hands over, until START.
TEST_F(Handheld, SdlSeesOnePadOfNineteenButtonsAndTakesEachPress)
{
    int status = -1;
    machine->shell("rm -f /run/pad-view; gp2x-guest spawn sdl-pad-view </dev/null >/run/pad-view 2>&1 &");
    machine->shell("until grep -q joysticks= /run/pad-view; do sleep 0.05; done", &status, 60);
    ASSERT_EQ(status, 0);
    std::string seen = machine->shell("cat /run/pad-view");
    EXPECT_NE(seen.find("sdl-pad-view: joysticks=1 buttons=19 axes=0 hats=0"), std::string::npos) << seen;
    for (const char *qcode : other_buttons)
        machine->key(qcode);
    machine->key("ret");
    machine->shell("while pidof sdl-pad-view >/dev/null; do sleep 0.05; done", &status, 30);
    seen = machine->shell("cat /run/pad-view");
    for (int button = 0; button < 19; ++button)
        EXPECT_NE(seen.find("joystick 0 button " + std::to_string(button) + " down"), std::string::npos)
            << "button " << button << " not taken:\n" << seen;
    EXPECT_NE(seen.find("sdl-pad-view: 19 presses taken"), std::string::npos) << seen;
}

// What the buttons do to the card's splash: the 18 others, pressed on the
// keyboard, and START's release alone, end nothing; START does.
TEST_F(Handheld, TheOtherButtonsEndNothingAndStartEndsIt)
{
    const Frame sign = card_picture("splash", "sign.bmp"), logo = card_picture("splash", "logo.bmp");
    const Frame shown = start("splash", screen_of(sign, logo));
    ASSERT_EQ(shown.width, screen_width);
    const std::size_t from = machine->transcript().size();
    for (const char *qcode : other_buttons)
        machine->key(qcode);
    // The pad says each change it makes (QEMU types the keys one after the
    // other); splash reads js0 at its next poll.
    ASSERT_TRUE(machine->wait_for("gp2x-guest: button 18 up", from, 30)) << machine->transcript().substr(from);
    for (int button = 0; button < 19; ++button) {
        if (button == 8)
            continue;
        for (const char *change : {" down", " up"})
            EXPECT_NE(machine->transcript().find("gp2x-guest: button " + std::to_string(button) + change, from),
                      std::string::npos)
                << "button " << button << change;
    }
    const std::size_t before_release = machine->transcript().size();
    machine->shell("echo release 8 >/run/pad");
    ASSERT_TRUE(machine->wait_for("gp2x-guest: button 8 up", before_release, 30));
    // A frame after all of them: a pixel of the sign cleared on the screen
    // comes back once splash has polled them away and drawn again.
    const Frame expected = screen_of(sign, logo);
    const auto [x, y] = telling_pixel(expected);
    machine->shell("dd if=/dev/zero of=/dev/fb0 bs=2 count=1 seek=" + std::to_string(y * screen_width + x) +
                   " 2>/dev/null");
    EXPECT_EQ(machine->wait_for_pixel(x, y, expected.at(x, y), 30).at(x, y), expected.at(x, y))
        << "no frame drawn after the buttons";
    int status = -1;
    machine->shell("pidof splash", &status);
    EXPECT_EQ(status, 0) << "splash ended before START";
    machine->key("ret");
    expect_back_in_the_menu();
}

TEST_F(Handheld, SigtermAndSigintEndItWithStatusZero)
{
    const Frame sign = card_picture("splash", "sign.bmp"), logo = card_picture("splash", "logo.bmp");
    for (const char *signal : {"TERM", "INT"}) {
        SCOPED_TRACE(signal);
        const Frame shown = start("splash", screen_of(sign, logo));
        ASSERT_EQ(shown.width, screen_width);
        machine->shell(std::string("kill -") + signal + " $(pidof splash)");
        expect_back_in_the_menu();
    }
}

TEST_F(Handheld, WithoutASignTheLogoAloneWithoutALogoTheMessageAndTheSign)
{
    const Frame sign = card_picture("splash", "sign.bmp"), logo = card_picture("splash", "logo.bmp");
    machine->shell("mv /mnt/sd/splash/sign.bmp /mnt/sd/sign.away");
    Frame expected = screen_of(Frame{}, logo);
    Frame shown = start("splash", expected);
    machine->shell("mv /mnt/sd/sign.away /mnt/sd/splash/sign.bmp");
    ASSERT_EQ(shown.width, screen_width);
    EXPECT_EQ(region_mismatches(shown, 0, 0, screen_width, screen_height,
                                [&](int x, int y) { return expected.at(x, y); }),
              "");
    machine->key("ret");
    expect_back_in_the_menu();

    machine->shell("mv /mnt/sd/splash/logo.bmp /mnt/sd/logo.away");
    expected = screen_of(sign, Frame{});
    shown = start("splash", expected);
    machine->shell("mv /mnt/sd/logo.away /mnt/sd/splash/logo.bmp");
    ASSERT_EQ(shown.width, screen_width);
    EXPECT_EQ(region_mismatches(shown, 0, 0, screen_width, screen_height,
                                [&](int x, int y) { return expected.at(x, y); }),
              "");
    EXPECT_NE(machine->transcript().find("Couldn't load logo.bmp: ", from_), std::string::npos)
        << machine->transcript().substr(from_);
    machine->key("ret");
    expect_back_in_the_menu();
}

// A card made with -DSPLASH_SIGN and -DSPLASH_LOGO: the converted pictures.
TEST_F(Handheld, ACardWithYourOwnPicturesShowsThem)
{
    if (!fs::exists(machine_dir / "unpacked-splash-own"))
        GTEST_SKIP() << "no card package with your own pictures";
    const Frame sign = card_picture("splash-own", "sign.bmp"), logo = card_picture("splash-own", "logo.bmp");
    const Frame ours = card_picture("splash", "sign.bmp");
    ASSERT_NE(sign.pixels, ours.pixels) << "the own pictures are ours";
    const Frame expected = screen_of(sign, logo);
    const Frame shown = start("splash-own", expected);
    ASSERT_EQ(shown.width, screen_width);
    EXPECT_EQ(region_mismatches(shown, 0, 0, screen_width, screen_height,
                                [&](int x, int y) { return expected.at(x, y); }),
              "");
    machine->key("kp_enter");
    expect_back_in_the_menu();
}

// The console's own firmware has no joystick device: its pad is /dev/GPIO,
// a word read from the start of the file, bit N button N. A regular file
// stands in for it here, rewritten in place; SDL takes it as the one
// joystick (js0 is there too) and each bit as its button.
TEST_F(Handheld, SdlTakesTheFirmwaresPadFromGpioBitNButtonN)
{
    const auto write_word = [](std::uint32_t word) {
        char bytes[32];
        std::snprintf(bytes, sizeof bytes, "\\%03o\\%03o\\%03o\\%03o", word & 0xff, word >> 8 & 0xff,
                      word >> 16 & 0xff, word >> 24 & 0xff);
        int status = -1;
        machine->shell(std::string("printf '") + bytes + "' | dd of=/dev/GPIO conv=notrunc 2>/dev/null", &status);
        EXPECT_EQ(status, 0);
    };
    struct Gone { // js0 alone again after the test, however it ends
        ~Gone() { machine->shell("kill $(pidof sdl-pad-view) 2>/dev/null; rm -f /dev/GPIO"); }
    } gone;
    int status = -1;
    machine->shell("printf '\\000\\000\\000\\000' >/dev/GPIO", &status);
    ASSERT_EQ(status, 0);
    machine->shell("rm -f /run/pad-view; gp2x-guest spawn sdl-pad-view </dev/null >/run/pad-view 2>&1 &");
    machine->shell("until grep -q joysticks= /run/pad-view; do sleep 0.05; done", &status, 60);
    ASSERT_EQ(status, 0);
    std::string seen = machine->shell("cat /run/pad-view");
    ASSERT_NE(seen.find("sdl-pad-view: joysticks=1 buttons=19 axes=0 hats=0"), std::string::npos) << seen;
    // Each bit alone, down then up, START (bit 8) last, since it ends the view;
    // each change waited for, so that no poll misses one.
    std::vector<int> buttons;
    for (int button = 0; button < 19; ++button)
        if (button != 8)
            buttons.push_back(button);
    buttons.push_back(8);
    for (int button : buttons) {
        for (const bool down : {true, false}) {
            if (button == 8 && !down)
                break;
            write_word(down ? 1u << button : 0u);
            const std::string line = "joystick 0 button " + std::to_string(button) + (down ? " down" : " up");
            // Bounded in the machine too, so that its shell answers the next line.
            machine->shell("timeout 10 sh -c \"until grep -q '" + line + "' /run/pad-view; do sleep 0.05; done\"",
                           &status, 20);
            EXPECT_EQ(status, 0) << "bit " << button << (down ? " set" : " cleared") << " not taken as " << line;
        }
    }
    machine->shell("timeout 30 sh -c 'while pidof sdl-pad-view >/dev/null; do sleep 0.05; done'", &status, 40);
    seen = machine->shell("cat /run/pad-view");
    EXPECT_NE(seen.find("sdl-pad-view: 19 presses taken"), std::string::npos) << seen;
    // Nothing but the bit's own button: 19 downs and 18 ups, no other events.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), '\n'), 1 + 19 + 18 + 1) << seen;
}

// The screen as the console's menu may leave it, and no console terminal (a
// VT) for SDL to take as its keyboard, as when the menu starts a program
// through sh: splash puts 320x240x16 itself, and its frame shows. (With a VT,
// switching to it would put the mode for splash.)
TEST_F(Handheld, SplashPutsItsModeOnTheScreenAsTheMenuLeavesIt)
{
    struct Left {
        const char *what, *command;
    };
    const Left cases[] = {
        {"a mode left at 8 bits", "gp2x-guest screen depth 8"},
        // The display off: it shows nothing of fb0, as when the console's other layer shows.
        {"the display turned away", "gp2x-guest screen off"},
    };
    struct Restored { // the machine as the other tests know it, however this one ends
        ~Restored()
        {
            machine->shell("gp2x-guest screen on; gp2x-guest screen depth 16; mv /dev/tty0.away /dev/tty0;"
                           " echo 1 >/sys/class/graphics/fbcon/cursor_blink");
        }
    } restored;
    int status = -1;
    // The text console's cursor would blink over splash's frame: no VT is in graphics mode.
    machine->shell("echo 0 >/sys/class/graphics/fbcon/cursor_blink && mv /dev/tty0 /dev/tty0.away", &status);
    ASSERT_EQ(status, 0);
    const Frame sign = card_picture("splash", "sign.bmp"), logo = card_picture("splash", "logo.bmp");
    const Frame expected = screen_of(sign, logo);
    const auto [x, y] = telling_pixel(expected);
    for (const Left &left : cases) {
        SCOPED_TRACE(left.what);
        // Black first, and shown: what the screen showed before is no frame of this run.
        machine->shell("dd if=/dev/zero of=/dev/fb0 bs=1024 count=150 2>/dev/null");
        ASSERT_EQ(machine->wait_for_pixel(x, y, 0, 30).at(x, y), 0);
        machine->shell(left.command, &status);
        ASSERT_EQ(status, 0);
        const Frame shown = start("splash", expected);
        ASSERT_EQ(shown.width, screen_width);
        EXPECT_EQ(region_mismatches(shown, 0, 0, screen_width, screen_height,
                                    [&](int at_x, int at_y) { return expected.at(at_x, at_y); }),
                  "");
        EXPECT_NE(machine->shell("gp2x-guest screen mode").find("320x240 16"), std::string::npos);
        machine->key("ret");
        expect_back_in_the_menu();
        machine->shell("gp2x-guest screen on; gp2x-guest screen depth 16");
    }
}

} // namespace
