// Colour filters over a rectangle of a frame-layout pixel buffer (160 by 100 pixels of 4 bytes:
// red, green, blue, a fourth byte that carries no colour): a signed colour offset (the fade), a
// brightness scale, a pull towards grey, grey noise, inversion and inversion through a mask. Only
// red, green and blue change; the fourth byte is never written. Every result is clamped to 0..255.
//
// Rectangles: x0, y0 inclusive, x1, y1 exclusive; a negative x0 or y0 becomes 0, x1 above 160 becomes
// 160, y1 above 100 becomes 100, and an empty rectangle does nothing. Pixels are visited row by row
// from the top, left to right. Main thread only.
#pragma once

#include "imaging/image.h"

#include <cstdint>

// c + the channel's offset.
void frameAddColour(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, int32_t red,
                    int32_t green, int32_t blue);
// c * amount / 255, rounded down; amount 0 does nothing.
void frameScale(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount);
// c + (m - c) * amount / 255 (truncated toward zero), m = (red + green + blue) / 3 rounded down;
// amount 0 does nothing.
void frameDesaturate(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount);
// c + n with one n = (r mod amount) - amount / 2 per pixel, r the next number of the shared random
// generator (one draw per visited pixel, in visiting order); amount 0 does nothing.
void frameNoise(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t amount);
// 255 - c.
void frameInvert(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1);
// 255 - c where the mask's alpha at the pixel's frame position (imagePixel, so columns beyond the
// mask's width read the next mask row, and positions past the mask read alpha 0) is above the
// threshold; an empty mask does nothing.
void frameInvertMasked(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, const Image* mask,
                       int8_t threshold);

// The rectangle after clamping, shared by the filters and the blurs; false when it is empty.
struct FrameRect {
    int32_t x0, y0, x1, y1;
};
bool frameClampRect(int16_t x0, int16_t y0, int16_t x1, int16_t y1, FrameRect* rect);
