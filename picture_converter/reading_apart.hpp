// The pictures of a conversion read apart: each opened and fitted to each of
// its places in a child process of its own (working_apart.hpp), from opening
// the file to the fitted pixels, so that the converter itself never starts
// libvips.
#pragma once

#include "fitting.hpp"

#include <string>
#include <vector>

struct ToFit {
    const Place *place;
    Fitting fitting;
};

struct ToRead {
    std::string file;
    std::vector<ToFit> places;
};

// Each file opened and fitted to each of its places, all read at once: what
// each gave, in order. Throws Failure with one line naming the first file
// that failed (the others are then stopped).
std::vector<std::vector<Fitted>> read_apart(const std::vector<ToRead> &pictures);
