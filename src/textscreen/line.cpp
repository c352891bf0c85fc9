// Slope-following character lines: Cohen-Sutherland clipping to the grid, then a Bresenham walk
// that picks "-", "|" or a corner pair for every cell.
#include "textscreen/line.h"

#include "textscreen/textscreen.h"

#include <cassert>

namespace {

// The clipper's interpolations, a * b / c truncated toward zero. The product of two coordinate
// differences of 32-bit ends can need 64 bits and, at the extreme corners of the range, a little
// more, so it is formed in 128 bits; the quotient always lies between the two ends and fits.
int32_t lineScale(int64_t a, int64_t b, int64_t c) {
    return static_cast<int32_t>(static_cast<__int128>(a) * b / c);
}

// The two corner glyphs of a line, followed from left to right: [0] where it leaves a row or column
// run, [1] where it enters the next. Down the screen (or level) they are grave accent then ".",
// up the screen "," then "'".
constexpr char SLOPE_DOWN[2] = {'`', '.'};
constexpr char SLOPE_UP[2] = {',', '\''};

} // namespace

int32_t lineOutcode(int32_t x, int32_t y) {
    int32_t code = 0;
    if (x < 0)
        code |= LINE_OUT_LEFT;
    else if (x >= textWidth())
        code |= LINE_OUT_RIGHT;
    if (y < 0)
        code |= LINE_OUT_TOP;
    else if (y >= textHeight())
        code |= LINE_OUT_BOTTOM;
    return code;
}

void lineClip(LineSegment* s) {
    const int32_t w = textWidth();
    const int32_t h = textHeight();
    for (;;) {
        const int32_t c0 = lineOutcode(s->x0, s->y0);
        const int32_t c1 = lineOutcode(s->x1, s->y1);
        if (c0 & c1) return;
        if (c0 == 0 && c1 == 0) {
            lineRaster(*s);
            return;
        }
        if (c0 == 0) {
            *s = LineSegment{s->x1, s->y1, s->x0, s->y0};
            continue;
        }
        // End 0 moves onto the first side its code names. The other end lies on the inner side of
        // that side, so the divisor is never 0.
        const int64_t x0 = s->x0, y0 = s->y0, x1 = s->x1, y1 = s->y1;
        if (c0 & LINE_OUT_LEFT) {
            s->y0 = static_cast<int32_t>(y1 - lineScale(y1 - y0, x1, x1 - x0));
            s->x0 = 0;
        } else if (c0 & LINE_OUT_RIGHT) {
            s->y0 = static_cast<int32_t>(y1 - lineScale(x1 - (w - 1), y1 - y0, x1 - x0));
            s->x0 = w - 1;
        } else if (c0 & LINE_OUT_TOP) {
            s->x0 = static_cast<int32_t>(x1 - lineScale(x1 - x0, y1, y1 - y0));
            s->y0 = 0;
        } else {
            s->x0 = static_cast<int32_t>(x1 - lineScale(x1 - x0, y1 - (h - 1), y1 - y0));
            s->y0 = h - 1;
        }
    }
}

void lineRaster(const LineSegment& s) {
    assert(lineOutcode(s.x0, s.y0) == 0 && lineOutcode(s.x1, s.y1) == 0);
    // Run from left to right.
    int32_t sx = s.x0, sy = s.y0, ex = s.x1, ey = s.y1;
    if (ex < sx) {
        sx = s.x1;
        sy = s.y1;
        ex = s.x0;
        ey = s.y0;
    }
    const int32_t dx = ex - sx;
    const int32_t dy = ey > sy ? ey - sy : sy - ey;
    const int32_t ystep = sy > ey ? -1 : 1;
    const char* pair = sy > ey ? SLOPE_UP : SLOPE_DOWN;

    if (dx >= dy) {
        // Flat: one cell per column; a step writes pair[1] and the cell after it pair[0].
        int32_t err = 2 * dy - dx;
        int32_t y = sy;
        bool afterStep = false;
        for (int32_t x = sx; x <= ex; ++x) {
            if (err > 0) {
                textPutChar(x, y, static_cast<uint8_t>(pair[1]));
                y += ystep;
                err += 2 * dy - 2 * dx;
                afterStep = true;
            } else {
                textPutChar(x, y, static_cast<uint8_t>(afterStep ? pair[0] : '-'));
                err += 2 * dy;
                afterStep = false;
            }
        }
    } else {
        // Steep: one cell per row, two where the line steps a column (the second may fall off the
        // right edge and is then ignored by textPutChar).
        int32_t err = 2 * dx - dy;
        int32_t x = sx;
        int32_t y = sy;
        for (int32_t row = 0; row <= dy; ++row, y += ystep) {
            if (err > 0) {
                textPutChar(x, y, static_cast<uint8_t>(pair[0]));
                ++x;
                textPutChar(x, y, static_cast<uint8_t>(pair[1]));
                err += 2 * dx - 2 * dy;
            } else {
                textPutChar(x, y, '|');
                err += 2 * dx;
            }
        }
    }
}

void drawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    LineSegment s{x0, y0, x1, y1};
    lineClip(&s);
}
