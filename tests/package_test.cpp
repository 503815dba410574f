// The SD card's package: unpacked, its launcher runs splash beside its
// pictures, flushes the card, then hands over to the console's menu.
#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

void write_script(const fs::path &path, const std::string &text)
{
    std::ofstream(path) << "#!/bin/sh\n" << text;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

std::string read_text(const fs::path &path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Package, LauncherRunsSplashBesideItsPicturesThenTheMenu)
{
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

    // The menu and sync note that they ran, and what was there by then.
    write_script(menu / "gp2xmenu", "pwd > \"$NOTES/menu\"\n");
    write_script(bin / "sync", "ls \"$NOTES\" > \"$NOTES/sync\"\n");

    Launch launch = scripted("2:press 8");
    launch.command = {"/bin/sh", (card / "splash" / "splash.gpe").string()};
    launch.cwd = scratch.root; // not the launcher's own folder
    launch.env = {{"GP2X_MENU_DIR", menu.string()},
                  {"NOTES", scratch.out.string()},
                  {"PATH", bin.string() + ":" + std::getenv("PATH")}};
    Outcome ran = scratch.run(launch);
    ASSERT_TRUE(ran.exited && ran.status == 0) << ran.describe();
    EXPECT_EQ(ran.errors, "") << "both pictures were found";
    EXPECT_EQ(ran.number("frames"), 3);
    const Frame sign = read_bmp565(card / "splash" / "sign.bmp");
    EXPECT_EQ(picture_mismatches(ran.frame, sign, 60, 0), "");
    EXPECT_NE(read_text(scratch.out / "sync").find("probe.log"), std::string::npos)
        << "sync runs after splash has ended";
    EXPECT_EQ(read_text(scratch.out / "menu"), menu.string() + "\n") << "the menu runs from its own folder";
}

} // namespace
