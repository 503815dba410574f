// sdl-pad-view: what SDL sees of the pad, in the emulated handheld. It opens
// joystick 0 as splash does, says what the library counts (joysticks, buttons,
// axes, hats), then says each button event it takes, until START is pressed.
// It shows nothing: the dummy video driver gives it the event queue alone.
#include <SDL.h>

#include "splash.h"

#include <cstdio>
#include <cstdlib>

int main()
{
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK) != 0) {
        std::fprintf(stderr, "sdl-pad-view: Couldn't initialize SDL: %s\n", SDL_GetError());
        return 1;
    }
    if (SDL_SetVideoMode(screen_width, screen_height, screen_bits, 0) == nullptr) {
        std::fprintf(stderr, "sdl-pad-view: Couldn't set %dx%dx%d video mode: %s\n", screen_width, screen_height,
                     screen_bits, SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_JoystickEventState(SDL_ENABLE);
    SDL_Joystick *pad = SDL_JoystickOpen(0);
    if (pad == nullptr) {
        std::printf("sdl-pad-view: joysticks=%d, Couldn't open joystick 0: %s\n", SDL_NumJoysticks(), SDL_GetError());
        SDL_Quit();
        return 1;
    }
    std::printf("sdl-pad-view: joysticks=%d buttons=%d axes=%d hats=%d\n", SDL_NumJoysticks(),
                SDL_JoystickNumButtons(pad), SDL_JoystickNumAxes(pad), SDL_JoystickNumHats(pad));
    std::fflush(stdout);
    int presses = 0;
    for (bool start = false; !start;) {
        SDL_Event event;
        if (!SDL_PollEvent(&event)) {
            SDL_Delay(5); // nothing to draw: no need to spin
            continue;
        }
        if (event.type != SDL_JOYBUTTONDOWN && event.type != SDL_JOYBUTTONUP)
            continue;
        const bool down = event.type == SDL_JOYBUTTONDOWN;
        presses += down;
        std::printf("sdl-pad-view: joystick %d button %d %s\n", event.jbutton.which, event.jbutton.button,
                    down ? "down" : "up");
        std::fflush(stdout);
        start = down && event.jbutton.button == start_button;
    }
    std::printf("sdl-pad-view: %d presses taken\n", presses);
    SDL_Quit();
    return 0;
}
