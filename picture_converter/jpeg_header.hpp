// A JPEG's header as libjpeg itself reads it, to its first scan: the size
// it declares, and whether it is decoded through a buffer of all its
// coefficients, as libjpeg decodes every JPEG of more than one scan
// (progressive, or baseline with a scan for each component).
#pragma once

#include "input.hpp"

struct JpegHeader {
    bool read = false; // false: libjpeg found no whole header
    long width = 0, height = 0;
    bool progressive = false;
    bool multiple_scans = false;
    double coefficient_bytes = 0; // of the buffer that many scans need, at the full size
};

// Reads only the header's bytes, a marker's contents skipped unread.
JpegHeader jpeg_header(const Input &input);
