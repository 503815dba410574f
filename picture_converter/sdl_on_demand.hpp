// SDL 1.2 and SDL_image, loaded the first time a BMP or --check needs them.
// Linked in, they would be loaded at every start, with the 30 or so libraries
// of their own (sound, the terminal's, X's): some 13 ms of each run, most of
// which read no BMP at all.
#pragma once

#include <SDL.h>
#include <SDL_image.h>

#include <string>

// The calls the converter makes, by their own names and types.
struct SdlCalls {
    decltype(&::SDL_RWFromFile) RWFromFile;
    decltype(&::SDL_RWFromConstMem) RWFromConstMem;
    decltype(&::SDL_LoadBMP_RW) LoadBMP_RW;
    decltype(&::IMG_LoadTyped_RW) IMG_LoadTyped_RW;
    decltype(&::SDL_FreeSurface) FreeSurface;
    decltype(&::SDL_LockSurface) LockSurface;
    decltype(&::SDL_UnlockSurface) UnlockSurface;
    decltype(&::SDL_MapRGB) MapRGB;
    decltype(&::SDL_GetRGB) GetRGB;
    decltype(&::SDL_GetRGBA) GetRGBA;
    decltype(&::SDL_GetError) GetError;
    decltype(&::SDL_Linked_Version) Linked_Version;
};

// Loads SDL_image (and with it SDL) once. Throws Failure, naming `what_for`
// (a file, or "--check"), when it can't be loaded.
const SdlCalls &sdl(const std::string &what_for);
