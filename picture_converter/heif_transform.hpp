// Whether a HEIF file's primary image is turned or mirrored by its own
// transform (its irot and imir properties), which libheif applies as it
// decodes: the way a HEIF says how it is shown, where a JPEG has its EXIF
// orientation.
#pragma once

#include "input.hpp"

// True when the primary image has a rotation by a quarter turn or more, or a
// mirror; false for a file without them, or whose boxes do not hold together
// (libheif then says what is wrong).
bool heif_transformed(const Input &input);
