// The kinds of picture read here, one row each in `kinds` (kinds.cpp): what
// lines call it, how it is recognised, which of libvips' loaders reads it and
// from which module, and the sizes its file declares that are refused before
// it is decoded. --help, the refusal's list and the loaders and modules
// libvips is allowed are all read from it. Adding a kind is its name in
// Kind and its row there (a check of its own, if it needs one, in
// declared_sizes.cpp), and its sample in converter_kinds_test.cpp. What kind
// a file is comes from its bytes, never from its name; any other file is
// refused in one line that says what it is, where its bytes say so, and what
// to do with it (save it as PNG, export it as PNG or JPEG).
#pragma once

#include <vips/vips8>

#include <string>
#include <vector>

struct Opened;
class Input;

enum class Kind { Bmp, Jpeg, Png, Gif, WebP, Tiff, Heif, Heic, Avif, JpegXl, Jpeg2000, Svg, Pnm };

struct KindOf {
    Kind kind;
    const char *name;   // as lines call it: "JPEG", "HEIC"
    const char *a_name; // with its article: "an AVIF"
    bool listed;        // in --help and the refusal's list (a HEIF is said as the HEIC or AVIF it mostly is)
    // How it is recognised: by its own bytes, read here before libvips is
    // asked (a BMP, which libvips does not read; an SVG whose root comes
    // later than libvips looks); else, or where those say no, by the loader.
    bool (*recognised)(const Input &input);
    const char *loader; // libvips' loader of it, by its type's name; nullptr: read by its own route (BMP)
    const char *module; // the libvips module that holds the loader, loaded once a picture asks; nullptr: built in
    // Where one loader reads several kinds: the header's field, and its
    // value, that tell this one from the row of that loader without them.
    const char *told_by_field, *told_by_value;
    // What its file declares, refused before libvips reads its header; and,
    // once it has, what a reader that decodes it whole would hold of it.
    void (*refuse_declared)(Opened &opened, const Input &input);
    void (*refuse_held)(const Opened &opened, const Input &input, const vips::VImage &header);
};

extern const std::vector<KindOf> kinds; // in the order lists give them

const KindOf &kind_of(Kind kind);
const char *kind_name(Kind kind); // "JPEG", "HEIC", ...
const char *a_kind(Kind kind);    // "a JPEG", "an SVG", ...

// The kinds listed, "JPEG, PNG, ..., PNM" then `last` and the last of them.
std::string kinds_listed(const char *last);

// The kind the loader `loader` reads, told apart by its header where it
// reads several; false when it is no loader of ours.
bool kind_read_by(const char *loader, Kind &kind);
Kind kind_in_header(Kind found, const vips::VImage &header);

// Sets `opened`'s kind (and its loader, for what libvips reads; none for a
// BMP, nor for a TIFF whose first directory libtiff can't read). Throws
// Failure naming the file when it is not a picture read here.
void find_kind(Opened &opened, const Input &input);
