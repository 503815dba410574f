// The screen in a terminal, for ./run without a display: splash runs on SDL's
// dummy video driver and the pad draws each frame it presents with libchafa
// (terminal_view.cpp). How to leave stays in sight while it runs: in the
// terminal on its last row and in its title, in a window in its title.
#pragma once

#include <SDL.h>

#include <vector>

// Before SDL_Init: with GP2X_PAD_VIEW=terminal and standard output a
// terminal, the view takes the terminal: its keys in raw mode, the alternate
// screen, and the terminal asked whether it shows sixels or kitty graphics;
// on the Linux console, its font's map and size asked for too. SIGHUP then
// ends splash as Ctrl-C does.
void terminal_view_before_init();

// After the video mode is set: in a window, GP2X_PAD_NOTICE as its title.
void window_title_after_video_mode();

// After each presented frame: the frame drawn when it or the terminal's size
// changed (only then: otherwise nothing is written), with the notice below it.
void terminal_view_after_frame(SDL_Surface *screen);

// Once a frame: the keys typed since, as SDL 1.2 key numbers (Ctrl-C is 3,
// the byte the terminal sends for it), from at most 1 MiB and 10 ms of what
// it sent; the terminal's answers are not keys.
std::vector<int> terminal_view_keys();

// At SDL_Quit (and at exit): the terminal as it was.
void terminal_view_end();
