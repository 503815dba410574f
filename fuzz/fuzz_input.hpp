// What the harnesses make of an input: a picture of any kind, as the
// converter reads a file of that name, with libvips started once.
#pragma once

#include "making.hpp"
#include "opening.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***argv)
{
    start_reading((*argv)[0]);
    return 0;
}

// Throws Failure when the converter refuses it.
inline Opened open_input(const std::uint8_t *data, std::size_t size)
{
    return open_picture("input", std::vector<std::uint8_t>(data, data + size));
}
