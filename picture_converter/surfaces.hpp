// The pixels of SDL surfaces, read by their own layout: for --check, which
// reads a pair through SDL 1.2 itself, and for the BMPs SDL_image reads.
#pragma once

#include "failure.hpp"
#include "screen.hpp"

#include <SDL.h>

#include <string>
#include <vector>

// The stored values of a surface's pixels, top row first (a palette's index,
// whatever the bits a pixel), with the surface locked while they are read. A
// layout that can't be read whole is refused, and so is a palette index
// beyond the palette when `within_palette`.
std::vector<Uint32> stored_values(const std::string &name, SDL_Surface *surface, bool within_palette);

// A surface as 8-bit ARGB; a transparent colour (a colour key) is alpha 0.
// Throws Failure naming `name`.
Picture read_surface(const std::string &name, SDL_Surface *surface);
