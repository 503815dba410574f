#include "checking.hpp"

#include "opening.hpp"
#include "sdl_on_demand.hpp"
#include "showing.hpp"
#include "surfaces.hpp"
#include "whole_files.hpp"
#include "working_apart.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// printf's formatting into a line.
template <class... Values> std::string formatted(const char *format, Values... values)
{
    const int length = std::snprintf(nullptr, 0, format, values...);
    std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
    std::snprintf(&text[0], text.size() + 1, format, values...);
    return text;
}

// What splash will make of one of its pictures, read the way splash reads it,
// a line for each finding on `out`. `shown` gets its pixels as the screen
// shows them (5-6-5), the key's as 0 in the logo; `sign` is the sign's, for
// what lies beneath the logo. A refusal is said by the caller, which knows
// what splash then shows: `refusal` gets SDL's reason.
bool check_one(const std::string &dir, const Place &place, bool is_logo, const Frame &sign, Frame &shown,
               std::vector<std::string> &out, std::string &refusal)
{
    const std::string name = std::string(place.name) + ".bmp";
    const SdlCalls &calls = sdl("--check");
    SDL_RWops *file = calls.RWFromFile(in_folder(dir, name).c_str(), "rb");
    // What splash refuses before its reader sees it, refused so here.
    unsigned char header[30] = {};
    int width = 0, height = 0, bits = 0;
    if (file != nullptr) {
        const int got = SDL_RWread(file, header, 1, sizeof header);
        SDL_RWseek(file, 0, RW_SEEK_SET);
        if (declares_too_large(header, got, &width, &height, &bits)) {
            SDL_RWclose(file);
            refusal = formatted(SPLASH_TOO_LARGE, width, height, bits, static_cast<int>(most_picture_bytes >> 20));
            return false;
        }
    }
    SDL_Surface *picture = file != nullptr ? calls.LoadBMP_RW(file, 1) : nullptr;
    if (picture == nullptr) {
        refusal = calls.GetError();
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
        out.push_back(name + ": read but never drawn: " + (failure.what() + name.size() + 2));
        return false;
    }
    std::string kind = std::to_string(format->BitsPerPixel) + "-bit";
    if (format->palette != nullptr)
        kind += " palette";
    const bool as_screen = format->BitsPerPixel == 16 && format->Rmask == 0xF800 && format->Gmask == 0x07E0 &&
                           format->Bmask == 0x001F;
    out.push_back(formatted("%s: taken: %dx%d, %s%s", name.c_str(), picture->w, picture->h, kind.c_str(),
                 as_screen ? " 5-6-5, the screen's own layout: copied each frame"
                 : format->BitsPerPixel <= 16 ? ", not the screen's 5-6-5: converted pixel by pixel each frame"
                           : ", not the screen's 5-6-5: converted pixel by pixel each frame (a 24-bit "
                             "picture costs some 18 times the instructions of a 5-6-5 one)"));
    const int cut_columns = std::max(0, place.x + picture->w - screen_width);
    const int cut_rows = std::max(0, place.y + picture->h - screen_height);
    const long covered = static_cast<long>(std::min(picture->w, place.width)) * std::min(picture->h, place.height);
    const long uncovered = static_cast<long>(place.width) * place.height - covered;
    std::string against = formatted("%s: against its %dx%d place at (%d,%d): ", name.c_str(), place.width,
                                    place.height, place.x, place.y);
    // Only what happens: nothing cut or uncovered is not said at all.
    std::vector<std::string> findings;
    if (cut_columns > 0)
        findings.push_back(formatted("%d columns cut off at the screen's right edge", cut_columns));
    if (cut_rows > 0)
        findings.push_back(formatted("%d rows cut off at its bottom", cut_rows));
    if (uncovered > 0)
        findings.push_back(formatted("%ld of the place's %d pixels uncovered", uncovered, place.width * place.height));
    if (findings.empty())
        findings.push_back("fits exactly");
    for (std::size_t i = 0; i < findings.size(); ++i)
        against += (i > 0 ? "; " : "") + findings[i];
    if (!is_logo && place.y + picture->h > logo_place.y)
        against += formatted("; its last %d rows reach under the logo, which covers them where it is not see-through",
                             std::min(place.y + picture->h, screen_height) - logo_place.y);
    out.push_back(against);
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
    // What the screen will hide, or all but hide: the picture's drawn pixels
    // against what lies beneath them, black or, under the logo, the sign.
    const std::string hidden = standing_out_of(shown, place, sign, is_logo).warning(is_logo ? "logo" : "sign");
    if (!hidden.empty())
        out.push_back(name + ": warning: " + hidden);
    if (is_logo) {
        Uint8 r = 0, g = 0, b = 0;
        calls.GetRGB(key, picture->format, &r, &g, &b);
        const long keyed = std::count(values.begin(), values.end(), key);
        const long all = static_cast<long>(values.size());
        if (keyed == 0)
            out.push_back(formatted("%s: no pixel is the colour key (%s): nothing of it is see-through", name.c_str(),
                                    r + g + b == 0 ? "exact black" : "its colour nearest black"));
        else
            out.push_back(formatted("%s: %ld of %ld pixels (%.0f%%) are see-through: those of the colour key, %s (%d,%d,%d)",
                                    name.c_str(), keyed, all, 100.0 * keyed / all,
                                    r + g + b == 0 ? "exact black" : "not black but the palette's colour nearest it,",
                                    r, g, b));
    }
    calls.FreeSurface(picture);
    return true;
}

// check_one in a process of its own, under the converter's limits for work
// apart: a file that would take all the memory there is, crash SDL or run for
// minutes costs a refusal. Only regular files are read. The sign's pixels
// come back as far as the screen shows them, for the logo's check of what
// lies beneath it.
bool check_apart(const std::string &dir, const Place &place, bool is_logo, const Frame &sign, Frame &shown,
                 std::vector<std::string> &out, std::string &refusal)
{
    const std::string name = std::string(place.name) + ".bmp";
    refusal = ask_file(in_folder(dir, name)).not_a_file; // one that can't be opened: SDL says why
    if (!refusal.empty())
        return false;
    std::string answer;
    try {
        answer = work_apart({{name, "SDL's BMP reader", [&] {
                                  Frame picture;
                                  std::vector<std::string> lines;
                                  std::string why;
                                  const bool taken = check_one(dir, place, is_logo, sign, picture, lines, why);
                                  if (!why.empty() && memory_ran_out_here())
                                      throw Failure(name + ": SDL said: " + why); // said as the limit
                                  Packing packed;
                                  packed.number(taken ? 1 : 0).text(why).number(static_cast<std::uint32_t>(lines.size()));
                                  for (const std::string &line : lines)
                                      packed.text(line);
                                  const int width = std::max(0, std::min(picture.width, screen_width - place.x));
                                  const int height = std::max(0, std::min(picture.height, screen_height - place.y));
                                  packed.number(static_cast<std::uint32_t>(width)).number(static_cast<std::uint32_t>(height));
                                  for (int y = 0; y < height; ++y)
                                      for (int x = 0; x < width; ++x)
                                          packed.number(picture.at(x, y));
                                  return packed.bytes;
                              }}})[0];
    } catch (const Failure &failure) {
        const std::string line = failure.what();
        refusal = line.rfind(name + ": ", 0) == 0 ? line.substr(name.size() + 2) : line;
        return false;
    }
    Unpacking unpacking(answer);
    const bool taken = unpacking.number() != 0;
    refusal = unpacking.text();
    for (std::uint32_t count = unpacking.number(); count > 0 && unpacking.whole(); --count)
        out.push_back(unpacking.text());
    const std::uint32_t width = unpacking.number(), height = unpacking.number();
    shown.width = static_cast<int>(std::min<std::uint32_t>(width, screen_width));
    shown.height = static_cast<int>(std::min<std::uint32_t>(height, screen_height));
    shown.pixels.clear();
    for (std::size_t at = 0; at < static_cast<std::size_t>(shown.width) * shown.height; ++at)
        shown.pixels.push_back(static_cast<std::uint16_t>(unpacking.number()));
    if (!unpacking.whole() || !unpacking.at_end())
        throw Failure("--check: its reader's answer does not hold together");
    return taken;
}

} // namespace

Checked check_pictures(const std::string &dir)
{
    Checked checked;
    std::vector<std::string> &out = checked.lines;
    const SDL_version *linked = sdl("--check").Linked_Version();
    out.push_back(formatted("read by SDL %d.%d.%d%s", linked->major, linked->minor, linked->patch,
                            linked->patch == 15 && linked->minor == 2
                                ? ", the classic library, as on the handheld"
                                : "; the handheld's library is the classic 1.2.15 kind: run this on it to be sure"));
    Frame sign, logo;
    std::string sign_refusal, logo_refusal;
    std::vector<std::string> sign_lines, logo_lines;
    const bool sign_ok = check_apart(dir, sign_place, false, Frame{}, sign, sign_lines, sign_refusal);
    const bool logo_ok = check_apart(dir, logo_place, true, sign, logo, logo_lines, logo_refusal);
    // What splash shows without one of them depends on the other.
    if (!sign_refusal.empty())
        sign_lines.push_back("sign.bmp: refused: " + sign_refusal + " (splash shows no sign, silently)");
    if (!logo_refusal.empty())
        logo_lines.push_back("logo.bmp: refused: " + logo_refusal +
                             (sign_ok ? " (splash shows the sign alone and says so)"
                                      : " (splash says so, and shows neither: a black screen)"));
    out.insert(out.end(), sign_lines.begin(), sign_lines.end());
    out.insert(out.end(), logo_lines.begin(), logo_lines.end());
    // Taken, yet showing nothing, is not showing.
    const auto shows_nothing = [&](bool ok, const Frame &shown, const Place &place, const Frame &beneath, bool keyed) {
        return ok && standing_out_of(shown, place, beneath, keyed).shows_nothing();
    };
    const bool sign_nothing = shows_nothing(sign_ok, sign, sign_place, Frame{}, false);
    const bool logo_nothing = shows_nothing(logo_ok, logo, logo_place, sign, true);
    checked.both = sign_ok && logo_ok && !sign_nothing && !logo_nothing;
    out.push_back(checked.both                 ? "both will show"
                  : !sign_nothing && !logo_nothing ? "not both will show"
                  : sign_nothing && logo_nothing   ? "neither will show anything: both are taken, and both show nothing"
                  : std::string("not both will show: the ") + (sign_nothing ? "sign" : "logo") +
                        " is taken, but will show nothing");
    return checked;
}
