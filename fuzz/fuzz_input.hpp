// What the harnesses make of an input: a picture of any kind, as the
// converter reads a file of that name.
#pragma once

#include "converting.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// Throws Failure when the converter refuses it.
inline Loaded load_input(const std::uint8_t *data, std::size_t size)
{
    const std::vector<std::uint8_t> bytes(data, data + size);
    try {
        return load_picture("input", bytes);
    } catch (const Failure &) {
        // TGA has no signature: SDL_image takes it by its name alone.
        return load_picture("input.tga", bytes);
    }
}
