// Image-to-cell conversion: turns a rectangle of any pixel image into coloured characters.
// (Placeholder interface; the converter fills it in.)
#pragma once

#include "convert/pixelformat.h"

#include <cstdint>

// Changes one converter setting by its code (16..18 colour mode, 32..34 sampling, 48..53 dither).
void convertSetMode(int32_t code);
// Fills the colour-pair table; 0 on success.
[[nodiscard]] int32_t buildColourTable();
// Makes ramp 0..4 current; other numbers are ignored.
void selectGlyphRamp(int32_t ramp);
// Converts the whole source onto the cell rectangle (inclusive corners, either order).
void convertImage(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const PixelFormat* format,
                  const uint8_t* pixels);
