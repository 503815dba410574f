// The converter's new set of files goes in whole or not at all: each
// file-system call it makes under OUTDIR fails in turn (a preloaded library
// makes it fail), and every outcome is either a refusal in one line with the
// old set there byte for byte and nothing beside it, or success with the
// whole new set.
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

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
        std::string preload = SPLASH_FAILING_CALLS_LIB;
#ifdef SPLASH_ASAN_RUNTIME
        preload = std::string(SPLASH_ASAN_RUNTIME) + ":" + preload;
#endif
        launch.env = {{"LD_PRELOAD", preload},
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

} // namespace
