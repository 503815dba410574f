// Opening your pictures, in two steps, before anything is decoded: what kind
// each is (kinds.hpp), then its header, read with the refusals of what it
// declares (declared_sizes.hpp). Every kind libvips reads here (kinds.hpp)
// is read through libvips' own source on the file; BMP by its own route
// (bmp_opening.hpp). Only a regular file is read.
#pragma once

#include "picture.hpp"

#include <cstdint>
#include <string>
#include <vector>

// Only a regular file is read as a picture. A file asked what it is before
// anything is read of it, opened without blocking (a FIFO's open waits for a
// writer): `error` is errno when it can't be opened or asked; else, for what
// is not a regular file, `not_a_file` says what it is, as its refusal says
// it ("it is a folder, not a file").
struct FileAsked {
    int error = 0;
    std::string not_a_file;
    long long size = 0;
};
FileAsked ask_file(const std::string &path);

// The first step: the picture's kind (`kind`), from its first bytes; its
// header is not read yet. Throws Failure with one line when it is not a
// picture read here. The file is mapped, not copied; `bytes` are a picture
// given in memory (the fuzzing harnesses').
Opened find_picture_file(const std::string &file);
Opened find_picture(const std::string &name, std::vector<std::uint8_t> bytes);

// The second: its header read, and refused when it declares too much.
Opened open_found(Opened found);

// Both, for a picture given in memory.
Opened open_picture(const std::string &name, std::vector<std::uint8_t> bytes);
