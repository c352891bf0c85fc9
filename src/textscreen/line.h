// Straight lines drawn directly in the cell grid with characters that follow the slope: "-" along
// flat runs, "|" along steep runs, and a pair of corner characters where the line steps to the next
// row or column, so that a diagonal reads as one stroke. Lines are clipped to the grid first, so
// the ends may lie anywhere. Integer arithmetic only, nothing allocated, no state. Main thread only.
#pragma once

#include <cstdint>

// Cell coordinates of the two ends; the clipper moves the ends in place.
struct LineSegment {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

// Outside code of a cell position: 1 left of the grid, 2 right of it, 4 above, 8 below.
inline constexpr int32_t LINE_OUT_LEFT = 1;
inline constexpr int32_t LINE_OUT_RIGHT = 2;
inline constexpr int32_t LINE_OUT_TOP = 4;
inline constexpr int32_t LINE_OUT_BOTTOM = 8;

// Draws the line from cell (x0, y0) to cell (x1, y1), both ends included, with the current colours.
void drawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1);

// The outside code of (x, y) against textWidth() by textHeight().
int32_t lineOutcode(int32_t x, int32_t y);
// Clips the segment to the grid (always moving end 0, swapping the ends when only end 1 is
// outside) and rasterises what is left; draws nothing for a line that misses the grid.
void lineClip(LineSegment* segment);
// Writes the glyphs of a segment whose ends both lie inside the grid.
void lineRaster(const LineSegment& segment);
