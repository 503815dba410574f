// libFuzzer over the converter's reading and fitting of one picture, its
// header and then its pixels, made to fill the sign's place: many times faster
// than fuzz_convert.
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        Opened opened = open_input(data, size);
        const Fitted fitted = fit_picture(opened, sign_place, Fitting::Scale);
        if (fitted.picture.width != sign_place.width || fitted.picture.height != sign_place.height ||
            fitted.picture.argb.size() != static_cast<std::size_t>(sign_place.width) * sign_place.height)
            __builtin_trap(); // a picture read is always whole, at its place's size
    } catch (const Failure &) {
    }
    return 0;
}
