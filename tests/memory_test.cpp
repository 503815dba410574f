// splash's memory over a long run, and valgrind's memcheck over a session: it
// must not grow, and must make no invalid access.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

#ifndef SPLASH_SANITIZED // the sanitizers' own memory would blur both checks

TEST(Memory, DoesNotGrowWithFrames)
{
    Scratch scratch;
    scratch.add_shipped_pictures();
    Launch launch = scripted("100000:press 8");
    // A run this long needs far more than the default 30 seconds.
    launch.timeout_seconds = 300;
    const Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    // The probe notes the peak resident size at frame 100 and at frame 100000.
    const long early = ran.number("hwm_kib_at_100"), late = ran.number("hwm_kib_at_100000");
    ASSERT_GT(early, 0);
    std::cout << sdl_variant() << ": peak resident " << early << " KiB after 100 frames, " << late
              << " KiB after 100000\n";
    // Growth is allowed up to 64 KiB or 1% of the early value, whichever is larger: an early 5000
    // KiB allows up to 5064 KiB, and an early 20000 KiB allows up to 20200.
    EXPECT_LE(late, early + std::max(64L, early / 100));
}

// The top frame of each error valgrind reports: where the fault is.
std::vector<std::string> faulting_frames(const std::string &report)
{
    std::vector<std::string> frames;
    std::istringstream lines(report);
    bool in_error = false;
    for (std::string line; std::getline(lines, line);) {
        // Valgrind prefixes each line with "==PID== ", so only the text after that prefix is
        // matched.
        const auto body = line.find("== ");
        if (body == std::string::npos)
            continue;
        const std::string text = line.substr(body + 3);
        // After an error header, the first "   at " line is taken as its top frame; the rest of
        // that stack is ignored until the next header.
        if (text.rfind("   at ", 0) == 0 && in_error) {
            frames.push_back(text.substr(6));
            in_error = false;
        } else if (text.rfind("Invalid ", 0) == 0 || text.find("uninitialised") != std::string::npos ||
                   text.rfind("Mismatched free", 0) == 0 || text.rfind("Source and destination overlap", 0) == 0) {
            in_error = true;
        }
    }
    return frames;
}

TEST(Memory, ValgrindFindsNoInvalidAccessOrUninitialisedUseInTheProgram)
{
    // An empty VALGRIND means no valgrind was found when the tests were configured.
    if (std::string(VALGRIND).empty())
        GTEST_SKIP() << "valgrind is not installed";
    Scratch scratch;
    scratch.add_shipped_pictures();
    const fs::path report = scratch.out / "memcheck.txt";
    Launch launch = scripted("20:press 8");
    launch.wrapper = {VALGRIND, "--tool=memcheck", "--track-origins=yes", "--log-file=" + report.string()};
    launch.timeout_seconds = 300;
    const Outcome ran = scratch.run(launch);
    std::ifstream in(report);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe() << "\n" << text;
    EXPECT_EQ(ran.number("frames"), 21);
    // The summary line shows memcheck ran to the end and wrote a whole report.
    ASSERT_NE(text.find("ERROR SUMMARY:"), std::string::npos) << text;
    const auto frames = faulting_frames(text);
    long in_program = 0;
    for (const auto &frame : frames)
        if (frame.find("main.cpp") != std::string::npos || frame.find("(in " SPLASH_BIN ")") != std::string::npos)
            ++in_program;
    std::cout << sdl_variant() << ": memcheck reports " << frames.size() << " faults, " << in_program
              << " in splash's own code\n";
    EXPECT_EQ(in_program, 0) << text;
    EXPECT_EQ(frames.size(), 0u) << "none in the libraries either, on this path\n" << text;
}

#endif

} // namespace
