// Test-only library, preloaded into the unchanged splash (LD_PRELOAD). It keeps
// the last frame presented by SDL_Flip and notes what the program did, and at
// exit writes both where SPLASH_PROBE_OUT says (a folder; default: the working one):
//   probe.log  key=value lines     frame.bmp  the last frame, 16-bit 5-6-5
//   shown      made at the first frame, for tests that wait for it
// It never posts events: that is the pad's work.
#include "picture_files.hpp"
#include "sdl_wrapping.hpp"

#include <SDL.h>
#include <dlfcn.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Probe {
    bool active = false; // SDL_Init was called: this is the program, not a shell around it
    long frames = 0;
    long frames_at_quit = -1;
    long quit_calls = 0;
    int pending_at_last_flip = -1;
    long taken[256] = {};
    long taken_at_last_flip[256] = {};
    int joystick_opens = 0;
    int joystick_opened = 0;
    int joysticks = -1, joystick_buttons = -1, joystick_axes = -1, joystick_hats = -1;
    std::string frame_format = "none";
    Frame frame; // the last one presented, packed rows, no pitch
    // Each file the program opened, or tried to, by its name: "unopened"; the
    // reader's "WxH", "unsound WxH pitch P" or "refused"; or, never handed to
    // the reader, "closed unread" or "left open".
    std::map<std::string, std::string> loads;
    struct OpenFile {
        std::string name;
        int (*close)(SDL_RWops *); // the library's own
        bool handed_to_reader;
    };
    std::map<SDL_RWops *, OpenFile> open_files;
    long hwm_kib_at_100 = -1, hwm_kib_at_100000 = -1; // peak resident size after those frames
    long long first_flip_us = -1, last_flip_us = -1;  // when the first and the last frame were presented

    ~Probe() { write(); }
    void write() const;
} probe;

std::string out_path(const char *name)
{
    const char *dir = std::getenv("SPLASH_PROBE_OUT");
    return std::string(dir != nullptr && *dir != '\0' ? dir : ".") + "/" + name;
}

long peak_resident_kib();

long long monotonic_us()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

void Probe::write() const
{
    if (!active)
        return;
    const SDL_version *linked = SDL_Linked_Version();
    if (std::FILE *log = std::fopen(out_path("probe.log").c_str(), "w")) {
        std::fprintf(log, "sdl_version=%d.%d.%d\n", linked->major, linked->minor, linked->patch);
        std::fprintf(log, "frames=%ld\nframes_at_quit=%ld\nquit_calls=%ld\n",
                     frames, frames_at_quit, quit_calls);
        std::fprintf(log, "pending_at_last_flip=%d\n", pending_at_last_flip);
        std::fprintf(log, "joystick_opens=%d\njoystick_opened=%d\njoysticks=%d\n", joystick_opens,
                     joystick_opened, joysticks);
        std::fprintf(log, "joystick_buttons=%d\njoystick_axes=%d\njoystick_hats=%d\n", joystick_buttons,
                     joystick_axes, joystick_hats);
        std::fprintf(log, "frame_format=%s\n", frame_format.c_str());
        for (const auto &load : loads)
            std::fprintf(log, "load_%s=%s\n", load.first.c_str(), load.second.c_str());
        std::fprintf(log, "hwm_kib_at_100=%ld\nhwm_kib_at_100000=%ld\n", hwm_kib_at_100, hwm_kib_at_100000);
        std::fprintf(log, "hwm_kib=%ld\n", peak_resident_kib()); // the whole run's, loading included
        if (frames > 1)
            std::fprintf(log, "first_to_last_frame_us=%lld\n", last_flip_us - first_flip_us);
        for (int type = 0; type < 256; ++type) {
            if (taken[type] != 0)
                std::fprintf(log, "taken_%d=%ld\n", type, taken[type]);
            if (taken_at_last_flip[type] != 0)
                std::fprintf(log, "taken_before_last_flip_%d=%ld\n", type, taken_at_last_flip[type]);
        }
        std::fclose(log);
    }
    if (frame.pixels.empty())
        return;
    const auto bmp = encode_bmp565(frame);
    if (std::FILE *file = std::fopen(out_path("frame.bmp").c_str(), "wb")) {
        std::fwrite(bmp.data(), 1, bmp.size(), file);
        std::fclose(file);
    }
}

long peak_resident_kib()
{
    long kib = -1;
    if (std::FILE *status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr)
            if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
                break;
        std::fclose(status);
    }
    return kib;
}

void keep_frame(SDL_Surface *surface)
{
    const SDL_PixelFormat *format = surface->format;
    if (format->BitsPerPixel != 16 || format->Rmask != 0xF800 || format->Gmask != 0x07E0 ||
        format->Bmask != 0x001F) {
        probe.frame_format = "other";
        return;
    }
    probe.frame_format = "rgb565";
    probe.frame.width = surface->w;
    probe.frame.height = surface->h;
    probe.frame.pixels.resize(static_cast<std::size_t>(surface->w) * surface->h);
    if (SDL_MUSTLOCK(surface))
        SDL_LockSurface(surface);
    for (int y = 0; y < surface->h; ++y)
        std::memcpy(&probe.frame.pixels[static_cast<std::size_t>(y) * surface->w],
                    static_cast<const Uint8 *>(surface->pixels) + static_cast<std::size_t>(y) * surface->pitch,
                    static_cast<std::size_t>(surface->w) * 2);
    if (SDL_MUSTLOCK(surface))
        SDL_UnlockSurface(surface);
}

} // namespace

extern "C" {

int SDL_Init(Uint32 flags)
{
    static auto real = next_symbol<int (*)(Uint32)>("frame-probe", "SDL_Init");
    probe.active = true;
    return real(flags);
}

int SDL_Flip(SDL_Surface *screen)
{
    static auto real = next_symbol<int (*)(SDL_Surface *)>("frame-probe", "SDL_Flip");
    if (++probe.frames == 1) // tells a waiting test that the program is up
        if (std::FILE *shown = std::fopen(out_path("shown").c_str(), "w"))
            std::fclose(shown);
    keep_frame(screen);
    if (probe.frames == 100)
        probe.hwm_kib_at_100 = peak_resident_kib();
    else if (probe.frames == 100000)
        probe.hwm_kib_at_100000 = peak_resident_kib();
    std::memcpy(probe.taken_at_last_flip, probe.taken, sizeof probe.taken);
    SDL_Event pending[256];
    probe.pending_at_last_flip = SDL_PeepEvents(pending, 256, SDL_PEEKEVENT, SDL_ALLEVENTS);
    const int result = real(screen); // the pad's flip, when it is preloaded: paced
    probe.last_flip_us = monotonic_us();
    if (probe.frames == 1)
        probe.first_flip_us = probe.last_flip_us;
    return result;
}

int SDL_PollEvent(SDL_Event *event)
{
    static auto real = next_symbol<int (*)(SDL_Event *)>("frame-probe", "SDL_PollEvent");
    static auto library_poll = reinterpret_cast<int (*)(SDL_Event *)>(library_function("SDL_PollEvent"));
    if (library_poll != nullptr && called_from_library(__builtin_return_address(0)))
        return library_poll(event);
    int got = real(event);
    if (got != 0 && event != nullptr)
        ++probe.taken[event->type];
    return got;
}

// Each file opened is noted by its name, and its close is ours, so that a
// file the program refuses before the reader sees it is seen closed.
static int close_noted(SDL_RWops *file)
{
    const auto found = probe.open_files.find(file);
    if (found == probe.open_files.end())
        return -1; // cannot be: only the files noted here are given this close
    const Probe::OpenFile opened = found->second;
    probe.open_files.erase(found);
    if (!opened.handed_to_reader)
        probe.loads[opened.name] = "closed unread";
    return opened.close(file);
}

SDL_RWops *SDL_RWFromFile(const char *name, const char *mode)
{
    static auto real = next_symbol<SDL_RWops *(*)(const char *, const char *)>("frame-probe", "SDL_RWFromFile");
    SDL_RWops *file = real(name, mode);
    if (name == nullptr)
        return file;
    if (file == nullptr) {
        probe.loads[name] = "unopened";
        return file;
    }
    probe.loads[name] = "left open";
    probe.open_files[file] = Probe::OpenFile{name, file->close, false};
    file->close = close_noted;
    return file;
}

SDL_Surface *SDL_LoadBMP_RW(SDL_RWops *source, int free_source)
{
    static auto real = next_symbol<SDL_Surface *(*)(SDL_RWops *, int)>("frame-probe", "SDL_LoadBMP_RW");
    const auto opened = probe.open_files.find(source);
    std::string name = "unnamed";
    if (opened != probe.open_files.end()) {
        opened->second.handed_to_reader = true;
        name = opened->second.name;
    }
    SDL_Surface *picture = real(source, free_source);
    if (picture == nullptr) {
        probe.loads[name] = "refused";
        return picture;
    }
    // Sound: rows and columns, over pixels whose rows hold them.
    const std::string size = std::to_string(picture->w) + "x" + std::to_string(picture->h);
    const bool sound = picture->pixels != nullptr && picture->w > 0 && picture->h > 0 &&
                       picture->pitch >= (static_cast<long>(picture->w) * picture->format->BitsPerPixel + 7) / 8;
    probe.loads[name] = sound ? size : "unsound " + size + " pitch " + std::to_string(picture->pitch);
    return picture;
}

SDL_Joystick *SDL_JoystickOpen(int index)
{
    static auto real = next_symbol<SDL_Joystick *(*)(int)>("frame-probe", "SDL_JoystickOpen");
    SDL_Joystick *joystick = real(index);
    ++probe.joystick_opens;
    probe.joysticks = SDL_NumJoysticks();
    if (joystick != nullptr && index == 0) {
        probe.joystick_opened = 1;
        probe.joystick_buttons = SDL_JoystickNumButtons(joystick);
        probe.joystick_axes = SDL_JoystickNumAxes(joystick);
        probe.joystick_hats = SDL_JoystickNumHats(joystick);
    }
    return joystick;
}

void SDL_Quit(void)
{
    static auto real = next_symbol<void (*)(void)>("frame-probe", "SDL_Quit");
    if (probe.frames_at_quit < 0)
        probe.frames_at_quit = probe.frames;
    ++probe.quit_calls;
    real();
}

} // extern "C"
