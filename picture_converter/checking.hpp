// --check: what splash will make of a folder's sign.bmp and logo.bmp, read by
// the linked SDL 1.2 as splash reads them.
#pragma once

#include <string>
#include <vector>

struct Checked {
    std::vector<std::string> lines; // a line for each finding, as they are (not yet escaped)
    bool both = false;              // both will show
};
Checked check_pictures(const std::string &dir);
