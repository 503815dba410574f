// The README's commands as a newcomer types them: in a fresh clone of this
// tree with nothing built, the first ./run in a window (Xvfb, read back with
// xwd) and in a terminal (tmux, no display), ./run with a display that is not
// there, and the README's first converter command on pictures made here.
// The clone is the tree as it would be committed: what is committed, with the
// changes to tracked files (git stash create), so that it can be tried before
// a commit too.
#include "harness.hpp"
#include "pane.hpp"
#include "x_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vips/vips8>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
// The first ./run builds splash, the pad and the converter: minutes on a busy machine.
constexpr auto build_allowance = std::chrono::minutes(12);

class FreshClone : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        scratch_ = fs::temp_directory_path() / ("splash-fresh-clone-" + std::to_string(getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_);
        const std::string source = quoted(SPLASH_SOURCE_DIR);
        if (std::system(("git -C " + source + " rev-parse --is-inside-work-tree >/dev/null 2>&1").c_str()) != 0) {
            skip_ = "the source is not a git work tree, so there is nothing to clone";
            return;
        }
        std::string revision = output_of("git -C " + source + " stash create 2>/dev/null");
        revision.erase(revision.find_last_not_of("\n") + 1);
        if (revision.empty())
            revision = "HEAD";
        clone_ = scratch_ / "splash";
        const std::string made = output_of("git clone -q --no-checkout " + source + " " + quoted(clone_) +
                                           " 2>&1 && git -C " + quoted(clone_) + " checkout -q " + revision +
                                           " 2>&1 && echo cloned");
        if (made.find("cloned") == std::string::npos)
            clone_.clear(), failure_ = "couldn't clone the tree: " + made;
    }
    static void TearDownTestSuite() { fs::remove_all(scratch_); }

    void SetUp() override
    {
        if (!skip_.empty())
            GTEST_SKIP() << skip_;
        ASSERT_TRUE(failure_.empty()) << failure_;
    }

    // The screen as splash shows the shipped pictures.
    static Frame shipped_screen()
    {
        return screen_of(read_bmp565((clone_ / "assets/sign.bmp").string()),
                         read_bmp565((clone_ / "assets/logo.bmp").string()));
    }

    static fs::path scratch_, clone_;
    static std::string skip_, failure_;
};
fs::path FreshClone::scratch_, FreshClone::clone_;
std::string FreshClone::skip_, FreshClone::failure_;

// A tmux server of a test's own, ended with the object, whose one pane runs
// `command` (through sh) in the clone, without a display.
class Pane {
public:
    Pane(const fs::path &cwd, const std::string &command)
        : socket_("splash-fresh-" + std::to_string(getpid()) + "-" + std::to_string(++count_))
    {
        tmux("new-session -d -s main -x 120 -y 40 " +
             quoted("cd " + quoted(cwd) + " && env -u DISPLAY -u WAYLAND_DISPLAY " + command));
    }
    ~Pane() { tmux("kill-server"); }
    std::string screen() { return output_of(tmux_command("capture-pane -p -t main")); }
    Cells cells() { return cells_of(output_of(tmux_command("capture-pane -e -N -p -t main")), 120); }
    void keys(const std::string &keys) { tmux("send-keys -t main " + keys); }
    // Waits until the pane's last row is `row`, or `limit` passes; the screen then.
    std::string wait_for_last_row(const std::string &row, Clock::duration limit, const fs::path &status)
    {
        const auto until = Clock::now() + limit;
        std::string shown;
        while (Clock::now() < until && !fs::exists(status)) {
            shown = screen();
            std::string last = shown;
            last.erase(last.find_last_not_of("\n") + 1);
            last = last.substr(last.rfind('\n') + 1);
            if (last == row)
                return shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

private:
    std::string tmux_command(const std::string &rest) const { return "tmux -L " + socket_ + " " + rest; }
    void tmux(const std::string &rest) const { output_of(tmux_command(rest) + " 2>/dev/null"); }
    std::string socket_;
    static int count_;
};
int Pane::count_ = 0;

// The pane once the pictures are drawn there, waited for as long as 20 s,
// judged against `screen` as a person sees it: its colours where the
// pictures are, blank where it is black (the pane is 120x40, its colours 256).
Look with_the_pictures(Pane &pane, const Frame &screen, std::size_t colours_beyond = 16)
{
    Look look;
    for (const auto until = Clock::now() + std::chrono::seconds(20); Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        look = look_of(pane.cells(), screen, 120, 40, 64);
        if (look.good(colours_beyond))
            break;
    }
    return look;
}

bool wait_for_file(const fs::path &path, Clock::duration limit)
{
    const auto until = Clock::now() + limit;
    while (Clock::now() < until && !fs::exists(path))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return fs::exists(path);
}

// A display number with no X server behind it.
std::string absent_display()
{
    for (int number = 93;; ++number)
        if (!fs::exists("/tmp/.X11-unix/X" + std::to_string(number)) &&
            !fs::exists("/tmp/.X" + std::to_string(number) + "-lock"))
            return ":" + std::to_string(number);
}

const char *const terminal_notice = " splash: Return (START) or Ctrl-C ends it";

TEST_F(FreshClone, FirstRunShowsThePicturesInAWindow)
{
    if (std::string(XVFB).empty())
        GTEST_SKIP() << "Xvfb is not installed (Debian's xvfb)";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Couldn't start Xvfb";
    ASSERT_TRUE(server.accepts_a_client()) << "Xvfb on " << server.display() << " takes no client";

    const fs::path errors = scratch_ / "window.err";
    const pid_t run = fork();
    if (run == 0) {
        setenv("DISPLAY", server.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        if (chdir(clone_.c_str()) != 0 || !std::freopen("/dev/null", "r", stdin) ||
            !std::freopen((scratch_ / "window.out").c_str(), "w", stdout) ||
            !std::freopen(errors.c_str(), "w", stderr))
            _exit(126);
        execl("./run", "./run", static_cast<char *>(nullptr));
        _exit(127);
    }
    ASSERT_GT(run, 0);

    // The window, once ./run has built splash and started it.
    const std::regex splash_window(R"re((0x[0-9a-f]+) "([^"]*)": \("splash" "splash"\))re");
    std::smatch found;
    std::string windows;
    int status = 0;
    bool ended = false;
    for (const auto until = Clock::now() + build_allowance; Clock::now() < until;) {
        windows = output_of("xwininfo -display " + server.display() + " -root -tree 2>&1");
        if (std::regex_search(windows, found, splash_window))
            break;
        if (waitpid(run, &status, WNOHANG) == run) {
            ended = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    // The shipped screen, scaled three times, once splash has drawn it.
    const Frame want = shipped_screen();
    long wrong = -1;
    std::string examples;
    Shot shot;
    const fs::path dump = scratch_ / "window.xwd";
    for (const auto until = Clock::now() + std::chrono::seconds(30); !ended && !found.empty() && Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(100))) {
        output_of("xwd -display " + server.display() + " -id " + found[1].str() + " -silent -out " +
                  quoted(dump) + " 2>/dev/null");
        shot = read_xwd(dump);
        if (shot.width != 3 * screen_width || shot.height != 3 * screen_height)
            continue;
        wrong = 0;
        examples.clear();
        for (int y = 0; y < screen_height; ++y)
            for (int x = 0; x < screen_width; ++x)
                if (!close_to(shot.at(x * 3 + 1, y * 3 + 1), expand565(want.at(x, y))) && ++wrong <= 3)
                    examples += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
        if (wrong == 0)
            break;
    }
    if (!ended) {
        kill(run, SIGTERM);
        waitpid(run, &status, 0);
    }
    const std::string said = text_of(errors);
    ASSERT_FALSE(found.empty()) << "no splash window; ./run said:\n" << said << "\nwindows:\n" << windows;
    EXPECT_EQ(shot.width, 960) << "not scaled three times";
    EXPECT_EQ(wrong, 0) << "the window is not the shipped screen, e.g." << examples << "; ./run said:\n" << said;
    EXPECT_EQ(found[2].str(), "splash: Return (START), closing the window or Ctrl-C ends it");
    EXPECT_EQ(said.find("Couldn't"), std::string::npos) << said;
    EXPECT_NE(said.find("In a window: Return (START), closing the window or Ctrl-C ends it.\n"), std::string::npos)
        << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "SIGTERM did not end it with status 0";
}

TEST_F(FreshClone, FirstRunShowsThePicturesInATerminal)
{
    // Your pictures as well, named as typed: a folder of the user's beside the clone.
    const fs::path pictures = clone_ / "pics";
    fs::create_directories(pictures);
    vips::VImage::black(400, 300).new_from_image({200, 120, 40}).write_to_file((pictures / "photo.png").c_str());
    vips::VImage::black(logo_width, logo_height)
        .new_from_image({40, 200, 220})
        .write_to_file((pictures / "logo.png").c_str());

    struct Case {
        const char *name, *options;
    };
    for (const Case &c : {Case{"plain", ""}, Case{"your-pictures", " --sign pics/photo.png --logo pics/logo.png"}}) {
        SCOPED_TRACE(c.name);
        const fs::path errors = scratch_ / (std::string(c.name) + ".err"),
                       status = scratch_ / (std::string(c.name) + ".status");
        Pane pane(clone_, "sh -c " + quoted("./run" + std::string(c.options) + " 2>" + quoted(errors) +
                                            "; echo $? >" + quoted(status)));
        std::string screen = pane.wait_for_last_row(terminal_notice, build_allowance, status);
        const std::string said = "\n" + text_of(errors); // each line after a newline
        ASSERT_FALSE(screen.empty()) << "no terminal view; ./run said:" << said;
        // Ours, or the test's own flat pictures, converted.
        const bool ours = std::string(c.options).empty();
        const fs::path yours = clone_ / "build/your-pictures";
        const Look look = with_the_pictures(
            pane, ours ? shipped_screen() : screen_of(read_bmp565((yours / "sign.bmp").string()),
                                                      read_bmp565((yours / "logo.bmp").string())),
            ours ? 16 : 1);
        EXPECT_TRUE(look.good(ours ? 16 : 1)) << look.describe() << "\n" << pane.screen();
        EXPECT_EQ(said.find("Couldn't"), std::string::npos) << said;
        pane.keys("Enter");
        ASSERT_TRUE(wait_for_file(status, std::chrono::seconds(20))) << "Return did not end it";
        EXPECT_EQ(text_of(status), "0\n");
        if (std::string(c.options).empty())
            continue;
        EXPECT_NE(said.find("\npics/photo.png: PNG 400x300"), std::string::npos) << said;
        EXPECT_NE(said.find("-> build/your-pictures/sign.bmp\n"), std::string::npos) << said;
        EXPECT_NE(said.find("\npics/logo.png: PNG 320x32"), std::string::npos) << said;
        EXPECT_EQ(said.find(clone_.string()), std::string::npos) << "a path not typed:\n" << said;
        EXPECT_EQ(said.find("//"), std::string::npos) << said;
    }
}

TEST_F(FreshClone, ADisplayThatIsNotThereIsNamed)
{
    const std::string display = absent_display();
    // Not unseen: the terminal view, which says so, on either library.
    for (const char *options : {"", " --library compat"}) {
        SCOPED_TRACE(options);
        const std::string name = *options == '\0' ? "absent" : "absent-compat";
        const fs::path errors = scratch_ / (name + ".err"), status = scratch_ / (name + ".status");
        Pane pane(clone_, "env DISPLAY=" + display + " sh -c " +
                              quoted("./run" + std::string(options) + " 2>" + quoted(errors) + "; echo $? >" +
                                     quoted(status)));
        std::string screen = pane.wait_for_last_row(terminal_notice, build_allowance, status);
        const std::string said = text_of(errors);
        ASSERT_FALSE(screen.empty()) << "no terminal view; ./run said:\n" << said;
        const Look look = with_the_pictures(pane, shipped_screen());
        EXPECT_TRUE(look.good()) << look.describe() << "\n" << pane.screen();
        pane.keys("Enter");
        ASSERT_TRUE(wait_for_file(status, std::chrono::seconds(20))) << "Return did not end it";
        EXPECT_EQ(text_of(status), "0\n");
        const std::regex named("(^|\n)\\./run: can't open the display \\(DISPLAY=" + display +
                               ": [^\n]+\\): the screen in this terminal instead\\. Return \\(START\\) or Ctrl-C "
                               "ends it\\.\n");
        EXPECT_TRUE(std::regex_search(said, named)) << said;
        EXPECT_EQ(said.find("No display"), std::string::npos) << "a second line:\n" << said;
        EXPECT_EQ(said.find("XDG_RUNTIME_DIR"), std::string::npos) << said;
    }
}

// ./run again with nothing changed builds nothing and asks dpkg nothing: a
// cmake, a dpkg-query and a dpkg ahead of the real ones on PATH note each
// call. Once src/main.cpp is saved again, as an editor saves it, ./run builds
// splash again; and then, once more, nothing. splash ends at its first frame
// (the pad's START).
TEST_F(FreshClone, ARunBuildsOnlyWhenTheTreeChanged)
{
    const fs::path noting = scratch_ / "noting", calls = scratch_ / "calls";
    fs::create_directories(noting);
    for (const std::string tool : {"cmake", "dpkg-query", "dpkg"}) {
        std::string real = output_of("command -v " + tool);
        real.erase(real.find_last_not_of("\n") + 1);
        ASSERT_FALSE(real.empty()) << "no " << tool;
        std::ofstream(noting / tool) << "#!/bin/sh\necho " << tool << " >>" << quoted(calls) << "\nexec "
                                     << quoted(real) << " \"$@\"\n";
        fs::permissions(noting / tool, fs::perms::owner_all);
    }
    const fs::path program = clone_ / "build/splash", source = clone_ / "src/main.cpp";
    struct Step {
        const char *name;
        bool edit, builds;
    };
    // The first run builds, or not, as the earlier tests left the clone.
    for (const Step &step : {Step{"first", false, false}, Step{"again", false, false},
                             Step{"after an edit", true, true}, Step{"again after it", false, false}}) {
        SCOPED_TRACE(step.name);
        if (step.edit) {
            const std::string text = text_of(source);
            std::ofstream(source, std::ios::binary | std::ios::trunc) << text;
        }
        const auto built_before = fs::exists(program) ? fs::last_write_time(program) : fs::file_time_type::min();
        fs::remove(calls);
        const fs::path errors = scratch_ / "again.err", status = scratch_ / "again.status";
        fs::remove(status);
        Pane pane(clone_, "env PATH=" + quoted(noting.string() + ":" + std::getenv("PATH")) +
                              " GP2X_PAD_SCRIPT='1:press 8' sh -c " +
                              quoted("./run 2>" + quoted(errors) + "; echo $? >" + quoted(status)));
        ASSERT_TRUE(wait_for_file(status, build_allowance)) << "./run did not end";
        EXPECT_EQ(text_of(status), "0\n") << text_of(errors);
        if (std::string(step.name) == "first")
            continue;
        const std::string called = fs::exists(calls) ? text_of(calls) : "";
        if (step.builds) {
            EXPECT_NE(called.find("cmake"), std::string::npos) << "no build after src/main.cpp changed";
            EXPECT_GT(fs::last_write_time(program), built_before) << "splash was not built again";
        } else {
            EXPECT_EQ(called, "") << "with nothing changed, ./run called these";
            EXPECT_EQ(fs::last_write_time(program), built_before);
        }
    }
}

TEST_F(FreshClone, ReadmesFirstConverterCommand)
{
    // As the README gives it, typed at the clone's top.
    std::istringstream readme(text_of(clone_ / "README.md"));
    std::string line, command;
    while (std::getline(readme, line))
        if (line.rfind("    build/splash-pictures ", 0) == 0) {
            command = line.substr(4);
            break;
        }
    ASSERT_FALSE(command.empty()) << "the README gives no build/splash-pictures command";
    // Its pictures, of the kinds their names say, made here.
    std::istringstream words(command.substr(std::string("build/splash-pictures ").size()));
    std::vector<std::string> inputs;
    std::string output;
    for (std::string word; words >> word;) {
        ASSERT_NE(word[0], '-') << "the first command is to be the plain one: " << command;
        if (word.back() == '/')
            output = word;
        else
            inputs.push_back(word);
    }
    ASSERT_EQ(inputs.size(), 2u) << command;
    ASSERT_FALSE(output.empty()) << command;
    for (const std::string &input : inputs) {
        const fs::path file = clone_ / input;
        if (file.extension() == ".svg")
            std::ofstream(file) << "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='40'>"
                                   "<rect x='4' y='4' width='392' height='32' rx='8' fill='#3c8'/></svg>\n";
        else
            vips::VImage::xyz(600, 400).extract_band(0).linear(0.4, 10).bandjoin_const({90, 160})
                .cast(VIPS_FORMAT_UCHAR).write_to_file(file.c_str());
    }
    // Built by the first ./run (whichever test ran it), or else by hand, as the README says.
    if (!fs::exists(clone_ / "build/splash-pictures"))
        output_of("cd " + quoted(clone_) + " && cmake -S . -B build >/dev/null 2>&1 && cmake --build build "
                  "--target splash-pictures >/dev/null 2>&1");
    const std::string said = output_of("cd " + quoted(clone_) + " && " + command + " 2>&1; echo status=$?");
    EXPECT_NE(said.find("status=0\n"), std::string::npos) << command << ":\n" << said;
    EXPECT_EQ(said.rfind(inputs[0] + ": ", 0), 0u) << said;
    EXPECT_NE(said.find("-> " + output + "sign.bmp\n"), std::string::npos) << said;
    EXPECT_NE(said.find("-> " + output + "logo.bmp\n"), std::string::npos) << said;
    for (const char *name : {"sign.bmp", "logo.bmp"})
        EXPECT_NO_THROW(read_bmp565((clone_ / output / name).string())) << name;
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (VIPS_INIT(argv[0]) != 0)
        return 1;
    return RUN_ALL_TESTS();
}
