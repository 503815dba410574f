// What the converter's tests share: running splash-pictures, and judging what
// it wrote.
#pragma once

#include "harness.hpp"

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// splash-pictures with these arguments, as a tool of the build machine, from
// the scratch folder's `work` (or `cwd`, when given).
Outcome convert(const Scratch &scratch, std::vector<std::string> args, const fs::path &cwd = {});

// splash-pictures --check DIR: what SDL 1.2 makes of the pair there.
Outcome check_pictures(const Scratch &scratch, const fs::path &dir);

// The converter's own bounds (a reader's 20 s, the pair's 1 GiB), with room:
// what a run on bad input may take at most.
constexpr double most_seconds = 25;
constexpr long most_kib = 1024 * 1024;

// A run of the converter, its whole process tree's memory followed: each
// process's peak (from wait4) and, sampled, the sum of the tree's.
struct ConverterRun {
    int status = -1, signal = 0;
    double seconds = 0;
    long tree_peak_kib = 0;
    long readers_data_peak_kib = 0; // the converter's children's writable memory (VmData), summed
    std::string errors, output;

    // Its status, signal, time and what it said, for a failed check.
    std::string describe() const;
};

// How a run is set apart, for the cases that watch or limit it.
struct RunApart {
    std::function<void(pid_t)> watch; // called with its pid every few milliseconds while it runs
    uid_t uid = 0;                    // not 0: run as that user, with at most
    rlim_t processes = RLIM_INFINITY; // this many processes and threads of it at once (RLIMIT_NPROC)
    // A process group of its own, beneath the test's: never orphaned while the
    // test runs, so that a reader stopped by the test is not sent SIGHUP.
    bool own_group = false;
};

// splash-pictures with these arguments from the scratch folder's `work`, its
// time and memory followed, without the harness's preloads (and with
// `more_env`); stopped past 60 s. A sanitizer's report fails the test.
// Status 125: it could not become `apart.uid`.
ConverterRun run_converter(const Scratch &scratch, const std::vector<std::string> &args,
                           const std::vector<std::string> &more_env = {}, const RunApart &apart = {});

// Everything under a scratch folder as it stands: each folder, link (to
// what), FIFO or other file that is no regular one, and each regular file's
// bytes (past 512 MiB, its size), by path; the record of the last run (its
// stdout and stderr) left out.
using Tree = std::map<std::string, std::string>;
Tree tree_of(const Scratch &scratch);

// What changed between two looks at a scratch folder, for a failed check:
// each path made, taken away or changed ("" for nothing).
std::string changes(const Tree &before, const Tree &after);

// A file's bytes as text.
std::string text_of(const fs::path &path);

// How many lines a text holds.
long lines(const std::string &text);

// Whether one line of `text` holds every fact: a name, a figure, a word
// (each whole: "260x208" is not found in "260x2080"), in any wording around
// them; "" is in every line.
bool a_line_holds(const std::string &text, const std::vector<std::string> &facts);

void write_bytes(const fs::path &path, const std::vector<std::uint8_t> &bytes);

std::vector<std::uint8_t> bytes_of(const std::string &text);

// The bytes written to `path`, and `path`.
fs::path written(const fs::path &path, const std::vector<std::uint8_t> &bytes);
fs::path written(const fs::path &path, const std::string &text);

// `count` bytes that look random and are the same every run: each index
// times an odd multiplier, its bits from `shift` up.
std::vector<std::uint8_t> scrambled(int count, std::uint32_t multiplier, int shift);

// A picture written by libvips' own writer (vips copy) in `dir`, for a header
// to change: `name` with libvips' options ("small.jpg[interlace]"). Throws
// where the vips tool is missing.
std::vector<std::uint8_t> written_by_vips(const fs::path &dir, const std::string &name);

// Within one 5-6-5 step of the wanted colour (8-bit values): 8 levels of red
// and blue, 4 of green.
bool within_a_step(std::uint16_t got, const std::vector<double> &want);

// A 5-6-5 value as 0xRRGGBB, for messages.
std::string hex(std::uint16_t pixel);

// An animated WebP of one 1x1 lossless frame on a `side` x `side` canvas:
// 90 bytes, whose reader makes the whole canvas.
std::vector<std::uint8_t> animated_webp_canvas(std::uint32_t side);
