// An X server of a test's own (Xvfb), and its windows read back with xwd:
// splash's window as a desktop user sees it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Xvfb on a display number of its own, ended with the object. -noreset: by
// default an X server resets once its last client leaves, and a client that
// connects during the reset is refused. The classic library opens the
// display, closes it and opens it again at once; on a loaded machine the
// second open fell into that reset ("Couldn't open X11 display").
class Xvfb {
public:
    explicit Xvfb(const std::string &xvfb = XVFB);
    ~Xvfb();
    Xvfb(const Xvfb &) = delete;
    Xvfb &operator=(const Xvfb &) = delete;
    // True once the server takes a client, tried for at most ten seconds:
    // splash is only started on a server that answers.
    bool accepts_a_client();
    const std::string &display() const { return display_; } // ":N", empty when it did not start

private:
    pid_t pid_ = -1;
    int status_pipe_ = -1;
    std::string display_;
};

// What a shell command prints on standard output.
std::string output_of(const std::string &command);

struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> rgb; // 0xRRGGBB
    std::uint32_t at(int x, int y) const { return rgb[static_cast<std::size_t>(y) * width + x]; }
};

// Reads an xwd dump of a 24-bit TrueColor window (32 bits a pixel); an empty
// Shot when it is not one.
Shot read_xwd(const std::filesystem::path &path);

// Two 0xRRGGBB colours within 8 of each other in every channel: a 5-6-5
// value as an X server of 24 bits shows it.
bool close_to(std::uint32_t a, std::uint32_t b);
