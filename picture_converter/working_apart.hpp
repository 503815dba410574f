// Work done apart: each piece in a child process of its own, under limits on
// memory, processor time and wall time, handing back its answer's bytes or
// the one line of why it gave none. A file that crashes its reader, or would
// take all the memory or time there is, then costs one line, and the parent
// writes nothing. Conversion reads its pictures so (reading_apart.hpp), and
// --check its BMPs through SDL (checking.hpp).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A child's limits. Memory is what it makes writable of its own
// (RLIMIT_DATA), all the children at once within it together: of several at
// once each has an equal share, and one that dies while it shares (out of
// memory, by a signal, without an answer) does its work again alone, with
// the whole. Under AddressSanitizer, whose shadow takes terabytes of it,
// there is no memory limit.
extern const double apart_memory_bytes;
extern const bool apart_memory_limited;
extern const double apart_cpu_seconds;
extern const double apart_wall_seconds; // max_decoding_seconds, the README's 20 s

// One piece of work, on the file its line names.
struct WorkApart {
    std::string file;
    std::string worker; // what does it, until the child says (worker_is); "" for "its reader"
    // Run in the child: what it returns is handed back. A std::exception it
    // throws is its refusal, its what() the line; std::bad_alloc is memory
    // running out.
    std::function<std::string()> work;
};

// Each piece in a child of its own, all at once: what each handed back, in
// order. Throws Failure with one line naming the first file whose work
// failed (the others are then stopped): its refusal, or why its child died
// (a signal, out of memory, out of time, the process limit), with what its
// libraries printed folded in.
std::vector<std::string> work_apart(const std::vector<WorkApart> &pieces);

// In the child: what does its work, once known ("the JPEG reader"), said at
// once so that a death after it is named by it.
void worker_is(const std::string &worker);

// In the child: whether an allocation has failed at its memory limit, so
// that a library's own word for it ("Out of memory") can be said as the
// limit.
bool memory_ran_out_here();

// The one format of what work apart sends: numbers as 4 bytes, little-endian
// (byte_order.hpp), and texts as their length and their bytes, one after
// another in the order they were put.
struct Packing {
    std::string bytes;
    Packing &number(std::uint32_t value);
    Packing &text(const std::string &text);
};

// Reads them back in the same order. What is asked for past their end reads
// as 0 or "", and the bytes are then not whole.
class Unpacking {
public:
    explicit Unpacking(const std::string &bytes) : bytes_(bytes) {}
    std::uint32_t number();
    std::string text();
    bool whole() const { return whole_; }       // nothing was asked for past their end
    bool at_end() const { return at_ == bytes_.size(); }

private:
    const std::string &bytes_;
    std::size_t at_ = 0;
    bool whole_ = true;
};
