// The lines our tools say: whatever of a file's bytes or names they carry,
// escaped.
#pragma once

#include <string>

// `text` as a terminal may show it: control bytes (C0, DEL, C1), the
// bidirectional controls' bytes and bytes that are not UTF-8 become \xNN, so
// that no byte from a file can act on the terminal or reorder the line.
// For every message that may carry a file's bytes or names.
std::string escaped(const std::string &text);
