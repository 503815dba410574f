// The lines our tools say: whatever of a file's bytes or names they carry,
// escaped.
#pragma once

#include <string>

// `text` as a terminal may show it: control bytes (C0, DEL, C1), the bytes of
// Unicode's line and paragraph separators and of its format characters (the
// bidirectional controls, the byte-order mark, the zero-width ones...), and
// bytes that are not UTF-8 become \xNN, so that no byte from a file can act
// on the terminal, reorder the line or hide part of it.
// For every message that may carry a file's bytes or names.
std::string escaped(const std::string &text);
