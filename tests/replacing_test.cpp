// The converter's new set of files goes in whole or not at all: each
// file-system call it makes under OUTDIR fails in turn (a preloaded library
// makes it fail), and every outcome is either a refusal in one line with the
// old set there byte for byte and nothing beside it, or success with the
// whole new set. Two runs into one OUTDIR, one held midway through its
// renames by the same library, end with one run's whole set.
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <thread>

namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;

Files files_in(const fs::path &dir)
{
    Files files;
    for (const auto &entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = read_file(entry.path().string());
    return files;
}

std::string names(const Files &files)
{
    std::string text;
    for (const auto &[name, bytes] : files)
        text += " " + name;
    return text;
}

// The converter making a set into `dir`: two BMPs, the preview and the icon.
std::vector<std::string> making(const fs::path &sign, const fs::path &logo, const fs::path &dir)
{
    return {"--preview", (dir / "screen.png").string(), "--icon", (dir / "icon.png").string(),
            sign.string(), logo.string(), dir.string()};
}

// What a run needs to preload the library.
std::string failing_calls_preload()
{
    std::string preload = SPLASH_FAILING_CALLS_LIB;
#ifdef SPLASH_ASAN_RUNTIME
    preload = std::string(SPLASH_ASAN_RUNTIME) + ":" + preload;
#endif
    return preload;
}

struct FailingCall {
    const char *call;
    int error;
    bool refused; // a failure of it is refused; a failed link has the old file moved aside instead
};

void PrintTo(const FailingCall &failing, std::ostream *out)
{
    *out << failing.call;
}

class EachCall : public ::testing::TestWithParam<FailingCall> {};

TEST_P(EachCall, LeavesTheOldSetOrTheWholeNewOne)
{
    const FailingCall failing = GetParam();
    Scratch scratch;
    const fs::path pictures = fs::path(SPLASH_TESTS_DIR) / "pictures";
    const fs::path outdir = scratch.root / "out", wanted = scratch.root / "wanted";
    fs::create_directories(outdir);
    fs::create_directories(wanted);
    // The old set, and the new one as a run without failures makes it.
    ASSERT_EQ(convert(scratch, making(pictures / "photo.jpg", pictures / "logo.gif", outdir)).status, 0);
    const Files old_set = files_in(outdir);
    ASSERT_EQ(old_set.size(), 4u) << names(old_set);
    ASSERT_EQ(convert(scratch, making(pictures / "sign_alpha.png", pictures / "dark_logo_alpha.png", wanted)).status, 0);
    Files new_set = files_in(wanted);
    ASSERT_NE(new_set, old_set);

    long failed = 0, intercepted = 0;
    for (long nth = 1;; ++nth) {
        SCOPED_TRACE(std::string(failing.call) + " number " + std::to_string(nth));
        fs::remove_all(outdir);
        fs::create_directories(outdir);
        for (const auto &[name, bytes] : old_set)
            write_bytes(outdir / name, bytes);
        const fs::path seen = scratch.root / "seen";
        fs::remove(seen);
        Launch launch;
        launch.tool = true;
        launch.command = {SPLASH_PICTURES};
        for (const std::string &arg : making(pictures / "sign_alpha.png", pictures / "dark_logo_alpha.png", outdir))
            launch.command.push_back(arg);
        launch.env = {{"LD_PRELOAD", failing_calls_preload()},
                      {"FAILING_UNDER", fs::canonical(outdir).string()},
                      {"FAILING_CALL", failing.call},
                      {"FAILING_NTH", std::to_string(nth)},
                      {"FAILING_ERRNO", std::to_string(failing.error)},
                      {"FAILING_SEEN", seen.string()}};
        const Outcome ran = scratch.run(launch);
        ASSERT_TRUE(ran.exited) << ran.describe();
        std::ifstream seen_count(seen);
        long calls = -1;
        seen_count >> calls;
        ASSERT_GE(calls, 0) << "the preloaded library counted nothing: " << ran.describe();
        intercepted += calls >= nth; // the nth call was made, and failed
        const Files left = files_in(outdir);
        // The new set's own names: the preview and the icon are named for OUTDIR.
        if (ran.status == 0) {
            EXPECT_EQ(left, new_set) << "status 0, but not the whole new set:" << names(left);
            EXPECT_EQ(ran.errors.find("Couldn't"), std::string::npos) << ran.errors;
        } else {
            ++failed;
            EXPECT_EQ(ran.status, 1) << ran.describe();
            EXPECT_EQ(lines(ran.errors), 1) << ran.errors;
            EXPECT_NE(ran.errors.find(std::strerror(failing.error)), std::string::npos) << ran.errors;
            EXPECT_EQ(left, old_set) << "a refusal, but not the old set as it was:" << names(left);
        }
        if (calls < nth)
            break; // this run made fewer such calls: none failed, and all are tried
    }
    EXPECT_GT(intercepted, 0) << "no " << failing.call << " under OUTDIR was ever made: none failed";
    if (failing.refused)
        EXPECT_GT(failed, 0) << "no failure of " << failing.call << " was ever refused";
    else
        EXPECT_EQ(failed, 0) << "a failed " << failing.call << " has another way, yet it was refused";
}

INSTANTIATE_TEST_SUITE_P(Replacing, EachCall,
                         ::testing::Values(FailingCall{"mkstemp", EACCES, true}, FailingCall{"write", ENOSPC, true},
                                           FailingCall{"fsync", EIO, true}, FailingCall{"close", EIO, true},
                                           FailingCall{"link", EPERM, false}, FailingCall{"rename", EIO, true}),
                         [](const auto &info) { return std::string(info.param.call); });


// Two runs into one OUTDIR: the first held just after its first rename there
// (its sign in, the rest of its set not yet), the second started meanwhile.
struct TwoRuns {
    const char *name;
    long hold_ms;        // how long the first is held at most
    bool second_refused; // the first is held past the second's wait
};

void PrintTo(const TwoRuns &runs, std::ostream *out)
{
    *out << runs.name;
}

// Each file of a folder said as one run's or the other's.
std::string whose(const Files &left, const Files &first, const Files &second)
{
    std::string text;
    for (const auto &[name, bytes] : left)
        text += " " + name + " " +
                (first.count(name) && first.at(name) == bytes     ? "the first's"
                 : second.count(name) && second.at(name) == bytes ? "the second's"
                                                                  : "neither's") +
                ";";
    return text;
}

class Contending : public ::testing::TestWithParam<TwoRuns> {};

TEST_P(Contending, EndWithOneRunsWholeSet)
{
    const TwoRuns runs = GetParam();
    Scratch first_scratch, second_scratch; // each its own output and errors
    const fs::path pictures = fs::path(SPLASH_TESTS_DIR) / "pictures";
    const fs::path outdir = first_scratch.root / "out", first_dir = first_scratch.root / "first",
                   second_dir = first_scratch.root / "second";
    for (const fs::path &dir : {outdir, first_dir, second_dir})
        fs::create_directories(dir);
    const auto first_making = [&](const fs::path &dir) { return making(pictures / "photo.jpg", pictures / "logo.gif", dir); };
    const auto second_making = [&](const fs::path &dir) {
        return making(pictures / "sign_alpha.png", pictures / "dark_logo_alpha.png", dir);
    };
    // Each run's whole set, as it makes it alone.
    ASSERT_EQ(convert(first_scratch, first_making(first_dir)).status, 0);
    ASSERT_EQ(convert(first_scratch, second_making(second_dir)).status, 0);
    const Files first_set = files_in(first_dir), second_set = files_in(second_dir);
    ASSERT_EQ(first_set.size(), 4u) << names(first_set);
    ASSERT_NE(first_set.at("sign.bmp"), second_set.at("sign.bmp"));
    ASSERT_NE(first_set.at("logo.bmp"), second_set.at("logo.bmp"));

    const fs::path held = first_scratch.root / "held", go = first_scratch.root / "go";
    Launch slowed;
    slowed.tool = true;
    slowed.command = {SPLASH_PICTURES};
    for (const std::string &arg : first_making(outdir))
        slowed.command.push_back(arg);
    slowed.env = {{"LD_PRELOAD", failing_calls_preload()},
                  {"FAILING_UNDER", fs::canonical(outdir).string()},
                  {"FAILING_CALL", "rename"},
                  {"FAILING_NTH", "1"},
                  {"FAILING_HOLD", std::to_string(runs.hold_ms)},
                  {"FAILING_GO", go.string()},
                  {"FAILING_HELD", held.string()}};
    slowed.timeout_seconds = 90;
    Outcome first;
    std::atomic<bool> first_done{false};
    std::thread first_run([&] {
        first = first_scratch.run(slowed);
        first_done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(held) && !first_done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool was_held = fs::exists(held);
    Outcome second;
    bool first_held_throughout = false;
    if (was_held) {
        second = convert(second_scratch, second_making(outdir));
        first_held_throughout = !first_done;
    }
    write_bytes(go, {});
    first_run.join();
    ASSERT_TRUE(was_held) << "the first run was never held after a rename: " << first.describe();

    EXPECT_TRUE(first.exited && first.status == 0) << first.describe();
    const Files left = files_in(outdir);
    if (runs.second_refused) {
        ASSERT_TRUE(first_held_throughout) << "the first run ended before the second did";
        EXPECT_TRUE(second.exited && second.status == 1) << second.describe();
        EXPECT_EQ(lines(second.errors), 1) << second.errors;
        EXPECT_NE(second.errors.find("another run has been replacing the files there"), std::string::npos)
            << second.errors;
        EXPECT_TRUE(left == first_set) << "not the first run's whole set:" << whose(left, first_set, second_set);
    } else {
        EXPECT_TRUE(second.exited && second.status == 0) << second.describe();
        EXPECT_TRUE(left == second_set) << "not the later run's whole set:" << whose(left, first_set, second_set);
    }
}

INSTANTIATE_TEST_SUITE_P(Replacing, Contending,
                         ::testing::Values(TwoRuns{"SecondWaits", 2000, false}, TwoRuns{"SecondRefused", 60000, true}),
                         [](const auto &info) { return std::string(info.param.name); });
} // namespace
