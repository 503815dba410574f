// --check: what splash will make of a folder's sign.bmp and logo.bmp, read by
// the linked SDL 1.2 as splash reads them.
#pragma once

#include <cstdio>
#include <string>

// Said on `out`, a line for each finding. True when both will show.
bool check_pictures(const std::string &dir, std::FILE *out);
