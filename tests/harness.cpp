/*
 * Runs the built splash, or a given command, as a child process in a scratch folder and collects
 * what it left behind: exit status, standard error and output, the probe's key=value log,
 * sanitizer reports and the last frame. Scratch::run builds the child's environment from the
 * test's own, drops inherited preload, pad and display variables, then sets the preloads, pad
 * script and video driver. Under an emulated run it starts the ARM build through the emulator
 * instead. A listener counts emulator starts per test, and a global environment fails emulated-run
 * tests that started none, or skips every test when the run's settings file is unusable. Helpers
 * build BMP fixtures and compare frame regions as text.
 */
#include "harness.hpp"
#include "tools_file.hpp"


#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The process's own environment, copied into the child's in Scratch::run.
extern char **environ;

namespace {

std::string slurp_text(const fs::path &path)
{
    // A missing or unreadable file yields an empty string rather than an error, since the failed
    // stream gives an empty iterator range.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

std::string region_mismatches(const Frame &frame, int x0, int y0, int width, int height,
                              const std::function<std::uint16_t(int, int)> &expected)
{
    // The size check comes first so frame.at is never asked for a pixel outside the frame: a
    // 320x240 frame with a region 16 wide at x0 = 310 gets this message and no comparison.
    if (frame.width < x0 + width || frame.height < y0 + height)
        return "the frame is " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
               ", too small for the region";
    std::ostringstream text;
    long count = 0;
    for (int y = y0; y < y0 + height; ++y)
        for (int x = x0; x < x0 + width; ++x) {
            // Both values print in hex, and the stream returns to decimal so the count and
            // coordinates that follow stay decimal.
            const std::uint16_t want = expected(x, y), got = frame.at(x, y);
            if (want == got)
                continue;
            // Only the first three differing pixels are spelled out; every later one only adds to
            // the count.
            if (++count <= 3)
                text << " (" << x << "," << y << ") is 0x" << std::hex << got << " not 0x" << want << std::dec;
        }
    // The empty string is the "all match" result, so callers compare against "".
    if (count == 0)
        return "";
    text << "; " << count << " pixels differ in " << width << "x" << height << " at (" << x0 << "," << y0 << ")";
    return text.str();
}

std::string picture_mismatches(const Frame &frame, const Frame &picture, int x0, int y0)
{
    // Frame coordinates are mapped back to the picture's: with x0 = 10 and y0 = 3, frame pixel
    // (12,5) is checked against picture.at(2,2).
    return region_mismatches(frame, x0, y0, picture.width, picture.height,
                             [&](int x, int y) { return picture.at(x - x0, y - y0); });
}

std::vector<std::uint8_t> bmp24(int width, int height, const std::function<std::uint32_t(int, int)> &rgb)
{
    return bmp_file(width, height, 24, 0, {}, 0, [&](std::vector<std::uint8_t> &out, int x, int y) {
        const std::uint32_t c = rgb(x, y);
        // The low byte of 0xRRGGBB goes first, so 0x112233 is written as 0x33, 0x22, 0x11: blue,
        // green, red.
        out.insert(out.end(), {std::uint8_t(c), std::uint8_t(c >> 8), std::uint8_t(c >> 16)});
    });
}

std::vector<std::uint8_t> bmp16(int width, int height, const std::function<std::uint16_t(int, int)> &pixel)
{
    std::vector<std::uint8_t> masks;
    // One mask each for red, green and blue of a 5-6-5 value, each four bytes little-endian;
    // 0xF800 takes the top five bits and 0x07E0 the middle six.
    for (std::uint32_t mask : {0xF800u, 0x07E0u, 0x001Fu})
        append_le32(masks, mask);
    return bmp_file(width, height, 16, 3, masks, 0,
                    [&](std::vector<std::uint8_t> &out, int x, int y) { append_le16(out, pixel(x, y)); });
}

std::vector<std::uint8_t> bmp8(int width, int height, const std::vector<std::uint32_t> &palette,
                               const std::function<std::uint8_t(int, int)> &index)
{
    std::vector<std::uint8_t> entries;
    for (std::uint32_t c : palette)
        append_le32(entries, c);
    // Each 0xRRGGBB entry is written as four little-endian bytes, blue first. The entry count is
    // passed alongside, and each pixel is one index byte.
    return bmp_file(width, height, 8, 0, entries, static_cast<std::uint32_t>(palette.size()),
                    [&](std::vector<std::uint8_t> &out, int x, int y) { out.push_back(index(x, y)); });
}

std::string sdl_variant()
{
    const char *variant = std::getenv("SPLASH_SDL");
    // Any value other than exactly "compat", including none, means "classic".
    return variant != nullptr && std::strcmp(variant, "compat") == 0 ? "compat" : "classic";
}

namespace {

// Read once; a missing or incomplete file leaves `usable` false and says why.
struct EmulatedRun {
    Emulated run;
    bool wanted = false, usable = false;
    std::string why;
    EmulatedRun()
    {
        const char *path = std::getenv("SPLASH_EMULATED");
        // An unset or empty SPLASH_EMULATED means the run is not emulated: wanted and usable stay
        // false and why stays empty.
        wanted = path != nullptr && *path != '\0';
        if (!wanted)
            return;
        // The file is opened first only to tell a missing file apart from one that lacks settings.
        std::ifstream in(path);
        if (!in) {
            why = std::string("no ") + path + ": the cross build did not happen (see the arm.build test)";
            return;
        }
        const ToolsFile settings = read_tools_file(path);
        // The emulator is a list of words, a command with its arguments; the three builds are
        // single paths.
        run.emulator = tool_settings(settings, "emulator");
        run.splash = tool_setting(settings, "splash");
        run.pad = tool_setting(settings, "pad");
        run.probe = tool_setting(settings, "probe");
        // All four settings must be non-empty for the run to be usable.
        usable = !run.emulator.empty() && !run.splash.empty() && !run.pad.empty() && !run.probe.empty();
        if (!usable)
            why = std::string(path) + " names no emulator (qemu-arm, Debian's qemu-user) or no target build";
    }
};

const EmulatedRun &emulated_run()
{
    // This is a function-local static, so the file is read once, on the first call from the
    // listener, the environment or emulated().
    static const EmulatedRun run;
    return run;
}

// How many times the running test started splash under the emulator, and the
// tests of the emulated run that never did.
long emulated_starts = 0;
std::vector<std::string> never_emulated;

class EmulatedStarts : public ::testing::EmptyTestEventListener {
    // Reset at each test's start so the count covers that test alone.
    void OnTestStart(const ::testing::TestInfo &) override { emulated_starts = 0; }
    void OnTestEnd(const ::testing::TestInfo &test) override
    {
        // Only a usable emulated run is checked. Skipped tests are exempt, since they ran nothing.
        if (emulated_run().usable && emulated_starts == 0 && !test.result()->Skipped())
            never_emulated.push_back(std::string(test.test_suite_name()) + "." + test.name());
    }
};

// Without what the emulated run needs, every test of that run skips with one
// line. A test of that run that starts no splash on the ARM build runs
// nothing of it: it fails, to be moved to a binary of the build machine's alone.
class EmulatedRunNeeds : public ::testing::Environment {
public:
    void SetUp() override
    {
        // A skip in the global SetUp skips every test, and each carries the settings file's
        // reason.
        if (emulated_run().wanted && !emulated_run().usable)
            GTEST_SKIP() << emulated_run().why;
    }
    void TearDown() override
    {
        // TearDown runs after all tests, so each test the listener collected is reported as one
        // failure at the end.
        for (const std::string &name : never_emulated)
            ADD_FAILURE() << name << " started no splash under the emulator: it runs nothing of the ARM build "
                          << "(its place is splash_e2e_host or converter_test, the build machine's alone)";
    }
};
// Both objects are registered during static initialization, before the tests run; gtest takes
// ownership of the environment and the listener.
const auto *const emulated_run_needs = ::testing::AddGlobalTestEnvironment(new EmulatedRunNeeds);
// The lambda runs once only to append the listener; the bool itself is never read.
const bool emulated_starts_counted = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new EmulatedStarts);
    return true;
}();

} // namespace

const Emulated *emulated()
{
    // Null unless every setting was found; callers then run the build machine's own splash.
    return emulated_run().usable ? &emulated_run().run : nullptr;
}

fs::path shipped_picture(const std::string &name)
{
    return fs::path(SPLASH_ASSETS_DIR) / name;
}

Launch scripted(const std::string &script)
{
    // Every other field keeps Launch's defaults: the pad preloaded, the dummy driver and 30
    // seconds.
    Launch run;
    run.script = script;
    return run;
}

long Outcome::number(const std::string &key) const
{
    auto found = log.find(key);
    // -1 marks an absent key; std::stol throws on a note that does not start with a number.
    return found == log.end() ? -1 : std::stol(found->second);
}

std::string Outcome::describe() const
{
    std::ostringstream text;
    if (timed_out)
        text << "timed out; ";
    // Prints the status when the child exited, otherwise the signal, e.g. "timed out; ended by
    // signal 9; frames -1; stderr: """ for a killed run that left no log.
    if (exited)
        text << "exit status " << status;
    else
        text << "ended by signal " << signal;
    text << "; frames " << number("frames") << "; stderr: \"" << errors << "\"";
    return text.str();
}

Scratch::Scratch()
{
    std::string pattern = (fs::temp_directory_path() / "splash-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the folder it created.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("Couldn't make a scratch folder");
    root = pattern;
    work = root / "work";
    out = root / "out";
    fs::create_directory(work);
    fs::create_directory(out);
}

Scratch::~Scratch()
{
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    fs::remove_all(root, ignored);
}

void Scratch::add_shipped_pictures() const
{
    // copy_file throws when the target already exists, so this works once per Scratch.
    for (const char *name : {"sign.bmp", "logo.bmp"})
        fs::copy_file(shipped_picture(name), work / name);
}

void Scratch::write(const std::string &name, const std::vector<std::uint8_t> &bytes) const
{
    // Replaces any file of that name already in work.
    std::ofstream file(work / name, std::ios::binary);
    file.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Outcome Scratch::run(const Launch &launch) const
{
    std::map<std::string, std::string> env;
    // The environment is copied into a map so later assignments replace entries by key; entries
    // without '=' are dropped.
    for (char **entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        const auto eq = text.find('=');
        if (eq != std::string::npos)
            env[text.substr(0, eq)] = text.substr(eq + 1);
    }
    // These would carry the caller's preloads, library path, pad settings or a real display into
    // the child.
    for (const char *drop : {"LD_PRELOAD", "LD_LIBRARY_PATH", "GP2X_PAD_SCRIPT", "GP2X_PAD_PACE", "DISPLAY",
                             "WAYLAND_DISPLAY"})
        env.erase(drop);
    std::string preload;
#ifdef SPLASH_ASAN_RUNTIME
    // The sanitizer runtime goes first in the preload list, ahead of every other library.
    preload = std::string(SPLASH_ASAN_RUNTIME) + ":";
    // malloc's own answer to an impossible size: null, which the library handles.
    // Reports go to files beside the probe's, so that standard error stays the program's.
    env["ASAN_OPTIONS"] = "allocator_may_return_null=1:exitcode=86:log_path=" + (out / "sanitizer").string() +
                          (launch.check_leaks ? "" : ":detect_leaks=0");
    // The separate exit codes 86 and 87 tell an AddressSanitizer halt from an
    // UndefinedBehaviorSanitizer halt in the status.
    env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1:exitcode=87:log_path=" + (out / "sanitizer").string();
#endif
    // A tool never runs under the emulator. Counting here is what the listener's end-of-test check
    // reads.
    const Emulated *target = launch.tool ? nullptr : emulated();
    emulated_starts += target != nullptr;
    for (const auto &library : launch.preload_before)
        preload += library + ":";
    // The probe is always preloaded, then the pad only when asked: preload_before {"a.so"} with
    // the pad gives "a.so:PROBE:PAD", after any sanitizer runtime.
    preload += target != nullptr ? target->probe : SPLASH_PROBE_LIB;
    if (launch.pad)
        preload += ":" + (target != nullptr ? target->pad : std::string(SPLASH_PAD_LIB));
    // A tool gets no LD_PRELOAD at all. Under emulation it stays unset here and is passed through
    // -E below, so the emulator itself loads none of the target's libraries.
    if (launch.tool)
        env.erase("LD_PRELOAD");
    else if (target == nullptr)
        env["LD_PRELOAD"] = preload;
    if (sdl_variant() == "compat")
        env["LD_LIBRARY_PATH"] = SPLASH_SDL12_COMPAT_DIR;
    // launch.env is applied after this, so a test can still override any of these variables.
    env["SDL_VIDEODRIVER"] = launch.video_driver;
    env["SPLASH_PROBE_OUT"] = out.string();
    env["GP2X_PAD_SCRIPT"] = launch.script;
    env["GP2X_PAD_KEYS"] = launch.pad_keys ? "1" : "0";
    if (!launch.paced)
        env["GP2X_PAD_PACE"] = "0";
    // Applied last, these override everything set above, including PATH and LD_PRELOAD.
    for (const auto &[key, value] : launch.env)
        env[key] = value;

    // argv starts with the wrapper, e.g. valgrind and its options, so the program follows it.
    std::vector<std::string> env_text, argv_text = launch.wrapper;
    for (const auto &[key, value] : env)
        env_text.push_back(key + "=" + value);
    if (target != nullptr) {
        if (!launch.wrapper.empty() || !launch.command.empty())
            throw std::runtime_error("a wrapper or another command is not run under the emulator");
        // The emulator hands its environment to splash; the preloads are the
        // target's, for splash alone: the emulator itself must not load them.
        argv_text = target->emulator;
        argv_text.insert(argv_text.end(), {"-E", "LD_PRELOAD=" + preload, target->splash});
    } else if (launch.command.empty()) {
        // With no command, the built splash is the program; otherwise the command alone, after any
        // wrapper, is run.
        argv_text.push_back(SPLASH_BIN);
    }
    argv_text.insert(argv_text.end(), launch.command.begin(), launch.command.end());
    // The pointers point into env_text and argv_text, which live until this function returns, past
    // execve.
    std::vector<char *> envp = exec_list(env_text), argv = exec_list(argv_text);

    const std::string start_in = launch.cwd.empty() ? work.string() : launch.cwd.string();
    const std::string errors_path = (root / "stderr").string(), output_path = (root / "stdout").string();
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("Couldn't fork");
    if (child == 0) {
        // Both files and /dev/null are opened before any redirection. A failure here ends the
        // child with 126, and a failed execve ends it with 127, so either status in describe()
        // shows the program never started.
        const int err = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int outfd = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int nothing = open("/dev/null", O_RDONLY);
        if (err < 0 || outfd < 0 || nothing < 0 || chdir(start_in.c_str()) != 0)
            _exit(126);
        dup2(nothing, 0);
        dup2(outfd, 1);
        dup2(err, 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }

    Outcome outcome;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(launch.timeout_seconds);
    // With no callback, told starts true and the callback is never called.
    bool told = !launch.while_running;
    int wait_status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &wait_status, WNOHANG);
        if (done == child)
            break;
        // while_running is called once, when the probe's "shown" file first appears in out.
        if (!told && fs::exists(out / "shown")) {
            told = true;
            launch.while_running(child);
        }
        // Past the deadline the child is killed once; the loop still waits to reap it, so a
        // timed-out run reports SIGKILL as its signal.
        if (std::chrono::steady_clock::now() > deadline && !outcome.timed_out) {
            outcome.timed_out = true;
            kill(child, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    outcome.exited = WIFEXITED(wait_status);
    // When the child neither exited nor was signalled, status is -1 and signal 0.
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status) : -1;
    outcome.signal = WIFSIGNALED(wait_status) ? WTERMSIG(wait_status) : 0;
    outcome.errors = slurp_text(errors_path);
    outcome.output = slurp_text(output_path);
    std::ifstream log(out / "probe.log");
    // Each probe.log line is key=value; a repeated key keeps its last value, and lines without '='
    // are skipped.
    for (std::string line; std::getline(log, line);) {
        const auto eq = line.find('=');
        if (eq != std::string::npos)
            outcome.log[line.substr(0, eq)] = line.substr(eq + 1);
    }
    // Every file in out whose name starts with "sanitizer" is scanned, whatever suffix log_path
    // added, and each marker found adds a failure to the current test.
    for (const auto &entry : fs::directory_iterator(out)) {
        if (entry.path().filename().string().rfind("sanitizer", 0) != 0)
            continue;
        const std::string report = slurp_text(entry.path());
        for (const char *fault : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
            if (report.find(fault) != std::string::npos)
                ADD_FAILURE() << "a sanitizer report from " << entry.path() << ":\n" << report;
    }
    // Without frame.bmp the outcome's frame stays default-constructed.
    if (fs::exists(out / "frame.bmp"))
        outcome.frame = read_bmp565((out / "frame.bmp").string());
    return outcome;
}

void PrintTo(const CorpusFile &file, std::ostream *out)
{
    *out << (file.path.parent_path().filename() / file.path.filename()).string(); // as in ctest's names
}

std::vector<CorpusFile> corpus(const fs::path &dir, const std::string &extension)
{
    std::vector<CorpusFile> files;
    std::error_code missing;
    // A missing dir sets the error code and yields no files instead of throwing; an error partway
    // through stops the walk with what was gathered so far.
    for (fs::recursive_directory_iterator entry(dir, missing), end; !missing && entry != end; entry.increment(missing)) {
        if (entry->path().extension() != extension)
            continue;
        // "q/rgb24 large.bmp" becomes "q/rgb24 large" here and "q_rgb24_large" below.
        std::string name = fs::relative(entry->path(), dir).replace_extension().string();
        for (char &c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        files.push_back({entry->path(), name});
    }
    // Sorted by path so the cases' order does not depend on the directory walk's order.
    std::sort(files.begin(), files.end(), [](const CorpusFile &a, const CorpusFile &b) { return a.path < b.path; });
    return files;
}

std::vector<CorpusFile> bmp_suite()
{
    return corpus(SPLASH_BMPSUITE_DIR, ".bmp");
}

std::vector<char *> exec_list(std::vector<std::string> &texts)
{
    std::vector<char *> list;
    for (std::string &text : texts)
        list.push_back(text.data());
    list.push_back(nullptr);
    return list;
}
