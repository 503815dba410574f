// Linked into splash-timed with -Wl,--wrap for each SDL call splash makes
// before its first frame and at its end: the time each takes, in the guest's
// own clock (under QEMU's -icount, a nanosecond an instruction, and a wait at
// its length). splash itself is unchanged: its object file is the shipped one.
// After the first frame a quit event is posted, so the run ends by itself;
// at SDL_Quit one line says where the time went, from the exec that
// `gp2x-guest timed` made (SPLASH_EXEC_NS):
//   first-frame: startup=NS init=NS video_mode=NS pad=NS pictures=NS frame=NS to_first_frame=NS quit=NS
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

struct Times {
    long long init_start = 0, init_end = 0, mode_start = 0, mode_end = 0, pad = 0, pictures_start = 0,
              pictures_end = 0, first_flip_end = 0;
    long frames = 0;
} times;

// Adds the time a call took to `total`.
struct Timed {
    long long &total;
    long long start = now_ns();
    explicit Timed(long long &into) : total(into) {}
    ~Timed() { total += now_ns() - start; }
};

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
    times.init_start = now_ns();
    const int result = __real_SDL_Init(flags);
    times.init_end = now_ns();
    return result;
}

SDL_Surface *__wrap_SDL_SetVideoMode(int width, int height, int bpp, Uint32 flags)
{
    times.mode_start = now_ns();
    SDL_Surface *result = __real_SDL_SetVideoMode(width, height, bpp, flags);
    times.mode_end = now_ns();
    return result;
}

int __wrap_SDL_JoystickEventState(int state)
{
    Timed timed(times.pad);
    return __real_SDL_JoystickEventState(state);
}

SDL_Joystick *__wrap_SDL_JoystickOpen(int index)
{
    Timed timed(times.pad);
    return __real_SDL_JoystickOpen(index);
}

int __wrap_SDL_ShowCursor(int toggle)
{
    return __real_SDL_ShowCursor(toggle);
}

SDL_RWops *__wrap_SDL_RWFromFile(const char *file, const char *mode)
{
    if (times.pictures_start == 0)
        times.pictures_start = now_ns();
    SDL_RWops *result = __real_SDL_RWFromFile(file, mode);
    times.pictures_end = now_ns();
    return result;
}

SDL_Surface *__wrap_SDL_LoadBMP_RW(SDL_RWops *source, int free_source)
{
    SDL_Surface *result = __real_SDL_LoadBMP_RW(source, free_source);
    times.pictures_end = now_ns();
    return result;
}

Uint32 __wrap_SDL_MapRGB(const SDL_PixelFormat *format, Uint8 r, Uint8 g, Uint8 b)
{
    return __real_SDL_MapRGB(format, r, g, b);
}

int __wrap_SDL_SetColorKey(SDL_Surface *surface, Uint32 flag, Uint32 key)
{
    const int result = __real_SDL_SetColorKey(surface, flag, key);
    times.pictures_end = now_ns();
    return result;
}

int __wrap_SDL_Flip(SDL_Surface *screen)
{
    const int result = __real_SDL_Flip(screen);
    if (times.frames++ == 0) {
        times.first_flip_end = now_ns();
        SDL_Event quit;
        std::memset(&quit, 0, sizeof quit);
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    return result;
}

void __wrap_SDL_Quit(void)
{
    const long long start = now_ns();
    __real_SDL_Quit();
    const long long quit = now_ns() - start;
    const char *exec_ns = std::getenv("SPLASH_EXEC_NS");
    const long long exec = exec_ns != nullptr ? std::atoll(exec_ns) : times.init_start;
    std::fprintf(stderr,
                 "first-frame: startup=%lld init=%lld video_mode=%lld pad=%lld pictures=%lld frame=%lld "
                 "to_first_frame=%lld quit=%lld\n",
                 times.init_start - exec, times.init_end - times.init_start, times.mode_end - times.mode_start,
                 times.pad, times.pictures_end - times.pictures_start, times.first_flip_end - times.pictures_end,
                 times.first_flip_end - exec, quit);
}

} // extern "C"
