// libFuzzer over the converter's reading and converting: a file's bytes, as
// both the sign and the logo, to the two BMPs in memory.
#include "fuzz_input.hpp"

#include "bmp_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    try {
        Opened opened = open_input(data, size);
        const Converted converted =
            convert_pictures(fit_picture(opened, sign_place, Fitting::Scale), opened.name,
                             fit_picture(opened, logo_place, Fitting::Scale), opened.name, Dither::FloydSteinberg);
        // A converted pair is always whole, at the size of its places.
        if (converted.sign.pixels.size() != static_cast<std::size_t>(sign_place.width) * sign_place.height ||
            converted.logo.pixels.size() != static_cast<std::size_t>(logo_place.width) * logo_place.height ||
            encode_bmp565(converted.sign).empty() || encode_bmp565(converted.logo).empty())
            __builtin_trap();
    } catch (const Failure &) {
        // refused in one line: a defined outcome
    }
    return 0;
}
