// The converter's new set of files goes in whole or not at all: each
// file-system call it makes under OUTDIR fails in turn (a preloaded library
// makes it fail), and every outcome is either a refusal in one line with the
// old set there byte for byte and nothing beside it, or success with the
// whole new set. Two runs into one OUTDIR, one held midway through its
// renames by the same library, end with one run's whole set. A run sent
// SIGINT, SIGTERM or SIGHUP just after each of those calls leaves one whole
// set and nothing beside it; one killed (SIGKILL) there or at random times
// leaves each file whole, and the next conversion its own whole set with
// nothing beside it. A run that can't remove its kept file, or list the
// folder, leaves nothing that the next run does not remove.
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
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

// Interrupts and kills. A run into OUTDIR, the old set there, sent a signal
// just after its nth call of one kind under OUTDIR (or flock; opendir and
// readdir, as it looks for what a killed run left), for each n:
// SIGINT, SIGTERM and SIGHUP end it with that signal once the old set is
// there still or the whole new one is, and nothing of its own beside it
// (from the first link on, the new one); after SIGKILL each file there is
// whole, the old or the new, and the next conversion into OUTDIR leaves its
// own set and nothing beside it.
namespace {

struct Sets {
    fs::path pictures = fs::path(SPLASH_TESTS_DIR) / "pictures";
    Files old_set, new_set;
    std::vector<std::string> old_making(const fs::path &dir) const
    {
        return making(pictures / "photo.jpg", pictures / "logo.gif", dir);
    }
    std::vector<std::string> new_making(const fs::path &dir) const
    {
        return making(pictures / "sign_alpha.png", pictures / "dark_logo_alpha.png", dir);
    }
};

// Each set as a run alone makes it, in folders of its own under the scratch's root.
Sets both_sets(const Scratch &scratch)
{
    Sets sets;
    const fs::path old_dir = scratch.root / "old_set", new_dir = scratch.root / "new_set";
    fs::create_directories(old_dir);
    fs::create_directories(new_dir);
    if (convert(scratch, sets.old_making(old_dir)).status != 0 || convert(scratch, sets.new_making(new_dir)).status != 0)
        ADD_FAILURE() << "the two sets were not made";
    sets.old_set = files_in(old_dir);
    sets.new_set = files_in(new_dir);
    EXPECT_EQ(sets.old_set.size(), 4u) << names(sets.old_set);
    EXPECT_NE(sets.old_set.at("sign.bmp"), sets.new_set.at("sign.bmp"));
    EXPECT_NE(sets.old_set.at("logo.bmp"), sets.new_set.at("logo.bmp"));
    return sets;
}

void put(const fs::path &dir, const Files &set)
{
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto &[name, bytes] : set)
        write_bytes(dir / name, bytes);
}

// The converter run with these arguments and the preloaded library, told these.
Outcome run_preloaded(const Scratch &scratch, const fs::path &outdir, const std::vector<std::string> &args,
                      const std::vector<std::pair<std::string, std::string>> &told, int timeout_seconds = 30)
{
    Launch launch;
    launch.tool = true;
    launch.timeout_seconds = timeout_seconds;
    launch.command = {SPLASH_PICTURES};
    launch.command.insert(launch.command.end(), args.begin(), args.end());
    launch.env = {{"LD_PRELOAD", failing_calls_preload()}, {"FAILING_UNDER", fs::canonical(outdir).string()}};
    launch.env.insert(launch.env.end(), told.begin(), told.end());
    return scratch.run(launch);
}

// How many calls of one kind a run made under OUTDIR, and the microseconds
// from its first file made there (the replacement's start) to its end: what
// FAILING_SEEN got.
struct Seen {
    long calls = -1;
    long long span_us = -1;
};

Seen seen_in(const fs::path &file)
{
    Seen seen;
    std::ifstream in(file);
    in >> seen.calls >> seen.span_us;
    return seen;
}

// The new sign beside the old logo, or the old sign beside the new one.
bool is_mixed(const Files &left, const Sets &sets)
{
    const auto is = [&](const char *name, const Files &set) { return left.count(name) && left.at(name) == set.at(name); };
    return (is("sign.bmp", sets.new_set) && is("logo.bmp", sets.old_set)) ||
           (is("sign.bmp", sets.old_set) && is("logo.bmp", sets.new_set));
}

// Every file of the set there, each whole: byte for byte the old set's or
// the new set's (a hidden name beside them aside).
bool each_whole(const Files &left, const Sets &sets)
{
    for (const auto &[name, bytes] : sets.old_set) {
        if (left.count(name) == 0 || (left.at(name) != bytes && left.at(name) != sets.new_set.at(name)))
            return false;
    }
    for (const auto &file : left)
        if (file.first[0] != '.' && sets.old_set.count(file.first) == 0)
            return false;
    return true;
}

// What a folder holds, said against the two sets.
std::string said(const Files &left, const Sets &sets)
{
    if (left == sets.old_set || left == sets.new_set)
        return left == sets.old_set ? " the old set" : " the new set";
    std::string text;
    for (const auto &file : left) {
        const auto in = [&](const Files &set) { return set.count(file.first) && set.at(file.first) == file.second; };
        text += " " + file.first + " " +
                (in(sets.old_set) ? "the old set's" : in(sets.new_set) ? "the new set's" : "neither's") + ";";
    }
    return text;
}

// The next conversion into OUTDIR, of the old set: it leaves that set
// alone, whatever an earlier run left, and nothing beside it.
void next_run_leaves_its_own(const Scratch &scratch, const fs::path &outdir, const Sets &sets)
{
    const Outcome ran = convert(scratch, sets.old_making(outdir));
    EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    const Files left = files_in(outdir);
    EXPECT_TRUE(left == sets.old_set) << "the next run, not its own set alone:" << said(left, sets);
}

// A kill that left a run's own files (names hidden, not there before it) or
// a pair of the two sets.
bool left_own_or_mixed(const Files &before, const Files &left, const Sets &sets)
{
    for (const auto &[name, bytes] : left)
        if (name[0] == '.' && before.count(name) == 0)
            return true;
    return is_mixed(left, sets);
}

struct Stopping {
    const char *call;
    int signal;
};

void PrintTo(const Stopping &stopping, std::ostream *out)
{
    *out << stopping.call << " " << strsignal(stopping.signal);
}

class EachStep : public ::testing::TestWithParam<Stopping> {};

TEST_P(EachStep, LeavesOneWholeSetAndNothingBeside)
{
    const Stopping stopping = GetParam();
    Scratch scratch;
    const Sets sets = both_sets(scratch);
    const fs::path outdir = scratch.root / "out", seen = scratch.root / "seen";
    // How many such calls a whole run makes.
    put(outdir, sets.old_set);
    const Outcome counted = run_preloaded(scratch, outdir, sets.new_making(outdir),
                                          {{"FAILING_CALL", stopping.call}, {"FAILING_NTH", "0"}, {"FAILING_SEEN", seen.string()}});
    ASSERT_TRUE(counted.exited && counted.status == 0) << counted.describe();
    const long calls = seen_in(seen).calls;
    ASSERT_GT(calls, 0) << "no " << stopping.call << " under OUTDIR was ever made";
    const bool after_commit = std::string(stopping.call) == "link" || std::string(stopping.call) == "rename" ||
                              std::string(stopping.call) == "unlink";
    for (long nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(stopping.call) + " number " + std::to_string(nth) + " of " + std::to_string(calls));
        put(outdir, sets.old_set);
        const Outcome ran = run_preloaded(
            scratch, outdir, sets.new_making(outdir),
            {{"FAILING_CALL", stopping.call}, {"FAILING_NTH", std::to_string(nth)}, {"FAILING_SIGNAL", std::to_string(stopping.signal)}});
        EXPECT_TRUE(!ran.exited && ran.signal == stopping.signal) << "not ended by the signal: " << ran.describe();
        const Files left = files_in(outdir);
        if (stopping.signal == SIGKILL) {
            EXPECT_TRUE(each_whole(left, sets)) << "a file not whole:" << said(left, sets);
            next_run_leaves_its_own(scratch, outdir, sets);
            continue;
        }
        EXPECT_TRUE(left == sets.old_set || left == sets.new_set) << "not one whole set:" << said(left, sets);
        if (after_commit) {
            EXPECT_TRUE(left == sets.new_set) << "after the first link, not the new set: " << said(left, sets);
        }
    }
}

std::vector<Stopping> each_step()
{
    std::vector<Stopping> steps;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL})
        for (const char *call :
             {"flock", "opendir", "readdir", "mkstemp", "write", "fsync", "close", "link", "rename", "unlink"})
            steps.push_back({call, signal});
    return steps;
}

INSTANTIATE_TEST_SUITE_P(Replacing, EachStep, ::testing::ValuesIn(each_step()), [](const auto &info) {
    const int signal = info.param.signal;
    return std::string(info.param.call) + "_" +
           (signal == SIGINT ? "INT" : signal == SIGTERM ? "TERM" : signal == SIGHUP ? "HUP" : "KILL");
});

// A run killed midway through its renames (its new sign in, its staged
// logo and kept sign left beside them), and the next one killed in turn at
// each of its own unlinks and renames, the first of which remove what the
// first run left: each file stays whole, and the run after them leaves its
// own set and nothing beside it.
TEST(Replacing, KilledWhileRemovingWhatAKilledRunLeft)
{
    Scratch scratch;
    const Sets sets = both_sets(scratch);
    const fs::path outdir = scratch.root / "out", seen = scratch.root / "seen";
    const auto killed_midway = [&] {
        put(outdir, sets.old_set);
        const Outcome ran = run_preloaded(scratch, outdir, sets.new_making(outdir),
                                          {{"FAILING_CALL", "rename"}, {"FAILING_NTH", "1"}, {"FAILING_SIGNAL", std::to_string(SIGKILL)}});
        ASSERT_EQ(ran.signal, SIGKILL) << ran.describe();
        ASSERT_GT(files_in(outdir).size(), sets.new_set.size()) << "nothing left beside the set:" << said(files_in(outdir), sets);
    };
    for (const char *call : {"unlink", "rename"}) {
        killed_midway();
        const Outcome counted = run_preloaded(scratch, outdir, sets.new_making(outdir),
                                              {{"FAILING_CALL", call}, {"FAILING_NTH", "0"}, {"FAILING_SEEN", seen.string()}});
        ASSERT_TRUE(counted.exited && counted.status == 0) << counted.describe();
        EXPECT_TRUE(files_in(outdir) == sets.new_set) << said(files_in(outdir), sets);
        const long calls = seen_in(seen).calls;
        ASSERT_GT(calls, 0) << call;
        for (long nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(std::string(call) + " number " + std::to_string(nth) + " of " + std::to_string(calls));
            killed_midway();
            const Outcome ran = run_preloaded(
                scratch, outdir, sets.new_making(outdir),
                {{"FAILING_CALL", call}, {"FAILING_NTH", std::to_string(nth)}, {"FAILING_SIGNAL", std::to_string(SIGKILL)}});
            EXPECT_EQ(ran.signal, SIGKILL) << ran.describe();
            EXPECT_TRUE(each_whole(files_in(outdir), sets)) << "a file not whole:" << said(files_in(outdir), sets);
            next_run_leaves_its_own(scratch, outdir, sets);
        }
    }
}

// Runs into one OUTDIR each killed at a random time from the first file it
// makes there (up to a little past the latest whole replacement's time), the
// old set and the new in turn: each file whole after each, and now and then
// a whole conversion, which leaves its own set and nothing beside it.
// Bounded: 100 runs, or 90 s. What the kills left is said in figures.
TEST(Replacing, RandomKillsLeaveEachFileWhole)
{
    Scratch scratch;
    const Sets sets = both_sets(scratch);
    const fs::path outdir = scratch.root / "out", seen = scratch.root / "seen";
    put(outdir, sets.old_set);
    long long span_us = 0;
    for (int calibrating = 0; calibrating < 3; ++calibrating) {
        const Outcome ran = run_preloaded(scratch, outdir, sets.new_making(outdir),
                                          {{"FAILING_CALL", "rename"}, {"FAILING_NTH", "0"}, {"FAILING_SEEN", seen.string()}});
        ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
        span_us = std::max(span_us, seen_in(seen).span_us);
    }
    ASSERT_GT(span_us, 0);
    put(outdir, sets.old_set);
    std::mt19937 random(1);
    const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    long runs = 0, killed = 0, left_behind = 0, mixed = 0, checked = 0, not_whole = 0, not_own = 0;
    for (; runs < 100 && std::chrono::steady_clock::now() < stop_at; ++runs) {
        const bool new_one = runs % 2 == 0;
        const long long kill_us = std::uniform_int_distribution<long long>(1, span_us + span_us / 5)(random);
        const Files before = files_in(outdir);
        const Outcome ran = run_preloaded(scratch, outdir, new_one ? sets.new_making(outdir) : sets.old_making(outdir),
                                          {{"FAILING_KILL_US", std::to_string(kill_us)}, {"FAILING_SEEN", seen.string()}});
        killed += ran.signal == SIGKILL;
        if (ran.signal != SIGKILL) {
            EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
            // A replacement's time follows the machine's load: the kills keep to the latest.
            if (const long long span = seen_in(seen).span_us; span > 0)
                span_us = span;
        }
        const Files left = files_in(outdir);
        left_behind += left_own_or_mixed(before, left, sets);
        mixed += is_mixed(left, sets);
        const bool whole = each_whole(left, sets);
        not_whole += !whole;
        EXPECT_TRUE(whole) << "run " << runs << ", killed " << kill_us << " us in: a file not whole:" << said(left, sets);
        if (random() % 2 == 0 || runs == 99) {
            ++checked;
            const Outcome next = convert(scratch, sets.old_making(outdir));
            const bool own = next.exited && next.status == 0 && files_in(outdir) == sets.old_set;
            not_own += !own;
            EXPECT_TRUE(own) << "run " << runs << ": the next whole run, not its own set alone:"
                             << said(files_in(outdir), sets) << " " << next.describe();
            if (!own)
                put(outdir, sets.old_set); // each later kill judged afresh
        }
    }
    std::printf("%ld runs killed at random (up to %lld us from the first file made in OUTDIR, a replacement taking %lld us): "
                "%ld killed, %ld left files of their own or a mixed pair, %ld a mixed pair, %ld a file not whole; "
                "%ld followed by a whole run, %ld of which left not its own set alone\n",
                runs, span_us + span_us / 5, span_us, killed, left_behind, mixed, not_whole, checked, not_own);
    EXPECT_GE(runs, 20) << "too few runs in the time";
    EXPECT_GT(killed, runs / 4) << "the kills came too late to tell";
    EXPECT_GT(left_behind, 0) << "no kill came midway through a replacement: the loop shows nothing";
    EXPECT_EQ(not_whole, 0);
    EXPECT_EQ(not_own, 0);
}

// A run waiting for another's lock on OUTDIR, interrupted: it ends at once
// by that signal (not after its 10 s wait), and the other's set goes in.
TEST(Replacing, InterruptedWhileWaitingForTheLockEndsAtOnce)
{
    Scratch first_scratch, second_scratch;
    const Sets sets = both_sets(first_scratch);
    const fs::path outdir = first_scratch.root / "out", held = first_scratch.root / "held", go = first_scratch.root / "go";
    put(outdir, sets.old_set);
    Outcome first;
    std::thread first_run([&] {
        first = run_preloaded(first_scratch, outdir, sets.new_making(outdir),
                              {{"FAILING_CALL", "rename"}, {"FAILING_NTH", "1"}, {"FAILING_HOLD", "60000"},
                               {"FAILING_GO", go.string()}, {"FAILING_HELD", held.string()}},
                              90);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(held) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Outcome second;
    if (fs::exists(held)) // SIGTERM sent just after its first try for the lock, which the first holds
        second = run_preloaded(second_scratch, outdir, sets.old_making(outdir),
                               {{"FAILING_CALL", "flock"}, {"FAILING_NTH", "1"}, {"FAILING_SIGNAL", std::to_string(SIGTERM)}},
                               5);
    write_bytes(go, {});
    first_run.join();
    ASSERT_TRUE(fs::exists(held)) << "the first run was never held after a rename: " << first.describe();
    EXPECT_TRUE(!second.exited && second.signal == SIGTERM && !second.timed_out)
        << "not ended by SIGTERM at once: " << second.describe();
    EXPECT_TRUE(first.exited && first.status == 0) << first.describe();
    const Files left = files_in(outdir);
    EXPECT_TRUE(left == sets.new_set) << "not the first run's whole set:" << said(left, sets);
}

// A run that can't remove its kept old files, or can't list the folder
// (EIO at each such call in turn), still replaces its set (status 0); what
// it could not remove is removed by the next run, which leaves nothing
// beside its own set.
class NotRemoved : public ::testing::TestWithParam<const char *> {};

TEST_P(NotRemoved, IsRemovedByTheNextRun)
{
    const char *call = GetParam();
    Scratch scratch;
    const Sets sets = both_sets(scratch);
    const fs::path outdir = scratch.root / "out", seen = scratch.root / "seen";
    // A killed run's files beside the set, for the listing to find.
    put(outdir, sets.old_set);
    ASSERT_EQ(run_preloaded(scratch, outdir, sets.new_making(outdir),
                            {{"FAILING_CALL", "rename"}, {"FAILING_NTH", "1"}, {"FAILING_SIGNAL", std::to_string(SIGKILL)}})
                  .signal,
              SIGKILL);
    const Files killed = files_in(outdir);
    ASSERT_GT(killed.size(), sets.new_set.size()) << said(killed, sets);
    const auto killed_left = [&] {
        fs::remove_all(outdir);
        fs::create_directories(outdir);
        for (const auto &[name, bytes] : killed)
            write_bytes(outdir / name, bytes);
    };
    killed_left();
    ASSERT_EQ(run_preloaded(scratch, outdir, sets.new_making(outdir),
                            {{"FAILING_CALL", call}, {"FAILING_NTH", "0"}, {"FAILING_SEEN", seen.string()}})
                  .status,
              0);
    const long calls = seen_in(seen).calls;
    ASSERT_GT(calls, 0) << "no " << call << " under OUTDIR was ever made";
    for (long nth = 1; nth <= calls; ++nth) {
        SCOPED_TRACE(std::string(call) + " number " + std::to_string(nth) + " of " + std::to_string(calls) + " failing");
        killed_left();
        const Outcome ran =
            run_preloaded(scratch, outdir, sets.new_making(outdir),
                          {{"FAILING_CALL", call}, {"FAILING_NTH", std::to_string(nth)}, {"FAILING_ERRNO", std::to_string(EIO)}});
        EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
        EXPECT_TRUE(each_whole(files_in(outdir), sets)) << said(files_in(outdir), sets);
        const Outcome next = convert(scratch, sets.new_making(outdir));
        EXPECT_TRUE(next.exited && next.status == 0) << next.describe();
        EXPECT_TRUE(files_in(outdir) == sets.new_set) << "left beside the set after the next run:" << said(files_in(outdir), sets);
    }
}

INSTANTIATE_TEST_SUITE_P(Replacing, NotRemoved, ::testing::Values("unlink", "opendir", "readdir"),
                         [](const auto &info) { return std::string(info.param); });

// A run killed midway through its renames (its new sign beside the old
// logo, its own files beside them), and the next refused for a picture
// that is not there: it touches nothing in OUTDIR.
TEST(Replacing, ARunRefusedForItsPictureTouchesNothing)
{
    Scratch scratch;
    const Sets sets = both_sets(scratch);
    const fs::path outdir = scratch.root / "out";
    put(outdir, sets.old_set);
    const Outcome killed = run_preloaded(scratch, outdir, sets.new_making(outdir),
                                         {{"FAILING_CALL", "rename"}, {"FAILING_NTH", "1"}, {"FAILING_SIGNAL", std::to_string(SIGKILL)}});
    ASSERT_EQ(killed.signal, SIGKILL) << killed.describe();
    const Files before = files_in(outdir);
    ASSERT_TRUE(is_mixed(before, sets)) << said(before, sets);
    const Outcome refused = convert(scratch, {(scratch.root / "missing.png").string(),
                                              (sets.pictures / "logo.gif").string(), outdir.string()});
    EXPECT_TRUE(refused.exited && refused.status == 1) << refused.describe();
    EXPECT_EQ(lines(refused.errors), 1) << refused.errors;
    EXPECT_NE(refused.errors.find("missing.png"), std::string::npos) << refused.errors;
    EXPECT_TRUE(files_in(outdir) == before) << "OUTDIR changed:" << said(files_in(outdir), sets);
}

// A run whose second rename fails puts the old set back; killed at each
// step of that (each rename and unlink), or before it, each file is whole,
// and the next run leaves its own set and nothing beside it.
TEST(Replacing, ARunKilledWhilePuttingTheOldSetBackLeavesEachFileWhole)
{
    Scratch scratch;
    const Sets sets = both_sets(scratch);
    const fs::path outdir = scratch.root / "out";
    long killed_after_failing = 0;
    for (const char *call : {"rename", "unlink"})
        for (long nth = 1; nth <= 12; ++nth) {
            SCOPED_TRACE(std::string("killed at ") + call + " number " + std::to_string(nth));
            put(outdir, sets.old_set);
            const Outcome ran = run_preloaded(scratch, outdir, sets.new_making(outdir),
                                              {{"FAILING_CALL", "rename"},
                                               {"FAILING_NTH", "2"},
                                               {"FAILING_ERRNO", std::to_string(EIO)},
                                               {"FAILING_SIGNAL", std::to_string(SIGKILL)},
                                               {"FAILING_SIGNAL_CALL", call},
                                               {"FAILING_SIGNAL_NTH", std::to_string(nth)}});
            if (ran.exited) { // no such call then: refused, the old set back
                EXPECT_EQ(ran.status, 1) << ran.describe();
                EXPECT_TRUE(files_in(outdir) == sets.old_set) << said(files_in(outdir), sets);
                continue;
            }
            EXPECT_EQ(ran.signal, SIGKILL) << ran.describe();
            killed_after_failing += fs::exists(outdir / "sign.bmp") && read_file((outdir / "sign.bmp").string()) ==
                                                                           sets.old_set.at("sign.bmp") &&
                                    std::string(call) == "rename";
            EXPECT_TRUE(each_whole(files_in(outdir), sets)) << "a file not whole:" << said(files_in(outdir), sets);
            next_run_leaves_its_own(scratch, outdir, sets);
        }
    EXPECT_GT(killed_after_failing, 0) << "no kill came after the old sign was put back";
}

} // namespace
