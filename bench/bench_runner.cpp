// Measures what a frame of splash costs, beside the cost of copying the bytes
// its two blits write. Runs the built program itself, with the pad's script
// pressing START after a fixed number of frames.
//
//   bench_runner [--quick] SPLASH PAD_LIB COMPAT_DIR VALGRIND NAME=PICTURE_DIR...
//   bench_runner --copy N      (N copies of a frame's bytes; for callgrind)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What the blits write per frame: the sign's 260x208 and the logo's 320x32, 2 bytes a pixel.
const std::size_t frame_bytes = (260 * 208 + 320 * 32) * 2;

struct Settings {
    bool quick = false;
    std::string splash, pad, compat_dir, valgrind, self;
};

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// Runs `argv` in `dir` with `env` added; waits, times it, and takes its peak memory.
Run run(const std::vector<std::string> &argv, const fs::path &dir, const std::vector<std::string> &env)
{
    const auto start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        for (const auto &entry : env)
            putenv(const_cast<char *>(entry.c_str()));
        std::vector<char *> args;
        for (const auto &arg : argv)
            args.push_back(const_cast<char *>(arg.c_str()));
        args.push_back(nullptr);
        if (std::freopen("/dev/null", "w", stdout) == nullptr)
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    Run result;
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peak_kib = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::vector<std::string> splash_env(const Settings &s, bool compat, long frames)
{
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "LD_PRELOAD=" + s.pad,
                                    "GP2X_PAD_SCRIPT=" + std::to_string(frames) + ":press 8"};
    env.push_back(compat ? "LD_LIBRARY_PATH=" + s.compat_dir : "LD_LIBRARY_PATH=");
    return env;
}

[[noreturn]] void fail(const std::string &why)
{
    std::fprintf(stderr, "bench: %s\n", why.c_str());
    std::exit(1);
}

// Instructions that callgrind counts for `argv` (start-up and all).
double instructions(const Settings &s, std::vector<std::string> argv, const fs::path &dir,
                    const std::vector<std::string> &env)
{
    const fs::path log = fs::temp_directory_path() / ("bench-callgrind-" + std::to_string(getpid()) + ".log");
    argv.insert(argv.begin(), {s.valgrind, "--tool=callgrind", "--callgrind-out-file=/dev/null",
                               "--log-file=" + log.string()});
    if (run(argv, dir, env).status != 0)
        fail("callgrind run failed: see " + log.string());
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
        const auto at = line.find("Collected : ");
        if (at != std::string::npos) {
            fs::remove(log);
            return std::stod(line.substr(at + 12));
        }
    }
    fail("no count in " + log.string());
}

// Copies `frame_bytes` n times, keeping the compiler from dropping the work.
double copy_frames(long n)
{
    static std::vector<unsigned char> from(frame_bytes, 7), to(frame_bytes);
    const auto start = Clock::now();
    for (long i = 0; i < n; ++i) {
        from[static_cast<std::size_t>(i) % frame_bytes] = static_cast<unsigned char>(i);
        std::memcpy(to.data(), from.data(), frame_bytes);
        asm volatile("" : : "r"(to.data()) : "memory");
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Row {
    std::string pictures, library;
    double us_per_frame, fps, instructions_per_frame;
    long peak_kib;
};

} // namespace

int main(int argc, char *argv[])
{
    if (argc == 3 && std::strcmp(argv[1], "--copy") == 0) {
        copy_frames(std::atol(argv[2]));
        return 0;
    }
    Settings s;
    int arg = 1;
    if (arg < argc && std::strcmp(argv[arg], "--quick") == 0) {
        s.quick = true;
        ++arg;
    }
    if (argc - arg < 5) {
        std::fprintf(stderr, "usage: bench_runner [--quick] SPLASH PAD_LIB COMPAT_DIR VALGRIND NAME=DIR...\n");
        return 2;
    }
    s.splash = argv[arg++];
    s.pad = argv[arg++];
    s.compat_dir = argv[arg++];
    s.valgrind = argv[arg++];
    s.self = fs::canonical("/proc/self/exe").string();

    // Frames for the timed runs and for callgrind's; the difference of two
    // runs cancels the start-up, which is not a frame's cost.
    const long few = 100, many = s.quick ? 1100 : 5100;
    const long cg_few = s.quick ? 2 : 20, cg_many = s.quick ? 8 : 220;
    const int repeats = s.quick ? 1 : 5;

    // The limit: one frame's bytes copied, timed in this process.
    const long copies = s.quick ? 2000 : 100000;
    double best_copy = 1e9;
    for (int r = 0; r < repeats * 2; ++r)
        best_copy = std::min(best_copy, copy_frames(copies) / static_cast<double>(copies));
    const long counted_copies = s.quick ? 200 : 2000; // callgrind runs some 50 times slower
    const double copy_instructions =
        (instructions(s, {s.self, "--copy", std::to_string(counted_copies)}, ".", {}) -
         instructions(s, {s.self, "--copy", "0"}, ".", {})) /
        static_cast<double>(counted_copies);

    std::vector<Row> rows;
    for (; arg < argc; ++arg) {
        const std::string picture_set = argv[arg];
        const auto eq = picture_set.find('=');
        if (eq == std::string::npos)
            fail("a picture set is NAME=DIR, not " + picture_set);
        const std::string name = picture_set.substr(0, eq);
        const fs::path dir = picture_set.substr(eq + 1);
        for (const bool compat : {false, true}) {
            double best_few = 1e9, best_many = 1e9;
            long peak = 0;
            for (int r = 0; r < repeats; ++r) {
                const Run a = run({s.splash}, dir, splash_env(s, compat, few));
                const Run b = run({s.splash}, dir, splash_env(s, compat, many));
                if (a.status != 0 || b.status != 0)
                    fail("splash ended with status " + std::to_string(std::max(a.status, b.status)) + " in " +
                         dir.string());
                best_few = std::min(best_few, a.seconds);
                best_many = std::min(best_many, b.seconds);
                peak = std::max(peak, b.peak_kib);
            }
            const double per_frame = std::max(0.0, best_many - best_few) / static_cast<double>(many - few);
            const double ir = (instructions(s, {s.splash}, dir, splash_env(s, compat, cg_many)) -
                               instructions(s, {s.splash}, dir, splash_env(s, compat, cg_few))) /
                              static_cast<double>(cg_many - cg_few);
            rows.push_back({name, compat ? "sdl12-compat" : "classic 1.2.15", per_frame * 1e6,
                            per_frame > 0 ? 1 / per_frame : 0, ir, peak});
        }
    }

    std::printf("| pictures | library | us/frame | frames/s | peak KiB | instructions/frame | x copy (time) | "
                "x copy (instructions) |\n");
    std::printf("| --- | --- | ---: | ---: | ---: | ---: | ---: | ---: |\n");
    std::printf("| copy limit: memcpy of %zu bytes | - | %.2f | %.0f | - | %.0f | 1.0 | 1.0 |\n", frame_bytes,
                best_copy * 1e6, 1 / best_copy, copy_instructions);
    for (const Row &r : rows)
        std::printf("| %s | %s | %.2f | %.0f | %ld | %.0f | %.1f | %.1f |\n", r.pictures.c_str(), r.library.c_str(),
                    r.us_per_frame, r.fps, r.peak_kib, r.instructions_per_frame,
                    r.us_per_frame / (best_copy * 1e6), r.instructions_per_frame / copy_instructions);

    // The two figures to reach, both under the classic library.
    auto find = [&](const std::string &pictures) -> const Row * {
        for (const Row &r : rows)
            if (r.pictures == pictures && r.library.rfind("classic", 0) == 0)
                return &r;
        return nullptr;
    };
    const Row *shipped = find("shipped 16-bit"), *rgb24 = find("24-bit");
    if (shipped != nullptr && rgb24 != nullptr) {
        std::printf("\nclassic: a 24-bit frame costs %.1fx the shipped one in instructions, %.1fx in time "
                    "(to reach: at least 15x)\n",
                    rgb24->instructions_per_frame / shipped->instructions_per_frame,
                    rgb24->us_per_frame / std::max(1e-9, shipped->us_per_frame));
        std::printf("classic: a shipped frame costs %.1fx the copy limit in instructions, %.1fx in time "
                    "(to reach: at most 8x)\n",
                    shipped->instructions_per_frame / copy_instructions,
                    shipped->us_per_frame / (best_copy * 1e6));
    }
    return 0;
}
