// The keyboard's stand-in for the pad, in one table for both pads of ours:
// the desktop's (SDL 1.2 key numbers) and the emulated handheld's (Linux
// input key codes). Each use names the column it takes:
//   #define PAD_KEY(button, sdl_key, linux_key) ...
//   GP2X_PAD_KEYS(PAD_KEY)
#pragma once

#include "splash.h" // START's number

#define GP2X_PAD_KEYS(PAD_KEY)                                                                                        \
    PAD_KEY(0, SDLK_UP, KEY_UP) PAD_KEY(0, SDLK_KP8, KEY_KP8)                       /* up */                         \
    PAD_KEY(1, SDLK_HOME, KEY_HOME) PAD_KEY(1, SDLK_KP7, KEY_KP7)                   /* up-left */                    \
    PAD_KEY(2, SDLK_LEFT, KEY_LEFT) PAD_KEY(2, SDLK_KP4, KEY_KP4)                   /* left */                       \
    PAD_KEY(3, SDLK_END, KEY_END) PAD_KEY(3, SDLK_KP1, KEY_KP1)                     /* down-left */                  \
    PAD_KEY(4, SDLK_DOWN, KEY_DOWN) PAD_KEY(4, SDLK_KP2, KEY_KP2)                   /* down */                       \
    PAD_KEY(5, SDLK_PAGEDOWN, KEY_PAGEDOWN) PAD_KEY(5, SDLK_KP3, KEY_KP3)           /* down-right */                 \
    PAD_KEY(6, SDLK_RIGHT, KEY_RIGHT) PAD_KEY(6, SDLK_KP6, KEY_KP6)                 /* right */                      \
    PAD_KEY(7, SDLK_PAGEUP, KEY_PAGEUP) PAD_KEY(7, SDLK_KP9, KEY_KP9)               /* up-right */                   \
    PAD_KEY(start_button, SDLK_RETURN, KEY_ENTER) PAD_KEY(start_button, SDLK_KP_ENTER, KEY_KPENTER) /* START */      \
    PAD_KEY(9, SDLK_BACKSPACE, KEY_BACKSPACE)                                       /* SELECT */                     \
    PAD_KEY(10, SDLK_q, KEY_Q) PAD_KEY(11, SDLK_w, KEY_W)                           /* L, R */                       \
    PAD_KEY(12, SDLK_a, KEY_A) PAD_KEY(13, SDLK_s, KEY_S)                           /* A, B */                       \
    PAD_KEY(14, SDLK_z, KEY_Z) PAD_KEY(15, SDLK_x, KEY_X)                           /* X, Y */                       \
    PAD_KEY(16, SDLK_EQUALS, KEY_EQUAL) PAD_KEY(16, SDLK_KP_PLUS, KEY_KPPLUS)       /* volume up */                  \
    PAD_KEY(17, SDLK_MINUS, KEY_MINUS) PAD_KEY(17, SDLK_KP_MINUS, KEY_KPMINUS)      /* volume down */                \
    PAD_KEY(18, SDLK_SPACE, KEY_SPACE) PAD_KEY(18, SDLK_KP5, KEY_KP5)               /* stick click */
