// libFuzzer over the converter's reading alone, many times faster than
// fuzz_convert: a file's bytes to a picture, or a refusal.
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        const Loaded loaded = load_input(data, size);
        if (loaded.picture.width <= 0 || loaded.picture.height <= 0 ||
            loaded.picture.argb.size() != static_cast<std::size_t>(loaded.picture.width) * loaded.picture.height)
            __builtin_trap(); // a picture read is always whole
    } catch (const Failure &) {
    }
    return 0;
}
