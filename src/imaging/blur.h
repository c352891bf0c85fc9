// Box blurs over a rectangle of a frame-layout pixel buffer (160 by 100 pixels of 4 bytes), with the
// rectangle convention of the colour filters (filter.h). Both are separable: a horizontal pass over
// every row, then a vertical pass over every column of what the first pass left; each averages red,
// green and blue over the window of 2 * radius + 1 pixels cut off at the rectangle's edges (so a
// pixel in the first column averages radius + 1 pixels), rounding down. Pixels outside the rectangle
// are never read or written and the fourth byte is never changed. Radius 0 does nothing. Main thread
// only.
#pragma once

#include "imaging/image.h"

#include <cstdint>

void frameBlur(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t radius);
// The same windows, reading every pixel of the rectangle, but in both passes a pixel takes its
// average only where the mask's alpha at its frame position (imagePixel: columns beyond the mask's
// width read the next mask row, positions past the mask read 0) is at least the threshold. An empty
// mask does nothing.
void frameBlurMasked(uint8_t* pixels, int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint8_t radius,
                     const Image* mask, int8_t threshold);
