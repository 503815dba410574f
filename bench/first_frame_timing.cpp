// Linked into splash-timed with -Wl,--wrap for each SDL call splash makes
// before its first frame and at its end: the time each takes in the guest's
// own clock (under QEMU's -icount, a nanosecond an instruction, and a wait at
// its length). splash itself is unchanged: its object file is the shipped one.
// After the first frame a quit event is posted, so the run ends by itself.
//
// With SDL linked in (SPLASH_TIME_SDL_INSIDE), SDL's own steps are timed too,
// where one of its files calls another's: the video and joystick start-up, the
// console keyboard, the mouse, the switch to graphics mode, the ends.
//
// At the end, on standard error, from the exec that `gp2x-guest timed` made
// (SPLASH_EXEC_NS):
//   first-frame: startup=NS init=NS video_mode=NS pad=NS pictures=NS frame=NS to_first_frame=NS quit=NS
// and for each step a line of where its time went: this process running on
// the processor (its code and its system calls: instructions), and waiting
// off it (blocked in the kernel, while the processor idles or a kernel worker
// runs):
//   step NAME calls=N time=NS running=NS waiting=NS
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

long long now_ns()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// This process's time on the processor, its system calls included, to the
// nanosecond (the kernel brings the running slice up to date when asked).
long long processor_ns()
{
    timespec used{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return used.tv_sec * 1000000000LL + used.tv_nsec;
}

struct Sample {
    long long time, own;
};

Sample sample()
{
    Sample now;
    now.own = processor_ns();
    now.time = now_ns();
    return now;
}

struct Step {
    const char *name;
    long calls;
    long long time, own;
};

Step steps[] = {{"SDL_Init", 0, 0, 0},        {"SDL_VideoInit", 0, 0, 0},   {"FB_OpenKeyboard", 0, 0, 0},
                {"FB_OpenMouse", 0, 0, 0},    {"SDL_JoystickInit", 0, 0, 0}, {"SDL_SetVideoMode", 0, 0, 0},
                {"FB_EnterGraphicsMode", 0, 0, 0}, {"SDL_JoystickOpen", 0, 0, 0}, {"SDL_LoadBMP_RW", 0, 0, 0},
                {"SDL_Flip", 0, 0, 0},        {"SDL_Quit", 0, 0, 0},        {"SDL_VideoQuit", 0, 0, 0},
                {"FB_CloseKeyboard", 0, 0, 0}, {"SDL_JoystickQuit", 0, 0, 0}};

Step &step(const char *name)
{
    for (Step &known : steps)
        if (std::strcmp(known.name, name) == 0)
            return known;
    return steps[0]; // every name above is one of them
}

// Adds the time of the enclosing call to its step.
struct Timed {
    Step &into;
    Sample start;
    explicit Timed(const char *name) : into(step(name)), start(sample()) {}
    ~Timed()
    {
        const Sample end = sample();
        ++into.calls;
        into.time += end.time - start.time;
        into.own += end.own - start.own;
    }
};

// What the steps above do not hold: where start-up ends, the pad's two calls,
// the span of the pictures, the first frame's end.
struct Phases {
    long long init_start = 0, pad = 0, pictures_start = 0, pictures_end = 0, first_flip_end = 0;
    long frames = 0;
} phases;

} // namespace

extern "C" {

int __real_SDL_Init(Uint32);
SDL_Surface *__real_SDL_SetVideoMode(int, int, int, Uint32);
int __real_SDL_JoystickEventState(int);
SDL_Joystick *__real_SDL_JoystickOpen(int);
int __real_SDL_ShowCursor(int);
SDL_RWops *__real_SDL_RWFromFile(const char *, const char *);
SDL_Surface *__real_SDL_LoadBMP_RW(SDL_RWops *, int);
Uint32 __real_SDL_MapRGB(const SDL_PixelFormat *, Uint8, Uint8, Uint8);
int __real_SDL_SetColorKey(SDL_Surface *, Uint32, Uint32);
int __real_SDL_Flip(SDL_Surface *);
void __real_SDL_Quit(void);

int __wrap_SDL_Init(Uint32 flags)
{
    phases.init_start = now_ns();
    Timed timed("SDL_Init");
    return __real_SDL_Init(flags);
}

SDL_Surface *__wrap_SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    Timed timed("SDL_SetVideoMode");
    return __real_SDL_SetVideoMode(width, height, bpp, flags);
}

int __wrap_SDL_JoystickEventState(int state)
{
    const long long start = now_ns();
    const int result = __real_SDL_JoystickEventState(state);
    phases.pad += now_ns() - start;
    return result;
}

SDL_Joystick *__wrap_SDL_JoystickOpen(int index)
{
    const long long start = now_ns();
    SDL_Joystick *result;
    {
        Timed timed("SDL_JoystickOpen");
        result = __real_SDL_JoystickOpen(index);
    }
    phases.pad += now_ns() - start;
    return result;
}

int __wrap_SDL_ShowCursor(int toggle)
{
    return __real_SDL_ShowCursor(toggle);
}

SDL_RWops *__wrap_SDL_RWFromFile(const char *file, const char *mode)
{
    if (phases.pictures_start == 0)
        phases.pictures_start = now_ns();
    SDL_RWops *result = __real_SDL_RWFromFile(file, mode);
    phases.pictures_end = now_ns();
    return result;
}

SDL_Surface *__wrap_SDL_LoadBMP_RW(SDL_RWops *source, int free_source)
{
    SDL_Surface *result;
    {
        Timed timed("SDL_LoadBMP_RW");
        result = __real_SDL_LoadBMP_RW(source, free_source);
    }
    phases.pictures_end = now_ns();
    return result;
}

Uint32 __wrap_SDL_MapRGB(const SDL_PixelFormat *format, Uint8 r, Uint8 g, Uint8 b)
{
    return __real_SDL_MapRGB(format, r, g, b);
}

int __wrap_SDL_SetColorKey(SDL_Surface *surface, Uint32 flag, Uint32 key)
{
    const int result = __real_SDL_SetColorKey(surface, flag, key);
    phases.pictures_end = now_ns();
    return result;
}

int __wrap_SDL_Flip(SDL_Surface *screen)
{
    int result;
    {
        Timed timed("SDL_Flip");
        result = __real_SDL_Flip(screen);
    }
    if (phases.frames++ == 0) {
        phases.first_flip_end = now_ns();
        SDL_Event quit;
        std::memset(&quit, 0, sizeof quit);
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return result;
}

void __wrap_SDL_Quit(void)
{
    {
        Timed timed("SDL_Quit");
        __real_SDL_Quit();
    }
    const char *exec_ns = std::getenv("SPLASH_EXEC_NS");
    const long long exec = exec_ns != nullptr ? std::atoll(exec_ns) : phases.init_start;
    std::fprintf(stderr,
                 "first-frame: startup=%lld init=%lld video_mode=%lld pad=%lld pictures=%lld frame=%lld "
                 "to_first_frame=%lld quit=%lld\n",
                 phases.init_start - exec, step("SDL_Init").time, step("SDL_SetVideoMode").time, phases.pad, phases.pictures_end - phases.pictures_start, phases.first_flip_end - phases.pictures_end,
                 phases.first_flip_end - exec, step("SDL_Quit").time);
    for (const Step &timed : steps) {
        if (timed.calls == 0)
            continue;
        // The two clocks differ by microseconds: a step that never waited may seem to run longer than it took.
        const long long running = timed.own < timed.time ? timed.own : timed.time;
        std::fprintf(stderr, "step %s calls=%ld time=%lld running=%lld waiting=%lld\n", timed.name, timed.calls,
                     timed.time, running, timed.time - running);
    }
}

#ifdef SPLASH_TIME_SDL_INSIDE
// SDL's own steps, where one of its files calls into another.
struct SDL_VideoDevice;
int __real_SDL_VideoInit(const char *, Uint32);
int __real_SDL_JoystickInit(void);
int __real_FB_OpenKeyboard(SDL_VideoDevice *);
int __real_FB_OpenMouse(SDL_VideoDevice *);
int __real_FB_EnterGraphicsMode(SDL_VideoDevice *);
void __real_SDL_VideoQuit(void);
void __real_FB_CloseKeyboard(SDL_VideoDevice *);
void __real_SDL_JoystickQuit(void);

int __wrap_SDL_VideoInit(const char *driver, Uint32 flags)
{
    Timed timed("SDL_VideoInit");
    return __real_SDL_VideoInit(driver, flags);
}
int __wrap_SDL_JoystickInit(void)
{
    Timed timed("SDL_JoystickInit");
    return __real_SDL_JoystickInit();
}
int __wrap_FB_OpenKeyboard(SDL_VideoDevice *device)
{
    Timed timed("FB_OpenKeyboard");
    return __real_FB_OpenKeyboard(device);
}
int __wrap_FB_OpenMouse(SDL_VideoDevice *device)
{
    Timed timed("FB_OpenMouse");
    return __real_FB_OpenMouse(device);
}
int __wrap_FB_EnterGraphicsMode(SDL_VideoDevice *device)
{
    Timed timed("FB_EnterGraphicsMode");
    return __real_FB_EnterGraphicsMode(device);
}
void __wrap_SDL_VideoQuit(void)
{
    Timed timed("SDL_VideoQuit");
    __real_SDL_VideoQuit();
}
void __wrap_FB_CloseKeyboard(SDL_VideoDevice *device)
{
    Timed timed("FB_CloseKeyboard");
    __real_FB_CloseKeyboard(device);
}
void __wrap_SDL_JoystickQuit(void)
{
    Timed timed("SDL_JoystickQuit");
    __real_SDL_JoystickQuit();
}
#endif

} // extern "C"
