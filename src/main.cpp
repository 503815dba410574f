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

static SDL_Surface *screen;
static SDL_Surface *sign_image; /* null when "sign.bmp" could not be loaded */
static SDL_Surface *logo_image; /* null when "logo.bmp" could not be loaded */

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
    SDL_RWops *sign_file;
    SDL_RWops *logo_file;

    (void)argc;
    (void)argv;

    SDL_Init(SDL_INIT_VIDEO | SDL_INIT_JOYSTICK);

    screen = SDL_SetVideoMode(320, 240, 16, 0);
    if (screen == NULL) {
        fprintf(stderr, "Couldn't set 320x240x16 video mode: %s\n", SDL_GetError());
        SDL_Quit();
        exit(1);
    }
    /* Not every SDL clears a new screen; what the pictures leave uncovered is black. */
    SDL_FillRect(screen, NULL, 0);

    /* Without a pad the open fails quietly; the quit event still ends us. */
    SDL_JoystickEventState(SDL_ENABLE);
    SDL_JoystickOpen(0);
    SDL_ShowCursor(SDL_DISABLE);

    /* Pictures stay in the format of their files: no SDL_DisplayFormat.
     * A file that can't be opened is not handed to the reader, so that the
     * error string keeps the reason ("Couldn't open logo.bmp"). */
    sign_file = SDL_RWFromFile("sign.bmp", "rb");
    sign_image = sign_file != NULL ? SDL_LoadBMP_RW(sign_file, 1) : NULL;
    logo_file = SDL_RWFromFile("logo.bmp", "rb");
    logo_image = logo_file != NULL ? SDL_LoadBMP_RW(logo_file, 1) : NULL;
    if (logo_image == NULL) {
        /* The sign alone is still worth showing, so run on without a logo. */
        fprintf(stderr, "Couldn't load logo.bmp: %s\n", SDL_GetError());
    } else {
        SDL_SetColorKey(logo_image, SDL_SRCCOLORKEY,
                        SDL_MapRGB(logo_image->format, 0, 0, 0));
    }

    for (;;) {
        /* Take every pending event before drawing the next frame. */
        if (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) {
                quit_requested = true;
            } else if (event.type == SDL_JOYBUTTONDOWN && event.jbutton.button == 8) {
                quit_requested = true; /* START */
            }
            continue;
        }

        draw_image(sign_image, 60, 0);
        if (logo_image != NULL) {
            draw_image(logo_image, 0, 208);
        }
        SDL_Flip(screen); /* sets the pace: the loop never sleeps */

        if (quit_requested) {
            SDL_Quit();
            exit(0);
        }
    }
}
