// The program's pictures, drawn in code so that they can be remade and checked.
#pragma once

#include "picture_files.hpp"

Picture make_sign();  // its place's size: the screen right of the sign's corner, above the logo
Picture make_logo();  // its place's size: exact black wherever the screen should show through
Picture make_icon();  // 32x32: the handheld menu's icon
