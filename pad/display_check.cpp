// display-check: whether SDL 1.2 opens the display that ./run is about to show
// splash on, with the library and video driver that splash will get. Without
// it, a DISPLAY whose server is gone sends sdl12-compat to its offscreen
// driver, and splash runs unseen.
// Prints nothing on success; on failure, SDL's reason on one line. Exit 0 or 1.
#include <SDL.h>

#include <cstdio>

int main()
{
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        std::printf("%s\n", SDL_GetError());
        return 1;
    }
    SDL_Quit();
    return 0;
}
