// The terminal view's surroundings (./run without a display, on the classic
// library's libcaca driver): how to leave stays in sight while splash runs.
#pragma once

// Before SDL_Init: with GP2X_PAD_NOTICE set and standard output a terminal,
// libcaca is given all rows but the last, which is kept for the notice.
void terminal_view_before_init();

// After each presented frame: the notice, once libcaca has taken the
// terminal, on the row kept free and in the terminal's title.
void terminal_view_after_frame();
