// The bitmap-font printer: draws text into the frame buffer at a pen that advances across the
// frame. The show loads no font, so every call draws nothing and leaves the pen where it is.
// (Interface first; the layout rules are filled in by the overlay work.) Main thread only.
#pragma once

#include <cstdint>

// Draws the NUL-terminated text at the pen and moves the pen.
void fontPrint(const char* text);
// Draws one glyph with its top-left corner at pixel (x, y).
void fontDrawChar(uint8_t character, int16_t x, int16_t y);
// The glyph index 0..59 of a character (upper case folded to lower case), or -1 for none.
int32_t fontGlyphIndex(uint8_t character);
