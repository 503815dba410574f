// The BMP route: the one kind not read through libvips. A BMP in the
// screen's own layout, as this tool writes it, read as the handheld's classic
// SDL 1.2 reads it and without loading SDL; any other through SDL_image,
// refused first where splash's SDL would refuse it (a pixel past its
// palette) or where it is cut short (runs that end before the picture).
#pragma once

#include "declared_sizes.hpp"

// Its pixels read (`opened.bmp`), its size set. Throws Failure naming it.
void read_bmp(Opened &opened, const Input &input, const BmpDeclared &declared);
