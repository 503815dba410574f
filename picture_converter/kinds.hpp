// What kind a picture is, from its first bytes and never from its name: a
// BMP, or what one of the loaders allowed here takes; any other file is
// refused in one line that says what it is, where its bytes say so, and what
// to do with it (save it as PNG, export it as PNG or JPEG).
#pragma once

#include "input.hpp"

// Sets `opened`'s kind (and its loader, for what libvips reads; none for a
// BMP, nor for a TIFF whose first directory libtiff can't read). Throws
// Failure naming the file when it is not a picture read here.
void find_kind(Opened &opened, const Input &input);
