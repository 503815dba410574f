#include "fitting.hpp"

#include "libvips.hpp"

#include <algorithm>
#include <cmath>

const Place icon_place = {"icon", 0, 0, 32, 32};

using vips::VImage;

namespace {

std::string size_of(int width, int height)
{
    return std::to_string(width) + "x" + std::to_string(height);
}

// A position on the screen, as messages give it.
std::string position(int x, int y)
{
    return "(" + std::to_string(x) + "," + std::to_string(y) + ")";
}

// A BMP at its size placed at (left, top) of `place`, cut to it, on a
// transparent ground: without libvips, which a BMP at its size does not need
// and whose start costs a run some 30 ms (our shipped pictures are one of
// nearly every pair).
Picture bmp_centred(const Opened &opened, const Place &place, int left, int top)
{
    Picture placed;
    placed.width = place.width;
    placed.height = place.height;
    placed.argb.assign(static_cast<std::size_t>(place.width) * place.height, 0);
    const int width = std::min(opened.bmp.width, place.width - left), height = std::min(opened.bmp.height, place.height - top);
    for (int y = 0; y < height; ++y)
        std::copy_n(opened.bmp.argb.begin() + static_cast<std::ptrdiff_t>(y) * opened.bmp.width, width,
                    placed.argb.begin() + static_cast<std::ptrdiff_t>(y + top) * place.width + left);
    return placed;
}

// The picture, computed, turned as its EXIF orientation says a viewer shows
// it, by libvips.
VImage upright(const VImage &stored, int orientation)
{
    if (orientation <= 1)
        return stored;
    VImage turning = stored.copy();
    turning.set(VIPS_META_ORIENTATION, orientation);
    return turning.autorot();
}

std::string summary_of(const Opened &opened)
{
    std::string summary = std::string(kind_name(opened.kind)) + " " + size_of(opened.shown_width(), opened.shown_height());
    if (opened.orientation > 1)
        summary += " (turned upright, as its EXIF orientation " + std::to_string(opened.orientation) + " says)";
    else if (opened.heif_transformed) // libheif turned it as it decoded it
        summary += " (turned upright, as its HEIF transform says)";
    return summary;
}

// Kept as it is at the place's corner, cut to what the screen shows of it.
Fitted fit_kept(Opened &opened, const Place &place)
{
    const int shown_width = opened.shown_width(), shown_height = opened.shown_height();
    if (shown_width > max_kept_side || shown_height > max_kept_side ||
        static_cast<double>(shown_width) * shown_height * 4 > max_kept_decoded_bytes)
        throw Failure(opened.name + ": too large to keep as it is, " + size_of(shown_width, shown_height) +
                      " (at most " + std::to_string(max_kept_side) + " pixels a side and 256 MiB decoded; "
                      "without --no-scale it is scaled)");
    // Only what the screen shows is kept: the stored corner that becomes the
    // shown picture's top-left part once it is turned upright.
    const int kept_width = std::min(shown_width, screen_width - place.x),
              kept_height = std::min(shown_height, screen_height - place.y);
    std::string colour_note;
    Fitted fitted;
    if (opened.kind == Kind::Bmp) { // no libvips: see bmp_centred
        fitted.picture = bmp_centred(opened, {"", 0, 0, kept_width, kept_height}, 0, 0);
        fitted.summary = summary_of(opened) + ", kept as it is at " + position(place.x, place.y);
        if (kept_width < shown_width || kept_height < shown_height)
            fitted.summary += ", cut to the " + size_of(kept_width, kept_height) + " of it that the screen shows";
        return fitted;
    }
    VImage stored = in_8_bit(decode_picture(opened, colour_note));
    if (kept_width < shown_width || kept_height < shown_height) {
        const int o = opened.orientation;
        const bool swapped = o >= 5;
        const int w = swapped ? kept_height : kept_width, h = swapped ? kept_width : kept_height;
        const bool from_right = o == 2 || o == 3 || o == 7 || o == 8;
        const bool from_bottom = o == 3 || o == 4 || o == 6 || o == 7;
        stored = stored.crop(from_right ? stored.width() - w : 0, from_bottom ? stored.height() - h : 0, w, h);
    }
    fitted.picture = pixels_of(upright(computed(stored, opened.name), opened.orientation), opened.name);
    fitted.summary = summary_of(opened) + ", kept as it is at " + position(place.x, place.y);
    if (kept_width < shown_width || kept_height < shown_height)
        fitted.summary += ", cut to the " + size_of(kept_width, kept_height) + " of it that the screen shows";
    if (!colour_note.empty())
        fitted.summary += "; " + colour_note;
    return fitted;
}

// Scaled down to fit its place (an SVG drawn to fit it), or kept at its size,
// or with Enlarge made a whole number of times larger; centred in the place.
Fitted fit_scaled(Opened &opened, const Place &place, Fitting fitting)
{
    const int shown_width = opened.shown_width(), shown_height = opened.shown_height();
    std::string summary = summary_of(opened), colour_note;
    double factor = 1;
    if (opened.is_svg() || shown_width > place.width || shown_height > place.height)
        factor = std::min(static_cast<double>(place.width) / shown_width,
                          static_cast<double>(place.height) / shown_height);
    const int width = std::clamp(static_cast<int>(std::lround(shown_width * factor)), 1, place.width);
    const int height = std::clamp(static_cast<int>(std::lround(shown_height * factor)), 1, place.height);
    const int times = opened.is_svg() ? 1 : std::min(place.width / width, place.height / height);
    const bool enlarged = !opened.is_svg() && factor >= 1 && times >= 2 && fitting == Fitting::Enlarge;
    VImage shown;
    if (factor != 1)
        shown = computed(thumbnail_of(opened, width, height, colour_note), opened.name); // turned upright by libvips
    else if (opened.kind == Kind::Bmp && enlarged)
        shown = bmp_image(opened);
    else if (opened.kind != Kind::Bmp)
        shown = upright(computed(decode_picture(opened, colour_note), opened.name), opened.orientation);
    // A picture smaller than its place: pixel art, enlarged only when asked.
    int shown_w = width, shown_h = height;
    if (opened.is_svg())
        summary += " drawn at " + size_of(width, height);
    else if (factor < 1)
        summary += " scaled to " + size_of(width, height) + " (Lanczos 3 filter, linear light)";
    else if (enlarged)
        shown = shown.zoom(times, times), shown_w = shown.width(), shown_h = shown.height(),
        summary += " enlarged " + std::to_string(times) + " times to " + size_of(shown_w, shown_h) + " (sharp pixels)";
    else if (times >= 2)
        summary += ", not enlarged (--enlarge makes it " + std::to_string(times) + " times as large, sharp)";

    // Centred on a transparent ground.
    const int left = (place.width - shown_w) / 2, top = (place.height - shown_h) / 2;
    Fitted fitted;
    if (shown.get_image() == nullptr)
        fitted.picture = bmp_centred(opened, place, left, top);
    else
        fitted.picture = pixels_of(shown.embed(left, top, place.width, place.height,
                                               VImage::option()
                                                   ->set("extend", VIPS_EXTEND_BACKGROUND)
                                                   ->set("background", std::vector<double>{0, 0, 0, 0})),
                                   opened.name);
    for (int y = top; y < top + shown_h; ++y)
        for (int x = left; x < left + shown_w; ++x)
            fitted.transparent |= (fitted.picture.at(x, y) >> 24) < 255;
    summary += ", centred in the " + std::string(place.name) + "'s " + size_of(place.width, place.height) +
               " place at " + position(place.x, place.y);
    if (left > 0 || top > 0)
        summary += ": its corner at " + position(place.x + left, place.y + top);
    if (!colour_note.empty())
        summary += "; " + colour_note;
    fitted.summary = summary;
    fitted.enlarged = enlarged;
    return fitted;
}

} // namespace

Fitted fit_picture(Opened &opened, const Place &place, Fitting fitting)
{
    try {
        if (fitting == Fitting::Keep) {
            Fitted fitted = fit_kept(opened, place);
            for (std::uint32_t argb : fitted.picture.argb)
                fitted.transparent |= (argb >> 24) < 255;
            return fitted;
        }
        return fit_scaled(opened, place, fitting);
    } catch (const vips::VError &error) {
        throw Failure(opened.name + ": not a whole " + kind_name(opened.kind) + " (" + vips_reason(error) + ")");
    }
}
