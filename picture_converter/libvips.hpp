// libvips as the converter uses it, started in this one place the first time
// a picture needs it, and once: with only the loaders of the kinds read here
// allowed (kinds.hpp's table; and, for an SVG's embedded pictures, only
// gdk-pixbuf's PNG, JPEG and GIF), the modules of those (HEIF, JPEG XL)
// loaded only when a picture asks for them, never its others (ImageMagick,
// PDF, OpenSlide), and its libraries' warnings kept out of the user's line.
// Every way into libvips starts it: a source on a picture's bytes, a
// picture's kind, an image made from memory.
#pragma once

#include "picture.hpp"

#include <cstddef>
#include <string>

// A source of the picture's bytes for libvips, on its file or its memory.
vips::VSource source_of(const Opened &opened);

// The loader allowed here that takes the bytes of `source`, and the kind it
// reads: false when none does (libvips' error buffer is left empty).
bool allowed_loader(const vips::VSource &source, std::string &loader, Kind &kind);

// The picture through the loader its kind was found for (`opened.loader`),
// not one found again: libvips' own finding misses some an SVG's reader reads.
vips::VImage loaded_by_its_loader(const Opened &opened, vips::VOption *options = nullptr);

// An image of `width` x `height` pixels of `bands` samples of `format`,
// copied from `data` (`bytes` of it). Throws Failure naming `name`.
vips::VImage image_copied(const std::string &name, const void *data, std::size_t bytes, int width, int height,
                          int bands, VipsBandFormat format);

// What libvips said of the last failure, in one line; its error buffer is
// emptied for the next.
std::string vips_reason(const vips::VError &error);
