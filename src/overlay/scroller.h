// The wave scroller: the show's long message scrolling from right to left as a ten-row band that
// waves up and down across the top of the cell grid, drawn purely from the time it is given.
// Main thread only.
#pragma once

#include <cstdint>

// The message: SCROLL_MESSAGE_LENGTH printable characters (codes 32 to 122) on a single line,
// then a NUL.
inline constexpr int32_t SCROLL_MESSAGE_LENGTH = 2108;
extern const char scrollMessage[SCROLL_MESSAGE_LENGTH + 1];

// Draws the scroller at t milliseconds with the current colours: the text moves one character to
// the left every 25 ms (at t = 0 its first 80 characters fill the screen from the left edge), and
// column x shows one character ten times, from row trunc(sin(x * 3.14 / 80 + t / 500) * 5 + 5)
// down, within rows 0 to 19. Positions before the message's start or at or past its end show the
// character code 0, an empty cell.
void drawWaveScroller(int32_t t);
