/*
 * splash's screen, where its two pictures go on it, and the button that ends
 * it: the one home of these for the program, the converter, the pad and the
 * tests. Kept to C++98, as the program is.
 */
#ifndef SPLASH_H
#define SPLASH_H

/* The GP2X's screen, as the video mode asks for it: 16 bits a pixel. */
static const int screen_width = 320;
static const int screen_height = 240;
static const int screen_bits = 16;

/* The sign's place has its corner at (60,0) and ends where the logo's
 * begins; the logo's covers the screen's last 32 rows. 260x208 and 320x32. */
static const int sign_x = 60, sign_y = 0;
static const int logo_x = 0, logo_y = 208;
static const int sign_width = screen_width - sign_x, sign_height = logo_y - sign_y;
static const int logo_width = screen_width - logo_x, logo_height = screen_height - logo_y;

/* START, as the handheld's SDL numbers the pad's buttons. */
static const int start_button = 8;

#endif
