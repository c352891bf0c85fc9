// The check card: every glyph and every colour pair the show uses, a colour wheel painted into the
// frame buffer and converted into part of the grid, and what was detected about the terminal. It
// moves (a highlight steps over the glyphs and the pairs, the wheel circles) so a viewer sees that
// frames are being presented. Shown by the frame loop with --check.
#pragma once

#include <cstdint>

struct TestCardInfo {
    bool utf8Locale;
    const char* colours;   // the colour mode in use
    const char* requested; // what --colors asked for
    int32_t cols, rows;    // the terminal's size
    int32_t fps;           // the frame cap, 0 = none
    uint32_t frame;        // frames presented so far
    uint32_t lastFrameBytes;
};

// Grid positions of the glyph table: glyph g sits at (TESTCARD_GLYPH_X + 2 * (g % 16),
// TESTCARD_GLYPH_Y + g / 16). Pair (fg, bg) sits at (TESTCARD_PAIR_X + 2 * fg, TESTCARD_PAIR_Y + bg),
// two cells: the foreground's hex digit and a lower half block.
inline constexpr int32_t TESTCARD_GLYPH_X = 4;
inline constexpr int32_t TESTCARD_GLYPH_Y = 4;
inline constexpr int32_t TESTCARD_PAIR_X = 44;
inline constexpr int32_t TESTCARD_PAIR_Y = 4;
// The glyph whose cell carries the moving highlight at a show time (milliseconds).
int32_t testcardHighlight(int32_t showTime);

// Paints the frame buffer and writes the whole card into the grid (no present).
void testcardDraw(int32_t showTime, const TestCardInfo& info);
