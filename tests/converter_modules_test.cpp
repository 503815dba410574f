// libvips' modules under strace: which of them the converter's reading
// processes open for a picture, and which they never open.
#include "converter_harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

const fs::path fixtures = fs::path(SPLASH_TESTS_DIR) / "pictures";

// libvips' modules, as strace sees the reading processes open them: a BMP
// enlarged or kept at its size, a 5-6-5 BMP enlarged, and a PNG load none
// (HEIF's and JPEG XL's are for those kinds alone), and nothing ever loads
// ImageMagick's, PDF's or OpenSlide's. Bytes that no built-in loader takes
// load the two that may take them: that strace sees the children at all.
TEST(ConverterHostile, LoadsOnlyTheLibvipsModulesAPictureNeeds)
{
    const fs::path strace = "/usr/bin/strace";
    if (!fs::exists(strace))
        GTEST_SKIP() << "strace is not installed (./test installs it)";
    Scratch scratch;
    Picture small;
    small.width = 40;
    small.height = 20;
    for (int i = 0; i < 800; ++i)
        small.argb.push_back(0xff000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8));
    const fs::path bmp = written(scratch.root / "small.bmp", encode_bmp(small, BmpDepth::Rgb888));
    const fs::path screen_bmp = written(scratch.root / "small565.bmp", encode_bmp(small, BmpDepth::Rgb565));
    const fs::path noise = written(scratch.root / "noise.bin", scrambled(4096, 2654435761u, 13));
    const std::string png = (fixtures / "sign_alpha.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> loaded; // the modules it must load
    };
    const std::vector<Case> cases = {
        {{"--enlarge", bmp.string(), bmp.string()}, 0, {}},
        {{"--no-scale", bmp.string(), bmp.string()}, 0, {}},
        {{"--enlarge", screen_bmp.string(), screen_bmp.string()}, 0, {}},
        {{png, png}, 0, {}},
        {{"--enlarge", bmp.string(), png}, 0, {}},
        {{noise.string(), png}, 1, {"vips-heif.so", "vips-jxl.so"}},
    };
    for (const Case &one : cases) {
        const fs::path trace = scratch.root / "trace";
        Launch launch;
        launch.tool = true;
        launch.check_leaks = false; // LeakSanitizer can't work under strace's ptrace
        // -z: only the opens that succeed, each said whole once it has returned.
        launch.command = {strace.string(), "-f", "-qq", "-z", "-e", "trace=open,openat", "-o", trace.string(), SPLASH_PICTURES};
        launch.command.insert(launch.command.end(), one.args.begin(), one.args.end());
        launch.command.push_back((scratch.root / "pictures").string());
        const Outcome ran = scratch.run(launch);
        std::string typed;
        for (const std::string &arg : one.args)
            typed += fs::path(arg).filename().string() + " ";
        EXPECT_TRUE(ran.exited && ran.status == one.status) << typed << ran.describe();
        // The modules opened.
        std::vector<std::string> opened;
        std::istringstream lines_of_trace(text_of(trace));
        for (std::string line; std::getline(lines_of_trace, line);) {
            const std::size_t module = line.find("vips-modules-");
            const std::size_t magick = line.find("libMagick");
            if ((module == std::string::npos && magick == std::string::npos) || line.find("= -1 ") != std::string::npos)
                continue;
            const std::size_t from = line.find_last_of('/', line.find('"', std::min(module, magick))) + 1;
            opened.push_back(line.substr(from, line.find('"', from) - from));
        }
        std::string said;
        for (const std::string &name : opened)
            said += name + " ";
        for (const std::string &name : opened) {
            EXPECT_EQ(name.find("magick"), std::string::npos) << typed << "opened " << said;
            EXPECT_EQ(name.find("Magick"), std::string::npos) << typed << "opened " << said;
            EXPECT_EQ(name.find("poppler"), std::string::npos) << typed << "opened " << said;
            EXPECT_EQ(name.find("openslide"), std::string::npos) << typed << "opened " << said;
            EXPECT_NE(std::find(one.loaded.begin(), one.loaded.end(), name), one.loaded.end())
                << typed << "needs no libvips module, yet opened " << said;
        }
        for (const std::string &name : one.loaded)
            EXPECT_NE(std::find(opened.begin(), opened.end(), name), opened.end()) << typed << "opened only " << said;
    }
}

} // namespace
