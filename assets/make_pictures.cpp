// Writes the program's pictures: make_pictures [--depth 16|24|8] OUTDIR
// 16 (the default, the screen's own layout) also writes the menu icon, splash.png.
#include "pictures.hpp"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

// Catches any std::exception from write_file_whole and reports it on stderr, so main can chain the
// writes with && and get a plain true or false back.
static bool write_file(const std::string &path, const std::vector<std::uint8_t> &bytes)
{
    try {
        write_file_whole(path, bytes);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "make_pictures: %s\n", error.what());
        return false;
    }
    return true;
}

int main(int argc, char *argv[])
{
    BmpDepth depth = BmpDepth::Rgb565;
    int arg = 1;
    // --depth is recognised only as the first argument with exactly three arguments after the
    // program name. Any other use falls through to the usage check below and exits with 2.
    if (argc == 4 && std::strcmp(argv[1], "--depth") == 0) {
        std::string value = argv[2];
        if (value == "24")
            depth = BmpDepth::Rgb888;
        else if (value == "8")
            depth = BmpDepth::Palette8;
        else if (value != "16") {
            std::fprintf(stderr, "make_pictures: depth must be 16, 24 or 8, not %s\n", argv[2]);
            return 2;
        }
        arg = 3;
    }
    if (argc != arg + 1) {
        std::fprintf(stderr, "usage: make_pictures [--depth 16|24|8] OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[arg];
    // && stops at the first failed write, so logo.bmp is not attempted if sign.bmp fails, and the
    // exit status is 1.
    bool ok = write_file(dir + "/sign.bmp", encode_bmp(make_sign(), depth)) &&
              write_file(dir + "/logo.bmp", encode_bmp(make_logo(), depth));
    // The icon is written only at the default 16-bit depth.
    if (ok && depth == BmpDepth::Rgb565)
        ok = write_file(dir + "/splash.png", encode_png(make_icon()));
    return ok ? 0 : 1;
}
