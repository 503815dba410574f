// The limits a picture is read under, in a process of its own: a reader that
// makes no progress ends at the wall limit, and a reader short of threads
// says the limit on processes, not memory.
#include "converter_harness.hpp"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

// A figure of a process's /proc status ("VmData:"), in KiB; -1 when it is gone.
long status_kib(pid_t pid, const char *field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

// Whether a process has `file` open.
bool opens(pid_t pid, const fs::path &file)
{
    std::error_code error;
    for (fs::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end; !error && fd != end;
         fd.increment(error))
        if (fs::read_symlink(fd->path(), error) == file)
            return true;
    return false;
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::vector<pid_t> children;
    std::ifstream listed("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child = 0; listed >> child;)
        children.push_back(child);
    return children;
}

// A progressive JPEG of 454 bytes declaring 16384x16384, whose coefficients
// libjpeg holds whole: 512 MiB, more than a reader of a pair has while both
// read, within what one alone has.
fs::path coefficients_jpeg(const fs::path &dir)
{
    static const bool started = VIPS_INIT("converter_limits_test") == 0;
    if (!started)
        throw std::runtime_error(vips_error_buffer());
    void *buffer = nullptr;
    std::size_t size = 0;
    vips::VImage::black(16, 16).cast(VIPS_FORMAT_UCHAR).write_to_buffer(".jpg", &buffer, &size,
                                                                        vips::VImage::option()->set("interlace", true));
    std::vector<std::uint8_t> jpeg(static_cast<std::uint8_t *>(buffer), static_cast<std::uint8_t *>(buffer) + size);
    g_free(buffer);
    for (std::size_t at = 2; at + 9 < jpeg.size(); ++at)
        if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc2) {
            jpeg[at + 5] = jpeg[at + 7] = 0x40;
            jpeg[at + 6] = jpeg[at + 8] = 0; // 16384 each way
            break;
        }
    const fs::path file = dir / "coefficients.jpg";
    write_bytes(file, jpeg);
    return file;
}

// The sign's reader stopped (SIGSTOP) once it decodes, or once its memory no
// longer grows, as one waiting for more would not: it makes no progress, and
// ends at the 20 s every reading has, in one line. Its picture needs more than half of the
// pair's memory; the logo's reader is held stopped meanwhile, then let go,
// so that the sign's is left alone, stopped.
TEST(ConverterLimits, AStoppedReaderEndsAtTheWallLimit)
{
#ifdef SPLASH_SANITIZED
    GTEST_SKIP() << "a sanitized build has no memory limit, so no reader holds most of it, which this case is about";
#endif
    Scratch scratch;
    const fs::path jpeg = coefficients_jpeg(scratch.root);
    const fs::path png = fs::canonical(fixtures / "sign_alpha.png");
    std::set<pid_t> stopped;
    pid_t sign_reader = 0, logo_reader = 0; // the first started, and the one that opens the PNG
    bool logo_let_go = false;
    std::map<pid_t, std::pair<long, std::chrono::steady_clock::time_point>> grown; // VmData, and since when
    const auto watch = [&](pid_t converter) {
        const std::vector<pid_t> readers = children_of(converter);
        if (sign_reader == 0 && !readers.empty())
            sign_reader = readers.front();
        for (pid_t reader : readers) {
            if (logo_reader == 0 && reader != sign_reader && opens(reader, png)) {
                logo_reader = reader;
                kill(reader, SIGSTOP);
            }
            if (reader == logo_reader || stopped.count(reader) != 0)
                continue;
            const long data = status_kib(reader, "VmData:");
            const auto now = std::chrono::steady_clock::now();
            auto &[last, since] = grown[reader];
            if (data != last) {
                last = data;
                since = now;
            }
            // Decoding (its coefficients made), or no longer growing.
            if ((data >= 256 * 1024 || (data > 0 && now - since >= std::chrono::milliseconds(300))) &&
                !opens(reader, png)) {
                kill(reader, SIGSTOP);
                stopped.insert(reader);
            }
        }
        // Once the sign's first reader is stopped or gone, the logo's goes on.
        const bool first_done = sign_reader != 0 && (stopped.count(sign_reader) != 0 ||
                                                     std::find(readers.begin(), readers.end(), sign_reader) == readers.end());
        if (logo_reader != 0 && !logo_let_go && first_done) {
            kill(logo_reader, SIGCONT);
            logo_let_go = true;
        }
    };
    RunApart apart;
    apart.watch = watch;
    apart.own_group = true;
    const ConverterRun ran = run_converter(scratch, {jpeg.string(), png.string(), scratch.out.string()}, {}, apart);
    std::cout << "in " << ran.seconds << " s, " << stopped.size() << " reader(s) stopped: " << ran.errors;
    ASSERT_FALSE(stopped.empty()) << "no reader was seen to stop growing, and stopped; " << ran.describe();
    // Its 20 s from its start, and a reading alone before it at most.
    EXPECT_LE(ran.seconds, 45) << ran.describe();
    EXPECT_EQ(ran.status, 1) << ran.describe();
    EXPECT_EQ(lines(ran.errors), 1) << ran.describe();
    EXPECT_NE(ran.errors.find(jpeg.string() + ": reading it took more than 20 s"), std::string::npos) << ran.describe();
    EXPECT_EQ(ran.output, "") << ran.describe();
}

// Under a low limit on processes (ulimit -u, which counts threads), as a user
// of its own: a small PNG converts (warned of as the small sign it is), or is
// refused naming that limit, never said to need more memory.
class ProcessLimits : public ::testing::TestWithParam<int> {};

TEST_P(ProcessLimits, AreSaidAsTheProcessLimit)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "the limit counts every process of this user: a user of its own needs root to take";
#ifdef SPLASH_SANITIZED
    if (GetParam() > 2)
        GTEST_SKIP() << "a sanitized build leaves thread creation to AddressSanitizer, unlooked at";
#endif
    Scratch scratch;
    // A user no other run has, so that its processes are the converter's alone.
    const uid_t uid = 3000000 + static_cast<uid_t>(getpid() % 100000) * 10 + static_cast<uid_t>(GetParam());
    Picture picture;
    picture.width = 16;
    picture.height = 8;
    for (int i = 0; i < picture.width * picture.height; ++i)
        picture.argb.push_back(0xff2080ffu);
    const fs::path png = scratch.root / "small.png";
    write_bytes(png, encode_png(picture, false));
    for (const fs::path &path : {scratch.root, scratch.work, scratch.out, png})
        ASSERT_EQ(chown(path.c_str(), uid, uid), 0) << path << ": " << std::strerror(errno);
    RunApart apart;
    apart.uid = uid;
    apart.processes = static_cast<rlim_t>(GetParam());
    apart.own_group = true;
    const ConverterRun ran = run_converter(scratch, {png.string(), png.string(), scratch.out.string()}, {}, apart);
    std::cout << "ulimit -u " << GetParam() << ": status " << ran.status << ", " << ran.errors << ran.output;
    ASSERT_NE(ran.status, 125) << "could not become user " << uid;
    EXPECT_EQ(ran.errors.find("GiB"), std::string::npos) << ran.describe();
    if (ran.status == 0) {
        EXPECT_EQ(lines(ran.output), 2) << ran.describe();
        std::istringstream said(ran.errors);
        for (std::string line; std::getline(said, line);)
            EXPECT_EQ(line.rfind("splash-pictures: warning: ", 0), 0u) << ran.describe();
        EXPECT_TRUE(fs::exists(scratch.out / "sign.bmp") && fs::exists(scratch.out / "logo.bmp")) << ran.describe();
    } else {
        EXPECT_EQ(ran.status, 1) << ran.describe();
        EXPECT_EQ(lines(ran.errors), 1) << ran.describe();
        EXPECT_NE(ran.errors.find(png.string() + ": "), std::string::npos) << ran.describe();
        EXPECT_NE(ran.errors.find("the limit on processes (ulimit -u)"), std::string::npos) << ran.describe();
        EXPECT_FALSE(fs::exists(scratch.out / "sign.bmp")) << ran.describe();
    }
}

// 2: the logo's reader can't be started; 4 and 10: its readers' threads
// count against it, and those of one left alone fewer.
INSTANTIATE_TEST_SUITE_P(ConverterLimits, ProcessLimits, ::testing::Values(2, 4, 10),
                         [](const ::testing::TestParamInfo<int> &info) { return "ulimit_u_" + std::to_string(info.param); });

} // namespace
