// Each picture read in a child process of its own, under limits on memory,
// processor time and wall time: from opening the file to the fitted pixels.
// A picture that crashes its reader, or would take all the memory or time
// there is, then costs one line, and the parent, which never starts libvips,
// writes nothing.
#pragma once

#include "fitting.hpp"

#include <functional>
#include <string>
#include <vector>

// The child's limits. Memory is what it makes writable of its own
// (RLIMIT_DATA), and all the children at once together: each has an equal
// share while others run (of a pair, half), and the whole when alone; one
// that needs more than its share waits for the others to end. Under
// AddressSanitizer, whose shadow takes terabytes of it, there is no memory
// limit.
extern const double reading_memory_bytes;
extern const bool reading_memory_limited;
extern const double reading_cpu_seconds;
extern const double reading_wall_seconds; // max_decoding_seconds, the README's 20 s

struct ToFit {
    const Place *place;
    Fitting fitting;
};

struct ToRead {
    std::string file;
    std::vector<ToFit> places;
};

// Each file opened and fitted to each of its places in a child process of
// its own, all read at once: what each gave, in order. Throws Failure with
// one line naming the first file that failed (the others are then stopped):
// its reader's own refusal, or why its child died (a signal, out of memory,
// out of time), with what its libraries printed folded in.
std::vector<std::vector<Fitted>> read_apart(const std::vector<ToRead> &pictures);

// Other work on one file done in a child process under the same limits, such
// as --check's reading through SDL: `work` runs there, and what it returns is
// handed back. Throws Failure with one line naming `file`: what `work` threw,
// or why its child died, `reader_name` (as "SDL's BMP reader") being what died.
std::string worked_apart(const std::string &file, const std::string &reader_name,
                         const std::function<std::string()> &work);

// In such work: whether an allocation has failed at the whole memory limit,
// so that a library's own word for it ("Out of memory") can be said as the
// limit.
bool memory_ran_out_here();
