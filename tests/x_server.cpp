/*
 * Starts a private Xvfb that picks its own free display and reports the number over a pipe, then
 * polls it with xdpyinfo until it answers. The server lives as long as the object, which
 * terminates and reaps it in the destructor. Shell helpers capture command output, parse 32-bit
 * xwd dumps into 0xRRGGBB pixels, and compare colours with a small tolerance.
 */
#include "x_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace fs = std::filesystem;

Xvfb::Xvfb(const std::string &xvfb)
{
    // With no Xvfb path nothing is forked, and display() stays empty.
    if (xvfb.empty())
        return;
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(pipe_ends[0]);
        const std::string fd = std::to_string(pipe_ends[1]);
        // The child's stderr goes to /dev/null. Exit code 126 marks a failed redirect, 127 a
        // failed exec.
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(126);
        // -displayfd has Xvfb choose a free display and write its number to that descriptor. The
        // 24-bit screen gives the 32-bit pixels read_xwd requires.
        execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
              "-noreset", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(pipe_ends[1]);
    // The number ends with a newline. The pipe stays open: Xvfb dies of
    // SIGPIPE if it writes to a closed one.
    std::string number;
    char c = 0;
    // Stops at the newline or at EOF, so a server that dies first leaves the number empty.
    while (read(pipe_ends[0], &c, 1) == 1 && c != '\n')
        number += c;
    status_pipe_ = pipe_ends[0];
    // Only an all-digit number is taken: "42" becomes ":42".
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
        display_ = ":" + number;
}

bool Xvfb::accepts_a_client()
{
    if (display_.empty())
        return false;
    const std::string probe = "xdpyinfo -display " + display_ + " >/dev/null 2>&1";
    for (int tries = 0; tries < 200; ++tries) {
        if (std::system(probe.c_str()) == 0)
            return true;
        // Reaps a server that has exited, and pid_ = -1 keeps the destructor from signalling it.
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1; // the server is gone
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

Xvfb::~Xvfb()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    if (status_pipe_ >= 0)
        close(status_pipe_);
}

std::string output_of(const std::string &command)
{
    std::string text;
    if (std::FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        // Reads to EOF; the command's exit status is dropped, and a failed popen gives "".
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            text.append(buffer, n);
        pclose(pipe);
    }
    return text;
}

Shot read_xwd(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto field = [&](int i) {
        const std::size_t at = static_cast<std::size_t>(i) * 4;
        // A field past the file's end reads as 0, so a short file fails the check below.
        return at + 4 > b.size() ? 0u
                                 : static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
    };
    Shot shot;
    const std::uint32_t header = field(0), width = field(4), height = field(5), byte_order = field(7);
    const std::uint32_t bits = field(11), line = field(12), colours = field(19);
    // Pixels follow the header and 12-byte colour entries: a header of 100 with 256 colours puts
    // them at 3172.
    const std::size_t data = header + static_cast<std::size_t>(colours) * 12;
    if (bits != 32 || field(1) != 7 || data + static_cast<std::size_t>(line) * height > b.size())
        return shot;
    shot.width = static_cast<int>(width);
    shot.height = static_cast<int>(height);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t *p = &b[data + static_cast<std::size_t>(y) * line + x * 4];
            // Byte order 0 is least significant byte first; the top byte is masked off below.
            const std::uint32_t v = byte_order == 0 ? (p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24)
                                                    : (static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
            shot.rgb.push_back(v & 0xFFFFFF);
        }
    return shot;
}

bool close_to(std::uint32_t a, std::uint32_t b)
{
    for (int shift : {16, 8, 0})
        if (std::abs(static_cast<int>(a >> shift & 0xff) - static_cast<int>(b >> shift & 0xff)) > 8)
            return false;
    return true;
}

