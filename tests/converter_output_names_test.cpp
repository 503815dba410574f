// Outputs that name an input: what the converter writes (--preview, --icon,
// the pair) never lands on what it reads, nor on what else it writes, by
// any path; refused before anything is read, and files of their own written.
#include "converter_harness.hpp"
#include "whole_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

// unshare (util-linux), where a run may bind-mount a folder in a mount
// namespace of its own (as root, or through a user namespace); "" where not.
const std::string &unshare_command()
{
    static const std::string found = [] {
        const char *path = std::getenv("PATH");
        std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline(dirs, dir, ':');) {
            const fs::path unshare = fs::path(dir) / "unshare";
            if (access(unshare.c_str(), X_OK) == 0 &&
                std::system((unshare.string() + " --user --map-root-user --mount true >/dev/null 2>&1").c_str()) == 0)
                return unshare.string();
        }
        return std::string();
    }();
    return found;
}

// A folder of pictures to read and an OUTDIR with an old sign, and second
// paths to both: symlinked, hard-linked, and bind-mounted where the run's
// own mount namespace allows (`bound`, a mount of `from` on `on`).
struct Layout {
    fs::path photos, outdir, photos_link, outdir_link, bound_outdir, bound_photos;
    std::string sign, logo; // the pictures read
};

struct Collision {
    const char *name;
    std::function<std::vector<std::string>(const Layout &)> options; // --preview, --icon...
    const char *says;
    bool bound = false;           // through a bind mount
    std::string sign_read = "";   // the sign read, when not the usual photo
    std::string outdir_below = ""; // OUTDIR, when a folder still to be made in the usual one
};

void PrintTo(const Collision &collision, std::ostream *out)
{
    *out << collision.name;
}

const std::vector<Collision> collisions = {
    // OUTDIR's pair, however spelt.
    {"preview_is_the_sign_written", [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir / "sign.bmp").string()}; },
     "is OUTDIR's sign.bmp"},
    {"icon_is_the_logo_written", [](const Layout &l) { return std::vector<std::string>{"--icon", (l.outdir / "logo.bmp").string()}; },
     "is OUTDIR's logo.bmp"},
    {"preview_through_a_dot", [](const Layout &l) { return std::vector<std::string>{"--preview", l.outdir.string() + "/./sign.bmp"}; },
     "is OUTDIR's sign.bmp"},
    {"icon_through_a_double_slash", [](const Layout &l) { return std::vector<std::string>{"--icon", l.outdir.string() + "//sign.bmp"}; },
     "is OUTDIR's sign.bmp"},
    {"preview_through_a_symlinked_folder",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir_link / "sign.bmp").string()}; }, "is OUTDIR's sign.bmp"},
    {"preview_through_a_bind_mount",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.bound_outdir / "sign.bmp").string()}; }, "is OUTDIR's sign.bmp",
     true},
    {"icon_through_a_bind_mount_a_logo_still_to_be_made",
     [](const Layout &l) { return std::vector<std::string>{"--icon", (l.bound_outdir / "logo.bmp").string()}; }, "is OUTDIR's logo.bmp",
     true},
    {"preview_through_a_symlinked_folder_a_logo_still_to_be_made",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir_link / "logo.bmp").string()}; }, "is OUTDIR's logo.bmp"},
    {"preview_in_an_outdir_still_to_be_made",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.outdir / "new" / "." / "logo.bmp").string()}; },
     "is OUTDIR's logo.bmp", false, "", "new"},
    // Each other, a file still to be made.
    {"preview_and_icon_one_new_file",
     [](const Layout &l) {
         return std::vector<std::string>{"--preview", (l.photos / "both.png").string(), "--icon", (l.photos / "both.png").string()};
     },
     "are one file"},
    {"preview_and_icon_one_file_through_a_symlinked_folder",
     [](const Layout &l) {
         return std::vector<std::string>{"--preview", (l.photos_link / "both.png").string(), "--icon", (l.photos / "both.png").string()};
     },
     "are one file"},
    {"preview_and_icon_one_file_through_a_bind_mount",
     [](const Layout &l) {
         return std::vector<std::string>{"--preview", (l.bound_photos / "both.png").string(), "--icon", (l.photos / "both.png").string()};
     },
     "are one file", true},
    // A picture read: the person's photo would be lost.
    {"icon_is_the_sign_read", [](const Layout &l) { return std::vector<std::string>{"--icon", l.sign}; }, "is the sign's picture"},
    {"preview_is_the_logo_read", [](const Layout &l) { return std::vector<std::string>{"--preview", l.logo}; }, "is the logo's picture"},
    {"icon_is_the_sign_read_through_a_symlinked_folder",
     [](const Layout &l) { return std::vector<std::string>{"--icon", (l.photos_link / "photo.png").string()}; }, "is the sign's picture"},
    {"preview_is_the_sign_read_through_a_bind_mount",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.bound_photos / "photo.png").string()}; },
     "is the sign's picture", true},
    {"preview_is_a_hard_link_to_the_sign_read",
     [](const Layout &l) { return std::vector<std::string>{"--preview", (l.photos / "hard.png").string()}; }, "is the sign's picture"},
    {"icon_is_what_the_sign_read_links_to",
     [](const Layout &l) { return std::vector<std::string>{"--icon", (l.photos / "photo.png").string()}; }, "is the sign's picture",
     false, "sym.png"},
};

class Collisions : public ::testing::TestWithParam<Collision> {};

// Refused before anything is read: one line, status 1, every file as it was
// and nothing new.
TEST_P(Collisions, AreRefusedWithNothingWritten)
{
    const Collision &collision = GetParam();
    if (collision.bound && unshare_command().empty())
        GTEST_SKIP() << "no mount namespace of our own here (unshare --user --map-root-user --mount)";
    Scratch scratch;
    Layout l;
    l.photos = scratch.root / "photos";
    l.outdir = scratch.root / "pictures";
    l.photos_link = scratch.root / "photos-link";
    l.outdir_link = scratch.root / "pictures-link";
    l.bound_photos = scratch.root / "photos-bound";
    l.bound_outdir = scratch.root / "pictures-bound";
    for (const fs::path &dir : {l.photos, l.outdir, l.bound_photos, l.bound_outdir})
        fs::create_directory(dir);
    fs::create_directory_symlink(l.photos, l.photos_link);
    fs::create_directory_symlink(l.outdir, l.outdir_link);
    fs::copy_file(fixtures / "sign_alpha.png", l.photos / "photo.png");
    fs::copy_file(fixtures / "dark_logo_alpha.png", l.photos / "logo.png");
    fs::create_hard_link(l.photos / "photo.png", l.photos / "hard.png");
    fs::create_symlink("photo.png", l.photos / "sym.png");
    l.sign = (l.photos / (collision.sign_read.empty() ? "photo.png" : collision.sign_read)).string();
    l.logo = (l.photos / "logo.png").string();
    // An old sign, and no logo yet: one file of the pair there, one still to be made.
    write_bytes(l.outdir / "sign.bmp", bmp16(2, 2, [](int, int) { return 0x1234; }));
    const Tree before = tree_of(scratch);

    const std::string outdir = (l.outdir / collision.outdir_below).string();
    std::vector<std::string> args = collision.options(l);
    args.insert(args.end(), {l.sign, l.logo, outdir});
    Launch launch;
    launch.tool = true;
    if (collision.bound)
        launch.command = {unshare_command(), "--user", "--map-root-user", "--mount", "sh", "-c",
                          "mount --bind \"$1\" \"$2\" && mount --bind \"$3\" \"$4\" && shift 4 && exec \"$@\"", "sh",
                          l.outdir.string(), l.bound_outdir.string(), l.photos.string(), l.bound_photos.string(),
                          SPLASH_PICTURES};
    else
        launch.command = {SPLASH_PICTURES};
    launch.command.insert(launch.command.end(), args.begin(), args.end());
    const Outcome ran = scratch.run(launch);
    std::string typed;
    for (const std::string &arg : args)
        typed += arg + " ";
    EXPECT_TRUE(ran.exited && ran.status == 1) << typed << ran.describe();
    EXPECT_EQ(lines(ran.errors), 1) << typed << ran.errors;
    EXPECT_NE(ran.errors.find(collision.says), std::string::npos) << typed << ran.errors;
    EXPECT_NE(ran.errors.find("a name of its own"), std::string::npos) << typed << ran.errors;
    EXPECT_EQ(ran.output, "") << typed;
    EXPECT_EQ(changes(before, tree_of(scratch)), "") << typed << ": a file written, changed or made";
}

INSTANTIATE_TEST_SUITE_P(ConverterHostile, Collisions, ::testing::ValuesIn(collisions),
                         [](const auto &info) { return std::string(info.param.name); });

// Beside them, files of their own: all four written, the pictures read as they were.
TEST(ConverterHostile, OutputsOfTheirOwnAreWritten)
{
    Scratch scratch;
    const fs::path outdir = scratch.root / "pictures";
    fs::create_directory(outdir);
    const fs::path photo = scratch.root / "photo.png";
    fs::copy_file(fixtures / "sign_alpha.png", photo);
    const std::vector<std::uint8_t> photo_bytes = read_file(photo.string());
    const std::string out = outdir.string();
    const Outcome ran = convert(scratch, {"--preview", out + "/screen.png", "--icon", (scratch.root / "photo-icon.png").string(),
                                          photo.string(), photo.string(), out});
    EXPECT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    for (const char *name : {"sign.bmp", "logo.bmp", "screen.png"})
        EXPECT_TRUE(fs::exists(outdir / name)) << name;
    EXPECT_TRUE(fs::exists(scratch.root / "photo-icon.png"));
    EXPECT_EQ(read_file(photo.string()), photo_bytes);
}

} // namespace
