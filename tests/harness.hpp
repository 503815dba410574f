// Runs the built splash in a scratch folder, on SDL's dummy video driver, with
// the frame probe (and usually the pad) preloaded, and reads what it left.
#pragma once

#include "picture_files.hpp"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// The pixels of a region that differ from what `expected(x, y)` says, as text
// ("" when all match): a few examples and the count.
std::string region_mismatches(const Frame &frame, int x0, int y0, int width, int height,
                              const std::function<std::uint16_t(int, int)> &expected);

// The same for a picture drawn whole with its top-left corner at (x0, y0).
std::string picture_mismatches(const Frame &frame, const Frame &picture, int x0, int y0);

// BMP files for fixtures: 24-bit or 16-bit 5-6-5 from 0xRRGGBB / 5-6-5 values,
// and 8-bit with an explicit palette (0xRRGGBB entries) and indexes.
std::vector<std::uint8_t> bmp24(int width, int height, const std::function<std::uint32_t(int, int)> &rgb);
std::vector<std::uint8_t> bmp16(int width, int height, const std::function<std::uint16_t(int, int)> &pixel);
std::vector<std::uint8_t> bmp8(int width, int height, const std::vector<std::uint32_t> &palette,
                               const std::function<std::uint8_t(int, int)> &index);

// Which SDL 1.2 library this run of the suite uses: "classic" or "compat" (SPLASH_SDL).
std::string sdl_variant();

// splash built for the handheld's processor and run under an emulator: what
// the cross build's emulated-run.txt says (SPLASH_EMULATED names it). Null
// when the suite runs the build machine's own splash.
struct Emulated {
    std::vector<std::string> emulator; // the command that runs a target program
    std::string splash, pad, probe;     // the target's builds
};
const Emulated *emulated();

struct Launch {
    bool pad = true;                 // preload the pad stand-in
    std::string script;              // GP2X_PAD_SCRIPT
    bool pad_keys = false;           // the pad's keyboard map (off: keys reach the program as they are)
    bool paced = false;              // the pad's pacing at the refresh (off: frames as fast as they come)
    std::string video_driver = "dummy";
    std::vector<std::pair<std::string, std::string>> env; // more variables, last word
    std::vector<std::string> preload_before; // libraries preloaded ahead of ours
    std::vector<std::string> wrapper;        // a command to run splash under (valgrind ...)
    std::vector<std::string> command;        // run this instead of the built splash
    bool tool = false; // `command` is a tool of the build machine: no preloads, never emulated
    fs::path cwd;                            // where to start it, if not in `work`
    bool check_leaks = true;                 // LeakSanitizer, in a sanitized build
    int timeout_seconds = 30;
    std::function<void(pid_t)> while_running; // called once the first frame is shown
};

// A run with the pad and this script.
Launch scripted(const std::string &script);

struct Outcome {
    bool exited = false; // normally, with `status`
    int status = -1;
    int signal = 0; // the signal that ended it, if one did
    bool timed_out = false;
    std::string errors; // standard error
    std::string output; // standard output
    std::map<std::string, std::string> log; // the probe's notes
    Frame frame;                            // the last frame presented
    long number(const std::string &key) const; // a note as a number; -1 when absent
    std::string describe() const;              // for failure messages
};

// A scratch folder for one run: `work` is splash's working folder.
class Scratch {
public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    void add_shipped_pictures() const;
    void write(const std::string &name, const std::vector<std::uint8_t> &bytes) const;
    Outcome run(const Launch &launch) const;

    fs::path root, work, out;
};

fs::path shipped_picture(const std::string &name);

// One file of a corpus, a case of its own: its path, and its name as a test's,
// its folder under the corpus and its name without the extension, any other
// character an underscore ("g/pal8-0.bmp" is g_pal8_0).
struct CorpusFile {
    fs::path path;
    std::string name;
};
void PrintTo(const CorpusFile &file, std::ostream *out);

// The files under `dir` whose names end in `extension`, in order; none when
// `dir` is not there. Read when the tests are listed, so that each is a case
// that ctest runs beside the others.
std::vector<CorpusFile> corpus(const fs::path &dir, const std::string &extension);

// The BMP Suite's files (tests/bmpsuite/), and how many it holds at least:
// fewer, and a case says the corpus is not whole.
std::vector<CorpusFile> bmp_suite();
constexpr std::size_t bmp_suite_files = 90;

// Each text's characters, and a null after them all: what execve takes.
// The texts must outlive the list.
std::vector<char *> exec_list(std::vector<std::string> &texts);
