// An SVG's declared sizes, read as librsvg reads the file: through libxml2
// (its entities and character references expanded, an SVGZ unpacked), before
// librsvg draws anything. The size its root element declares, which librsvg
// reports as 1 where it is past what it draws; and the pictures it embeds as
// data: URLs, which gdk-pixbuf decodes whole and librsvg then draws from a
// surface of their size (8 bytes a pixel). A data: URL is read as the URL
// standard reads it, and as librsvg does: percent-decoded, ";base64" in any
// case after any parameters and spaces, wherever the SVG may name a picture
// (any attribute, so image, feImage and pattern, and any CSS url() in an
// attribute or a style sheet); an SVG embedded so is read the same way.
#pragma once

#include "input.hpp"

// Throws Failure naming `name` for a size past the limits.
void refuse_svg_sizes(const std::string &name, const Input &input);
