// What the harnesses make of an input: a picture of any kind, as the
// converter reads a file of that name (libvips started when one needs it).
#pragma once

#include "making.hpp"
#include "opening.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

// Throws Failure when the converter refuses it.
inline Opened open_input(const std::uint8_t *data, std::size_t size)
{
    return open_picture("input", std::vector<std::uint8_t>(data, data + size));
}
