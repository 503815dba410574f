// How to leave stays in sight while splash runs under ./run: in the terminal
// view (no display, the classic library's libcaca driver) on its last row, in
// a window in its title.
#pragma once

// Before SDL_Init: with GP2X_PAD_NOTICE set and standard output a terminal,
// libcaca is given all rows but the last, which is kept for the notice.
void terminal_view_before_init();

// After the video mode is set: in a window, the same notice as its title.
void window_title_after_video_mode();

// After each presented frame: the notice, once libcaca has taken the
// terminal, on the row kept free and in the terminal's title.
void terminal_view_after_frame();
