/*
 * Helpers for tests that run the picture converter (SPLASH_PICTURES) in a Scratch tree. The
 * helpers launch it, match its output line by line, write byte fixtures, snapshot and diff the
 * tree it works in, and build test pictures. `convert` goes through `Scratch::run`.
 * `run_converter` forks the converter itself. It sends stdin, stdout and stderr to /dev/null and
 * files under `scratch.root`, and may first drop to another uid with a process limit. It then
 * polls every 5 ms, sampling memory for the whole process tree from /proc, and kills the run after
 * 60 s. Take a `Tree` with `tree_of` before and after a run, and `changes` reports what differs
 * between them.
 */
#include "converter_harness.hpp"
#include "byte_order.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test's own environment, copied by `run_converter` into the converter's.
extern char **environ;

// Runs SPLASH_PICTURES with `args` appended, from `cwd`, through the scratch's own launcher.
Outcome convert(const Scratch &scratch, std::vector<std::string> args, const fs::path &cwd)
{
    Launch launch;
    launch.tool = true;
    launch.cwd = cwd;
    launch.command = {SPLASH_PICTURES};
    launch.command.insert(launch.command.end(), args.begin(), args.end());
    return scratch.run(launch);
}

Outcome check_pictures(const Scratch &scratch, const fs::path &dir)
{
    return convert(scratch, {"--check", dir.string()});
}

// Counts '\n' characters, so a last line without one is not counted and "" gives 0.
long lines(const std::string &text)
{
    return std::count(text.begin(), text.end(), '\n');
}

// True when a single line holds every fact. A fact whose first or last character is a letter or
// digit must not touch another letter or digit on that side, so "5" is not found in "colour 50",
// while "(2,1)" is found anywhere. An empty fact always matches, no facts match any first line,
// and empty text matches nothing.
bool a_line_holds(const std::string &text, const std::vector<std::string> &facts)
{
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        bool all = true;
        for (const std::string &fact : facts) {
            bool found = fact.empty();
            // Every occurrence is tried, not just the first: "sign.bmp" in "xsign.bmp sign.bmp"
            // fails at 1 and holds at 10.
            for (std::size_t at = line.find(fact); !found && at != std::string::npos; at = line.find(fact, at + 1)) {
                const std::size_t end = at + fact.size();
                found = (at == 0 || !word(fact.front()) || !word(line[at - 1])) &&
                        (end == line.size() || !word(fact.back()) || !word(line[end]));
            }
            all = all && found;
        }
        if (all)
            return true;
    }
    return false;
}

// The stream is a temporary, so the file is complete and closed when the statement ends; a failed
// open is not reported.
void write_bytes(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> bytes_of(const std::string &text)
{
    return {text.begin(), text.end()};
}

fs::path written(const fs::path &path, const std::vector<std::uint8_t> &bytes)
{
    write_bytes(path, bytes);
    return path;
}

fs::path written(const fs::path &path, const std::string &text)
{
    return written(path, bytes_of(text));
}

// Byte i is the low 8 bits of (i * multiplier) >> shift, wrapping at 32 bits: multiplier 3, shift
// 1 gives byte 5 = 15 >> 1 = 7.
std::vector<std::uint8_t> scrambled(int count, std::uint32_t multiplier, int shift)
{
    std::vector<std::uint8_t> bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<std::uint8_t>((static_cast<std::uint32_t>(i) * multiplier) >> shift));
    return bytes;
}

// Has vips write a 16x16 one-band black picture as `name`, then reads it back; a bracketed suffix
// on the name is dropped from the path read. Any failure of the command throws.
std::vector<std::uint8_t> written_by_vips(const fs::path &dir, const std::string &name)
{
    const fs::path made = dir / name;
    const std::string command = "vips black '" + (dir / "base.v").string() + "' 16 16 --bands 1 && vips copy '" +
                                (dir / "base.v").string() + "' '" + made.string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("vips could not write " + name);
    std::ifstream in(made.string().substr(0, made.string().find('[')), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// Returns the kB figure of a /proc status field, matched as a line prefix; 0 when the process is
// gone or has no such field.
long status_kib(pid_t pid, const char *field = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// Sums a field over the process and, recursively, the children listed for its main thread; a
// process that exits between reads counts as 0.
long tree_kib(pid_t pid, const char *field = "VmRSS:")
{
    long sum = status_kib(pid, field);
    std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; children >> child;)
        sum += tree_kib(child, field);
    return sum;
}

} // namespace

// Whole file as bytes; a file that cannot be opened gives "".
std::string text_of(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Maps each path under the root to a description with the file's full contents, so `changes` sees
// edited bytes too. Links are described by target, not followed. The stdout and stderr files
// written by `run_converter` are left out. Files over 512 MiB are recorded by size alone and are
// not read.
Tree tree_of(const Scratch &scratch)
{
    Tree tree;
    for (const auto &entry : fs::recursive_directory_iterator(scratch.root)) {
        const fs::path &path = entry.path();
        if (path == scratch.root / "stdout" || path == scratch.root / "stderr")
            continue;
        if (entry.is_symlink())
            tree[path.string()] = "a link to " + fs::read_symlink(path).string();
        else if (entry.is_directory())
            tree[path.string()] = "a folder";
        else if (entry.is_regular_file() && entry.file_size() > (std::uintmax_t{512} << 20))
            tree[path.string()] = "a file of " + std::to_string(entry.file_size()) + " bytes"; // (a sparse one, unread)
        else if (entry.is_regular_file())
            tree[path.string()] = "a file of " + text_of(path);
        else
            tree[path.string()] = "neither file nor folder";
    }
    return tree;
}

// Reports removed and changed paths in `before` order, then new ones; "" means the trees match.
std::string changes(const Tree &before, const Tree &after)
{
    std::string said;
    for (const auto &[path, what] : before) {
        const auto now = after.find(path);
        if (now == after.end())
            said += "taken away: " + path + "\n";
        else if (now->second != what)
            said += "changed: " + path + "\n";
    }
    for (const auto &[path, what] : after)
        if (before.count(path) == 0)
            said += "made: " + path + "\n";
    return said;
}

// LD_PRELOAD is dropped from the inherited environment so the converter does not load the test's
// preload; `more_env` is appended after it.
ConverterRun run_converter(const Scratch &scratch, const std::vector<std::string> &args,
                           const std::vector<std::string> &more_env, const RunApart &apart)
{
    std::vector<std::string> env_text;
    for (char **entry = environ; *entry != nullptr; ++entry)
        if (std::string(*entry).rfind("LD_PRELOAD=", 0) != 0)
            env_text.emplace_back(*entry);
    env_text.insert(env_text.end(), more_env.begin(), more_env.end());
#ifdef SPLASH_SANITIZED
    env_text.push_back("ASAN_OPTIONS=allocator_may_return_null=1:exitcode=86:log_path=" + (scratch.out / "sanitizer").string());
    env_text.push_back("UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=" +
                       (scratch.out / "sanitizer").string());
#endif
    std::vector<std::string> argv_text = {SPLASH_PICTURES};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Both lists are built before fork, so the child only makes system calls before execve.
    std::vector<char *> envp = exec_list(env_text), argv = exec_list(argv_text);
    const std::string errors = (scratch.root / "stderr").string(), output = (scratch.root / "stdout").string();
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // A group of its own, led by the child.
        if (apart.own_group)
            setpgid(0, 0);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDONLY);
        // 126, 125 and 127 mark harness failures before the converter runs: files or work folder,
        // dropping privileges, execve.
        if (err < 0 || out < 0 || nothing < 0 || chdir(scratch.work.c_str()) != 0)
            _exit(126);
        // stdin is /dev/null, so nothing can wait on the terminal.
        dup2(nothing, 0);
        dup2(out, 1);
        dup2(err, 2);
        // Groups and gid go before setuid, as only root may change them; the gid takes the uid's
        // number.
        if (apart.uid != 0) {
            const rlimit limit = {apart.processes, apart.processes};
            // (no limit asked: the one there kept, which a user no longer root may not raise)
            if (setgroups(0, nullptr) != 0 || setgid(apart.uid) != 0 || setuid(apart.uid) != 0 ||
                (apart.processes != RLIM_INFINITY && setrlimit(RLIMIT_NPROC, &limit) != 0))
                _exit(125);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    ConverterRun run;
    int status = 0;
    rusage usage{};
    // Polls without blocking; `watch`, if set, sees the child's pid on each pass.
    for (;;) {
        if (wait4(child, &status, WNOHANG, &usage) == child)
            break;
        if (apart.watch)
            apart.watch(child);
        run.tree_peak_kib = std::max(run.tree_peak_kib, tree_kib(child));
        // Memory of descendants alone: a tree VmData of 300000 kB with the converter at 40000 kB
        // records 260000.
        run.readers_data_peak_kib =
            std::max(run.readers_data_peak_kib, tree_kib(child, "VmData:") - status_kib(child, "VmData:"));
        if (std::chrono::steady_clock::now() - started > std::chrono::seconds(60)) {
            kill(child, SIGKILL); // far past what is judged: not left running
            wait4(child, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The rusage from wait4 catches a peak shorter than the 5 ms sampling.
    run.tree_peak_kib = std::max(run.tree_peak_kib, usage.ru_maxrss);
    // Status is -1 after a signal, and signal is 0 after a normal exit.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.errors = text_of(errors);
    run.output = text_of(output);
    // Any sanitizer log written during the run fails the test.
    for (const auto &entry : fs::directory_iterator(scratch.out))
        if (entry.path().filename().string().rfind("sanitizer", 0) == 0)
            ADD_FAILURE() << "a sanitizer report:\n" << text_of(entry.path());
    return run;
}

std::string ConverterRun::describe() const
{
    return "status " + std::to_string(status) + ", signal " + std::to_string(signal) + ", " + std::to_string(seconds) +
           " s, stderr:\n" + errors + "stdout:\n" + output;
}

// Expands the 5-6-5 pixel to 24-bit RGB and allows 8 off in red and blue and 4 in green, one step
// of their 5 and 6 bits; `want` needs three values.
bool within_a_step(std::uint16_t got, const std::vector<double> &want)
{
    const std::uint32_t rgb = expand565(got);
    return std::abs(static_cast<double>(rgb >> 16) - want[0]) <= 8 &&
           std::abs(static_cast<double>(rgb >> 8 & 0xff) - want[1]) <= 4 &&
           std::abs(static_cast<double>(rgb & 0xff) - want[2]) <= 8;
}

std::string hex(std::uint16_t pixel)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%06x", expand565(pixel));
    return text;
}

// An animated WebP of one 1x1 lossless frame on a `side` x `side` canvas:
// 90 bytes, whose reader makes the whole canvas.
std::vector<std::uint8_t> animated_webp_canvas(std::uint32_t side)
{
    // Writes a 24-bit little-endian value, the width of the canvas and frame fields.
    const auto put_le24 = [](std::vector<std::uint8_t> &out, std::uint32_t value) {
        for (int shift = 0; shift < 24; shift += 8)
            out.push_back(static_cast<std::uint8_t>(value >> shift));
    };
    // A VP8L chunk whose size field, 14, counts the 14 bytes after its 8-byte header.
    const std::vector<std::uint8_t> one_pixel = {'V', 'P', '8', 'L', 14, 0, 0, 0, 0x2f, 0, 0, 0, 0,
                                                 0x07, 0x10, 0x11, 0xfd, 0x0f, 0x44, 0x44, 0xff, 0x03};
    std::vector<std::uint8_t> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X', 10, 0, 0, 0, 0x02, 0, 0, 0};
    // Canvas width and height are stored less one: side 4096 is written 4095.
    put_le24(body, side - 1);
    put_le24(body, side - 1);
    body.insert(body.end(), {'A', 'N', 'I', 'M', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 'A', 'N', 'M', 'F'});
    // The frame's size counts five 24-bit fields and one zero byte, 16 in all, plus the VP8L
    // chunk.
    append_le32(body, static_cast<std::uint32_t>(16 + one_pixel.size()));
    for (std::uint32_t field : {0u, 0u, 0u, 0u, 100u}) // at (0,0), 1x1, for 100 ms
        put_le24(body, field);
    body.push_back(0);
    body.insert(body.end(), one_pixel.begin(), one_pixel.end());
    // The RIFF size counts everything after it: 82 body bytes, 90 in all.
    std::vector<std::uint8_t> webp = {'R', 'I', 'F', 'F'};
    append_le32(webp, static_cast<std::uint32_t>(body.size()));
    webp.insert(webp.end(), body.begin(), body.end());
    return webp;
}
