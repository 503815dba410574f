// The sizes a picture's header declares, and the refusals they bring, before
// its pixels are decoded: past the limits (picture.hpp's), or more than a
// reader that decodes it whole may hold. Read as its decoder reads them
// where the decoder says (libjpeg, libvips' header, librsvg's XML); from the
// file's own fields where nothing else reads them before decoding (a PNG's
// chunks, a TIFF's first directory, a JPEG 2000 tile, a BMP).
#pragma once

#include "input.hpp"

// Before its loader reads the header: what the file itself declares, as its
// kind's row (kinds.cpp) says.
void refuse_declared_sizes(Opened &opened, const Input &input);

// Once libvips has read the header (`opened`'s size and kind set from it):
// its size, and what a kind decoded whole, whatever it is shrunk to, holds.
void refuse_header_sizes(const Opened &opened, const Input &input, const vips::VImage &header);

// Each kind's own (declared_sizes.cpp says why), as its row names them. From
// the file: a PNG's size and chunks (its colours noted in `opened` on the
// way), a JPEG's coefficients, a TIFF's first directory, a lossless or
// extended WebP's size (its canvas), a JPEG 2000 tile, a PNM's length against its size, an SVG's sizes
// (svg_reading.hpp), a BMP's (below).
void refuse_png_chunks(Opened &opened, const Input &input);
void refuse_buffered_jpeg(Opened &opened, const Input &input);
void refuse_tiff_size(Opened &opened, const Input &input);
void refuse_webp_declared(Opened &opened, const Input &input);
void refuse_pnm_sides(Opened &opened, const Input &input);
void refuse_jpeg2000_tiles(Opened &opened, const Input &input);
void refuse_svg_declared(Opened &opened, const Input &input);
void refuse_bmp_declared(Opened &opened, const Input &input);
// From the header libvips read: what is decoded whole, a GIF's frames onto
// an RGBA canvas, HEIF and JPEG XL into one buffer of their samples.
void refuse_gif_frames(const Opened &opened, const Input &input, const vips::VImage &header);
void refuse_samples_held(const Opened &opened, const Input &input, const vips::VImage &header);
void refuse_cut_short_pnm(const Opened &opened, const Input &input, const vips::VImage &header);

// What a BMP's header declares, as SDL_image reads it (an OS/2 header's
// fields are 16 bits).
struct BmpDeclared {
    bool whole = false; // its header is there
    bool os2 = false;
    long width = 0, height = 0; // height < 0: top row first
    int bits = 32;
    long compression = 0;        // 1, 2: RLE8, RLE4
    std::uint64_t pixels_at = 0; // where its pixels begin
};
BmpDeclared bmp_declared(const Input &input);

// A BMP's size, its surface's, and its runs' length against the file's.
void refuse_bmp_sizes(const std::string &name, const Input &input, const BmpDeclared &bmp);
