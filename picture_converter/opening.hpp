// Opening your pictures: what kind each is, its size from its header, and the
// limits (picture.hpp's), before anything is decoded. Every kind libvips reads here (JPEG,
// PNG, GIF, WebP, TIFF, HEIF/HEIC/AVIF, JPEG XL, JPEG 2000, SVG, PNM) is read
// through libvips' own source on the file; BMP through SDL_image's reader.
#pragma once

#include "picture.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Told a picture's kind as soon as its first bytes give it, before its header
// is read: a reader in a child process passes it on, so that its parent can
// name the reader should it crash. Null: nobody is told.
extern void (*on_kind_found)(Kind kind);

// Starts libvips, with only the loaders of the kinds above allowed. Once.
void start_reading(const char *program);

// Reads the header of a picture. Throws Failure with one line when it is not
// a picture read here or is too large. The file is read as it is needed, not
// held; `bytes` are a picture given in memory (the fuzzing harnesses').
Opened open_picture_file(const std::string &file);
Opened open_picture(const std::string &name, std::vector<std::uint8_t> bytes);

