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

/* The most a picture's pixels may take, as SDL holds them: 10 MiB. The console
 * leaves programs about 23 MB, and both pictures at this size, with the
 * program, still fit; it is a 1920x1200 picture at 32 bits or a 2000x1500 one
 * at 24, far past what the 320x240 screen shows, which the blit clips. A file
 * declaring more is taken as one that could not be loaded, by splash and by
 * the converter's --check alike, in these words. */
static const unsigned long most_picture_bytes = 10ul << 20;
#define SPLASH_TOO_LARGE "BMP file too large (%dx%d at %d bits a pixel: more than %d MiB)"

/* Whether a BMP's first 30 bytes (`got` of them read) declare more pixels than
 * most_picture_bytes: the size it declares, read before the reader sees it, as
 * the reader allocates all its rows before it reads one (sdl12-compat clears
 * them too), so a few bytes could ask for gigabytes. Fields as the reader
 * takes them: a 12-byte header holds 16-bit sizes, others 32-bit; rows as SDL
 * lays them out: at most 8 bits a pixel take a byte, rounded up to 4 bytes a
 * row; a negative height is a top-down picture of that many rows. The sizes
 * and depth as declared go in the last three. */
inline bool declares_too_large(const unsigned char *header, int got, int *declared_width, int *declared_height,
                               int *bits)
{
    const unsigned long info_size = header[14] | header[15] << 8 | (unsigned long)header[16] << 16 |
                                    (unsigned long)header[17] << 24;
    const bool os2 = info_size == 12;
    unsigned long width, height, pixel_bytes;
    if (got < (os2 ? 26 : 30) || header[0] != 'B' || header[1] != 'M')
        return false;
    if (os2) {
        *declared_width = header[18] | header[19] << 8;
        *declared_height = header[20] | header[21] << 8;
        *bits = header[24] | header[25] << 8;
    } else {
        *declared_width = (int)(header[18] | header[19] << 8 | (unsigned long)header[20] << 16 |
                                (unsigned long)header[21] << 24);
        *declared_height = (int)(header[22] | header[23] << 8 | (unsigned long)header[24] << 16 |
                                 (unsigned long)header[25] << 24);
        *bits = header[28] | header[29] << 8;
    }
    pixel_bytes = *bits <= 8 ? 1ul : (*bits + 7ul) / 8ul;
    width = *declared_width < 0 ? 0ul - (unsigned long)(unsigned)*declared_width : (unsigned long)(unsigned)*declared_width;
    height = *declared_height < 0 ? 0ul - (unsigned long)(unsigned)*declared_height : (unsigned long)(unsigned)*declared_height;
    width &= 0xfffffffful;
    height &= 0xfffffffful;
    return width > most_picture_bytes / pixel_bytes ||
           (width != 0 && height > most_picture_bytes / ((width * pixel_bytes + 3ul) & ~3ul));
}

/* START, as the handheld's SDL numbers the pad's buttons. */
static const int start_button = 8;

#endif
