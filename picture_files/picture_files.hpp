// Picture files, 5-6-5 quantisation and the screen: the one home of that code
// for the generator, the converter, the frame probe and the tests. Each part
// has a header of its own; this one brings them all.
#pragma once

#include "bmp_files.hpp"
#include "messages.hpp"
#include "png_files.hpp"
#include "quantising.hpp"
#include "screen.hpp"
#include "showing.hpp"
#include "whole_files.hpp"
