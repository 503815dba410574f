// The screen's 5-6-5 values, and the screen as splash shows a pair.
#include "screen.hpp"


// Each channel keeps only its top bits. (255, 128, 7) gives red 31, green 32 and blue 0, which is
// 0xFC00.
std::uint16_t rgb565(int r, int g, int b)
{
    return static_cast<std::uint16_t>((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3));
}

// Repeating the high bits maps the top level to 255 and 0 to 0. Red 31 gives 248 | 7 = 255, and
// green 32 gives 128 | 2 = 130.
std::uint32_t expand565(std::uint16_t pixel)
{
    const std::uint32_t r = pixel >> 11, g = pixel >> 5 & 63, b = pixel & 31;
    return (r << 3 | r >> 2) << 16 | (g << 2 | g >> 4) << 8 | (b << 3 | b >> 2);
}

Picture picture_of(const Frame &frame)
{
    Picture picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.argb.reserve(frame.pixels.size());
    for (std::uint16_t pixel : frame.pixels)
        picture.argb.push_back(0xFF000000u | expand565(pixel));
    return picture;
}

Frame screen_of(const Frame &sign, const Frame &logo)
{
    Frame screen;
    screen.width = screen_width;
    screen.height = screen_height;
    screen.pixels.assign(static_cast<std::size_t>(screen_width) * screen_height, 0);
    // Clipping tests only the right and bottom edges, so x0 and y0 must not be negative. An empty
    // Frame has height 0 and draws nothing. With `keyed`, a 0 pixel leaves whatever is already
    // beneath it.
    auto draw = [&](const Frame &picture, int x0, int y0, bool keyed) {
        for (int y = 0; y < picture.height && y0 + y < screen_height; ++y)
            for (int x = 0; x < picture.width && x0 + x < screen_width; ++x)
                if (!keyed || picture.at(x, y) != 0)
                    screen.pixels[static_cast<std::size_t>(y0 + y) * screen_width + x0 + x] = picture.at(x, y);
    };
    // The sign is drawn first, so the logo lies over it wherever the two overlap.
    draw(sign, sign_place.x, sign_place.y, false);
    draw(logo, logo_place.x, logo_place.y, true);
    return screen;
}
