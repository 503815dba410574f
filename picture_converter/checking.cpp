#include "checking.hpp"

#include "sdl_on_demand.hpp"
#include "surfaces.hpp"
#include "whole_files.hpp"

#include <algorithm>
#include <vector>

namespace {

// What splash will make of one of its pictures, read the way splash reads it.
// `shown` gets its pixels as the screen shows them (5-6-5), the key's as 0 in
// the logo; `sign` is the sign's, for what lies beneath the logo.
bool check_one(const std::string &dir, const Place &place, bool is_logo, const Frame &sign, Frame &shown,
               std::FILE *out)
{
    const std::string name = std::string(place.name) + ".bmp";
    const SdlCalls &calls = sdl("--check");
    SDL_RWops *file = calls.RWFromFile(in_folder(dir, name).c_str(), "rb");
    SDL_Surface *picture = file != nullptr ? calls.LoadBMP_RW(file, 1) : nullptr;
    if (picture == nullptr) {
        std::fprintf(out, "%s: refused: %s%s\n", name.c_str(), calls.GetError(),
                     is_logo ? " (splash shows the sign alone and says so)" : " (splash shows no sign, silently)");
        return false;
    }
    const SDL_PixelFormat *format = picture->format;
    // The stored values, read before anything is said: a layout that can't be
    // read whole is one that no blit draws either.
    std::vector<Uint32> values;
    try {
        values = stored_values(name, picture, false);
    } catch (const Failure &failure) {
        calls.FreeSurface(picture);
        std::fprintf(out, "%s: read but never drawn: %s\n", name.c_str(), failure.what() + name.size() + 2);
        return false;
    }
    std::string kind = std::to_string(format->BitsPerPixel) + "-bit";
    if (format->palette != nullptr)
        kind += " palette";
    const bool as_screen = format->BitsPerPixel == 16 && format->Rmask == 0xF800 && format->Gmask == 0x07E0 &&
                           format->Bmask == 0x001F;
    std::fprintf(out, "%s: taken: %dx%d, %s%s\n", name.c_str(), picture->w, picture->h, kind.c_str(),
                 as_screen ? " 5-6-5, the screen's own layout: copied each frame"
                           : ", not the screen's 5-6-5: converted pixel by pixel each frame (a 24-bit "
                             "picture costs some 18 times the instructions of a 5-6-5 one)");
    const int cut_columns = std::max(0, place.x + picture->w - screen_width);
    const int cut_rows = std::max(0, place.y + picture->h - screen_height);
    const long covered = static_cast<long>(std::min(picture->w, place.width)) * std::min(picture->h, place.height);
    const long uncovered = static_cast<long>(place.width) * place.height - covered;
    std::fprintf(out, "%s: against its %dx%d place at (%d,%d): ", name.c_str(), place.width, place.height, place.x,
                 place.y);
    if (cut_columns == 0 && cut_rows == 0 && uncovered == 0)
        std::fprintf(out, "fits exactly");
    else
        std::fprintf(out,
                     "%d columns cut off at the screen's right edge, %d rows at its bottom; %ld of the place's %d "
                     "pixels uncovered",
                     cut_columns, cut_rows, uncovered, place.width * place.height);
    if (!is_logo && place.y + picture->h > logo_place.y)
        std::fprintf(out, "; its last %d rows reach under the logo, which covers them where it is not see-through",
                     std::min(place.y + picture->h, screen_height) - logo_place.y);
    std::fprintf(out, "\n");
    const Uint32 key = calls.MapRGB(picture->format, 0, 0, 0);
    shown.width = picture->w;
    shown.height = picture->h;
    for (Uint32 value : values) {
        Uint8 r = 0, g = 0, b = 0;
        calls.GetRGB(value, picture->format, &r, &g, &b);
        const std::uint16_t pixel = rgb565(r, g, b);
        // In the logo the key is see-through; any other value that comes out as
        // 5-6-5 black is drawn black.
        shown.pixels.push_back(is_logo && value == key ? 0 : is_logo && pixel == 0 ? 0x0020 : pixel);
    }
    // What the screen will all but hide: the picture's drawn pixels against
    // what lies beneath them, black or, under the logo, the sign.
    const StandingOut counted = standing_out_of(shown, place, sign, is_logo);
    if (counted.nearly_black())
        std::fprintf(out, "%s: warning: nearly black: %s\n", name.c_str(), counted.little_shows("drawn").c_str());
    if (is_logo) {
        Uint8 r = 0, g = 0, b = 0;
        calls.GetRGB(key, picture->format, &r, &g, &b);
        const long keyed = std::count(values.begin(), values.end(), key);
        const long all = static_cast<long>(values.size());
        if (keyed == 0)
            std::fprintf(out, "%s: no pixel is the colour key (%s): nothing of it is see-through\n", name.c_str(),
                         r + g + b == 0 ? "exact black" : "its colour nearest black");
        else
            std::fprintf(out, "%s: %ld of %ld pixels (%.0f%%) are see-through: those of the colour key, %s (%d,%d,%d)\n",
                         name.c_str(), keyed, all, 100.0 * keyed / all,
                         r + g + b == 0 ? "exact black" : "not black but the palette's colour nearest it,", r, g, b);
    }
    calls.FreeSurface(picture);
    return true;
}

} // namespace

bool check_pictures(const std::string &dir, std::FILE *out)
{
    const SDL_version *linked = sdl("--check").Linked_Version();
    std::fprintf(out, "read by SDL %d.%d.%d%s\n", linked->major, linked->minor, linked->patch,
                 linked->patch == 15 && linked->minor == 2 ? ", the classic library, as on the handheld"
                                                           : "; the handheld's library is the classic 1.2.15 kind: "
                                                             "run this on it to be sure");
    Frame sign, logo;
    const bool sign_ok = check_one(dir, sign_place, false, Frame{}, sign, out);
    const bool logo_ok = check_one(dir, logo_place, true, sign, logo, out);
    std::fprintf(out, "%s\n", sign_ok && logo_ok ? "both will show" : "not both will show");
    return sign_ok && logo_ok;
}
