// The program's pictures, drawn in code so that they can be remade and checked.
#pragma once

#include "picture_files.hpp"

Picture make_sign();  // 260x208: the area right of column 60, above the logo
Picture make_logo();  // 320x32: exact black wherever the screen should show through
Picture make_icon();  // 32x32: the handheld menu's icon
