// splash-pictures: turns your own pictures into the sign.bmp and logo.bmp that
// splash shows, and checks what splash will make of a pair of them.
#include "checking.hpp"
#include "making.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const char usage[] =
    "usage: splash-pictures [--dither floyd-steinberg|ordered|none] [--no-scale] [--preview FILE.png]\n"
    "                       [--icon FILE.png] SIGN_PICTURE LOGO_PICTURE OUTDIR\n"
    "       splash-pictures --check [DIR]\n"
    "\n"
    "Converts two pictures, as a picture viewer shows them, into OUTDIR/sign.bmp\n"
    "and OUTDIR/logo.bmp (OUTDIR is made if missing), stored as the screen's own\n"
    "16-bit 5-6-5 (uncompressed BI_BITFIELDS), which every SDL 1.2 reads and a\n"
    "frame copies.\n"
    "\n"
    "  Reads      through libvips: JPEG, PNG, GIF, WebP, TIFF, HEIC, AVIF, JPEG XL,\n"
    "             JPEG 2000, SVG and PNM (the first frame or page of several);\n"
    "             BMP, RLE ones too, through SDL_image. TGA, PCX, LBM, XPM and XV\n"
    "             are refused: save them as PNG.\n"
    "  As shown   turned upright as the EXIF orientation says; an embedded colour\n"
    "             profile (Display P3, Adobe RGB...) converted to sRGB; a PNG's gAMA\n"
    "             applied as libpng applies it (unless sRGB or iCCP says otherwise);\n"
    "             CMYK without a profile taken as viewers take it; grey, 16-bit\n"
    "             and float samples and alpha kept.\n"
    "  Sizes      the sign's place is 260x208 (right of column 60, above the logo),\n"
    "             the logo's 320x32 (the last 32 rows). A picture larger than its\n"
    "             place is scaled down to fit, keeping its aspect: a JPEG or WebP\n"
    "             shrinks while it is decoded, to twice the size at least, then\n"
    "             the Mitchell filter works in linear light. An SVG is drawn at the\n"
    "             size that fits. Each is centred in its place.\n"
    "  --no-scale keeps each picture as it is, at its place's top-left corner,\n"
    "             clipped by the screen as splash clips it.\n"
    "  The logo   splash shows the logo's 5-6-5 black as see-through. With\n"
    "             transparency (alpha, or a transparent colour), pixels less than\n"
    "             half opaque become see-through and every other one stays visible;\n"
    "             without it, exact black (0,0,0) is see-through. A visible colour\n"
    "             that would turn into 5-6-5 black is moved to the nearest other value.\n"
    "  The sign   transparency is laid over black.\n"
    "  --dither   floyd-steinberg (the default: photos, gradients), ordered, or none\n"
    "             (pixel art). See-through pixels are never dithered.\n"
    "  --preview  also writes FILE.png: the 320x240 screen as splash will show it.\n"
    "  --icon     also writes FILE.png: the handheld menu's 32x32 icon, from the sign.\n"
    "\n"
    "  --check    says what splash will make of DIR's sign.bmp and logo.bmp (default:\n"
    "             the working folder), read by the SDL 1.2 library this runs on: taken\n"
    "             or refused, size against place, pixel format and its cost, and the\n"
    "             logo's see-through part. Run it on the classic 1.2.15 library: the\n"
    "             handheld's is of that kind. Exit status 0 when both will show.\n"
    "\n"
    "Limits: files up to 256 MiB; pictures up to 100000 pixels a side and 268\n"
    "million pixels decoded, read a band of rows at a time (a JPEG 8 times as\n"
    "many a side, as it shrinks while decoded); with --no-scale, 16384 a side and\n"
    "256 MiB decoded; 20 s of decoding. A file that is missing, unreadable, not a picture read\n"
    "here, damaged or beyond these limits gets one line and exit status 1; so\n"
    "does an OUTDIR that can't be made or written. All that is written is\n"
    "written whole, and all of it or none (a failed run puts back the files it\n"
    "replaced and leaves no folder it made). Control bytes in messages are escaped.\n";

// One line on `out`, escaped: names and what a file says reach a terminal.
void say(const std::string &line, std::FILE *out = stdout)
{
    std::fprintf(out, "%s\n", escaped(line).c_str());
}

// --check's report, each line escaped.
bool check(const std::string &dir)
{
    char *text = nullptr;
    std::size_t length = 0;
    std::FILE *report = open_memstream(&text, &length);
    if (report == nullptr)
        throw Failure(std::string("Couldn't keep the report: ") + std::strerror(errno));
    const bool both = check_pictures(dir, report);
    std::fclose(report);
    const std::string lines(text, length);
    std::free(text);
    for (std::size_t at = 0; at < lines.size();) {
        const std::size_t end = std::min(lines.find('\n', at), lines.size());
        say(lines.substr(at, end - at));
        at = end + 1;
    }
    return both;
}

// The folders of `dir` that are missing, outermost first.
std::vector<std::string> missing_folders(const std::string &dir)
{
    std::vector<std::string> missing;
    std::string at = dir;
    while (!at.empty()) {
        struct stat info{};
        if (stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw Failure(at + ": not a folder");
            break;
        }
        if (errno != ENOENT && errno != ENOTDIR) // under a file: said of the file, further up
            throw Failure(at + ": " + std::strerror(errno));
        missing.insert(missing.begin(), at);
        while (!at.empty() && at.back() == '/')
            at.pop_back();
        const auto slash = at.rfind('/');
        at = slash == std::string::npos ? "" : at.substr(0, slash == 0 ? 1 : slash);
    }
    return missing;
}

int convert(const char *program, const std::string &sign_file, const std::string &logo_file, const std::string &outdir, Dither dither,
            Fitting fitting, const std::string &preview, const std::string &icon)
{
    const std::vector<std::string> to_make = missing_folders(outdir);
    // Both are read and converted before anything is made or written.
    start_reading(program);
    const Opened sign_in = open_picture_file(sign_file), logo_in = open_picture_file(logo_file);
    const Converted converted = convert_pictures(sign_in, logo_in, dither, fitting);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {outdir + "/sign.bmp", encode_bmp565(converted.sign)}, {outdir + "/logo.bmp", encode_bmp565(converted.logo)}};
    if (!preview.empty())
        files.emplace_back(preview, encode_png(screen_of(converted.sign, converted.logo)));
    if (!icon.empty())
        files.emplace_back(icon, encode_png(icon_of(sign_in)));
    // All of them staged beside their places, then renamed in: written whole
    // or not at all, and a folder made for them is taken away again.
    std::vector<std::string> made, staged, paths;
    try {
        for (const std::string &folder : to_make) {
            if (mkdir(folder.c_str(), 0777) != 0)
                throw Failure("Couldn't make the folder " + folder + ": " + std::strerror(errno));
            made.push_back(folder);
        }
        for (const auto &file : files) {
            staged.push_back(stage_file(file.first, file.second));
            paths.push_back(file.first);
        }
        commit_files(staged, paths); // which takes its staged files away when it fails
    } catch (const std::runtime_error &error) {
        for (const std::string &file : staged)
            unlink(file.c_str());
        for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
            rmdir(folder->c_str());
        throw Failure(error.what());
    }
    say(sign_file + ": " + converted.sign_what + " -> " + outdir + "/sign.bmp");
    say(logo_file + ": " + converted.logo_what + " -> " + outdir + "/logo.bmp");
    if (!preview.empty())
        say("preview: " + preview);
    if (!icon.empty())
        say("icon: " + icon);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
            std::fputs(usage, stdout);
            return 0;
        }
        if (!args.empty() && args[0] == "--check") {
            if (args.size() > 2)
                throw std::invalid_argument("--check takes one folder at most");
            return check(args.size() == 2 ? args[1] : ".") ? 0 : 1;
        }
        Dither dither = Dither::FloydSteinberg;
        Fitting fitting = Fitting::Scale;
        std::string preview, icon;
        std::vector<std::string> files;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--dither" || args[i] == "--preview" || args[i] == "--icon") {
                if (i + 1 == args.size())
                    throw std::invalid_argument(args[i] + " needs a value");
                const std::string value = args[++i];
                if (args[i - 1] == "--preview")
                    preview = value;
                else if (args[i - 1] == "--icon")
                    icon = value;
                else if (value == "floyd-steinberg")
                    dither = Dither::FloydSteinberg;
                else if (value == "ordered")
                    dither = Dither::Ordered;
                else if (value == "none")
                    dither = Dither::None;
                else
                    throw std::invalid_argument("--dither is floyd-steinberg, ordered or none, not '" + value + "'");
            } else if (args[i] == "--no-scale") {
                fitting = Fitting::Keep;
            } else if (args[i].rfind("--", 0) == 0) {
                throw std::invalid_argument("unknown option '" + args[i] + "'");
            } else {
                files.push_back(args[i]);
            }
        }
        if (files.size() != 3)
            throw std::invalid_argument("it takes a sign picture, a logo picture and an output folder");
        return convert(argv[0], files[0], files[1], files[2], dither, fitting, preview, icon);
    } catch (const std::invalid_argument &error) {
        say(std::string("splash-pictures: ") + error.what() + " (see splash-pictures --help)", stderr);
        return 2;
    } catch (const std::exception &error) {
        say(std::string("splash-pictures: ") + error.what(), stderr);
        return 1;
    }
}
