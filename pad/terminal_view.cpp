#include "terminal_view.hpp"

#include <SDL.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct View {
    std::string notice;  // empty: no terminal view of ours
    int rows = 0;        // the terminal's, the last one being the notice's
    bool shown = false;
} view;

// The notice is our own text from ./run, but it goes to a terminal: nothing in
// it may act as a control sequence.
std::string printable(const char *text)
{
    std::string kept;
    for (const char *c = text; *c != '\0'; ++c)
        kept += (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f) ? ' ' : *c;
    return kept;
}

void write_all(const std::string &bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t wrote = write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0)
            return; // a terminal that takes no more: the notice is a nicety
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace

void terminal_view_before_init()
{
    const char *notice = std::getenv("GP2X_PAD_NOTICE");
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    if (notice == nullptr || *notice == '\0' || driver == nullptr || std::strcmp(driver, "caca") != 0 ||
        !isatty(STDOUT_FILENO))
        return;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row < 4 || size.ws_col < 1)
        return;
    view.notice = printable(notice);
    view.rows = size.ws_row;
    if (view.notice.size() > size.ws_col)
        view.notice.resize(size.ws_col);
    // libcaca's curses driver sizes its canvas by these.
    setenv("LINES", std::to_string(view.rows - 1).c_str(), 1);
    setenv("COLUMNS", std::to_string(size.ws_col).c_str(), 1);
}

void window_title_after_video_mode()
{
    // A window says how to leave it in its title, as the terminal view does on
    // its last row.
    const char *notice = std::getenv("GP2X_PAD_NOTICE");
    if (notice == nullptr || *notice == '\0' || !view.notice.empty())
        return;
    std::string title = printable(notice);
    title.erase(0, title.find_first_not_of(' '));
    title.erase(title.find_last_not_of(' ') + 1);
    SDL_WM_SetCaption(title.c_str(), title.c_str());
}

void terminal_view_after_frame()
{
    if (view.notice.empty() || view.shown)
        return;
    view.shown = true;
    // Save the cursor, write the last row in reverse video, set the title,
    // and put the cursor back where curses left it.
    write_all("\0337\033[" + std::to_string(view.rows) + ";1H\033[7m" + view.notice + "\033[0m\033[K\0338" +
              "\033]2;" + view.notice + "\007");
}
