// An SVG: what is one, and its declared sizes, before librsvg draws
// anything. The size it is drawn at, asked of librsvg itself, as libvips
// asks it: its root's width and height in any unit and however CSS sets
// them (a style attribute, a style sheet), or its viewBox. And the pictures it embeds as data: URLs,
// which gdk-pixbuf decodes whole and librsvg then draws from a surface of
// their size (8 bytes a pixel), read in one pass through libxml2 as librsvg
// reads the file (its entities and character references expanded, an SVGZ
// unpacked) that keeps no text but a style sheet's. A data: URL is read as
// the URL standard reads it, and as librsvg does: percent-decoded, ";base64"
// in any case after any parameters and spaces, wherever the SVG may name a
// picture (any attribute, so image, feImage and pattern, and any CSS url()
// in an attribute or a style sheet); an SVG embedded so is read the same way.
#pragma once

#include "input.hpp"

// Whether the bytes are an XML document whose root is <svg>, as librsvg
// reads it, however much comes before the root (libvips looks for "<svg" in
// the first 1000 bytes alone). Its one read through libxml2, which goes on
// through an SVG to its end for the pictures it embeds: throws Failure
// naming the file for one past the limits. An SVGZ is not one here (libvips
// knows it by its packing), and is read in refuse_svg_sizes.
bool svg_document(const Input &input);

// Throws Failure naming the picture for a size past the limits: what an
// SVGZ embeds, and the size librsvg draws it at.
void refuse_svg_sizes(const Opened &opened, const Input &input);
