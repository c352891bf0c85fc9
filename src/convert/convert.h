// Image-to-cell conversion: maps a rectangle of console cells onto a whole source image of any pixel
// format and writes one character with a foreground and a background colour into every cell.
//
// Three settings steer it, each changed by a code through convertSetMode:
// - colour mode: threshold colouring (black background, one foreground colour from fixed
//   thresholds) or matched colouring (the two nearest console colours from the colour-pair table,
//   the character showing how far the cell lies towards the second one);
// - sampling: the one pixel at the centre of the cell's source area, or the area's average;
// - dither source: none, ordered 2x2, 4x4 or 8x8 matrices, or the shared random generator. It
//   perturbs every quantisation step and picks one of the four variants of a glyph-ramp level.
// All three are 0 until set, and while the dither mode is unset nothing is drawn. The display
// initialisation sets 16, 32, 48 (matched, area, ordered 4x4), then 53 and 32 (random dither).
// Output goes through textSetColour and textPutChar. Main thread only.
#pragma once

#include "convert/colour.h"
#include "convert/pixelformat.h"

#include <cstdint>

// Mode codes. The three default codes select a mode of their group; the others are mode values.
inline constexpr int32_t CONVERT_COLOUR_DEFAULT = 16;  // selects CONVERT_COLOUR_MATCHED
inline constexpr int32_t CONVERT_COLOUR_THRESHOLD = 17;
inline constexpr int32_t CONVERT_COLOUR_MATCHED = 18;
inline constexpr int32_t CONVERT_SAMPLE_DEFAULT = 32;  // selects CONVERT_SAMPLE_AREA
inline constexpr int32_t CONVERT_SAMPLE_CENTRE = 33;
inline constexpr int32_t CONVERT_SAMPLE_AREA = 34;
inline constexpr int32_t CONVERT_DITHER_DEFAULT = 48;  // selects CONVERT_DITHER_ORDERED4
inline constexpr int32_t CONVERT_DITHER_NONE = 49;     // every draw is 128
inline constexpr int32_t CONVERT_DITHER_ORDERED2 = 50;
inline constexpr int32_t CONVERT_DITHER_ORDERED4 = 51;
inline constexpr int32_t CONVERT_DITHER_ORDERED8 = 52;
inline constexpr int32_t CONVERT_DITHER_RANDOM = 53;   // randomRange(0, 255) at every draw

struct ConvertSettings {
    int32_t colourMode;   // 0 until set, then 17 or 18; anything but 18 colours by threshold
    int32_t samplingMode; // 0 until set, then 33 or 34; anything but 34 samples the centre
    int32_t ditherMode;   // 0 until set, then 49..53; nothing is drawn outside 49..53
};

// Changes one setting by its code: 16 -> colour 18, 17 and 18 as they are; 32 -> sampling 34, 33
// and 34; 48 -> dither 51, 49..53. Other codes are ignored.
void convertSetMode(int32_t code);
// The current settings, for tests and diagnostics.
const ConvertSettings& convertSettings();
// Puts all three settings back to 0, the state before the display initialisation. For tests; the
// show never calls it.
void convertReset();

// Converts the whole source onto the cell rectangle (x0, y0)..(x1, y1): inclusive corners in either
// order, which may reach outside the grid (the source is spread over the whole rectangle, only the
// cells inside the grid are visited). Cells whose sampled alpha is below 2048 (12-bit) are left as
// they are when the format has alpha. Nothing is drawn for an absent format or pixels, a format
// without pixels (width or height not positive), or an unset dither mode.
void convertImage(int32_t x0, int32_t y0, int32_t x1, int32_t y1, const PixelFormat* format,
                  const uint8_t* pixels);
