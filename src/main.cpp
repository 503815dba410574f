/*
 * splash: shows a sign and a logo on the GP2X's 320x240 screen until START.
 *
 * Everything goes through SDL 1.2's portable interface: on the handheld its
 * port drives the screen, presents the pad as joystick 0 and turns SIGINT or
 * SIGTERM into SDL_QUIT. Kept to C++98, since the handheld's SDKs ship GCC 4.x.
 */
#include <stdio.h>
#include <stdlib.h>

#include "SDL.h"
#include "splash.h"

static SDL_Surface *screen;
static SDL_Surface *sign_image; /* null when "sign.bmp" could not be loaded */
static SDL_Surface *logo_image; /* null when "logo.bmp" could not be loaded */

/* The picture in `name`, in the format of its file (no SDL_DisplayFormat), or
 * null with SDL's error saying why. A file that can't be opened is not handed
 * to the reader, so that the error keeps the reason ("Couldn't open logo.bmp"). */
static SDL_Surface *load_picture(const char *name)
{
    SDL_RWops *file = SDL_RWFromFile(name, "rb");
    Uint8 header[30] = { 0 };
    int got, declared_width, declared_height, bits;
    SDL_Surface *image;

    if (file == NULL) {
        return NULL;
    }
    got = SDL_RWread(file, header, 1, sizeof header);
    SDL_RWseek(file, 0, RW_SEEK_SET);
    if (declares_too_large(header, got, &declared_width, &declared_height, &bits)) {
        SDL_RWclose(file);
        SDL_SetError(SPLASH_TOO_LARGE, declared_width, declared_height, bits, (int)(most_picture_bytes >> 20));
        return NULL;
    }
    image = SDL_LoadBMP_RW(file, 1);
    /* What the reader gives is checked before it is ever drawn: SDL 1.2.15
     * hands back a picture of -2147483648 rows over no pixels at all, and one
     * whose row is wider than its 16-bit pitch can say. */
    if (image != NULL &&
        (image->pixels == NULL || image->w <= 0 || image->h <= 0 || image->pitch == 0 ||
         (Uint32)image->w > most_picture_bytes ||
         (Uint32)image->pitch < ((Uint32)image->w * image->format->BitsPerPixel + 7u) / 8u ||
         (Uint32)image->h > most_picture_bytes / image->pitch)) {
        SDL_SetError("BMP reader gave a %dx%d picture with %d bytes a row", image->w, image->h, (int)image->pitch);
        SDL_FreeSurface(image);
        image = NULL;
    }
    return image;
}

/* The blit clips at the screen's edges and takes its size from the picture;
 * a null picture is refused by the library, which leaves the screen as it is. */
static void draw_image(SDL_Surface *image, int x, int y)
{
    SDL_Rect dest_rect;

    dest_rect.x = (Sint16)x;
    dest_rect.y = (Sint16)y;
    dest_rect.w = 0;
    dest_rect.h = 0;
    SDL_BlitSurface(image, NULL, screen, &dest_rect);
}

int main(int argc, char *argv[])
{
    bool quit_requested = false;
    SDL_Event event;

    (void)argc;
    (void)argv;

    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);

    screen = SDL_SetVideoMode(screen_width, screen_height, screen_bits, 0);
    if (screen == NULL) {
        fprintf(stderr, "Couldn't set %dx%dx%d video mode: %s\n", screen_width, screen_height, screen_bits,
                SDL_GetError());
        SDL_Quit();
        exit(1);
    }
    /* Not every SDL clears a new screen; what the pictures leave uncovered is black. */
    SDL_FillRect(screen, NULL, 0);

    /* Without a pad the open fails quietly; the quit event still ends us. */
    SDL_JoystickEventState(SDL_ENABLE);
    SDL_JoystickOpen(0);
    SDL_ShowCursor(SDL_DISABLE);

    sign_image = load_picture("sign.bmp");
    logo_image = load_picture("logo.bmp");
    if (logo_image == NULL) {
        /* The sign alone is still worth showing, so run on without a logo. */
        fprintf(stderr, "Couldn't load logo.bmp: %s\n", SDL_GetError());
    } else {
        SDL_SetColorKey(logo_image, SDL_SRCCOLORKEY, SDL_MapRGB(logo_image->format, 0, 0, 0));
    }

    for (;;) {
        /* Take every pending event before drawing the next frame. */
        if (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                quit_requested = true;
            } else if (event.type == SDL_JOYBUTTONDOWN && event.jbutton.button == start_button) {
                quit_requested = true;
            }
            continue;
        }

        draw_image(sign_image, sign_x, sign_y);
        if (logo_image != NULL) {
            draw_image(logo_image, logo_x, logo_y);
        }
        SDL_Flip(screen); /* sets the pace: the loop never sleeps */

        if (quit_requested) {
            SDL_Quit();
            exit(0);
        }
    }
}
