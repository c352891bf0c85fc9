// The bitmap-font printer: draws text into the frame buffer in a bitmap font, at a pen that
// advances across the frame. The show loads no font, so there every call draws nothing and leaves
// the pen where it is; the layout rules below take effect only while a font is active.
//
// A font image holds its glyphs side by side in one row, in the order of fontCharset: glyph g
// covers image columns g * glyphWidth .. (g + 1) * glyphWidth - 1 and rows 0 .. glyphHeight - 1.
// Glyph pixels are drawn in their own colour; pixels whose colour (red, green, blue) is 0xFF00FF
// are transparent. Main thread only.
#pragma once

#include "imaging/image.h"

#include <cstdint>

struct BitmapFont {
    Image image;          // all glyphs in one row
    int16_t glyphWidth;   // pixels
    int16_t glyphHeight;  // pixels
    int16_t glyphSpacing; // extra pixels between glyphs
};

// The characters that have glyphs, in glyph order: the letters a..z, the digits 0..9, then 24 signs.
inline constexpr char fontCharset[] = "abcdefghijklmnopqrstuvwxyz0123456789\"'(),.;:+-!?\\/<>*=_~$@%&";
inline constexpr int32_t FONT_GLYPH_COUNT = 60;
static_assert(sizeof fontCharset == FONT_GLYPH_COUNT + 1);

// Draws the NUL-terminated text at the pen and moves the pen: an LF starts a new line at the
// margin; any other character (with or without a glyph) moves the pen one glyph plus spacing to
// the right, and a pen past the frame's right edge starts a new line one pixel lower.
void fontPrint(const char* text);
// Draws one glyph with its top-left corner at pixel (x, y); parts outside the frame are skipped.
void fontDrawChar(uint8_t character, int16_t x, int16_t y);
// The glyph index 0..59 of a character (upper case folded to lower case), or -1 for none.
int32_t fontGlyphIndex(uint8_t character);

// The font in use, or null for none (as in the show). The font is not copied: it must outlive
// its use.
void fontSetActive(const BitmapFont* font);
const BitmapFont* fontActive();

// The pen: frame-buffer pixel coordinates of the next glyph's top-left corner, (0, 0) at start and
// kept between calls. New lines start at the margin column, 0.
int16_t fontPenX();
int16_t fontPenY();
// Back to the program-start state: no font, pen at (0, 0).
void fontReset();
