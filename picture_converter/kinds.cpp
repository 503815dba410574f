/*
 * Decides what kind a picture is and whether it is read here. Each row of the kinds table ties a
 * Kind to its names, to whether lists show it, to an optional recogniser of its own, and to its
 * libvips loader with a header field that tells apart kinds sharing that loader. find_kind tries
 * the recognisers first and then asks allowed_loader. A TIFF that no allowed loader takes is still
 * kept as a TIFF. Anything else is refused with a message naming its kind from its bytes or from
 * its name. kind_in_header later narrows a shared loader's kind by its header.
 */
#include "kinds.hpp"

#include "declared_sizes.hpp"
#include "libvips.hpp"
#include "svg_reading.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

namespace {

// BMP has no libvips loader in the table, so these two bytes alone make a file a BMP.
bool bmp_signature(const Input &input)
{
    const std::vector<std::uint8_t> head = input.read(0, 2);
    return head.size() == 2 && head[0] == 'B' && head[1] == 'M';
}

} // namespace

// The kinds read here, in the order lists give them (KindOf says what each
// column is). libvips marks the SVG, JPEG 2000, JPEG XL and PNM loaders
// untrusted: they are let through by name, and fuzzed here.
const std::vector<KindOf> kinds = {
    {Kind::Jpeg,     "JPEG",      "a JPEG",      true,  nullptr,       "VipsForeignLoadJpegSource",  nullptr,        nullptr,            nullptr, refuse_buffered_jpeg,  nullptr},
    {Kind::Png,      "PNG",       "a PNG",       true,  nullptr,       "VipsForeignLoadPngSource",   nullptr,        nullptr,            nullptr, refuse_png_chunks,     nullptr},
    {Kind::Gif,      "GIF",       "a GIF",       true,  nullptr,       "VipsForeignLoadNsgifSource", nullptr,        nullptr,            nullptr, nullptr,               refuse_gif_frames},
    {Kind::WebP,     "WebP",      "a WebP",      true,  nullptr,       "VipsForeignLoadWebpSource",  nullptr,        nullptr,            nullptr, refuse_webp_declared,  nullptr},
    {Kind::Tiff,     "TIFF",      "a TIFF",      true,  nullptr,       "VipsForeignLoadTiffSource",  nullptr,        nullptr,            nullptr, refuse_tiff_size,      nullptr},
    {Kind::Heic,     "HEIC",      "a HEIC",      true,  nullptr,       "VipsForeignLoadHeifSource",  "vips-heif.so", "heif-compression", "hevc",  nullptr,               refuse_samples_held},
    {Kind::Avif,     "AVIF",      "an AVIF",     true,  nullptr,       "VipsForeignLoadHeifSource",  "vips-heif.so", "heif-compression", "av1",   nullptr,               refuse_samples_held},
    {Kind::Heif,     "HEIF",      "a HEIF",      false, nullptr,       "VipsForeignLoadHeifSource",  "vips-heif.so", nullptr,            nullptr, nullptr,               refuse_samples_held},
    {Kind::JpegXl,   "JPEG XL",   "a JPEG XL",   true,  nullptr,       "VipsForeignLoadJxlSource",   "vips-jxl.so",  nullptr,            nullptr, nullptr,               refuse_samples_held},
    {Kind::Jpeg2000, "JPEG 2000", "a JPEG 2000", true,  nullptr,       "VipsForeignLoadJp2kSource",  nullptr,        nullptr,            nullptr, refuse_jpeg2000_tiles, nullptr},
    {Kind::Svg,      "SVG",       "an SVG",      true,  svg_document,  "VipsForeignLoadSvgSource",   nullptr,        nullptr,            nullptr, refuse_svg_declared,   nullptr},
    {Kind::Pnm,      "PNM",       "a PNM",       true,  nullptr,       "VipsForeignLoadPpmSource",   nullptr,        nullptr,            nullptr, refuse_pnm_sides,      refuse_cut_short_pnm},
    {Kind::Bmp,      "BMP",       "a BMP",       true,  bmp_signature, nullptr,                      nullptr,        nullptr,            nullptr, refuse_bmp_declared,   nullptr},
};

// Every Kind must have a row in kinds, and the first row found is taken.
const KindOf &kind_of(Kind kind)
{
    return *std::find_if(kinds.begin(), kinds.end(), [&](const KindOf &row) { return row.kind == kind; });
}

const char *kind_name(Kind kind)
{
    return kind_of(kind).name;
}

const char *a_kind(Kind kind)
{
    return kind_of(kind).a_name;
}

// With " or " this gives "JPEG, PNG, GIF, WebP, TIFF, HEIC, AVIF, JPEG XL, JPEG 2000, SVG, PNM or
// BMP". HEIF is left out because it is unlisted, a single name stands alone, and no listed kinds
// give an empty string.
std::string kinds_listed(const char *last)
{
    std::vector<const char *> names;
    for (const KindOf &row : kinds)
        if (row.listed)
            names.push_back(row.name);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + std::string(names[i]);
    return text;
}

// Only rows without a header field answer to a loader's name. The HEIF loader therefore gives
// HEIF, and the HEIC and AVIF rows that share it are left to kind_in_header. An unknown loader
// returns false and leaves `kind` as it was.
bool kind_read_by(const char *loader, Kind &kind)
{
    for (const KindOf &row : kinds)
        if (row.loader != nullptr && row.told_by_field == nullptr && std::strcmp(row.loader, loader) == 0) {
            kind = row.kind;
            return true;
        }
    return false;
}

// Rows that share found's loader win when the header holds their field with exactly their value. A
// HEIF whose heif-compression is "hevc" becomes HEIC, and one with "av1" becomes AVIF. Any other
// value, a missing field, or a kind without a loader such as BMP keeps found.
Kind kind_in_header(Kind found, const vips::VImage &header)
{
    const char *loader = kind_of(found).loader;
    for (const KindOf &row : kinds)
        if (loader != nullptr && row.loader != nullptr && std::strcmp(row.loader, loader) == 0 &&
            row.told_by_field != nullptr && header.get_typeof(row.told_by_field) != 0 &&
            header.get_string(row.told_by_field) == std::string(row.told_by_value))
            return row.kind;
    return found;
}

namespace {

// Only `text` is lowered, so `end` must be given in lower case: "PIC.TGA" ends with ".tga".
bool ends_with(const std::string &text, const std::string &end)
{
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.size() >= end.size() && lower.compare(lower.size() - end.size(), end.size(), end) == 0;
}

// Kinds that only SDL_image 1.2 read, and GIMP's own, and common kinds that
// libvips reads only through loaders not allowed here: said by name, with
// what to do, when the file's bytes say so.
void refuse_other_kinds(const std::string &name, const Input &input)
{
    // Only the first 128 bytes are looked at, and a shorter file gives fewer. Each test checks the
    // length it needs, and starts is true only when the head holds `text` at `at`.
    const std::vector<std::uint8_t> head = input.read(0, 128);
    const unsigned char *b = head.data();
    const std::size_t n = head.size();
    const auto starts = [&](const char *text, std::size_t at = 0) {
        const std::size_t length = std::strlen(text);
        return n >= at + length && std::memcmp(b + at, text, length) == 0;
    };
    const auto one_of = [](unsigned char value, std::initializer_list<unsigned char> values) {
        return std::find(values.begin(), values.end(), value) != values.end();
    };
    // The last 18 bytes, or all of a shorter file, where a newer TGA keeps its footer.
    const std::vector<std::uint8_t> tail = input.read(input.size() >= 18 ? input.size() - 18 : 0, 18);
    std::string kind;
    // The tests run in order and the first match names the kind. A PCX needs a full 128-byte head.
    // A TGA without a footer is taken only when its name ends in ".tga", its header fields are in
    // range and both of its sides are nonzero.
    if (starts("gimp xcf "))
        kind = "a GIMP XCF file";
    else if (starts("/* XPM */"))
        kind = "an XPM picture";
    else if (starts("P7 332"))
        kind = "an XV thumbnail";
    else if (n >= 12 && starts("FORM") && (starts("ILBM", 8) || starts("PBM ", 8)))
        kind = "an IFF ILBM picture";
    else if (n >= 128 && b[0] == 0x0A && b[1] <= 5 && b[2] == 1)
        kind = "a PCX picture";
    else if ((tail.size() == 18 && std::memcmp(tail.data(), "TRUEVISION-XFILE.", 17) == 0) ||
             (ends_with(name, ".tga") && n >= 18 && b[1] <= 1 && one_of(b[2], {1, 2, 3, 9, 10, 11}) &&
              one_of(b[16], {8, 15, 16, 24, 32}) && (b[12] | b[13]) != 0 && (b[14] | b[15]) != 0))
        // The older TGA has no signature: its name, and a header that holds together.
        kind = "a TGA picture";
    // This group is refused with its own advice before the second group is tested.
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: save it as PNG");
    // A Windows icon is told by two zero bytes, a type of 1 or 2, another zero byte and a nonzero
    // image count.
    if (starts("8BPS"))
        kind = "a Photoshop PSD file";
    else if (starts("%PDF-"))
        kind = "a PDF document";
    else if (n >= 6 && b[0] == 0 && b[1] == 0 && (b[2] == 1 || b[2] == 2) && b[3] == 0 && (b[4] | b[5]) != 0)
        kind = "a Windows icon";
    else if (starts("%!PS") || starts("\xc5\xd0\xd3\xc6"))
        kind = "a PostScript file";
    else if (starts("FUJIFILMCCD-RAW") || starts("IIRO") || starts("IIRS") || starts("IIU", 0) || starts("ftypcrx", 4))
        kind = "a camera's raw file";
    // When nothing here matches, this returns and the caller gives its general refusal.
    if (!kind.empty())
        throw Failure(name + ": " + kind + ", which is not read here: export it as PNG or JPEG first");
}

// What a file's name says it is, of the kinds above, for a file whose bytes
// are not a picture read here: said as what the name says, not as what it is.
std::string as_its_name_says(const std::string &name)
{
    // These endings are matched on the name alone. For example, "photo.CR2" gives "; its name says
    // CR2: if it is one, export it as PNG or JPEG first". ".eps" is listed before ".ps", so
    // "x.eps" says EPS.
    const std::vector<std::pair<std::vector<const char *>, const char *>> named = {
        {{".tga", ".pcx", ".xpm", ".xv", ".lbm", ".iff", ".xcf"}, "save it as PNG"},
        {{".psd", ".pdf", ".ico", ".cur", ".eps", ".ps", ".cr2", ".cr3", ".nef", ".arw", ".dng", ".orf", ".raf", ".rw2"},
         "export it as PNG or JPEG first"}};
    for (const auto &[endings, advice] : named)
        for (const char *ending : endings)
            if (ends_with(name, ending)) {
                // Skips the ending's dot.
                std::string kind = ending + 1;
                std::transform(kind.begin(), kind.end(), kind.begin(), [](unsigned char c) { return std::toupper(c); });
                return "; its name says " + kind + ": if it is one, " + advice;
            }
    // A name with none of these endings adds nothing to the message.
    return "";
}

// A TIFF starts with "II*" and a zero byte for little-endian order, or with "MM", a zero byte and
// "*" for big-endian order.
bool tiff_signature(const std::vector<std::uint8_t> &head)
{
    return head.size() >= 4 && (std::memcmp(head.data(), "II*\0", 4) == 0 || std::memcmp(head.data(), "MM\0*", 4) == 0);
}

} // namespace

void find_kind(Opened &opened, const Input &input)
{
    const std::string &name = opened.name;
    const std::vector<std::uint8_t> head = input.read(0, 8);
    // A file of no bytes is refused before libvips ever sees it.
    if (head.empty()) // found by fuzzing: libvips makes no source of nothing
        throw Failure(name + ": an empty file, not a picture");
    // The own recognisers are tried first, in table order. BMP's has no loader, so opened.loader
    // is left empty for it.
    for (const KindOf &row : kinds)
        if (row.recognised != nullptr && row.recognised(input)) {
            opened.kind = row.kind;
            opened.loader = row.loader != nullptr ? row.loader : "";
            return;
        }
    std::string loader;
    Kind kind = Kind::Png;
    bool allowed = false;
    // A libvips error while looking at the source becomes a Failure naming the file.
    try {
        allowed = allowed_loader(source_of(opened), loader, kind);
    } catch (const vips::VError &error) {
        throw Failure(name + ": " + vips_reason(error));
    }
    // The TIFF signature alone sets the kind here, and opened.loader is not set.
    if (!allowed && tiff_signature(head)) {
        // A TIFF libtiff can't open: what it declares is still said, then
        // that it is not read (opening.cpp).
        opened.kind = Kind::Tiff;
        return;
    }
    // refuse_other_kinds throws when the bytes name a kind. Otherwise the message lists the kinds
    // read here and adds what the name says.
    if (!allowed) {
        refuse_other_kinds(name, input);
        throw Failure(name + ": not a picture read here (" + kinds_listed(" or ") + ")" + as_its_name_says(name));
    }
    // Both the kind and the loader come from allowed_loader.
    opened.loader = loader;
    opened.kind = kind;
}
