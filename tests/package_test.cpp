// The SD card's package: unpacked, its launcher runs splash beside its
// pictures, flushes the card, then hands over to the console's menu.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

void write_script(const fs::path &path, const std::string &text)
{
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The console's shell is BusyBox: its sh, with its own dirname, sync and the
// rest as the only commands on the PATH. The system's sh, with a sync that
// notes what was there by then, shows the order.
struct Shell {
    const char *name;
    bool busybox;
};

void PrintTo(const Shell &shell, std::ostream *out)
{
    *out << shell.name;
}

class Launcher : public ::testing::TestWithParam<Shell> {};

TEST_P(Launcher, RunsSplashBesideItsPicturesThenTheMenu)
{
    const Shell shell = GetParam();
    Scratch scratch;
    const fs::path card = scratch.root / "sd", menu = scratch.root / "menu", bin = scratch.root / "bin";
    fs::create_directories(card);
    fs::create_directories(menu);
    fs::create_directories(bin);
    const std::string unpack = "cd '" + card.string() + "' && '" + CMAKE_COMMAND + "' -E tar xf '" +
                               SPLASH_PACKAGE_ZIP + "'";
    ASSERT_EQ(std::system(unpack.c_str()), 0) << unpack;
    for (const char *name : {"splash.gpe", "splash", "sign.bmp", "logo.bmp", "splash.png"})
        EXPECT_TRUE(fs::is_regular_file(card / "splash" / name)) << name;

    std::string sh = "/bin/sh", path = bin.string() + ":" + std::getenv("PATH");
    if (shell.busybox) {
        if (std::string(BUSYBOX).empty())
            GTEST_SKIP() << "BusyBox is not installed (Debian's busybox-static)";
        const std::string install = "'" BUSYBOX "' --install -s '" + bin.string() + "'";
        ASSERT_EQ(std::system(install.c_str()), 0) << install;
        ASSERT_TRUE(fs::exists(bin / "sync") && fs::exists(bin / "dirname") && fs::exists(bin / "sh"));
        sh = (bin / "sh").string();
        path = bin.string();
    } else {
        write_script(bin / "sync", "#!/bin/sh\nls \"$NOTES\" > \"$NOTES/sync\"\n");
    }
    // The menu notes where it ran.
    write_script(menu / "gp2xmenu", "#!" + sh + "\npwd > \"$NOTES/menu\"\n");

    Launch launch = scripted("2:press 8");
    launch.command = {sh, (card / "splash" / "splash.gpe").string()};
    launch.cwd = scratch.root; // not the launcher's own folder
    launch.env = {{"GP2X_MENU_DIR", menu.string()}, {"NOTES", scratch.out.string()}, {"PATH", path}};
    Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.errors, "") << "both pictures were found";
    EXPECT_EQ(ran.number("frames"), 3);
    const Frame sign = read_bmp565(card / "splash" / "sign.bmp");
    EXPECT_EQ(picture_mismatches(ran.frame, sign, sign_x, sign_y), "");
    if (!shell.busybox) {
        EXPECT_NE(read_text(scratch.out / "sync").find("probe.log"), std::string::npos)
            << "sync runs after splash has ended";
    }
    EXPECT_EQ(read_text(scratch.out / "menu"), menu.string() + "\n") << "the menu runs from its own folder";
}

INSTANTIATE_TEST_SUITE_P(Package, Launcher, ::testing::Values(Shell{"system_sh", false}, Shell{"busybox", true}),
                         [](const ::testing::TestParamInfo<Shell> &info) { return std::string(info.param.name); });

} // namespace
