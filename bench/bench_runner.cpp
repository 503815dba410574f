// Measures what a frame of splash costs, beside the cost of copying the bytes
// its two blits write. Runs the built program itself, with the pad's script
// pressing START after a fixed number of frames.
//
//   bench_runner [--quick] [--arm EMULATED_RUN] SPLASH PAD_LIB COMPAT_DIR VALGRIND NAME=PICTURE_DIR...
//   bench_runner --copy N      (N copies of a frame's bytes; for callgrind)
//
// With --arm (the ARM build's emulated-run.txt), the same picture sets are also
// counted in ARM instructions per frame, on the ARM build of splash under
// qemu-arm. QEMU logs each block of code it translates with its instructions
// (-d in_asm) and each execution of a block (-d exec, with nochain so that
// none goes unlogged); the runner adds up the executed blocks' lengths as the
// log comes through a pipe. That gives the same count as logging every single
// instruction (-singlestep), at a fifth of the time.
#include "screen.hpp"
#include "tools_file.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// What the blits write per frame: the sign's 260x208 and the logo's 320x32, 2 bytes a pixel.
const std::size_t frame_bytes =
    (static_cast<std::size_t>(sign_place.width) * sign_place.height + static_cast<std::size_t>(logo_place.width) * logo_place.height) * 2;

struct Settings {
    bool quick = false;
    std::string splash, pad, compat_dir, valgrind, self;
};

// The ARM build, from its emulated-run.txt.
struct Arm {
    std::vector<std::string> emulator;
    std::string splash, pad, bench;
};

struct Run {
    double seconds = 0;
    long peak_kib = 0;
    int status = -1;
};

// In a forked child: becomes `argv`, run in `dir` with `env` added and its output dropped.
[[noreturn]] void start_in(const fs::path &dir, const std::vector<std::string> &env, const std::vector<std::string> &argv)
{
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

// Runs `argv` in `dir` with `env` added; waits, times it, and takes its peak memory.
Run run(const std::vector<std::string> &argv, const fs::path &dir, const std::vector<std::string> &env)
{
    const auto start = Clock::now();
    std::fflush(nullptr); // a child must not write out what this process has buffered
    const pid_t child = fork();
    if (child == 0) {
        start_in(dir, env, argv);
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
    std::vector<std::string> env = {"SDL_VIDEODRIVER=dummy", "LD_PRELOAD=" + s.pad, "GP2X_PAD_PACE=0",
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

// ARM instructions that QEMU executes for `guest` (a target program and its
// arguments) in `dir`, start-up and all. The log goes to a pipe (-D /dev/fd/3).
// A translated block is logged as "IN:" and one "0x<address>:  <code>  ..."
// line per instruction, then run at once: its first "Trace 0: <host address>
// [...]" line names it; every later one with that host address runs it again.
double arm_instructions(const Arm &arm, const std::vector<std::string> &guest, const fs::path &dir,
                        const std::vector<std::string> &env)
{
    int ends[2];
    if (pipe(ends) != 0)
        fail("Couldn't make a pipe");
    std::vector<std::string> argv = arm.emulator;
    argv.insert(argv.end(), {"-d", "in_asm,exec,nochain", "-D", "/dev/fd/3", "-E", "LD_PRELOAD=" + arm.pad});
    argv.insert(argv.end(), guest.begin(), guest.end());
    std::fflush(nullptr); // a child must not write out what this process has buffered
    const pid_t child = fork();
    if (child == 0) {
        close(ends[0]);
        if (dup2(ends[1], 3) < 0)
            _exit(126);
        start_in(dir, env, argv);
    }
    close(ends[1]);
    std::FILE *log = fdopen(ends[0], "r");
    std::unordered_map<unsigned long long, long> block_length;
    double executed = 0;
    long translated = -1; // instructions of the block just translated, not yet run
    char *line = nullptr;
    std::size_t capacity = 0;
    while (getline(&line, &capacity, log) > 0) {
        if (std::strncmp(line, "IN:", 3) == 0) {
            translated = 0;
        } else if (translated >= 0 && std::strncmp(line, "0x", 2) == 0) {
            ++translated;
        } else if (std::strncmp(line, "Trace ", 6) == 0) {
            const char *host = std::strchr(line, ':');
            const unsigned long long block = host != nullptr ? std::strtoull(host + 1, nullptr, 16) : 0;
            if (translated >= 0)
                block_length[block] = translated;
            translated = -1;
            const auto known = block_length.find(block);
            if (known == block_length.end())
                fail("the emulator ran a block it did not show: " + std::string(line));
            executed += static_cast<double>(known->second);
        }
    }
    std::free(line);
    std::fclose(log);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        fail("the emulated run of " + guest.front() + " failed in " + dir.string());
    return executed;
}

// The difference of a short and a long run, per frame (or per copy): both run
// at once, one on each core, since the count does not depend on the time.
double arm_slope(const Arm &arm, const std::function<std::vector<std::string>(long)> &guest,
                 const std::function<std::vector<std::string>(long)> &env, const fs::path &dir, long few, long many)
{
    double short_run = 0, long_run = 0;
    std::thread other([&] { short_run = arm_instructions(arm, guest(few), dir, env(few)); });
    long_run = arm_instructions(arm, guest(many), dir, env(many));
    other.join();
    return (long_run - short_run) / static_cast<double>(many - few);
}

Arm read_arm(const std::string &path)
{
    Arm arm;
    const ToolsFile settings = read_tools_file(path);
    arm.emulator = tool_settings(settings, "emulator");
    arm.splash = tool_setting(settings, "splash");
    arm.pad = tool_setting(settings, "pad");
    arm.bench = tool_setting(settings, "bench");
    if (arm.emulator.empty() || arm.splash.empty() || arm.pad.empty() || arm.bench.empty())
        fail(path + " names no emulator, or no ARM splash, pad or bench_runner");
    return arm;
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
    std::string arm_run;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--arm") == 0) {
        arm_run = argv[arg + 1];
        arg += 2;
    }
    if (argc - arg < 5) {
        std::fprintf(stderr, "usage: bench_runner [--quick] [--arm EMULATED_RUN] SPLASH PAD_LIB COMPAT_DIR VALGRIND "
                             "NAME=DIR...\n");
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

    std::vector<std::pair<std::string, fs::path>> picture_sets;
    for (int set = arg; set < argc; ++set) {
        const std::string picture_set = argv[set];
        const auto eq = picture_set.find('=');
        if (eq == std::string::npos)
            fail("a picture set is NAME=DIR, not " + picture_set);
        picture_sets.emplace_back(picture_set.substr(0, eq), picture_set.substr(eq + 1));
    }

    std::vector<Row> rows;
    for (const auto &[name, dir] : picture_sets) {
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
    if (!arm_run.empty()) {
        // Deterministic counts: a few frames are enough.
        const Arm arm = read_arm(arm_run);
        const long arm_few = 1, arm_many = s.quick ? 3 : 11;
        const double arm_copy = arm_slope(
            arm, [&](long n) { return std::vector<std::string>{arm.bench, "--copy", std::to_string(n)}; },
            [](long) { return std::vector<std::string>{}; }, ".", 0, s.quick ? 4 : 20);
        std::printf("\nOn ARM: the ARM build of splash (classic 1.2.15, Debian armel) under %s -cpu arm926, "
                    "counted by QEMU\n\n",
                    fs::path(arm.emulator.front()).filename().c_str());
        std::printf("| pictures | ARM instructions/frame | x copy |\n| --- | ---: | ---: |\n");
        std::printf("| copy limit: memcpy of %zu bytes | %.0f | 1.0 |\n", frame_bytes, arm_copy);
        double arm_shipped = 0, arm_24 = 0;
        for (const auto &[name, dir] : picture_sets) {
            const double per_frame = arm_slope(
                arm, [&](long) { return std::vector<std::string>{arm.splash}; },
                [&](long frames) {
                    return std::vector<std::string>{"SDL_VIDEODRIVER=dummy", "GP2X_PAD_KEYS=0", "GP2X_PAD_PACE=0",
                                                    "GP2X_PAD_SCRIPT=" + std::to_string(frames) + ":press 8"};
                },
                dir, arm_few, arm_many);
            std::printf("| %s | %.0f | %.1f |\n", name.c_str(), per_frame, per_frame / arm_copy);
            if (name == "shipped 16-bit")
                arm_shipped = per_frame;
            else if (name == "24-bit")
                arm_24 = per_frame;
        }
        if (arm_shipped > 0 && arm_24 > 0) {
            std::printf("\narm: a 24-bit frame costs %.1fx the shipped one in instructions (to reach: at least 20x)\n",
                        arm_24 / arm_shipped);
            std::printf("arm: a shipped frame costs %.1fx the copy limit in instructions (to reach: at most 6x)\n",
                        arm_shipped / arm_copy);
        }
    }

    return 0;
}
