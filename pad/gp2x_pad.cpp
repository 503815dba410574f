// libgp2x-pad.so: a stand-in for the GP2X's built-in pad, preloaded into the
// unchanged splash (LD_PRELOAD) on a desktop.
//
// The pad is joystick 0 with 19 buttons, no axes, no hats:
//    0 up  1 up-left  2 left  3 down-left  4 down  5 down-right  6 right
//    7 up-right  8 START  9 SELECT  10 L  11 R  12 A  13 B  14 X  15 Y
//   16 volume up  17 volume down  18 stick click
//
// Under sdl12-compat it is a real SDL2 virtual joystick, attached before the
// library counts its joysticks, so presses take the library's own joystick
// path. The classic 1.2.15 library has no virtual joysticks: there the pad
// posts the SDL_JOYBUTTONDOWN/UP events the handheld's port would post.
//
// Presses come from the keyboard (see key_map; GP2X_PAD_KEYS=0 turns that
// off) and from a script in GP2X_PAD_SCRIPT, for tests:
//   "FRAME:ACTION[;FRAME:ACTION...]"   run after frame FRAME is presented;
//                                      frame 0: at the program's first poll
//   ACTION: press B | release B | tap B        pad button B, 0 to 18
//           key K | keydown K | keyup K         SDL 1.2 key number K
//           click M                             mouse button M at (10, 10)
//           quit                                an SDL_QUIT event
//           signal TERM|INT                     raise that signal
//
// In the terminal view (GP2X_PAD_VIEW=terminal, terminal_view.cpp) the pad
// draws each frame in the terminal and reads its keys, in raw mode: they
// arrive as SDL key events, so the keyboard's map holds there too, and
// Ctrl-C, a key there and not a signal, becomes the quit event, as a signal
// does on the console. GP2X_PAD_NOTICE is a line kept in sight below the
// picture, or a window's title.
//
// Each SDL_Flip is paced to the display's refresh (SDL2's, under
// sdl12-compat; else 60 Hz), and in a window a frame the same as the last is
// not presented again (see Pacing): splash's loop never sleeps, as the
// handheld's flip waits for its screen, and a desktop's preview of a still
// picture should not take a whole core. GP2X_PAD_PACE=0 turns both off, for
// the tests that count frames.
#include "pad_keys.hpp"
#include "terminal_view.hpp"
#include "sdl_wrapping.hpp"

#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

namespace {

const int button_count = 19;

// The terminal view hands Ctrl-C over as the byte the terminal sent, ETX, a
// number no SDL key has.
const int ctrl_c_in_terminal = 3;

// SDL2, reached only where sdl12-compat has loaded it. Its declarations clash
// with SDL 1.2's, so its few calls are looked up by name.
struct Sdl2 {
    void *joystick = nullptr; // SDL2's SDL_Joystick of the virtual pad
    int (*set_button)(void *, int, Uint8) = nullptr;
    void (*update)(void) = nullptr;
} sdl2;

const int sdl2_init_joystick = 0x200;   // SDL_INIT_JOYSTICK
const int sdl2_joystick_type_unknown = 0; // SDL_JOYSTICK_TYPE_UNKNOWN

template <typename Fn> Fn sdl2_symbol(void *library, const char *name)
{
    return reinterpret_cast<Fn>(dlsym(library, name));
}

void attach_virtual_pad()
{
    void *library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr)
        return; // the classic library: events are posted instead
    auto set_hint = sdl2_symbol<int (*)(const char *, const char *)>(library, "SDL_SetHint");
    auto init = sdl2_symbol<int (*)(Uint32)>(library, "SDL_InitSubSystem");
    auto attach = sdl2_symbol<int (*)(int, int, int, int)>(library, "SDL_JoystickAttachVirtual");
    auto open = sdl2_symbol<void *(*)(int)>(library, "SDL_JoystickOpen");
    auto get_error = sdl2_symbol<const char *(*)(void)>(library, "SDL_GetError");
    sdl2.set_button = sdl2_symbol<int (*)(void *, int, Uint8)>(library, "SDL_JoystickSetVirtualButton");
    sdl2.update = sdl2_symbol<void (*)(void)>(library, "SDL_JoystickUpdate");
    if (!set_hint || !init || !attach || !open || !get_error || !sdl2.set_button || !sdl2.update) {
        std::fprintf(stderr, "gp2x-pad: this SDL2 has no virtual joysticks\n");
        return;
    }
    // Without a focused window (the dummy driver has none) SDL2 drops joystick events.
    set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    int device = -1;
    if (init(sdl2_init_joystick) == 0)
        device = attach(sdl2_joystick_type_unknown, 0, button_count, 0);
    if (device >= 0)
        sdl2.joystick = open(device);
    if (sdl2.joystick == nullptr)
        std::fprintf(stderr, "gp2x-pad: Couldn't attach the virtual pad: %s\n", get_error());
}

void post(SDL_Event &event)
{
    if (SDL_PushEvent(&event) != 0)
        std::fprintf(stderr, "gp2x-pad: Couldn't post an event: %s\n", SDL_GetError());
}

void set_button(int button, bool down)
{
    if (sdl2.joystick != nullptr) {
        sdl2.set_button(sdl2.joystick, button, down ? SDL_PRESSED : SDL_RELEASED);
        sdl2.update(); // each change becomes its own event, even within one frame
        return;
    }
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = down ? SDL_JOYBUTTONDOWN : SDL_JOYBUTTONUP;
    event.jbutton.which = 0;
    event.jbutton.button = static_cast<Uint8>(button);
    event.jbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
    post(event);
}

void post_key(int key, bool down)
{
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = static_cast<SDLKey>(key);
    post(event);
}

void post_click(int button)
{
    for (bool down : {true, false}) {
        SDL_Event event;
        std::memset(&event, 0, sizeof event);
        event.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        event.button.button = static_cast<Uint8>(button);
        event.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = 10;
        event.button.y = 10;
        post(event);
    }
}

void post_quit()
{
    SDL_Event event;
    std::memset(&event, 0, sizeof event);
    event.type = SDL_QUIT;
    post(event);
}

// The terminal's keys, taken at the first poll of each frame and posted as
// far as SDL's queue has room: it holds 127 events, and a paste brings
// thousands of keys at once. Room is kept for the library's own events (its
// quit on a signal). Keys wait for room in a backlog; Return (START) and
// Ctrl-C always find a place there, the others are dropped when it is full,
// and counted, to be said once at the end.
struct TerminalKeys {
    long taken_at_frame = -1;
    std::deque<int> backlog;
    long dropped = 0;
} terminal_keys;

const int queue_holds = 127, kept_for_library = 8;
const std::size_t backlog_most = 256, vital_backlog_most = 4096;

int room_in_queue()
{
    SDL_Event queued[queue_holds + 1];
    const int held = SDL_PeepEvents(queued, queue_holds + 1, SDL_PEEKEVENT, SDL_ALLEVENTS);
    return held < 0 ? 0 : queue_holds - held;
}

void post_terminal_keys()
{
    for (int key : terminal_view_keys()) {
        const bool vital = key == SDLK_RETURN || key == SDLK_KP_ENTER || key == ctrl_c_in_terminal;
        if (terminal_keys.backlog.size() < (vital ? vital_backlog_most : backlog_most))
            terminal_keys.backlog.push_back(key);
        else
            ++terminal_keys.dropped;
    }
    while (!terminal_keys.backlog.empty()) {
        const int key = terminal_keys.backlog.front();
        // A terminal sends no releases: a key is its press and its release.
        if (room_in_queue() - (key == ctrl_c_in_terminal ? 1 : 2) < kept_for_library)
            return;
        terminal_keys.backlog.pop_front();
        if (key == ctrl_c_in_terminal) {
            post_quit(); // as the port's quit on a signal
            continue;
        }
        post_key(key, true);
        post_key(key, false);
    }
}

struct Key {
    SDLKey key;
    int button;
};

// The keyboard stands in for the pad: arrows and the keypad for the stick,
// Return for START. README.md shows the same map.
#define SDL_PAD_KEY(button, sdl_key, linux_key) {sdl_key, button},
const Key key_map[] = {GP2X_PAD_KEYS(SDL_PAD_KEY)};
#undef SDL_PAD_KEY

int mapped_button(const SDL_Event &event)
{
    if (event.type != SDL_KEYDOWN && event.type != SDL_KEYUP)
        return -1;
    for (const Key &entry : key_map)
        if (entry.key == event.key.keysym.sym)
            return entry.button;
    return -1;
}

enum class Act { press, release, tap, key, keydown, keyup, click, quit, signal };

struct Step {
    long frame;
    Act act;
    int value;
};

[[noreturn]] void bad_script(const std::string &entry, const char *why)
{
    std::fprintf(stderr, "gp2x-pad: bad GP2X_PAD_SCRIPT entry '%s': %s\n", entry.c_str(), why);
    std::exit(2);
}

bool whole_number(const std::string &text, long &value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stol(text);
    return true;
}

Step parse_step(const std::string &entry)
{
    std::istringstream words(entry);
    std::string at, name, argument, extra;
    std::getline(words, at, ':');
    words >> name >> argument >> extra;
    Step step{0, Act::quit, 0};
    long value = 0;
    if (!whole_number(at, step.frame))
        bad_script(entry, "it must start with a frame number and a colon");
    if (!extra.empty())
        bad_script(entry, "too many words");
    static const struct {
        const char *name;
        Act act;
        long low, high; // bounds of the argument; none when low > high
    } acts[] = {
        {"press", Act::press, 0, button_count - 1}, {"release", Act::release, 0, button_count - 1},
        {"tap", Act::tap, 0, button_count - 1},     {"key", Act::key, 1, SDLK_LAST - 1},
        {"keydown", Act::keydown, 1, SDLK_LAST - 1}, {"keyup", Act::keyup, 1, SDLK_LAST - 1},
        {"click", Act::click, 1, 5},                {"quit", Act::quit, 1, 0},
        {"signal", Act::signal, 1, 0},
    };
    for (const auto &known : acts) {
        if (name != known.name)
            continue;
        step.act = known.act;
        if (known.act == Act::signal) {
            if (argument != "TERM" && argument != "INT")
                bad_script(entry, "the signal must be TERM or INT");
            step.value = argument == "TERM" ? SIGTERM : SIGINT;
        } else if (known.low > known.high) {
            if (!argument.empty())
                bad_script(entry, "this action takes no argument");
        } else {
            if (!whole_number(argument, value) || value < known.low || value > known.high)
                bad_script(entry, "its number is missing or out of range");
            step.value = static_cast<int>(value);
        }
        return step;
    }
    bad_script(entry, "unknown action");
}

struct Pad {
    std::vector<Step> script;
    std::size_t next_step = 0;
    long frames = 0;
    bool started = false;
    bool keys = true;

    Pad()
    {
        const char *keys_setting = std::getenv("GP2X_PAD_KEYS");
        keys = keys_setting == nullptr || std::strcmp(keys_setting, "0") != 0;
        const char *text = std::getenv("GP2X_PAD_SCRIPT");
        std::string entry;
        for (std::istringstream entries(text != nullptr ? text : ""); std::getline(entries, entry, ';');) {
            if (entry.find_first_not_of(" ") == std::string::npos)
                continue;
            script.push_back(parse_step(entry.substr(entry.find_first_not_of(" "))));
            if (script.size() > 1 && script.back().frame < script[script.size() - 2].frame)
                bad_script(entry, "frames must not go backwards");
        }
    }

    // Runs the steps due after `frames` frames, in the script's order.
    void run_due_steps()
    {
        for (; next_step < script.size() && script[next_step].frame <= frames; ++next_step) {
            const Step &step = script[next_step];
            switch (step.act) {
            case Act::press: set_button(step.value, true); break;
            case Act::release: set_button(step.value, false); break;
            case Act::tap:
                set_button(step.value, true);
                set_button(step.value, false);
                break;
            case Act::key:
                post_key(step.value, true);
                post_key(step.value, false);
                break;
            case Act::keydown: post_key(step.value, true); break;
            case Act::keyup: post_key(step.value, false); break;
            case Act::click: post_click(step.value); break;
            case Act::quit: post_quit(); break;
            case Act::signal: std::raise(step.value); break;
            }
        }
    }
} pad;

// SDL2's SDL_DisplayMode, as its header has it.
struct Sdl2DisplayMode {
    Uint32 format;
    int w, h;
    int refresh_rate; // Hz; 0 when the driver does not know
    void *driverdata;
};

// The display's refresh in Hz: SDL2's for its first display under
// sdl12-compat, else 60, as most displays are.
int display_refresh()
{
    void *library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_NOLOAD);
    auto current_mode =
        library != nullptr ? sdl2_symbol<int (*)(int, Sdl2DisplayMode *)>(library, "SDL_GetCurrentDisplayMode") : nullptr;
    Sdl2DisplayMode mode{};
    if (current_mode != nullptr && current_mode(0, &mode) == 0 && mode.refresh_rate >= 24 && mode.refresh_rate <= 500)
        return mode.refresh_rate;
    return 60;
}

long long monotonic_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The preview's pacing: each frame waits for its turn at the display's
// refresh, and in a window a frame the same as the one last presented is not
// presented again (it costs milliseconds: scaled, converted, sent to the
// display), but for one after the window was exposed or made active, and one a
// second in any case. The dummy driver's frames (the terminal view's) cost
// nothing, and are all presented.
struct Pacing {
    bool on = true;
    int windowed = -1; // the video driver shows a window; -1: not asked yet
    long long period_ns = 0, due_ns = 0, presented_ns = 0;
    bool exposed = true;
    std::vector<Uint8> presented; // the last frame presented, packed rows
    int presented_width = 0, presented_height = 0;

    Pacing()
    {
        const char *setting = std::getenv("GP2X_PAD_PACE");
        on = setting == nullptr || std::strcmp(setting, "0") != 0;
    }

    void saw(const SDL_Event &event)
    {
        exposed |= event.type == SDL_VIDEOEXPOSE || event.type == SDL_ACTIVEEVENT || event.type == SDL_VIDEORESIZE;
    }

    // True when `screen` is to be presented; it is then kept as the last.
    bool worth_presenting(SDL_Surface *screen)
    {
        if (windowed < 0) {
            char driver[32] = "";
            windowed = SDL_VideoDriverName(driver, sizeof driver) != nullptr && std::strcmp(driver, "dummy") != 0;
        }
        if (!on || windowed == 0 || screen == nullptr || screen->pixels == nullptr || screen->format == nullptr)
            return true;
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0)
            return true;
        const std::size_t row_bytes = static_cast<std::size_t>(screen->w) * screen->format->BytesPerPixel;
        const Uint8 *pixels = static_cast<const Uint8 *>(screen->pixels);
        const long long now = monotonic_ns();
        bool same = !exposed && now - presented_ns < 1000000000LL && screen->w == presented_width &&
                    screen->h == presented_height;
        for (int y = 0; same && y < screen->h; ++y)
            same = std::memcmp(&presented[y * row_bytes], pixels + y * screen->pitch, row_bytes) == 0;
        if (!same) {
            presented.resize(row_bytes * screen->h);
            for (int y = 0; y < screen->h; ++y)
                std::memcpy(&presented[y * row_bytes], pixels + y * screen->pitch, row_bytes);
            presented_width = screen->w;
            presented_height = screen->h;
            presented_ns = now;
            exposed = false;
        }
        if (SDL_MUSTLOCK(screen))
            SDL_UnlockSurface(screen);
        return !same;
    }

    // Waits until a refresh's time has passed since the last frame's turn. A
    // flip that waited for the display already (vsync) leaves nothing to
    // wait; one that fell behind starts the count afresh, not in a burst.
    void wait_for_turn()
    {
        if (!on)
            return;
        if (period_ns == 0)
            period_ns = 1000000000LL / display_refresh(); // asked once the video mode is set
        const long long now = monotonic_ns();
        if (due_ns == 0 || now - due_ns > period_ns)
            due_ns = now;
        due_ns += period_ns;
        const timespec due{static_cast<time_t>(due_ns / 1000000000LL), static_cast<long>(due_ns % 1000000000LL)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
    }
} pacing;

} // namespace

extern "C" {

int SDL_Init(Uint32 flags)
{
    static auto real = next_symbol<int (*)(Uint32)>("gp2x-pad", "SDL_Init");
    if (flags & SDL_INIT_JOYSTICK)
        attach_virtual_pad();
    terminal_view_before_init();
    return real(flags);
}

SDL_Surface *SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    static auto real = next_symbol<SDL_Surface *(*)(int, int, int, Uint32)>("gp2x-pad", "SDL_SetVideoMode");
    SDL_Surface *screen = real(width, height, bpp, flags);
    if (screen != nullptr)
        window_title_after_video_mode();
    return screen;
}

int SDL_PollEvent(SDL_Event *event)
{
    static auto real = next_symbol<int (*)(SDL_Event *)>("gp2x-pad", "SDL_PollEvent");
    static auto library_poll = reinterpret_cast<int (*)(SDL_Event *)>(library_function("SDL_PollEvent"));
    if (library_poll != nullptr && called_from_library(__builtin_return_address(0)))
        return library_poll(event);
    if (!pad.started) {
        pad.started = true;
        pad.run_due_steps(); // frame 0: before the first frame
    }
    if (terminal_keys.taken_at_frame != pad.frames) {
        terminal_keys.taken_at_frame = pad.frames;
        post_terminal_keys();
    }
    for (;;) {
        int got = real(event);
        if (got == 0 || event == nullptr)
            return got;
        pacing.saw(*event);
        if (!pad.keys)
            return got;
        int button = mapped_button(*event);
        if (button < 0)
            return got;
        // The key becomes the pad's button: its event follows at a later poll.
        set_button(button, event->type == SDL_KEYDOWN);
    }
}

int SDL_Flip(SDL_Surface *screen)
{
    static auto real = next_symbol<int (*)(SDL_Surface *)>("gp2x-pad", "SDL_Flip");
    int result = pacing.worth_presenting(screen) ? real(screen) : 0;
    terminal_view_after_frame(screen);
    ++pad.frames;
    pad.run_due_steps();
    pacing.wait_for_turn();
    return result;
}

void SDL_Quit(void)
{
    static auto real = next_symbol<void (*)(void)>("gp2x-pad", "SDL_Quit");
    sdl2.joystick = nullptr; // SDL2 closes it
    real();
    terminal_view_end();
    if (terminal_keys.dropped > 0)
        std::fprintf(stderr,
                     "gp2x-pad: %ld of the keys the terminal sent came faster than splash took them, "
                     "and were dropped\n",
                     terminal_keys.dropped);
    terminal_keys.dropped = 0;
}

} // extern "C"
