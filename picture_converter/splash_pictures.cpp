// splash-pictures: turns your own pictures into the sign.bmp and logo.bmp that
// splash shows, and checks what splash will make of a pair of them.
#include "checking.hpp"
#include "kinds.hpp"
#include "making.hpp"
#include "reading_apart.hpp"

#include "bmp_files.hpp"
#include "png_files.hpp"
#include "messages.hpp"
#include "whole_files.hpp"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// The options, each once: getopt_long's table and --help are made from it.
struct Option {
    const char *name;
    int has_arg;       // no_argument, required_argument, optional_argument
    const char *value; // what --help calls its value
    const char *help;
};
const Option options[] = {
    {"dither", required_argument, "METHOD", "floyd-steinberg (default), ordered, or none (pixel art)"},
    {"no-scale", no_argument, "", "keep each picture's size, cut to what the screen shows"},
    {"enlarge", no_argument, "", "make a small picture whole times larger, sharp (pixel art)"},
    {"preview", required_argument, "FILE", "also write the screen as splash will show it (.png or .bmp)"},
    {"icon", required_argument, "FILE", "also write the menu's 32x32 icon from the sign (.png or .bmp)"},
    {"check", optional_argument, "[DIR]", "say what splash will make of DIR's pair (default: .)"},
    {"help", no_argument, "", "this text"},
    {"version", no_argument, "", "the converter's version, and libvips'"},
};
constexpr int option_count = sizeof options / sizeof options[0];

std::string usage()
{
    const auto size_and_corner = [](const Place &place) {
        return std::to_string(place.width) + "x" + std::to_string(place.height) + " at (" + std::to_string(place.x) +
               "," + std::to_string(place.y) + ")";
    };
    std::string text = "usage: splash-pictures [OPTION]... SIGN_PICTURE LOGO_PICTURE OUTDIR\n"
                       "       splash-pictures --check [DIR]\n"
                       "\n"
                       "Converts two pictures, as a picture viewer shows them, into OUTDIR/sign.bmp and\n"
                       "OUTDIR/logo.bmp in the screen's 16-bit 5-6-5, each fitted to its place: the\n"
                       "sign's " +
                       size_and_corner(sign_place) + ", the logo's " + size_and_corner(logo_place) + ".\n\n";
    for (const Option &option : options) {
        std::string left = std::string("  --") + option.name + (*option.value != '\0' ? " " : "") + option.value;
        left.resize(std::max<std::size_t>(left.size() + 1, 19), ' ');
        text += left + option.help + "\n";
    }
    text += "\n"
            "Reads " + kinds_listed(", ") + ".\n"
            "Options take --name value or --name=value, and any unique start of a name; --\n"
            "ends them. A picture the black screen would hide, or all but hide (under 1 in 10\n"
            "drawn pixels at a 1.5:1 contrast to what lies beneath), is warned of. Exit\n"
            "status 0; 1 when a picture or OUTDIR is refused, said in one line; 2 for wrong\n"
            "options. picture_converter/README.md has the rest.\n";
    return text;
}

// One line on `out`, escaped: names and what a file says reach a terminal.
void say(const std::string &line, std::FILE *out = stdout)
{
    std::fprintf(out, "%s\n", escaped(line).c_str());
}

// --check's report, each line escaped.
bool check(const std::string &dir)
{
    struct stat folder{};
    if (stat(dir.c_str(), &folder) != 0)
        throw Failure(dir + ": " + (errno == ENOENT ? std::string("no such folder") : std::strerror(errno)));
    if (!S_ISDIR(folder.st_mode))
        throw Failure(dir + ": not a folder (--check takes the folder that holds sign.bmp and logo.bmp)");
    const Checked checked = check_pictures(dir);
    for (const std::string &line : checked.lines)
        say(line);
    return checked.both;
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
        // A link that leads to nothing: no folder can be made in its place.
        std::string target(4096, '\0');
        const ssize_t length = errno == ENOENT ? readlink(at.c_str(), &target[0], target.size()) : -1;
        if (length >= 0)
            throw Failure(at + ": a symbolic link to " + target.substr(0, static_cast<std::size_t>(length)) +
                          ", which leads nowhere");
        missing.insert(missing.begin(), at);
        while (!at.empty() && at.back() == '/')
            at.pop_back();
        const auto slash = at.rfind('/');
        at = slash == std::string::npos ? "" : at.substr(0, slash == 0 ? 1 : slash);
    }
    return missing;
}

// What a --preview or --icon file's name says to write: "PNG", "BMP", or "".
std::string written_kind(const std::string &file)
{
    std::string end = file.size() >= 4 ? file.substr(file.size() - 4) : "";
    for (char &c : end)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return end == ".png" ? "PNG" : end == ".bmp" ? "BMP" : "";
}

// Where a name leads: the file it names now (its device and inode, through
// every link), or, for one still to be made, the nearest of its folders that
// exists and the names beneath it. Two names that lead to one place are one
// file however they are spelt: "./", "//", a symlinked folder, a bind mount.
struct Whereabouts {
    dev_t device = 0;
    ino_t inode = 0;
    std::string beneath; // the names still to be made, "/"-joined; "" for what exists
    bool operator==(const Whereabouts &other) const
    {
        return device == other.device && inode == other.inode && beneath == other.beneath;
    }
};

Whereabouts whereabouts(std::string path)
{
    std::string beneath;
    for (;;) {
        struct stat info{};
        if (stat(path.c_str(), &info) == 0)
            return {info.st_dev, info.st_ino, beneath};
        if (path == "." || path == "/")
            return {0, 0, path + "/" + beneath}; // never the case: both always exist
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        const auto slash = path.rfind('/');
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        path = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        if (name != ".")
            beneath = beneath.empty() ? name : name + "/" + beneath;
    }
}

// --preview and --icon each a file of their own: neither picture read (it
// would be written over), nor OUTDIR's pair, nor each other (the last written
// would silently replace the other). Said before anything is read.
void refuse_collisions(const std::string &sign_file, const std::string &logo_file, const std::string &outdir,
                       const std::string &preview, const std::string &icon)
{
    struct Named {
        std::string option, file;
    };
    std::vector<Named> extras;
    for (const Named &extra : {Named{"--preview", preview}, Named{"--icon", icon}})
        if (!extra.file.empty())
            extras.push_back(extra);
    const Whereabouts sign_read = whereabouts(sign_file), logo_read = whereabouts(logo_file);
    const Whereabouts sign_written = whereabouts(in_folder(outdir, "sign.bmp"));
    const Whereabouts logo_written = whereabouts(in_folder(outdir, "logo.bmp"));
    for (std::size_t i = 0; i < extras.size(); ++i) {
        const std::string &option = extras[i].option, &file = extras[i].file;
        const Whereabouts at = whereabouts(file);
        const auto refuse = [&](const std::string &what) {
            throw Failure(option + " '" + file + "' is " + what + ": give it a name of its own");
        };
        if (at == sign_read)
            refuse("the sign's picture, '" + sign_file + "', which it would write over");
        if (at == logo_read)
            refuse("the logo's picture, '" + logo_file + "', which it would write over");
        if (at == sign_written)
            refuse("OUTDIR's sign.bmp, which the pair is written to");
        if (at == logo_written)
            refuse("OUTDIR's logo.bmp, which the pair is written to");
        for (std::size_t j = i + 1; j < extras.size(); ++j)
            if (at == whereabouts(extras[j].file))
                throw Failure("--preview '" + preview + "' and --icon '" + icon +
                              "' are one file: give each a name of its own");
    }
}

int convert(const std::string &sign_file, const std::string &logo_file, const std::string &outdir,
            std::optional<Dither> dither, Fitting fitting, const std::string &preview, const std::string &icon)
{
    refuse_collisions(sign_file, logo_file, outdir, preview, icon);
    const std::vector<std::string> to_make = missing_folders(outdir);
    // Both are read and converted before anything is made or written, each
    // read in a child process of its own (which starts libvips; this one
    // never does), both at once: the sign, to its place and the icon's, and
    // the logo.
    std::vector<ToFit> sign_places = {{&sign_place, fitting}};
    if (!icon.empty())
        sign_places.push_back({&icon_place, Fitting::Scale});
    const std::vector<std::vector<Fitted>> read =
        read_apart({{sign_file, sign_places}, {logo_file, {{&logo_place, fitting}}}});
    const std::vector<Fitted> &sign_in = read[0], &logo_in = read[1];
    const Converted converted = convert_pictures(sign_in[0], sign_file, logo_in[0], logo_file, dither);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
        {in_folder(outdir, "sign.bmp"), encode_bmp565(converted.sign)},
        {in_folder(outdir, "logo.bmp"), encode_bmp565(converted.logo)}};
    if (!preview.empty()) {
        const Frame screen = screen_of(converted.sign, converted.logo);
        files.emplace_back(preview, written_kind(preview) == "BMP" ? encode_bmp565(screen) : encode_png(screen));
    }
    if (!icon.empty()) {
        const Picture shown = icon_of(sign_in[1]);
        files.emplace_back(icon, written_kind(icon) == "BMP" ? encode_bmp(shown, BmpDepth::Rgb888) : encode_png(shown));
    }
    // All of them staged beside their places, then renamed in: written whole
    // or not at all, and a folder made for them is taken away again. An
    // interrupt meanwhile ends the run once that is done: before the first
    // rename, with the old set there, or after the last.
    std::vector<std::string> made;
    {
        const InterruptsHeld held;
        try {
            for (const std::string &folder : to_make) {
                struct stat info{};
                if (mkdir(folder.c_str(), 0777) == 0)
                    made.push_back(folder);
                else if (errno != EEXIST || stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                    throw Failure("Couldn't make the folder " + folder + ": " + std::strerror(errno));
                // (made meanwhile by another run into the same folder: its own)
            }
            replace_files(outdir, files); // which takes its own files away when it fails
        } catch (const std::runtime_error &error) {
            for (auto folder = made.rbegin(); folder != made.rend(); ++folder)
                rmdir(folder->c_str());
            throw Failure(error.what());
        }
    } // an interrupt that came meanwhile ends the run here
    say(sign_file + ": " + converted.sign_summary + " -> " + files[0].first);
    say(logo_file + ": " + converted.logo_summary + " -> " + files[1].first);
    for (const std::string &warning : converted.warnings)
        say("splash-pictures: warning: " + warning, stderr);
    if (!preview.empty())
        say("preview: " + preview);
    if (!icon.empty())
        say("icon: " + icon);
    return 0;
}


std::invalid_argument unknown_option(const std::string &typed)
{
    return std::invalid_argument("unknown option '" + typed + "'");
}

} // namespace

int main(int argc, char *argv[])
{
    try {
        // Every option is long: a word that starts with one dash and is not a
        // file is refused whole, not read as a cluster of letters.
        for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i)
            if (argv[i][0] == '-' && argv[i][1] != '-' && argv[i][1] != '\0' && std::string(argv[i]) != "-h")
                throw unknown_option(argv[i]);
        option table[option_count + 1] = {};
        for (int i = 0; i < option_count; ++i)
            table[i] = {options[i].name, options[i].has_arg, nullptr, i + 1};
        std::optional<Dither> dither; // as asked; without it, as suits each picture
        bool enlarge = false, checking = false, others = false;
        Fitting fitting = Fitting::Scale;
        std::string preview, icon, check_dir;
        opterr = 0; // the refusals are ours, in one line
        for (int got; (got = getopt_long(argc, argv, ":h", table, nullptr)) != -1;) {
            const std::string typed = argv[optind - 1];
            if (got == '?')
                throw optopt != 0 && optopt <= option_count
                    ? std::invalid_argument("--" + std::string(options[optopt - 1].name) + " takes no value")
                    : unknown_option(typed);
            if (got == ':')
                throw std::invalid_argument("--" + std::string(options[optopt - 1].name) + " needs a value");
            const std::string name = got == 'h' ? "help" : options[got - 1].name, value = optarg != nullptr ? optarg : "";
            if (got != 'h' && options[got - 1].has_arg == required_argument && value.empty())
                throw std::invalid_argument("--" + name + " needs a value");
            others |= name != "check";
            if (name == "help") {
                std::fputs(usage().c_str(), stdout);
                return 0;
            } else if (name == "version") {
                std::printf("splash-pictures %s (libvips %s)\n", SPLASH_VERSION, vips_version_string());
                return 0;
            } else if (name == "check") {
                checking = true;
                check_dir = value;
            } else if (name == "preview" || name == "icon") {
                (name == "preview" ? preview : icon) = value;
                if (written_kind(value).empty())
                    throw std::invalid_argument("--" + name + " writes PNG or BMP, as the file's name ends: '" + value +
                                                "' ends in neither .png nor .bmp");
            } else if (name == "dither") {
                if (value == "floyd-steinberg")
                    dither = Dither::FloydSteinberg;
                else if (value == "ordered")
                    dither = Dither::Ordered;
                else if (value == "none")
                    dither = Dither::None;
                else
                    throw std::invalid_argument("--dither is floyd-steinberg, ordered or none, not '" + value + "'");
            } else if (name == "no-scale") {
                fitting = Fitting::Keep;
            } else if (name == "enlarge") {
                enlarge = true;
            }
        }
        const std::vector<std::string> files(argv + optind, argv + argc);
        if (checking) {
            if (others)
                throw std::invalid_argument("--check goes alone: splash-pictures --check [DIR]");
            if (files.size() + (check_dir.empty() ? 0 : 1) > 1)
                throw std::invalid_argument("--check takes one folder at most");
            return check(!check_dir.empty() ? check_dir : files.empty() ? "." : files[0]) ? 0 : 1;
        }
        if (enlarge && fitting == Fitting::Keep)
            throw std::invalid_argument("--enlarge and --no-scale go against each other: give one");
        if (enlarge)
            fitting = Fitting::Enlarge;
        if (files.size() != 3)
            throw std::invalid_argument("it takes a sign picture, a logo picture and an output folder, and " +
                                        std::to_string(files.size()) + (files.size() == 1 ? " was" : " were") +
                                        " given");
        return convert(files[0], files[1], files[2], dither, fitting, preview, icon);
    } catch (const std::invalid_argument &error) {
        say(std::string("splash-pictures: ") + error.what() + " (see splash-pictures --help)", stderr);
        return 2;
    } catch (const std::exception &error) {
        say(std::string("splash-pictures: ") + error.what(), stderr);
        return 1;
    }
}
