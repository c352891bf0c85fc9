// The crowd and the banner: character animations written straight into the cell grid after the
// frame has been converted, so they stay sharp over the picture. The crowd is two rows of small
// spinning figures along the top and bottom edges; the banner a bottom strip of little cheering
// figures holding up words. Both are built from 3 by 3 character figures and drawn purely from the
// time they are given. Main thread only.
#pragma once

#include <cstdint>

// Figures of 3 by 3 characters, figure f at characters 9f .. 9f + 8, three rows of three from top
// to bottom.
inline constexpr int32_t FIGURE_CELLS = 9;

// Five positions of a bar turning about the centre (\, |, /, and two horizontal shapes). The
// centre "0" of every figure stands for the blinking character.
inline constexpr int32_t CROWD_FIGURE_COUNT = 5;
// clang-format off
inline constexpr char crowdFrames[] = "\\  " " 0 " "  \\"
                                      " | " " 0 " " | "
                                      "  /" " 0 " "/  "
                                      "   " "_0^" "   "
                                      "   " "-0-" "   ";
// clang-format on
static_assert(sizeof crowdFrames == CROWD_FIGURE_COUNT * FIGURE_CELLS + 1);

// What the crowd's centre placeholder cycles through, indexed by phase modulo 6.
inline constexpr char blinkGlyphs[] = ".oO@Oo";
static_assert(sizeof blinkGlyphs == 6 + 1);

// Fourteen banner figures: words and signs held over little figures (0..6), "YaY" and "yAy" over a
// figure on a bar (7, 8), and figures with one arm (9, 11, 13) or both arms up (10, 12).
inline constexpr int32_t BANNER_FIGURE_COUNT = 14;
// clang-format off
inline constexpr char bannerFrames[] = "Ya!" "   " "\\O\\"
                                       "UOR" "Q B" "|o/"
                                       " :)" "   " "|O/"
                                       "Woo" "   " "/O|"
                                       "woo" "   " "\\o/"
                                       "woo" "   " "\\o/"
                                       "ZK!" "   " "\\O/"
                                       "YaY" "\\O/" " | "
                                       "yAy" "\\O/" " | "
                                       " | " "\\O " " | "
                                       "   " "\\O/" " | "
                                       " | " "\\O " " | "
                                       "   " "\\O/" " | "
                                       " | " "\\O " " | ";
// clang-format on
static_assert(sizeof bannerFrames == BANNER_FIGURE_COUNT * FIGURE_CELLS + 1);

// Writes crowd figure 0..4 centred on cell (x, y), all nine cells, spaces included; the centre
// shows blinkGlyphs[(phase + x / 3) mod 6], the sum taken modulo 2^32. Other figures draw nothing.
void drawCrowdFigure(int32_t figure, int32_t x, int32_t y, uint32_t phase);
// Writes banner figure 0..13 centred on cell (x, y), all nine cells. Other figures draw nothing.
void drawBannerFigure(int32_t figure, int32_t x, int32_t y);

// The two crowd rows (centred on rows 1 and 48, 26 figures each, dark grey on black) at t
// milliseconds: the figures turn every 120 ms, neighbours and the two rows in opposite senses,
// and the blinking centres step every 240 ms.
void drawCrowd(uint32_t t);
// The banner strip over rows 47..49 (cleared to dark grey on black spaces) at t milliseconds: six
// figures at columns 8, 20, .., 68, each stepping to its next frame every 120 ms.
void drawBanner(uint32_t t);
