// gp2x-guest: the emulated handheld's own helpers, one static ARM program.
//
//   gp2x-guest pad FIFO      makes the pad: a uinput device of 19 buttons (key
//                            codes from BTN_TRIGGER up, no axes), which joydev
//                            presents as js0, as the console's pad is joystick
//                            0. Presses come from the machine's keyboards, with
//                            the desktop pad's key map (Return is START), and
//                            from lines written to FIFO: "press B", "release B".
//   gp2x-guest spawn CMD...  runs CMD with SIGINT and SIGQUIT at their defaults,
//                            which a shell's background job does not get.
//   gp2x-guest timed CMD...  as spawn, with the guest clock's time of the exec
//                            in SPLASH_EXEC_NS (CLOCK_MONOTONIC, in ns), for
//                            the first-frame benchmark's programs.
//   gp2x-guest accounting FILE   the kernel's process accounting into FILE, so
//                            that every program's exit status is known.
//   gp2x-guest exits FILE    prints each ended program of FILE: "exit NAME STATUS"
//                            or "exit NAME signal N".
//   gp2x-guest screen depth N | off | on | mode
//                            leaves /dev/fb0 as the console's menu may leave
//                            a layer: at N bits a pixel (its own timings
//                            kept), or turned off (FBIOBLANK), as when the
//                            console's other layer shows; "on" turns it back;
//                            "mode" prints "WxH BPP".
#include "pad_keys.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/acct.h>
#include <linux/fb.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

const int button_count = 19;
const char pad_name[] = "GP2X pad";

int button_of_key(int code)
{
#define LINUX_PAD_KEY(button, sdl_key, linux_key)                                                                     \
    if (code == linux_key)                                                                                            \
        return button;
    GP2X_PAD_KEYS(LINUX_PAD_KEY)
#undef LINUX_PAD_KEY
    return -1;
}

bool has_bit(const unsigned long *bits, int bit)
{
    const int per = 8 * sizeof(unsigned long);
    return (bits[bit / per] >> (bit % per)) & 1;
}

void emit(int pad, int type, int code, int value)
{
    input_event event{};
    event.type = static_cast<__u16>(type);
    event.code = static_cast<__u16>(code);
    event.value = value;
    if (write(pad, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
        std::perror("gp2x-guest: Couldn't write to the pad");
}

// Each change is said on the console, so that a test knows it was made.
void press(int pad, int button, bool down)
{
    emit(pad, EV_KEY, BTN_TRIGGER + button, down ? 1 : 0);
    emit(pad, EV_SYN, SYN_REPORT, 0);
    std::printf("gp2x-guest: button %d %s\n", button, down ? "down" : "up");
    std::fflush(stdout);
}

int make_pad()
{
    const int pad = open("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (pad < 0) {
        std::perror("gp2x-guest: Couldn't open /dev/uinput");
        std::exit(1);
    }
    ioctl(pad, UI_SET_EVBIT, EV_KEY);
    for (int button = 0; button < button_count; ++button)
        ioctl(pad, UI_SET_KEYBIT, BTN_TRIGGER + button);
    uinput_user_dev device{};
    std::snprintf(device.name, sizeof device.name, "%s", pad_name);
    device.id.bustype = BUS_VIRTUAL;
    if (write(pad, &device, sizeof device) != static_cast<ssize_t>(sizeof device) || ioctl(pad, UI_DEV_CREATE) != 0) {
        std::perror("gp2x-guest: Couldn't make the pad");
        std::exit(1);
    }
    return pad;
}

// The keyboards: event devices with a Return key, other than the pad.
std::vector<int> open_keyboards()
{
    std::vector<int> keyboards;
    DIR *dir = opendir("/dev/input");
    if (dir == nullptr)
        return keyboards;
    while (dirent *entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "event", 5) != 0)
            continue;
        const std::string path = std::string("/dev/input/") + entry->d_name;
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        if (fd < 0)
            continue;
        char name[256] = "";
        unsigned long keys[KEY_CNT / (8 * sizeof(unsigned long)) + 1] = {};
        ioctl(fd, EVIOCGNAME(sizeof name), name);
        ioctl(fd, EVIOCGBIT(EV_KEY, sizeof keys), keys);
        if (std::strcmp(name, pad_name) == 0 || !has_bit(keys, KEY_ENTER)) {
            close(fd);
            continue;
        }
        ioctl(fd, EVIOCGRAB, 1); // the keyboard is the pad's now, not the console's
        std::printf("gp2x-guest: the pad takes its keys from %s (%s)\n", path.c_str(), name);
        keyboards.push_back(fd);
    }
    closedir(dir);
    return keyboards;
}

int run_pad(const char *fifo)
{
    const int pad = make_pad();
    mkfifo(fifo, 0600);
    const int commands = open(fifo, O_RDWR | O_NONBLOCK); // read-write: never at end of file
    if (commands < 0) {
        std::perror("gp2x-guest: Couldn't open the pad's FIFO");
        return 1;
    }
    // joydev's js0 comes up in devtmpfs behind the device: "the pad is up"
    // once it is there, for 10 s at most.
    for (int tries = 0; tries < 200 && access("/dev/input/js0", F_OK) != 0; ++tries)
        usleep(50 * 1000);
    std::vector<int> keyboards = open_keyboards();
    std::printf("gp2x-guest: the pad is up, %d buttons\n", button_count);
    std::fflush(stdout);
    std::string pending;
    for (;;) {
        std::vector<pollfd> watched = {{commands, POLLIN, 0}};
        for (int keyboard : keyboards)
            watched.push_back({keyboard, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0)
            continue;
        for (std::size_t i = 1; i < watched.size(); ++i) {
            input_event event{};
            while (read(watched[i].fd, &event, sizeof event) == static_cast<ssize_t>(sizeof event)) {
                const int button = event.type == EV_KEY && event.value != 2 ? button_of_key(event.code) : -1;
                if (button >= 0)
                    press(pad, button, event.value == 1);
            }
        }
        char chunk[256];
        ssize_t n;
        while ((n = read(commands, chunk, sizeof chunk)) > 0)
            pending.append(chunk, static_cast<std::size_t>(n));
        for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
            char action[16] = "";
            int button = -1;
            if (std::sscanf(pending.substr(0, end).c_str(), "%15s %d", action, &button) == 2 && button >= 0 &&
                button < button_count && (std::strcmp(action, "press") == 0 || std::strcmp(action, "release") == 0))
                press(pad, button, action[0] == 'p');
            else
                std::fprintf(stderr, "gp2x-guest: not a pad command: %s\n", pending.substr(0, end).c_str());
        }
    }
}

int run_exits(const char *file)
{
    std::FILE *records = std::fopen(file, "rb");
    if (records == nullptr) {
        std::perror(file);
        return 1;
    }
    acct_v3 record{};
    while (std::fread(&record, sizeof record, 1, records) == 1) {
        char name[sizeof record.ac_comm + 1] = "";
        std::memcpy(name, record.ac_comm, sizeof record.ac_comm);
        const unsigned status = record.ac_exitcode;
        if (status & 0x7f)
            std::printf("exit %s signal %u\n", name, status & 0x7f);
        else
            std::printf("exit %s %u\n", name, status >> 8 & 0xff);
    }
    std::fclose(records);
    return 0;
}

int run_screen(const std::string &what, const char *value)
{
    const int fb = open("/dev/fb0", O_RDWR);
    fb_var_screeninfo mode{};
    if (fb < 0 || ioctl(fb, FBIOGET_VSCREENINFO, &mode) != 0) {
        std::perror("gp2x-guest: Couldn't read /dev/fb0's mode");
        return 1;
    }
    int result = 0;
    if (what == "depth" && value != nullptr) {
        mode.bits_per_pixel = static_cast<__u32>(std::atoi(value));
        mode.red = mode.green = mode.blue = mode.transp = fb_bitfield{};
        mode.activate = FB_ACTIVATE_NOW;
        result = ioctl(fb, FBIOPUT_VSCREENINFO, &mode);
    } else if (what == "off" || what == "on") {
        result = ioctl(fb, FBIOBLANK, what == "off" ? FB_BLANK_POWERDOWN : FB_BLANK_UNBLANK);
    } else if (what == "mode") {
        std::printf("%ux%u %u\n", mode.xres, mode.yres, mode.bits_per_pixel);
    } else {
        result = -1;
        errno = EINVAL;
    }
    if (result != 0)
        std::perror(("gp2x-guest: Couldn't set the screen " + what).c_str());
    close(fb);
    return result == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "pad" && argc == 3)
        return run_pad(argv[2]);
    if ((what == "spawn" || what == "timed") && argc > 2) {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGQUIT, SIG_DFL);
        if (what == "timed") {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            setenv("SPLASH_EXEC_NS", std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec).c_str(), 1);
        }
        execvp(argv[2], argv + 2);
        std::perror(argv[2]);
        return 127;
    }
    if (what == "accounting" && argc == 3) {
        const int made = open(argv[2], O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (made >= 0)
            close(made);
        if (acct(argv[2]) != 0) {
            std::perror("gp2x-guest: Couldn't start process accounting");
            return 1;
        }
        return 0;
    }
    if (what == "exits" && argc == 3)
        return run_exits(argv[2]);
    if (what == "screen" && (argc == 3 || argc == 4))
        return run_screen(argv[2], argc == 4 ? argv[3] : nullptr);
    std::fprintf(stderr, "usage: gp2x-guest pad FIFO | spawn CMD... | timed CMD... | accounting FILE | exits FILE"
                         " | screen depth N|off|on|mode\n");
    return 2;
}
