// fb-first-pixel: the least a program can do to show the sign: map the
// kernel's framebuffer and write the sign's first pixel at (60, 0). Run by
// `gp2x-guest timed`, it says how long after its exec the pixel was written.
// usage: fb-first-pixel PIXEL (the 5-6-5 value, in hex)
#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "splash.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char **argv)
{
    const int fb = open("/dev/fb0", O_RDWR);
    fb_fix_screeninfo fixed{};
    fb_var_screeninfo shown{};
    if (argc != 2 || fb < 0 || ioctl(fb, FBIOGET_FSCREENINFO, &fixed) != 0 ||
        ioctl(fb, FBIOGET_VSCREENINFO, &shown) != 0 || shown.bits_per_pixel != 16) {
        std::fprintf(stderr, "usage: fb-first-pixel PIXEL, with a 16-bit /dev/fb0\n");
        return 2;
    }
    void *screen = mmap(nullptr, fixed.smem_len, PROT_READ | PROT_WRITE, MAP_SHARED, fb, 0);
    if (screen == MAP_FAILED) {
        std::perror("fb-first-pixel: Couldn't map /dev/fb0");
        return 1;
    }
    static_cast<std::uint16_t *>(screen)[sign_y * (fixed.line_length / 2) + sign_x] =
        static_cast<std::uint16_t>(std::strtoul(argv[1], nullptr, 16));
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char *exec_ns = std::getenv("SPLASH_EXEC_NS");
    const long long since_exec = exec_ns ? now.tv_sec * 1000000000LL + now.tv_nsec - std::atoll(exec_ns) : -1;
    std::printf("first-pixel: pixel=%lld\n", since_exec);
    return 0;
}
