/*
 * Defines the limits every reading step checks against, and the one-line messages built from what
 * a file declares: first_line shortens a library's text, declared_number writes any declared
 * double without an undefined integer conversion, and refuse_size and refuse_whole throw Failure
 * for sizes past the limits.
 */
#include "picture.hpp"

#include <cmath>
#include <cstdlib>

const long max_side = 100000;
// 16384 squared is 268435456 pixels, the "268 million pixels decoded" that refuse_size's message
// gives.
const double max_decoded_pixels = 16384.0 * 16384;
const long max_kept_side = 16384;
const double max_kept_decoded_bytes = 256.0 * 1024 * 1024;
const double max_file_bytes = 256.0 * 1024 * 1024;
const double max_decoding_seconds = 20;
// 512 MiB; refuse_whole's message gives it back as 512 by dividing by 1024 * 1024.
const double max_whole_decoded_bytes = 512.0 * 1024 * 1024;
const long max_chunks_before_pixels = 10000;

std::string first_line(const std::string &text)
{
    std::string line = text.substr(0, text.find('\n'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    // An empty first line (empty text, or text starting with a newline) is said as "it is
    // damaged".
    return line.empty() ? "it is damaged" : line;
}

std::string declared_number(double value)
{
    if (std::isnan(value))
        return "not a number";
    // Past 10^15 in either direction the value is said in words, so the cast below only ever sees
    // values a long long holds.
    if (std::fabs(value) >= 1e15)
        return value < 0 ? "less than -10^15" : "more than 10^15";
    return std::to_string(static_cast<long long>(value));
}

void refuse_size(const std::string &name, double width, double height, double pixels_allowed)
{
    // As a file declares them: any number, said whole (a side past a long's
    // range too).
    width = std::fabs(width);
    height = std::fabs(height);
    // The size is tested before the emptiness: 0x200000 is refused as too large, 0x5 as a picture
    // of none.
    if (width > max_side || height > max_side || width * height > pixels_allowed)
        throw Failure(name + ": too large, " + declared_number(width) + "x" + declared_number(height) + " (at most " +
                      std::to_string(max_side) + " pixels a side and 268 million pixels decoded)");
    if (width == 0 || height == 0)
        throw Failure(name + ": a picture of " + declared_number(width) + "x" + declared_number(height) +
                      " pixels, which is none");
}

void refuse_whole(const std::string &name, long width, long height, const std::string &what, double bytes)
{
    if (bytes > max_whole_decoded_bytes)
        throw Failure(name + ": too large, " + std::to_string(width) + "x" + std::to_string(height) + ": " + what +
                      " take " + declared_number(bytes / (1024 * 1024)) +
                      " MiB decoded (at most " + std::to_string(static_cast<long>(max_whole_decoded_bytes / (1024 * 1024))) +
                      " MiB)");
}
